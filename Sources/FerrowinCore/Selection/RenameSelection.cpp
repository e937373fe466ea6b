/*
 * Gathers selected rows for a batch rename, binds their paths to identities and orders the paths
 * for the preview. The builder collects items row by row, and ListingRenameSelection checks a
 * finished list and keys its identities by item path. The ordering needs neither of them and
 * leaves the items it is given unchanged.
 */
#include "Selection/RenameSelection.hpp"

#include "Selection/FileSelection.hpp"

#include "Text/Collation.hpp"

#include <algorithm>

namespace ferrowin {

RenameSelectionItem::RenameSelectionItem(const FileItem& item)
    : path(item->path), name(item->name), modified(item->modified),
      entryIdentity(item->entryIdentity), parentIdentity(item->parentIdentity) {}

void RenameSelectionBuilder::include(const FileItem& item) {
    // This must run before the append: the first item finds the list empty and is kept, and the
    // second clears it again.
    single = items.empty() ? std::optional<FileItem>(item) : std::nullopt;
    items.emplace_back(item);
}

ListingRenameSelection::ListingRenameSelection(std::vector<RenameSelectionItem> given,
                                               const std::function<void()>& checkCancellation)
    : items(std::move(given)) {
    // Both lists are filled in one loop, so position i in each describes the same item.
    std::vector<FileSelection::SelectedRecord> records;
    std::vector<std::string> ordered;
    records.reserve(items.size());
    ordered.reserve(items.size());
    for (const auto& item : items) {
        records.push_back({item.path, item.entryIdentity, item.parentIdentity});
        ordered.push_back(item.path);
    }
    sourceIdentities = FileSelection::selectedBindings(records, ordered, checkCancellation).entries;
    paths = std::set<std::string>(ordered.begin(), ordered.end());
    // Siblings get an entry each: "/a/x" and "/a/y" are two keys that both lead to the identity of
    // "/a".
    for (const auto& item : items) {
        if (checkCancellation)
            checkCancellation();
        parentIdentities[item.path] = FileSelection::destinationBinding(item.parentIdentity);
    }
}

std::vector<std::string>
RenameSelectionOrdering::paths(const std::vector<RenameSelectionItem>& items, std::int64_t order,
                               const std::function<void()>& checkCancellation) {
    const auto check = [&] {
        if (checkCancellation)
            checkCancellation();
    };
    check();
    // Sorting pointers avoids copying the items; they stay valid because the caller's vector is
    // not changed during the call.
    std::vector<const RenameSelectionItem*> sorted;
    sorted.reserve(items.size());
    for (const auto& item : items)
        sorted.push_back(&item);
    const auto byName = [&](int sign) {
        return [&, sign](const RenameSelectionItem* a, const RenameSelectionItem* b) {
            // Asked at each comparison, so a long sort can be ended by a throw; only the local
            // pointer list is lost.
            check();
            // With sign -1 a comparison result of 1 becomes -1, which puts the later name first.
            // Equal names give 0 either way and keep their given order.
            return sign * text::localizedStandardCompare(a->name, b->name) < 0;
        };
    };
    const auto byDate = [&](bool oldestFirst) {
        return [&, oldestFirst](const RenameSelectionItem* a, const RenameSelectionItem* b) {
            check();
            // Both directions use a strict comparison, so equal dates count as ties and the stable
            // sort keeps them in place.
            return oldestFirst ? a->modified < b->modified : a->modified > b->modified;
        };
    };
    switch (order) {
    case 1:
        std::stable_sort(sorted.begin(), sorted.end(), byName(1));
        break;
    case 2:
        std::stable_sort(sorted.begin(), sorted.end(), byName(-1));
        break;
    case 3:
        std::stable_sort(sorted.begin(), sorted.end(), byDate(true));
        break;
    case 4:
        std::stable_sort(sorted.begin(), sorted.end(), byDate(false));
        break;
    default:
        break;
    }
    std::vector<std::string> result;
    result.reserve(sorted.size());
    for (const auto* item : sorted) {
        check();
        result.push_back(item->path);
    }
    return result;
}

} // namespace ferrowin
