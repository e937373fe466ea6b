#pragma once
// The live application as the browser tests start it: a fixture of one-byte files, and the
// queue's jobs in the harness's fake workers unless a test asks for the real helpers. Its
// windows worked by keys and menu items as the user works them.
#include "LiveApplication.hpp"

#include "App/FolderPane.hpp"
#include "App/MainMenu.hpp"
#include "App/SelectionCommands.hpp"
#include "App/StatusLine.hpp"
#include "App/WindowCommands.hpp"
#include "Model/Localization.hpp"
#include "Views/FileViews.hpp"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QtTest>

#include <functional>
#include <string>
#include <vector>

namespace ferrowin::testing {

struct LiveBrowser : LiveApplication {
    explicit LiveBrowser(const std::vector<std::string>& files = {"a.txt", "b.txt", "sub/"},
                         bool backgroundThreads = false, bool queueOnClient = false)
        : LiveBrowser([&files](TemporaryFolder& folder) { makeFixtureFiles(folder, files, "1"); },
                      backgroundThreads, queueOnClient) {}
    // A folder that takes long to list may take up to `loadSeconds`.
    explicit LiveBrowser(const std::function<void(TemporaryFolder&)>& fill,
                         bool backgroundThreads = false, bool queueOnClient = false,
                         int loadSeconds = 30)
        : LiveApplication(fill, {.backgroundThreads = backgroundThreads,
                                 .queueOnClient = queueOnClient,
                                 .loadSeconds = loadSeconds,
                                 .waitSeconds = 30}) {}
};

// A shown window of a live application as its user works it. Virtual time moves on while it
// waits, so the pauses of the selection's menu summary pass.
class WindowHands {
public:
    WindowHands(LiveApplication& live, BrowserWindow* window) : live_(live), window_(window) {}
    BrowserWindow& window() const { return *window_; }

    bool waitFor(const std::function<bool()>& done) {
        return live_.waitFor([&] {
            if (done())
                return true;
            live_.harness.moveClock(0.05);
            return false;
        });
    }
    // Shows the location and waits for its listing.
    bool show(const Location& location) {
        window_->pane().navigate(location);
        return live_.settled(*window_);
    }
    // A key as the user types it into the focused file view; a closed sheet leaves the window
    // to be activated again, as a click on it would.
    bool key(Qt::Key pressed, Qt::KeyboardModifiers modifiers = {}) {
        window_->activateWindow();
        window_->pane().files()->widgets().focus();
        // Until the activation arrives, the focus may still be in a window just closed.
        if (!waitFor([&] {
                const QWidget* focused = QApplication::focusWidget();
                return focused && focused->window() == window_;
            }))
            return false;
        QTest::keyClick(QApplication::focusWidget(), pressed, modifiers);
        return true;
    }
    // Select All by its key, once the listing holds `count` rows, until the status line counts
    // every one.
    bool selectAll(std::int64_t count) {
        if (!waitFor([&] { return window_->pane().files()->rowCount() == count; }) ||
            !key(Qt::Key_A, Qt::ControlModifier))
            return false;
        const std::string selected =
            L(" · Selected: %@", QLocale().toString(qlonglong(count)).toStdString());
        return waitFor([&] {
            return window_->pane().files()->rowCount() == count &&
                   window_->pane().statusLine().label()->text().toStdString().find(selected) !=
                       std::string::npos;
        });
    }
    // The selection's menu summary is complete.
    bool summarized() {
        return waitFor(
            [&] { return window_->commands().selection().selectionMenuFacts().complete; });
    }
    // Whether a menu item of the window's menu bar is enabled now.
    bool enabled(const char* name) {
        MainMenu::revalidate(*window_);
        auto* item = window_->findChild<QAction*>(name);
        return item && item->isEnabled();
    }
    // A menu item as the user chooses it, once the selection's summary has enabled it.
    bool menu(const char* name) {
        if (!waitFor([&] { return enabled(name); }))
            return false;
        window_->findChild<QAction*>(name)->trigger();
        return true;
    }
    // The window's child of that name once it is visible.
    template <class T>
    T* shown(const char* name) {
        T* found = nullptr;
        waitFor([&] {
            found = window_->findChild<T*>(name);
            return found && found->isVisible();
        });
        return found && found->isVisible() ? found : nullptr;
    }

private:
    LiveApplication& live_;
    BrowserWindow* window_;
};

// A window the application opens beside its first one, on the location, whose listings page
// past `pagingThreshold` rows; the application runs its jobs. Closed at the end as its user
// closes it.
class PagedWindow : public WindowHands {
public:
    PagedWindow(LiveApplication& live, const Location& location, std::int64_t pagingThreshold = 3)
        : WindowHands(live, opened(live, location, pagingThreshold)), owned_(&window()) {}
    ~PagedWindow() {
        if (!owned_)
            return;
        owned_->pane().cancelLoading();
        owned_->close();
        delete owned_.data();
    }
    PagedWindow(const PagedWindow&) = delete;
    PagedWindow& operator=(const PagedWindow&) = delete;

private:
    static BrowserWindow* opened(LiveApplication& live, const Location& location,
                                 std::int64_t pagingThreshold) {
        WindowState state;
        state.tabs = {TabState::make(location)};
        return live.app->newWindow(state, pagingThreshold);
    }
    QPointer<BrowserWindow> owned_;
};

} // namespace ferrowin::testing
