#pragma once
// The listing the file area holds in memory: its rows with their path index, the snapshot on
// show and the layout its rows are in. A paged listing holds no rows here, only its snapshot's
// id; its rows are the paged presentation's. Main thread only.

#include "Listing/ListingSnapshot.hpp"

#include "Codec/Uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ferrowin {

class ResidentListing final {
public:
    // How a new snapshot follows the one on show.
    struct Succession {
        std::optional<Uuid> previous;
        // The snapshot on show again.
        bool same = false;
        // Every row keeps its place: what is on show can be patched in place.
        bool sameLayout = false;
    };

    const ListingRows& items() const noexcept { return items_; }
    const ListingIndex& index() const noexcept { return index_; }
    const std::optional<Uuid>& displayedSnapshotID() const noexcept { return displayedSnapshotID_; }
    // Fresh whenever the rows move to other places.
    const Uuid& layoutID() const noexcept { return layoutID_; }

    std::optional<FileItem> item(std::int64_t row) const;
    std::optional<std::int64_t> rowForPath(const std::string& path) const {
        return index_.position(path);
    }

    // Holds a new snapshot's rows, a new layout unless they keep their places.
    Succession show(const ListingSnapshot& snapshot);
    // A paged listing is on show: no rows are held.
    void showPaged(const Uuid& id);
    // Nothing on show maps onto the rows held: the next snapshot is laid out anew.
    void forgetSnapshot() noexcept { displayedSnapshotID_.reset(); }
    void newLayout() { layoutID_ = Uuid::random(); }

private:
    ListingRows items_;
    ListingIndex index_;
    std::optional<Uuid> displayedSnapshotID_;
    Uuid layoutID_ = Uuid::random();
};

} // namespace ferrowin
