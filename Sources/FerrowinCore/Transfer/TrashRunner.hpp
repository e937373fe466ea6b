#pragma once
// The runner of Trash jobs: the selection moves to the Trash under one plan, "trash.json",
// written before anything moves; every item is proved to be the one planned right before its
// move, and every moved item is committed with its Trash place, so a rerun after a crash moves
// nothing twice.

#include "Transfer/TransferJobContext.hpp"

#include <optional>
#include <string>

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
    void preflightTrashEntry(const std::string& path, const std::string& identity,
                             const std::string& parentIdentity);
    std::string moveToTrash(const std::string& path);
    std::string trashIntentPath(const std::string& source) const;

    TransferJobContext& context_;
};

} // namespace ferrowin
