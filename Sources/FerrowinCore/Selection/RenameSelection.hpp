#pragma once
// What the batch rename window works on: the selected items with the identities their rename
// job will carry, and the orders of its preview.

#include "Model/FileItem.hpp"
#include "Model/Job.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

struct RenameSelectionItem {
    std::string path;
    std::string name;
    double modified = 0;
    std::optional<std::string> entryIdentity;
    std::optional<std::string> parentIdentity;

    RenameSelectionItem() = default;
    explicit RenameSelectionItem(const FileItem& item);
    bool operator==(const RenameSelectionItem&) const = default;
};

// One pass over the selected rows; `single` is the first item while it is the only one.
struct RenameSelectionBuilder {
    std::vector<RenameSelectionItem> items;
    std::optional<FileItem> single;
    void include(const FileItem& item);
};

struct ListingRenameSelection {
    std::vector<RenameSelectionItem> items;
    std::set<std::string> paths;
    IdentityMap sourceIdentities; // item path → entry identity
    IdentityMap parentIdentities; // item path (not folder path) → its folder's identity

    ListingRenameSelection() = default; // no items
    // Fails with the binding messages when an item's identities are missing or invalid;
    // `checkCancellation` (when given) is asked per item and ends the call by throwing.
    explicit ListingRenameSelection(std::vector<RenameSelectionItem> items,
                                    const std::function<void()>& checkCancellation = {});
};

namespace RenameSelectionOrdering {
// The paths in a preview order: 1 name ascending, 2 name descending (the listing's name
// comparison), 3 oldest first, 4 newest first; any other code keeps the given order. Stable.
std::vector<std::string> paths(const std::vector<RenameSelectionItem>& items, std::int64_t order,
                               const std::function<void()>& checkCancellation = {});
} // namespace RenameSelectionOrdering

} // namespace ferrowin
