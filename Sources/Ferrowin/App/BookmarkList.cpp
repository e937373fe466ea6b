/*
 * Edits an ordered bookmark list in place and passes the whole list to changed_ after an edit, not
 * just the difference.
 */
#include "App/BookmarkList.hpp"
#include "Model/PathHelpers.hpp"

#include <algorithm>
#include <set>

namespace ferrowin {

void BookmarkList::add(const std::vector<std::string>& paths) {
    std::set<std::string> known;
    for (const auto& bookmark : bookmarks_)
        known.insert(bookmark.path);
    bool added = false;
    for (const auto& path : paths) {
        // Inserting while checking also skips a path repeated within this call: /a, /a on an empty
        // list adds one bookmark.
        if (!known.insert(path).second)
            continue;
        bookmarks_.push_back(Bookmark::make(path, lastPathComponent(path)));
        added = true;
    }
    if (added)
        changed_(bookmarks_);
}

void BookmarkList::remove(const Uuid& id) {
    std::erase_if(bookmarks_, [&](const Bookmark& bookmark) { return bookmark.id == id; });
    changed_(bookmarks_);
}

void BookmarkList::rename(const Uuid& id, const std::string& name) {
    auto it = std::find_if(bookmarks_.begin(), bookmarks_.end(),
                           [&](const Bookmark& bookmark) { return bookmark.id == id; });
    if (it == bookmarks_.end())
        return;
    it->rename(name);
    changed_(bookmarks_);
}

void BookmarkList::reorder(const Uuid& id, const Uuid& before) {
    // Equal ids must stop here: once erased, the bookmark could not be found as its own target and
    // would land last.
    if (id == before || bookmarks_.empty())
        return;
    auto it = std::find_if(bookmarks_.begin(), bookmarks_.end(),
                           [&](const Bookmark& bookmark) { return bookmark.id == id; });
    if (it == bookmarks_.end())
        return;
    // Copied first, since erase destroys the element and invalidates the iterator.
    Bookmark moved = *it;
    bookmarks_.erase(it);
    // Looked up after the erase, which shifts later elements: A before C turns A, B, C into B, A,
    // C. An unknown target gives end(), so the bookmark goes last.
    auto target = std::find_if(bookmarks_.begin(), bookmarks_.end(),
                               [&](const Bookmark& bookmark) { return bookmark.id == before; });
    bookmarks_.insert(target, std::move(moved));
    changed_(bookmarks_);
}

} // namespace ferrowin
