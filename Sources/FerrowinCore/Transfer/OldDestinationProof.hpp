#pragma once
// The proof of an old destination and its removal under it. Before an atomic swap the old tree
// is witnessed into "<SHA-256 of the source path>-<UUID>.atomic-old.json" in the job's checkpoint
// folder; after the swap the item left at the staging name is proved to be that tree, a removal
// plan ("<proof>.cleanup.json") is frozen, and the tree goes member by member, hard-linked names
// under their own journal ("<proof>.links.json"). The same proved removal serves the backup of a
// replacement. The capped reader of these records lives with the publication layer below; this
// half needs the witnesses of the transfer layer.

#include "Publication/PublicationParents.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/ArtifactRecords.hpp"

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace ferrowin::AtomicReplacementCleanup {

using Progress = std::function<void()>;
using PathStep = std::function<void(const std::string& path)>;
using EntryStep = std::function<void(const TransferSourceRemoval::Entry& entry)>;

inline constexpr std::string_view proofSuffix = ".atomic-old.json";

// Witnesses the tree at `path` into a new proof file in `at`, created exclusively and flushed
// with its folder; the proof's name and the SHA-256 of its bytes.
std::pair<std::string, std::string> capture(const std::string& path, const std::string& at,
                                            const std::string& source, const PathStep& synchronize,
                                            const Progress& progress);

// Removes the old destination that now lies at `backup` (the source side of `parents`) after
// proving it the one captured under (name, hash) before the swap; resumable at every step.
// `oldSignature` is the item signature of the old destination taken before the swap.
struct OldItem {
    std::string name;
    std::string hash;
    std::string root;
    std::string source;
    std::string oldDestination;
    std::string backup;
    std::string oldSignature;
};
void remove(const OldItem& old, const PublicationParents& parents, const PathStep& synchronize,
            const Progress& progress, const PathStep& hardLinkTransition,
            const Progress& afterRemoval);

// A recorded tree removed under its proof: a hard-link step left pending is settled, every
// remaining member is proved before the first removal, hard-linked names go one at a time
// under the journal, then the rest deepest first, each proved again right before its unlink.
struct ProvedRemoval {
    std::string journal;   // the hard-link journal's path
    std::string proofHash; // binds the journal to this proof and removal
    std::map<std::string, ArtifactOutput::Recorded> originals; // by path below the removal's root
    EntryStep memberCheck;
    Progress rootCheck; // before each hard-link unlink
    PathStep linkCheck; // a hard-linked name about to be unlinked
    PathStep synchronize;
    Progress progress;
    PathStep transition;
    Progress afterRemoval;
};
void removeUnderProof(const TransferSourceRemoval& removal, const ProvedRemoval& proved);

} // namespace ferrowin::AtomicReplacementCleanup
