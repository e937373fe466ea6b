#pragma once
// The application's open browser windows in the order they opened, and which of them is the key
// window or was active last. The application adds each window it opens and removes it when it
// closes; the windows themselves are Qt's. Main thread only.

#include <QPointer>

#include <vector>

namespace ferrowin {

class BrowserWindow;

class BrowserWindows final {
public:
    void add(BrowserWindow* window) { windows_.push_back(window); }
    void remove(BrowserWindow* window);
    const std::vector<BrowserWindow*>& all() const noexcept { return windows_; }
    auto begin() const noexcept { return windows_.begin(); }
    auto end() const noexcept { return windows_.end(); }
    bool empty() const noexcept { return windows_.empty(); }
    bool contains(const BrowserWindow* window) const;

    // The window with the keyboard focus, if any.
    BrowserWindow* key() const;
    // The window for what belongs to no window of its own: the key one, else the first.
    BrowserWindow* keyOrFirst() const;
    // The key window, else the one that was active last while it is still open.
    BrowserWindow* active() const;
    // The focus moved: the key window, if any, becomes the one active last.
    void focusChanged();

private:
    std::vector<BrowserWindow*> windows_;
    QPointer<BrowserWindow> lastActive_;
};

} // namespace ferrowin
