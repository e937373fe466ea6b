#pragma once
// The snapshot of an item or tree: every item with its path, identity ("<device>:<inode>"), the
// identity of its folder, its version signature, whether it is a folder and its depth, root
// first. It is the proof a move removes its originals by, and the manifest of every recorded
// tree (exclusive publication plans, replacement plans, archive proofs). Owners store it whole
// and run validateRecord with the source and destination they expect after reading it back.

#include "Codec/JsonCodec.hpp"
#include "Model/ServiceError.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin::platform {
class DeferredCloses;
} // namespace ferrowin::platform

namespace ferrowin {

struct TransferSourceRemoval {
    struct Entry {
        std::string path; // the source, or the source, "/" and the relative path
        std::string identity;
        std::string parentIdentity; // of the parent path, links followed
        std::string signature;      // versionSignature of the item itself
        bool directory = false;     // a link to a folder is not one
        std::int64_t depth = 0;

        static constexpr auto jsonFields() {
            using E = Entry;
            using json::field;
            return std::tuple{field("path", &E::path),
                              field("identity", &E::identity),
                              field("parentIdentity", &E::parentIdentity),
                              field("signature", &E::signature),
                              field("directory", &E::directory),
                              field("depth", &E::depth)};
        }
        bool operator==(const Entry&) const = default;
    };

    std::string source;
    std::string destination;
    std::vector<Entry> entries;
    std::optional<std::string> destinationSignature;
    std::optional<std::int64_t> copiedBytes; // regular files only; absent when there are none
    std::optional<bool> copiedDataRequired;
    // Set by a capture that leaves out what a move cannot take: each item left where it is (a
    // FIFO, socket or device, a file or folder that may not be read) or, for a name that is not
    // UTF-8, the folder that holds it. These and the folders above them are never removed.
    std::optional<std::vector<std::string>> keptItems;

    static constexpr auto jsonFields() {
        using T = TransferSourceRemoval;
        using json::field;
        return std::tuple{field("source", &T::source),
                          field("destination", &T::destination),
                          field("entries", &T::entries),
                          field("destinationSignature", &T::destinationSignature),
                          field("copiedBytes", &T::copiedBytes),
                          field("copiedDataRequired", &T::copiedDataRequired),
                          field("keptItems", &T::keptItems)};
    }
    bool operator==(const TransferSourceRemoval&) const = default;

    // Called before each item is examined; what it throws ends the capture unchanged.
    using Progress = std::function<void()>;
    // path, file-type bits → descriptor, negative on failure.
    using OpenSource = std::function<int(const std::string& path, unsigned type)>;

    // A capture's refusal of an item whose path passes PATH_MAX, naming it; `path` is that path.
    struct LongPath : ServiceError {
        LongPath(const std::string& message, std::string item)
            : ServiceError(message), path(std::move(item)) {}
        std::string path;
    };

    // The eight-field version signature of a status record.
    static std::string signature(const struct stat& status);

    // Records the item at source (and everything below it when recursive), opening each file and
    // link through openSource to prove the path still names it. Refuses a mount point below the
    // source (bind mounts included), more than 128 MiB of estimated record, and items that
    // change or vanish meanwhile.
    // With `leaveOut`, what a move cannot take below the source is not recorded but named in
    // `keptItems`.
    static TransferSourceRemoval capture(const std::string& source, const std::string& destination,
                                         bool recursive, const Progress& progress = {},
                                         const OpenSource& openSource = {}, bool leaveOut = false);
    // Whether the entry stays because it is a kept item or holds one.
    bool keeps(const Entry& entry) const;

    // The structural check of a record read back; throws "The move cleanup recovery record is
    // invalid. Originals have been kept.".
    void validateRecord(const std::string& source, const std::string& destination) const;

    static constexpr std::int64_t recordLimit = 134217728;

    // Stable snapshots, the unchanged-source proof and the verified removal of what a record
    // lists.
    using CaptureOperation = std::function<TransferSourceRemoval(const std::string& source,
                                                                 const std::string& destination)>;
    using Refresh = std::function<void(const TransferSourceRemoval& first)>;
    // Whether the volume of an open item is local: 0 and `local` set, or an errno value. The
    // transfer's file system answers it; without one, every volume counts as not local.
    using VolumeIsLocal = std::function<int(int fd, bool& local)>;
    using Flush = std::function<int(int fd)>; // 0, or non-zero with errno set
    using EntryStep = std::function<void(const Entry&)>;
    using PathStep = std::function<void(const std::string&)>;

    // Captures until two captures in a row agree (at most four), flushing what network volumes
    // still cache first (unless `refresh` does it); no item may appear, vanish or be replaced
    // meanwhile.
    static TransferSourceRemoval prepare(const std::string& source, const std::string& destination,
                                         const VolumeIsLocal& volumeIsLocal,
                                         const CaptureOperation& capture = {},
                                         const Refresh& refresh = {},
                                         const Progress& progress = {});
    // Re-proves every recorded regular file's identity and flushes those on volumes that are not
    // local; true when one was flushed.
    bool refreshNetworkSources(const VolumeIsLocal& volumeIsLocal, const Progress& progress = {},
                               const Flush& flush = {}) const;
    // Throws, naming the first difference, unless the tree still holds exactly what is recorded.
    void validateUnchanged(const Progress& progress = {}) const;
    // The first difference of the tree to what is recorded: the item and what changed.
    struct Change {
        std::string item;
        std::string detail;
    };
    std::optional<Change> firstChange(const Progress& progress = {}) const;
    // Removes exactly the recorded items that still exist, deepest first, each proved against
    // its record through its open parent folder right before its unlink; a proving pass over
    // every item comes first and removes nothing.
    void remove(const PathStep& synchronize, const EntryStep& beforeRemoval = {},
                const EntryStep& beforePreflight = {}, const Progress& afterRemoval = {}) const;

    // What keeps a proof standing until the unlink; throws once it no longer does. An empty one
    // has the item proved again right before its unlink.
    using StillProved = std::function<void()>;
    using Proof = std::function<StillProved(const Entry&)>;
    // Removes exactly the recorded items that still exist, deepest first, each as soon as it is
    // proved. A first pass proves every anchor and removes nothing. Then, in removal order, each
    // file or link is proved through `prove` and its unlink is handed to a thread that proves
    // its anchor and its StillProved once more right before it; a folder, and an item whose
    // proof keeps nothing, waits until everything before it is gone and is proved and removed
    // here. The first failure stops the proofs; items proved before it still go.
    void removeAsProved(const PathStep& synchronize, const Proof& prove,
                        const VolumeIsLocal& volumeIsLocal,
                        const Progress& afterRemoval = {}) const;
    // A proof in two steps: the first on the caller's thread (what is not thread-safe), which
    // gives the second, safe to run on another thread, that proves the item and gives its
    // StillProved.
    using ProofRest = std::function<StillProved()>;
    using StagedProof = std::function<ProofRest(const Entry&)>;
    // The same removal with the second steps run on threads of their own (ProofsAhead; by
    // default as many as the process can spare), started in removal order, while the first steps
    // of the next files are taken here. A folder waits for every proof before it; a failure in a
    // first step still lets the proofs before it finish and go.
    // `checked` is called after each item of the first pass, which finds every item before
    // anything goes. With `batchCloses`, the closer a batch of removals shares, a file on a local
    // volume is held open across its unlink even when it is the only one, and its last close is
    // left to that closer: the batch waits for it before flushing the folders.
    void removeAsProvedAhead(const PathStep& synchronize, const StagedProof& prove,
                             const VolumeIsLocal& volumeIsLocal, const Progress& afterRemoval = {},
                             std::optional<std::size_t> threads = std::nullopt,
                             const Progress& checked = {},
                             platform::DeferredCloses* batchCloses = nullptr) const;
};

} // namespace ferrowin
