#pragma once
// The runner of Trash jobs: the selection moves to the Trash under one plan, "trash.json",
// written before anything moves; every item is proved to be the one planned right before its
// move, and every moved item is committed with its Trash place, so a rerun after a crash moves
// nothing twice. Items move in batches that share each flush.

#include "Transfer/TransferJobContext.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class TrashRunner {
public:
    explicit TrashRunner(TransferJobContext& context) : context_(context) {}

    void trashSelection();
    // Where an earlier run of this job moved the item: the recorded Trash name, when the item
    // there is the planned one and nothing is left at its original place.
    std::optional<std::string> trashedEarlier(const std::string& path,
                                              const std::string& identity) const;

private:
    // One item of the plan "trash.json".
    struct Entry;
    // An item moved to the Trash and not yet committed.
    struct Moved {
        std::string path;
        std::string parentIdentity;
        std::string trashed;
    };
    // Items moved between two flushes.
    static constexpr std::size_t trashBatchSize = 256;

    void moveBatch(const std::vector<const Entry*>& batch);
    void finishMoves(const std::vector<Moved>& moved);
    void recheck(const std::string& path, const std::string& identity,
                 const std::string& parentIdentity);
    void preflightTrashEntry(const std::string& path, const std::string& identity,
                             const std::string& parentIdentity);
    std::string moveToTrash(const std::string& path);
    std::string trashIntentPath(const std::string& source) const;

    TransferJobContext& context_;
};

} // namespace ferrowin
