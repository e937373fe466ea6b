#pragma once
// Removes the recorded names of hard-linked regular files one at a time under a journal of its
// own. Removing one name moves the status-change time (and the link count) of every other name,
// so each removal is announced (intent), proved, done and receipted with the file's new version;
// after a crash the one name whose removal may have been cut short is settled first. Callers
// see their snapshot through view() and entry(), which lend them the journaled versions.

#include "Codec/JsonCodec.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/CopiedDataWitness.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin {

class RecordedHardLinkCleanup {
public:
    using Proof = std::pair<TransferSourceRemoval::Entry, CopiedDataWitness>;
    using Step = std::function<void()>;
    using PathStep = std::function<void(const std::string&)>;

    struct Group {
        std::string identity;
        std::vector<std::string> members;
        std::string signature;
        std::int64_t links = 0;
        std::vector<std::string> removed;
        std::optional<std::string> pending;

        static constexpr auto jsonFields() {
            using G = Group;
            using json::field;
            return std::tuple{field("identity", &G::identity),   field("members", &G::members),
                              field("signature", &G::signature), field("links", &G::links),
                              field("removed", &G::removed),     field("pending", &G::pending)};
        }
    };
    struct Journal {
        std::string proof;
        std::string backup;
        std::vector<Group> groups;

        static constexpr auto jsonFields() {
            return std::tuple{json::field("proof", &Journal::proof),
                              json::field("backup", &Journal::backup),
                              json::field("groups", &Journal::groups)};
        }
    };

    struct Callbacks {
        Step validateRoots;
        PathStep beforeUnlink;
        PathStep synchronize;
        Step progress;
        PathStep transition;
    };

    // `originals` by path relative to the removal's source (empty for the source itself).
    RecordedHardLinkCleanup(std::string path, const std::string& proofHash,
                            const TransferSourceRemoval& removal,
                            std::map<std::string, Proof> originals, Callbacks callbacks);

    void recoverPending();
    TransferSourceRemoval view(const TransferSourceRemoval& removal) const;
    TransferSourceRemoval::Entry entry(const TransferSourceRemoval::Entry& entry) const;
    void run(const Step& afterRemoval);
    // Whether the removal holds a file under two or more of its names.
    bool holdsLinks() const { return !journal_.groups.empty(); }

private:
    void save(bool exclusive);
    const Proof& witness(const std::string& path) const;
    std::string verifyFD(int fd, const std::string& path, const std::string& expected,
                         std::int64_t links, bool allowCtime) const;
    void member(const std::string& path, const Group& group, bool allowCtime,
                const std::function<void(int fd, int parent, const std::string& name)>& action);

    std::string path_;
    std::map<std::string, Proof> originals_;
    Callbacks callbacks_;
    Journal journal_;
    std::map<std::string, std::size_t> groupsByPath_;
};

} // namespace ferrowin
