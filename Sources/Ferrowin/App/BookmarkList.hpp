#pragma once
// The user's bookmarks in their order. Every change is reported whole to the one callback,
// which shows the list in every sidebar and saves it. Main executor only.

#include "Session/Bookmark.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ferrowin {

class BookmarkList final {
public:
    using Changed = std::function<void(const std::vector<Bookmark>&)>;

    explicit BookmarkList(Changed changed) : changed_(std::move(changed)) {}

    // The saved list at start-up, reported to no one.
    void restore(std::vector<Bookmark> bookmarks) { bookmarks_ = std::move(bookmarks); }
    // Appends the paths not bookmarked yet.
    void add(const std::vector<std::string>& paths);
    void remove(const Uuid& id);
    void rename(const Uuid& id, const std::string& name);
    // Moves the bookmark in front of another one.
    void reorder(const Uuid& id, const Uuid& before);
    const std::vector<Bookmark>& items() const noexcept { return bookmarks_; }

private:
    std::vector<Bookmark> bookmarks_;
    Changed changed_;
};

} // namespace ferrowin
