/*
 * Picks the window a command or message belongs to by scanning a list kept in opening order for
 * Qt's active window. That search is the first choice of each lookup, with the front window or the
 * last active one as fallback. The latter depends on focusChanged() being called when the focus
 * moves.
 */
#include "App/BrowserWindows.hpp"

#include "App/BrowserWindow.hpp"

#include <algorithm>

namespace ferrowin {

void BrowserWindows::remove(BrowserWindow* window) {
    std::erase(windows_, window);
}

bool BrowserWindows::contains(const BrowserWindow* window) const {
    return window && std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

BrowserWindow* BrowserWindows::key() const {
    for (auto* window : windows_)
        if (window->isActiveWindow())
            return window;
    return nullptr;
}

BrowserWindow* BrowserWindows::keyOrFirst() const {
    if (auto* window = key())
        return window;
    return windows_.empty() ? nullptr : windows_.front();
}

BrowserWindow* BrowserWindows::active() const {
    if (auto* window = key())
        return window;
    // A closed window may still exist as an object, so being in the list decides.
    return contains(lastActive_.data()) ? lastActive_.data() : nullptr;
}

void BrowserWindows::focusChanged() {
    if (auto* window = key())
        lastActive_ = window;
}

} // namespace ferrowin
