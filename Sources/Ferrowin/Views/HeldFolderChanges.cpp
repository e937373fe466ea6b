/*
 * Collects changes under one generation tag and hands them over in a single move. The hold
 * functions merge each arrival into what is already kept, closing a folder prunes its subtree, and
 * take() empties everything whether or not the tag matches.
 */
#include "Views/HeldFolderChanges.hpp"

#include "Views/ExpandableList.hpp"

#include <utility>

namespace ferrowin {

void HeldFolderChanges::noteGeneration(Uuid generation) {
    // Only the first hold after a clear() or take() sets the tag; a later one from another
    // generation joins the batch without changing it.
    if (!generation_)
        generation_ = generation;
}

void HeldFolderChanges::holdListing(const std::string& path, const ListingSnapshot& snapshot,
                                    Uuid token, bool complete, Uuid generation) {
    noteGeneration(generation);
    const auto kept = held_.listings.find(path);
    // With revision 7 held, a late 5 leaves snapshot and token alone and can only turn `complete`
    // on; another 7 replaces both.
    if (kept != held_.listings.end() && kept->second.snapshot.revision > snapshot.revision) {
        kept->second.complete = kept->second.complete || complete;
        return;
    }
    const bool wasComplete = kept != held_.listings.end() && kept->second.complete;
    held_.listings.insert_or_assign(path, Listing{snapshot, token, complete || wasComplete});
}

void HeldFolderChanges::holdReload(const std::string& path, Uuid generation) {
    noteGeneration(generation);
    held_.reloads.insert(path);
}

void HeldFolderChanges::forgetBelow(const std::string& folder) {
    // The tag stays even when nothing is left, so take() can then return an empty Held instead of
    // nullopt.
    std::erase_if(held_.listings,
                  [&](const auto& entry) { return isAtOrBelow(entry.first, folder); });
    std::erase_if(held_.reloads,
                  [&](const std::string& path) { return isAtOrBelow(path, folder); });
}

void HeldFolderChanges::clear() {
    held_ = {};
    generation_.reset();
}

std::optional<HeldFolderChanges::Held> HeldFolderChanges::take(Uuid generation) {
    Held held = std::exchange(held_, {});
    const auto noted = std::exchange(generation_, std::nullopt);
    if (!noted || *noted != generation)
        return std::nullopt;
    return held;
}

} // namespace ferrowin
