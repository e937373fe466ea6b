#pragma once
// The handshake by which a parent and the helper it launched prove themselves to each other.
// The parent lends the child one end of a private channel as an inherited descriptor and names
// its slot in TARNQUILL_PARENT_AUTH_SLOT; the child sends a random nonce, and the parent echoes
// it only to the very child it launched, running code whose hash is on the child's list. The
// child accepts the answer only from its current parent running code on the parent list. Each
// side reads the sender from the credentials the kernel stamps on every message.

#include "Codec/Data.hpp"
#include "Platform/Process/Spawn.hpp"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace ferrowin {
namespace platform {
struct PeerCredentials;
}

class WorkerBootstrap {
public:
    static constexpr const char* slotVariable = "TARNQUILL_PARENT_AUTH_SLOT";
    static constexpr const char* bootstrapError =
        "The private worker bootstrap could not authenticate its peer.";

    // Waits of the parent per receive and send, and of the child to send and for the answer.
    static constexpr int parentWaitMs = 250;
    static constexpr int childSendWaitMs = 1000;
    static constexpr int childAnswerWaitMs = 5000;

    // Parent side: a bootstrap for one child whose code hash must be one of `hashes`.
    explicit WorkerBootstrap(const std::vector<Data>& hashes);
    // Discarding a bootstrap stops it.
    ~WorkerBootstrap();
    WorkerBootstrap(const WorkerBootstrap&) = delete;
    WorkerBootstrap& operator=(const WorkerBootstrap&) = delete;

    // Lends the channel to the process, launches it and starts answering it. Fails with the
    // bootstrap error, or with the launch error as a ServiceError.
    platform::ChildProcess launch(platform::SpawnRequest process);
    // No request is answered any more; the channel closes now, or when its server notices.
    void stop();

    // Whether a request stamped with these credentials comes from the launched child.
    bool validate(const platform::PeerCredentials& sender) const;

    // Child side: fails with the bootstrap error unless the parent `parentID`, still this
    // process's parent, answers the nonce running code on `parentHashes`.
    static void authenticate(const std::vector<Data>& parentHashes, pid_t parentID);

    // The requirement text for a list of 1 to 8 hashes of 20 bytes; fails with the bootstrap
    // error for any other list.
    static std::string expression(const std::vector<Data>& hashes);
    // Whether the sender's code satisfies the requirement.
    static bool matches(const platform::PeerCredentials& sender, const std::string& requirement);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace ferrowin
