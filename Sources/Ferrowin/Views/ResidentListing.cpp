/*
 * Swaps the rows, index and snapshot id on show, and tells the caller whether the new rows keep
 * their places.
 */
#include "Views/ResidentListing.hpp"

namespace ferrowin {

std::optional<FileItem> ResidentListing::item(std::int64_t row) const {
    if (row < 0 || row >= items_.count())
        return std::nullopt;
    return items_[row];
}

ResidentListing::Succession ResidentListing::show(const ListingSnapshot& snapshot) {
    Succession succession;
    succession.previous = std::exchange(displayedSnapshotID_, snapshot.id);
    succession.same = succession.previous && *succession.previous == snapshot.id;
    // With A on show, a snapshot whose predecessor is A and which carries changedIndices keeps
    // layoutID_; a different snapshot lacking either gets a new one.
    succession.sameLayout = succession.same || (snapshot.predecessor == succession.previous &&
                                                snapshot.changedIndices.has_value());
    if (!succession.sameLayout)
        newLayout();
    items_ = snapshot.items;
    index_ = snapshot.index;
    return succession;
}

void ResidentListing::showPaged(const Uuid& id) {
    items_ = {};
    index_ = {};
    displayedSnapshotID_ = id;
}

} // namespace ferrowin
