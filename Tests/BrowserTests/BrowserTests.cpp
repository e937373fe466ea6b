// The browser window headless: restoring and saving windows, tabs and their menu, the tab
// strip's layout, the location bar, search, the sidebar, the status line and the operations
// summary; a tab dragged between windows on a real X server; screenshots for review.
#include "AppFixture.hpp"
#include "SuiteRunner.hpp"

#include "App/ShortcutsWindow.hpp"
#include "App/TabDragSession.hpp"
#include "App/TabOverviewWindow.hpp"
#include "Browser/CountStatus.hpp"
#include "Browser/OperationSummary.hpp"
#include "Model/Localization.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Services/FileOpening.hpp"
#include "Services/TerminationSignals.hpp"
#include "Session/SessionRestore.hpp"
#include "TemporaryFolder.hpp"
#include "Views/FilePresentations.hpp"

#include "FerrowinWorker/FileItems.hpp"
#include "Listing/MetadataEnrichment.hpp"
#include "LiveApplication.hpp"
#include "LiveBrowser.hpp"
#include "Text/LanguageRules.hpp"
#include "Views/ExpandableList.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QToolButton>

#include <filesystem>
#include <limits>
#include <tuple>

namespace ferrowin::testing {
namespace {

// Builds a saved window by hand. The values go in unchecked, so a test can pass an active index or
// a frame that no real window would have saved. The frame is text of the form "{{x, y}, {width,
// height}}".
WindowState windowAt(std::vector<std::string> folders, std::int64_t active = 0,
                     std::string frame = "", double sidebar = 210) {
    std::vector<TabState> tabs;
    for (auto& folder : folders)
        tabs.push_back(TabState::make(Location::folder(std::move(folder))));
    WindowState state;
    state.tabs = std::move(tabs);
    state.active = active;
    state.frame = std::move(frame);
    state.sidebarWidth = sidebar;
    return state;
}

// The folder each tab shows now, in tab order. Comparing the whole list checks the number, the
// order and the contents of the tabs at once.
std::vector<std::string> folders(const BrowserWindow& window) {
    std::vector<std::string> result;
    for (const auto& tab : window.tabSet().tabs())
        result.push_back(tab.history.current().location.folderPath());
    return result;
}

// The texts of a menu in order, with "-" for a separator, so that a comparison also covers how the
// entries are grouped.
std::vector<std::string> titles(QMenu* menu) {
    std::vector<std::string> result;
    for (auto* action : menu->actions())
        result.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return result;
}

// Finds an entry by its exact text, including an ellipsis; nullptr when the menu has none.
QAction* item(QMenu* menu, const std::string& title) {
    for (auto* action : menu->actions())
        if (action->text().toStdString() == title)
            return action;
    return nullptr;
}

// In place of the pane's answers to its location bar, where no worker checks the folders: a
// typed location and a drag's hover go straight to the folder, every drop is a copy.
class DirectLocations final : public LocationBarHost {
public:
    // Holds a reference to the window, whose own location bar is given this host, so the window is
    // there as long as the host is used.
    explicit DirectLocations(BrowserWindow& window) : window_(window) {}

    void navigate(const Location& location) override { window_.pane().navigate(location); }
    void submitted(const Location& location) override {
        // The field gives up the focus before the pane moves on, as editing is over once a
        // location is submitted.
        window_.pane().locationBar()->field()->clearFocus();
        window_.pane().navigate(location);
    }
    void complete(const std::string&) override {}
    QMenu* menuForPath(const std::string&) override { return nullptr; }
    void openPathInTab(const std::string&) override {}
    Qt::DropAction dropOperation(const QMimeData&, const std::string&, bool) override {
        return Qt::CopyAction;
    }
    void filesDropped(const std::vector<std::string>&, const std::string&,
                      Qt::DropAction) override {}

private:
    BrowserWindow& window_;
};

// A sidebar's window that does nothing: with it the sidebar's menus offer every item.
class IdleSidebarHost final : public SidebarHost {
public:
    void navigate(const Location&) override {}
    void openTab(const Location&) override {}
    void openWindow(const Location&) override {}
    void properties(const std::string&) override {}
    void renameBookmark(const Uuid&) override {}
    void reorderBookmark(const Uuid&, const Uuid&) override {}
    void removeBookmark(const Uuid&) override {}
    Qt::DropAction dropOperation(const QMimeData&, const Location&, bool) override {
        return Qt::IgnoreAction;
    }
    void filesDropped(const std::vector<std::string>&, const Location&, Qt::DropAction) override {}
    void showOperations() override {}
};

// A launched application with its first window at /srv/start; each test opens its own.
struct Browser {
    // The order of the members matters: the reference to the application comes from launching the
    // harness, so the harness has to be constructed first.
    AppHarness harness;
    AppDelegate& app;
    Browser() : app(harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv/start"}})) {
        // One virtual second, so that work the launch put on a short delay runs now and not in the
        // middle of a test.
        harness.advance(1);
    }
    // Opens a window from the state and lets the main loop run once. The window belongs to the
    // application: closing it destroys it, so tests that close one watch it through a QPointer.
    BrowserWindow& open(WindowState state) {
        auto* window = app.newWindow(std::move(state));
        harness.pump();
        return *window;
    }
    // The window states as they were last stored, or an empty list when nothing has been. The
    // launch window comes first, so a window opened by a test is found from index 1 on.
    std::vector<WindowState> saved() {
        return harness.stored<std::vector<WindowState>>("windows").value_or(
            std::vector<WindowState>{});
    }
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void restoredStatesAreRepaired() {
        Browser browser;
        {
            WindowState none;
            // A state without a single tab must still open as a usable window: one tab on the home
            // folder.
            auto& window = browser.open(none);
            QCOMPARE(folders(window), std::vector<std::string>{platform::homeFolder()});
            QCOMPARE(window.tabSet().active(), std::int64_t(0));
        }
        // Pairs of a saved index and the one used for three tabs: -3 is raised to 0, 7 is lowered
        // to the last index 2, and 1 is kept.
        const std::pair<std::int64_t, std::int64_t> actives[] = {{-3, 0}, {7, 2}, {1, 1}};
        for (const auto& [saved, expected] : actives) {
            auto& window = browser.open(windowAt({"/srv/a", "/srv/b", "/srv/c"}, saved));
            QCOMPARE(window.tabSet().active(), expected);
        }
    }

    // A file whose type no application is set for says so and offers to choose one.
    void aFileWithoutAnApplicationOffersOpenWith() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a"}));
        TemporaryFolder folder;
        const std::string file = folder.write("notes.ferrowin-unknown-kind", "x").string();
        // Checks the premise first: on a desktop that had an application for this made-up ending,
        // no alert would appear.
        QVERIFY(!FileOpening::hasDefaultApplication(file));
        window.commands().opening().openFile(file);
        auto* alert = window.findChild<QMessageBox*>("noApplicationAlert");
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->text().toStdString(),
                 L("There is no application set to open “%@”.", "notes.ferrowin-unknown-kind"));
        // Modal to its window, so the alert holds up this window and leaves the others usable.
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        auto* choose = alert->findChild<QPushButton*>("chooseApplication");
        QVERIFY(choose);
        // The button leads on to the file dialog. The main loop has to run before the dialog can
        // be found.
        choose->click();
        browser.harness.pump();
        auto* panel = window.findChild<QFileDialog*>("otherApplication");
        QVERIFY(panel && panel->isVisible());
        // Closes the dialog without a choice, so that nothing is opened or set as the default.
        panel->reject();
    }

    void savedFramesAreUsedOnlyWhenSane() {
        Browser browser;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Too narrow: centred at the default size.
        auto& narrow = browser.open(windowAt({"/srv/a"}, 0, "{{10, 10}, {99, 500}}"));
        // A width of 99 makes the whole frame unusable, and its position and its height of 500 are
        // dropped with it.
        QCOMPARE(narrow.size(), QSize(1120, 740));
        // Small: raised to the minimum size and kept on a screen.
        auto& small = browser.open(windowAt({"/srv/a"}, 0, "{{10, 10}, {200, 300}}"));
        // 200 by 300 is too small but still taken as a frame, so each side is raised to the
        // minimum, giving 760 by 450.
        QCOMPARE(small.size(), QSize(760, 450));
        QVERIFY(screen.contains(small.geometry().topLeft()));
        // On no screen at all: constrained to the main screen.
        auto& far = browser.open(windowAt({"/srv/a"}, 0, "{{90000, 90000}, {800, 600}}"));
        QVERIFY(screen.contains(far.geometry().topLeft()));
    }

    // Frames are the window system's logical coordinates from the top left: a window that
    // filled the top-left of a screen at another scale comes back at that corner, and a frame
    // is saved as it is restored.
    void framesKeepTheirTopLeftCornerInLogicalCoordinates() {
        Browser browser;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Pairs of a saved and a restored frame. The first fits and stays. The second sticks out
        // on the right and is moved left: QRect::right() is x + width - 1, so with an area 800
        // wide from 0 the saved x is 699 and the restored one 799 - 769 = 30, where 30 + 770 is
        // just 800.
        const std::pair<QRect, QRect> cases[] = {
            {QRect(area.x() + 10, area.y() + 20, 760, 450),
             QRect(area.x() + 10, area.y() + 20, 760, 450)},
            {QRect(area.right() - 100, area.y() + 5, 770, 460),
             QRect(area.right() - 769, area.y() + 5, 770, 460)},
        };
        // Writes a rectangle in the saved text form, with whole numbers.
        const auto textOf = [](const QRect& r) {
            return "{{" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + "}, {" +
                   std::to_string(r.width()) + ", " + std::to_string(r.height()) + "}}";
        };
        // A window that filled a screen at twice the scale fills this one from its corner.
        {
            auto& window = browser.open(
                windowAt({"/srv/a"}, 0, textOf(QRect(area.topLeft(), area.size() * 2))));
            // Twice the area's size is cut down to the area itself, and the corner stays within a
            // few points of where it was.
            QCOMPARE(window.size(), area.size());
            QVERIFY((window.geometry().topLeft() - area.topLeft()).manhattanLength() <= 4);
        }
        for (const auto& [saved, restored] : cases) {
            auto& window = browser.open(windowAt({"/srv/a"}, 0, textOf(saved)));
            QCOMPARE(window.geometry(), restored);
            window.show();
            browser.harness.pump();
            // Read after the window has been shown. Saving this text and restoring it again must
            // not move the window, so the saved position is compared with the restored one.
            const auto text = window.frameText();
            QCOMPARE(WindowFrame::parse(text)->y, double(restored.y()));
            QCOMPARE(WindowFrame::parse(text)->x, double(restored.x()));
        }
    }

    // A maximised window comes back maximised, and restored it returns to the frame it had
    // before it filled the screen; saved state without the field opens a window as framed.
    void aMaximisedWindowComesBackMaximisedOverItsFrame() {
        Browser browser;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The smallest frame, so that it fits at its place on the offscreen screen too.
        const QRect normal(area.x() + 20, area.y() + 30, 760, 450);
        // The same form frameText() writes, because the captured frame is compared with it as text
        // below.
        const std::string frame = "{{" + std::to_string(normal.x()) + ", " +
                                  std::to_string(normal.y()) + "}, {760, 450}}";
        auto saved = windowAt({"/srv/a"}, 0, frame);
        saved.maximized = true;
        auto& window = browser.open(saved);
        window.show();
        browser.harness.pump();
        QVERIFY(window.isMaximized());
        // Captured while the window fills the screen: the flag says so, and the frame is the one
        // to return to, not the size of the screen.
        const auto captured = window.capture();
        QCOMPARE(captured.maximized, std::optional<bool>(true));
        QCOMPARE(captured.frame, frame);
        window.showNormal();
        browser.harness.pump();
        QCOMPARE(window.geometry(), normal);
        // Once the window is restored the field is absent, not false, just like in a state saved
        // without it.
        QCOMPARE(window.capture().maximized, std::optional<bool>());

        // The same frame without the flag, to show that it was the flag that maximised the first
        // window.
        auto& framed = browser.open(windowAt({"/srv/a"}, 0, frame));
        framed.show();
        browser.harness.pump();
        QVERIFY(!framed.isMaximized());
        QCOMPARE(framed.geometry(), normal);
    }

    void theSidebarWidthIsClampedToTheWindowButNeverRaised() {
        Browser browser;
        const double height = QGuiApplication::primaryScreen()->geometry().height();
        // The frame is 800 wide and ends at the lower edge of the screen, so its width is kept and
        // the limit on the sidebar follows from 800.
        const std::string frame = "{{0, " + std::to_string(int(height) - 600) + "}, {800, 600}}";
        auto& wide = browser.open(windowAt({"/srv/a"}, 0, frame, 600));
        // A sidebar saved at 600 comes back at 400, the most it gets in a window 800 wide; the 300
        // below is under that limit and is kept.
        QCOMPARE(int(wide.capture().sidebarWidth), 400);
        auto& kept = browser.open(windowAt({"/srv/a"}, 0, frame, 300));
        QCOMPARE(int(kept.capture().sidebarWidth), 300);
    }

    void aStreamOfMovesSavesOnceAQuarterSecondAfterTheLast() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a"}));
        // Lets the save that opening the window asked for take place, so that the state compared
        // below is at rest.
        browser.harness.advance(1);
        const auto before = browser.saved();
        // Twenty moves 0.1 seconds apart take two virtual seconds. Each one starts the quarter
        // second anew, so nothing is stored although far more than that passes in all.
        for (int step = 0; step < 20; ++step) {
            window.move(window.pos() + QPoint(5, 0));
            browser.harness.pump();
            browser.harness.advance(0.1);
            QCOMPARE(browser.saved(), before);
        }
        // Since the last move 0.1 + 0.14 = 0.24 seconds have passed, just short of the delay; the
        // 0.02 below bring it to 0.26, just past it.
        browser.harness.advance(0.14);
        QCOMPARE(browser.saved(), before);
        browser.harness.advance(0.02);
        const auto after = browser.saved();
        // The launch window and this one; the frame stored is the one after the last move.
        QCOMPARE(after.size(), std::size_t(2));
        QCOMPARE(after[1].frame, window.frameText());
    }

    // Visible Columns offers every column of the list but the name, in the list's order.
    void visibleColumnsFollowTheListsOrder() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a"}));
        window.pane().setView(ViewMode::list);
        // Builds the menu anew on each call, since its order and its check marks are set while it
        // is built. Without the submenu the result is empty.
        const auto offered = [&] {
            std::unique_ptr<QMenu> menu(window.viewOptionsMenu());
            auto* columns = menu->findChild<QMenu*>("visibleColumns");
            std::vector<std::pair<std::string, bool>> items;
            for (auto* action : columns ? columns->actions() : QList<QAction*>())
                items.emplace_back(action->text().toStdString(), action->isChecked());
            return items;
        };
        using Items = std::vector<std::pair<std::string, bool>>;
        // The shown columns come first in the order of the list, the hidden ones follow. The name
        // is missing because it cannot be turned off.
        QCOMPARE(offered(), (Items{{"Size", true},
                                   {"Type", true},
                                   {"Modified", true},
                                   {"Owner", false},
                                   {"Group", false},
                                   {"Permissions", false},
                                   {"Location", false},
                                   {"Modified — Time", false},
                                   {"Accessed", false},
                                   {"Created", false},
                                   {"Detailed Type", false}}));
        // A column turned on joins the shown ones at their end; one turned off leaves them.
        window.pane().toggleColumn("detailedType");
        // Starting from name, size, type and modified, the first call appends the detailed type
        // and this one takes the size out, which leaves the four names compared below.
        window.pane().toggleColumn("size");
        QCOMPARE(window.tabSet().activeTab().columns,
                 (std::vector<std::string>{"name", "type", "modified", "detailedType"}));
        const auto after = offered();
        QCOMPARE(after[0], std::pair(std::string("Type"), true));
        QCOMPARE(after[1], std::pair(std::string("Modified"), true));
        QCOMPARE(after[2], std::pair(std::string("Detailed Type"), true));
        // Still eleven entries: the size has moved to the hidden ones and has not left the menu.
        QCOMPARE(after.size(), std::size_t(11));
        // The grid has no columns to offer.
        window.pane().setView(ViewMode::grid);
        std::unique_ptr<QMenu> grid(window.viewOptionsMenu());
        // The submenu itself must be missing here, not merely empty.
        QVERIFY(!grid->findChild<QMenu*>("visibleColumns"));
    }

    void theMainMenuOpensTheKeyboardShortcuts() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a"}));
        std::unique_ptr<QMenu> menu(window.mainMenu());
        QAction* shortcuts = item(menu.get(), "Keyboard Shortcuts");
        QVERIFY(shortcuts && shortcuts->isEnabled());
        shortcuts->trigger();
        browser.harness.pump();
        // The sheet is a child of the window it was opened from, and one trigger makes exactly
        // one.
        const auto sheets = window.findChildren<ShortcutsWindow*>();
        QCOMPARE(sheets.size(), 1);
        QVERIFY(sheets.front()->isVisible());
    }

    void closingAWindowEndsItsWorkAndLeavesItOutOfTheSavedState() {
        Browser browser;
        auto& first = browser.open(windowAt({"/srv/a"}));
        auto& second = browser.open(windowAt({"/srv/b"}));
        second.tabSet().showTabOverview();
        browser.harness.pump();
        // Clears itself when the overview is destroyed, so after closing the window it tells
        // whether the overview went too.
        QPointer<TabOverviewWindow> overview = second.tabSet().tabOverview();
        QVERIFY(overview && overview->isVisible());
        // A sheet left open on the window must not hold up the closing.
        second.askName("Rename", "x", "Rename", [](std::string) {});
        second.close();
        browser.harness.pump();
        QVERIFY(!overview);
        // What remains is the launch window and the first one, in the order they were opened.
        QCOMPARE(browser.app.windows().back(), &first);
        QCOMPARE(browser.app.windows().size(), std::size_t(2));
        // Longer than the quarter second a save waits, so the stored state is the one without the
        // closed window.
        browser.harness.advance(0.3);
        QCOMPARE(locations(browser.saved()),
                 (std::vector<std::vector<std::string>>{{"/srv/start"}, {"/srv/a"}}));
    }
};

class TabsTest : public QObject {
    Q_OBJECT
private slots:
    void switchingToTheActiveTabDoesNothing() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a", "/srv/b"}));
        browser.harness.advance(1);
        // Each load gives the pane a new generation. An equal value therefore shows that nothing
        // was loaded, without looking at the listing.
        const Uuid generation = window.pane().generation();
        window.tabSet().switchTab(window.tabSet().tabs()[0].id);
        QCOMPARE(window.pane().generation(), generation);
        window.tabSet().switchTab(window.tabSet().tabs()[1].id);
        QVERIFY(window.pane().generation() != generation);
        QCOMPARE(window.tabSet().active(), std::int64_t(1));
    }

    // The closed tabs are shared by the application and limited to twenty, the oldest dropping out
    // first. The test follows the active tab through a close on its left, a close of itself and
    // then a long series.
    void closingTabsKeepsTheRightOneActiveAndRemembersTwenty() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/0", "/srv/1", "/srv/2"}, 2));
        // A background tab left of the active one: the same tab stays active, nothing loads.
        const Uuid generation = window.pane().generation();
        // The active tab moves from index 2 to index 1 because a tab before it is gone. It is the
        // same tab as before, so its pane must not load again.
        window.tabSet().closeTab(window.tabSet().tabs()[0].id);
        QCOMPARE(folders(window), (std::vector<std::string>{"/srv/1", "/srv/2"}));
        QCOMPARE(window.tabSet().active(), std::int64_t(1));
        QCOMPARE(window.pane().generation(), generation);
        // The active last tab: the new last one becomes active and loads.
        window.tabSet().addTab(Location::folder("/srv/3"));
        // The added tab is active and last, so closing it has no right neighbour to go to and
        // falls back to the one on the left.
        window.tabSet().closeTab(window.tabSet().activeTab().id);
        QCOMPARE(window.tabSet().activeTab().history.current().location.folderPath(),
                 std::string("/srv/2"));
        // Two tabs were closed before and 25 follow, 27 in all. The last twenty are kept, which
        // are x5 to x24.
        for (int i = 0; i < 25; ++i) {
            window.tabSet().addTab(Location::folder("/srv/x" + std::to_string(i)));
            window.tabSet().closeTab(window.tabSet().activeTab().id);
        }
        QCOMPARE(browser.app.closedTabs().tabs().size(), std::size_t(20));
        QCOMPARE(browser.app.closedTabs().tabs().back().history.current().location.folderPath(),
                 std::string("/srv/x24"));
        QCOMPARE(browser.app.closedTabs().tabs().front().history.current().location.folderPath(),
                 std::string("/srv/x5"));
    }

    void closingTheLastTabClosesTheWindowAndRemembersNothing() {
        Browser browser;
        // The window is destroyed by closing its last tab, so it is watched through a QPointer and
        // not held by reference.
        QPointer<BrowserWindow> window = &browser.open(windowAt({"/srv/a"}));
        window->tabSet().closeTab(window->tabSet().activeTab().id);
        browser.harness.pump();
        QVERIFY(!window);
        // Closing the last tab counts as closing the window, so there is no tab for reopening.
        QVERIFY(browser.app.closedTabs().tabs().empty());
    }

    void navigatingClearsTheSearchTheSelectionAndTheExpandedFolders() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a"}));
        window.pane().searchBar().begin();
        window.pane().searchBar().field()->setText("report");
        // setText() emits no textEdited, so the test reports the change to the search bar itself.
        window.pane().searchBar().changed();
        // While a query is in the field, a new tab opens at the home folder and not in the folder
        // being searched.
        QCOMPARE(window.tabSet().newBrowsingLocation(), Location::folder(platform::homeFolder()));
        window.pane().setSelection({"/srv/a/x"}, std::nullopt);
        window.pane().navigate(Location::folder("/srv/b"));
        QVERIFY(!window.pane().searchBar().visible());
        QCOMPARE(window.pane().searchBar().field()->text(), QString());
        QVERIFY(window.pane().selection().empty());
        // The set is present and empty. That is a different value from an absent one, so the
        // comparison is with an optional holding an empty set.
        QCOMPARE(window.tabSet().activeTab().expandedFolders,
                 std::optional(std::set<std::string>{}));
        // An open search with an empty query opens new tabs where the tab is.
        window.pane().searchBar().begin();
        QCOMPARE(window.tabSet().newBrowsingLocation(), Location::folder("/srv/b"));
    }

    void aRestoredEntryKeepsItsOwnSearch() {
        Browser browser;
        WindowState state = windowAt({"/srv/a"});
        SearchOptions own, record;
        own.query = "own";
        record.query = "record";
        // Two different searches are saved, one on the history entry and one on the tab. The
        // entry's own one must win, since it belongs to the place being shown.
        state.tabs[0].history.current().search = own;
        state.tabs[0].search = record;
        auto& window = browser.open(state);
        QVERIFY(window.pane().searchBar().visible());
        QCOMPARE(window.pane().searchBar().options().query, std::string("own"));
    }

    void theTabMenuFollowsTheStripDirection() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a", "/srv/b", "/srv/c"}));
        const Uuid first = window.tabSet().tabs()[0].id;
        std::unique_ptr<QMenu> menu(window.tabSet().tabContextMenu(first));
        // The whole menu is compared, groups included, because the moves and the closes by side
        // take their meaning from the direction of the strip.
        QCOMPARE(
            titles(menu.get()),
            (std::vector<std::string>{
                "New Tab", "Duplicate Tab", "Rename Tab…", "Reset Tab Name", "Reopen Closed Tab",
                "-", "Move Tab Left", "Move Tab Right", "Move Tab to New Window", "-", "Close Tab",
                "Close Other Tabs", "Close Tabs to the Right", "Close Tabs to the Left"}));
        // The first tab of a left-to-right strip has nothing on its left, so it can neither move
        // there nor close tabs there. It has no name of its own to reset either.
        QVERIFY(!item(menu.get(), "Move Tab Left")->isEnabled());
        QVERIFY(item(menu.get(), "Move Tab Right")->isEnabled());
        QVERIFY(!item(menu.get(), "Reset Tab Name")->isEnabled());
        QVERIFY(!item(menu.get(), "Close Tabs to the Left")->isEnabled());
        window.tabSet().tabStrip()->setLayoutDirection(Qt::RightToLeft);
        // Built again because what is enabled was decided for the old direction when the first
        // menu was made.
        menu.reset(window.tabSet().tabContextMenu(first));
        QVERIFY(item(menu.get(), "Move Tab Left")->isEnabled());
        QVERIFY(!item(menu.get(), "Move Tab Right")->isEnabled());
        // In a right-to-left strip the left neighbour has the next higher index, so the tab goes
        // from index 0 to 1 and a, b, c becomes b, a, c.
        item(menu.get(), "Move Tab Left")->trigger();
        QCOMPARE(folders(window), (std::vector<std::string>{"/srv/b", "/srv/a", "/srv/c"}));
        // "Close Tabs to the Right" of a right-to-left strip closes the lower indices.
        window.tabSet().closeTabs(first, true);
        QCOMPARE(folders(window), (std::vector<std::string>{"/srv/a", "/srv/c"}));
    }

    void closingTwentyFiveTabsKeepsTheRightmostTwentyAndReopensAtTheEnd() {
        Browser browser;
        std::vector<std::string> many{"/srv/keep"};
        for (int i = 0; i < 25; ++i)
            many.push_back("/srv/" + std::to_string(i));
        // The active tab is among those about to be closed, so the kept one has to take over.
        auto& window = browser.open(windowAt(many, 3));
        // Closes 25 tabs in one step, /srv/0 to /srv/24 in strip order. The limit of twenty drops
        // the first five, and the oldest one kept is /srv/5.
        window.tabSet().closeTabs(window.tabSet().tabs()[0].id, true);
        QCOMPARE(folders(window), std::vector<std::string>{"/srv/keep"});
        QCOMPARE(browser.app.closedTabs().tabs().size(), std::size_t(20));
        QCOMPARE(browser.app.closedTabs().tabs().front().history.current().location.folderPath(),
                 std::string("/srv/5"));
        auto& other = browser.open(windowAt({"/srv/o", "/srv/p"}));
        // The closed tabs belong to the application, so another window can reopen them. The last
        // one closed comes back first, as the last tab and active.
        other.tabSet().reopenClosedTab();
        QCOMPARE(folders(other), (std::vector<std::string>{"/srv/o", "/srv/p", "/srv/24"}));
        QCOMPARE(other.tabSet().active(), std::int64_t(2));
    }

    void duplicatesRenamesAndDetaches() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a", "/srv/b", "/srv/c"}));
        // A name of 100 characters is cut to 80.
        window.tabSet().setTabName(window.tabSet().tabs()[0].id, std::string(100, 'n'));
        QCOMPARE(window.tabSet().tabs()[0].customName, std::optional(std::string(80, 'n')));
        // The copy goes right after its original and becomes active. It takes over the name but
        // has an id of its own, so later calls by id cannot mix up the two.
        window.tabSet().duplicateTab(window.tabSet().tabs()[0].id);
        QCOMPARE(window.tabSet().active(), std::int64_t(1));
        QCOMPARE(window.tabSet().tabs()[1].customName, window.tabSet().tabs()[0].customName);
        QVERIFY(window.tabSet().tabs()[1].id != window.tabSet().tabs()[0].id);
        // A name of spaces alone counts as none and removes the custom name.
        window.tabSet().setTabName(window.tabSet().tabs()[1].id, std::string("   "));
        QVERIFY(!window.tabSet().tabs()[1].customName);
        // Detaching the active tab activates the one that followed it.
        const Uuid moved = window.tabSet().activeTab().id;
        window.tabSet().detachTab(moved, "");
        browser.harness.pump();
        // The tab that left was the copy at index 1, so /srv/b now stands at that index and is
        // active.
        QCOMPARE(folders(window), (std::vector<std::string>{"/srv/a", "/srv/b", "/srv/c"}));
        QCOMPARE(window.tabSet().active(), std::int64_t(1));
        QCOMPARE(browser.app.windows().size(), std::size_t(3));
        // The detached tab keeps its id in the new window: it is the same tab moved, not a copy.
        QCOMPARE(browser.app.windows()[2]->tabSet().tabs()[0].id, moved);
    }

    void historyMenusListNearestFirstAndJumpWithoutLosingEntries() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/0"}));
        for (int i = 1; i < 5; ++i)
            window.pane().navigate(Location::folder("/srv/" + std::to_string(i)));
        // Five entries, /srv/0 to /srv/4, and a jump to index 2. The menu for going back then
        // lists 1 and 0, the one for going forward 3 and 4, in both cases starting next to the
        // current entry.
        window.tabSet().jumpHistory(window.tabSet().activeTab().id, 2);
        std::unique_ptr<QMenu> back(window.tabSet().historyMenu(true));
        std::unique_ptr<QMenu> forward(window.tabSet().historyMenu(false));
        QCOMPARE(titles(back.get()), (std::vector<std::string>{"1", "0"}));
        QCOMPARE(titles(forward.get()), (std::vector<std::string>{"3", "4"}));
        // The last entry of the back menu is the oldest one. Jumping there changes only the index,
        // so the entries 1 to 4 are now all ahead.
        back->actions().back()->trigger();
        QCOMPARE(window.tabSet().activeTab().history.index, std::int64_t(0));
        forward.reset(window.tabSet().historyMenu(false));
        QCOMPARE(titles(forward.get()), (std::vector<std::string>{"1", "2", "3", "4"}));
        // A search entry carries its query on one line, cut after 80 characters.
        auto& searched = browser.open(windowAt({"/srv/s"}));
        searched.pane().navigate(Location::folder("/srv/t"));
        auto tabs = searched.tabSet().activeTab().history.entries;
        SearchOptions search;
        search.query = "one\ntwo\n" + std::string(90, 'x');
        // Set on the entry behind the current one, because that is the entry the back menu lists.
        searched.tabSet().activeTab().history.entries[0].search = search;
        std::unique_ptr<QMenu> menu(searched.tabSet().historyMenu(true));
        // The line breaks become spaces, and the limit applies to the joined text: the 8
        // characters of "one two " and 72 times 'x' make 80.
        QCOMPARE(titles(menu.get())[0],
                 "s — Search: " + ("one two " + std::string(90, 'x')).substr(0, 80));
        // Middle click: the next entry in a new last tab with no history of its own.
        window.tabSet().openHistoryInTab(false);
        QCOMPARE(window.tabSet().tabs().size(), std::size_t(2));
        QCOMPARE(window.tabSet().activeTab().history.entries.size(), std::size_t(1));
        QCOMPARE(window.tabSet().activeTab().history.current().location.folderPath(),
                 std::string("/srv/1"));
    }

    void theOverviewFindsTabsByNameAndLocation() {
        Browser browser;
        WindowState state = windowAt({"/home/u/Documents", "/srv/docs/x", "/srv/y", "/srv/z"});
        // The folder /srv/y does not contain the searched text, so this tab can be found by its
        // custom name alone.
        state.tabs[2].setCustomName("my docs");
        state.tabs.push_back(TabState::make(Location::trash()));
        auto& window = browser.open(state);
        window.tabSet().showTabOverview();
        auto* overview = window.tabSet().tabOverview();
        overview->search()->setText("DOC");
        // Found regardless of case: Documents and /srv/docs/x by their location, the third tab by
        // its name.
        QCOMPARE(overview->shown().size(), std::size_t(3));
        overview->search()->setText(" docs");
        // The leading space is part of the search. "my docs" contains it, while in "/srv/docs/x" a
        // slash stands before the word.
        QCOMPARE(overview->shown().size(), std::size_t(1));
        overview->search()->setText("Trash");
        QCOMPARE(overview->shown().size(), std::size_t(1));
        overview->search()->clear();
        QCOMPARE(overview->cards().size(), std::size_t(5));
        // Closes a tab from its card. The overview stays open and has to drop the card by itself,
        // so both counts go from five to four.
        overview->cards()[1]->closeTab()->click();
        browser.harness.pump();
        QCOMPARE(window.tabSet().tabs().size(), std::size_t(4));
        QCOMPARE(overview->shown().size(), std::size_t(4));
    }
};

class StripTest : public QObject {
    Q_OBJECT
private slots:
    void tabsShareTheWidthAndScrollPastTheMinimum() {
        // The arguments are the width, the number of tabs, the number of accessories and whether
        // the strip runs right to left.
        const auto three = TabStripLayout::compute(600, 3, 0, false);
        // Three tabs have two gaps of 4 between them: (600 - 8) / 3 = 197.33. The second tab
        // starts at 197.33 + 4 = 201.33 and the third at 402.67.
        QCOMPARE(three.tabWidth, (600.0 - 8) / 3);
        QVERIFY(std::abs(three.tabs[1] - 201.333) < 0.01);
        QVERIFY(std::abs(three.tabs[2] - 402.667) < 0.01);
        QCOMPARE(three.documentWidth, 600.0);
        const auto six = TabStripLayout::compute(600, 6, 0, false);
        // An equal share would be (600 - 20) / 6 = 96.67, below the minimum of 130. The tabs keep
        // 130 and the content grows to 6 * 130 + 5 * 4 = 800, which is scrolled.
        QCOMPARE(six.tabWidth, 130.0);
        QCOMPARE(six.tabs[1], 134.0);
        QCOMPARE(six.documentWidth, 800.0);
        const auto mirrored = TabStripLayout::compute(600, 3, 0, true);
        // Mirrored, the first tab ends at the right edge: 600 - 197.33 = 402.67.
        QVERIFY(std::abs(mirrored.tabs[0] - 402.667) < 0.01);
        const auto one = TabStripLayout::compute(100, 1, 0, false);
        // The minimum holds even where the strip is narrower than one tab.
        QCOMPARE(one.tabWidth, 130.0);
        const auto accessories = TabStripLayout::compute(600, 2, 2, false);
        // Two accessories take 2 * (34 + 4) = 76 of the 600, leaving 524 for the tabs. They start
        // at 528 and 566, and the second ends at 600.
        QCOMPARE(accessories.available, 524.0);
        QCOMPARE(accessories.accessories, (std::vector<double>{528, 566}));
    }

    void theInsertionIndexFollowsTheTabMiddles() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a", "/srv/b", "/srv/c"}));
        auto* strip = window.tabSet().tabStrip();
        // A fixed size makes the positions below predictable; relayout() applies it at once,
        // without waiting for a resize event.
        strip->resize(600, 48);
        strip->relayout();
        // The point goes in as a screen position, as a drag reports it, and the strip answers with
        // the index a dropped tab would get.
        const auto at = [&](int x) {
            return strip->showInsertion(strip->mapToGlobal(QPoint(x, 24)));
        };
        // With the widths computed in the test above, the middles lie near 99, 300 and 501. So 60
        // is before the first tab, 150 is past its middle, and 560 is past the last one.
        QCOMPARE(at(60), std::optional(0));
        QCOMPARE(at(150), std::optional(1));
        QCOMPARE(at(560), std::optional(3));
        // A child can be visible only when its parent is. The strip need not be on screen here, so
        // an invisible strip passes too.
        QVERIFY(strip->insertionIndicator()->isVisible() || !strip->isVisible());
        strip->clearInsertion();
        // isHidden() tells whether the widget itself was hidden, so it gives an answer even while
        // the window is not shown.
        QVERIFY(strip->insertionIndicator()->isHidden());
    }

    void aSingleTabHidesTheBarAndTheActiveTabIsTheOnlySelectedOne() {
        Browser browser;
        auto& one = browser.open(windowAt({"/srv/a"}));
        QVERIFY(one.tabSet().tabBar()->isHidden());
        auto& three = browser.open(windowAt({"/srv/a", "/srv/b", "/srv/c"}, 1));
        QVERIFY(!three.tabSet().tabBar()->isHidden());
        // Counted over all tabs, so a second checked button would fail the test as well as a
        // missing one. The accessible name has to agree with the check mark, since it is what a
        // screen reader says.
        int on = 0;
        for (auto* container : three.tabSet().tabStrip()->containers()) {
            auto* button = container->titleButton();
            if (button->isChecked()) {
                ++on;
                QCOMPARE(button->accessibleName(), QString("b tab, selected"));
            } else {
                QVERIFY(!button->accessibleName().contains("selected"));
            }
        }
        QCOMPARE(on, 1);
    }
};

class LocationBarTest : public QObject {
    Q_OBJECT
private slots:
    void breadcrumbsOverflowFromTheRootEnd() {
        // Exactly fitting: no overflow.
        auto fits = BreadcrumbLayout::fit({50, 50, 50}, 182, 28, false);
        QVERIFY(!fits.overflowVisible);
        QCOMPARE(fits.crumbs[2]->x(), 132.0);
        // There is no separator before the first breadcrumb. The second one's separator is 10 wide
        // and sits in the middle of the gap, at 50 + 3 = 53.
        QVERIFY(!fits.separators[0]);
        QCOMPARE(fits.separators[1]->x(), 53.0);
        // One pixel short: the first breadcrumb goes into the overflow button.
        auto short1 = BreadcrumbLayout::fit({50, 50, 50}, 181, 28, false);
        QVERIFY(short1.overflowVisible);
        QCOMPARE(short1.firstVisible, std::size_t(1));
        QVERIFY(!short1.crumbs[0]);
        // The overflow button takes the first 30 points. The separator follows at 30 + 3 = 33, and
        // the first breadcrumb left after the gap of 16, at 46.
        QCOMPARE(short1.crumbs[1]->x(), 46.0);
        QCOMPARE(short1.separators[1]->x(), 33.0);
        // A single breadcrumb never collapses: it is cut to the width.
        auto single = BreadcrumbLayout::fit({300}, 120, 28, false);
        QVERIFY(!single.overflowVisible);
        QCOMPARE(single.crumbs[0]->width(), 120.0);
        // Right to left: the overflow button at the right edge, the row running leftwards.
        auto mirrored = BreadcrumbLayout::fit({50, 50, 50}, 181, 28, true);
        // Each x is mirrored as the width less the old x and the item's own width. For the button
        // 181 - 30 = 151, for the breadcrumb 181 - 46 - 50 = 85, for the separator 181 - 33 - 10 =
        // 138.
        QCOMPARE(mirrored.overflowFrame.x(), 151.0);
        QCOMPARE(mirrored.crumbs[1]->x(), 181.0 - 46 - 50);
        QCOMPARE(mirrored.separators[1]->x(), 181.0 - 33 - 10);
    }

    void placesWithoutFoldersShowOneInertBreadcrumb() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a"}));
        window.pane().navigate(Location::trash());
        auto* bar = window.pane().locationBar();
        QCOMPARE(bar->buttons().size(), std::size_t(1));
        QCOMPARE(bar->buttons()[0]->text(), QString::fromStdString(Location::trash().title()));
        // On a folder's breadcrumb the tool tip carries its path. The trash has no path to give,
        // so the tip stays empty and drops are refused.
        QCOMPARE(bar->buttons()[0]->toolTip(), QString());
        QVERIFY(!bar->buttons()[0]->acceptDrops());
        // Clicking is allowed but leads nowhere, so the location must be the same afterwards.
        bar->buttons()[0]->click();
        QCOMPARE(window.tabSet().location(), Location::trash());
    }

    void typedLocationsResolveAgainstTheShownFolder() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a/b/c"}));
        auto* bar = window.pane().locationBar();
        // No worker checks these folders here: the resolved location goes straight on.
        bar->setHost(std::make_unique<DirectLocations>(window));
        // What is typed and where it leads from /srv/a/b/c. Nothing typed stays there, "~" is the
        // home folder, "../../x" goes up two levels, and in a full path doubled slashes and "."
        // disappear.
        const std::pair<const char*, std::string> cases[] = {{"", "/srv/a/b/c"},
                                                             {"~", platform::homeFolder()},
                                                             {"../../x", "/srv/a/x"},
                                                             {"/etc//./ssl", "/etc/ssl"}};
        for (const auto& [typed, expected] : cases) {
            // Back to the same folder in each round, since the relative cases depend on where the
            // window is.
            window.pane().navigate(Location::folder("/srv/a/b/c"));
            bar->edit();
            QVERIFY(bar->fieldVisible());
            bar->field()->setText(typed);
            bar->submit();
            QCOMPARE(window.tabSet().location().folderPath(), expected);
            QVERIFY(!bar->fieldVisible());
        }
        // Escape: the breadcrumbs come back and nothing is navigated.
        bar->edit();
        bar->field()->setText("/elsewhere");
        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->fieldVisible());
        // Still the result of the last case above: the text given up with Escape was not used.
        QCOMPARE(window.tabSet().location().folderPath(), std::string("/etc/ssl"));
    }

    void hiddenParentsAreListedDeepestFirstAndMiddleClickOpensABackgroundTab() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/one/two/three/four/five"}));
        auto* bar = window.pane().locationBar();
        // Too narrow for this path, so some of the parents have to go into the overflow button.
        bar->resize(160, 28);
        bar->relayout();
        // isVisibleTo() asks about the button within its bar and does not need the window to be on
        // screen.
        QVERIFY(bar->overflow()->isVisibleTo(bar));
        const auto hidden = bar->hiddenParents();
        QVERIFY(!hidden.empty());
        std::unique_ptr<QMenu> menu(bar->buildParentsMenu());
        // The hidden parents are kept from the root downwards and the menu lists them the other
        // way round, so the first entry is the last of them. Each entry carries its path as data.
        QCOMPARE(menu->actions().front()->data().toString().toStdString(), hidden.back().path);
        QCOMPARE(menu->actions().back()->data().toString().toStdString(), hidden.front().path);
        menu->actions().front()->trigger();
        QCOMPARE(window.tabSet().location().folderPath(), hidden.back().path);
        // Middle click on a breadcrumb: one more tab, the shown one unchanged.
        bar->resize(400, 28);
        bar->relayout();
        auto* crumb = bar->buttons().back();
        // The handler takes positions in the window's coordinates, so the middle of the button has
        // to be mapped there.
        const QPoint inWindow = crumb->mapTo(&window, crumb->rect().center());
        QVERIFY(bar->handleContextEvent(&window, inWindow, Qt::MiddleButton, Qt::NoModifier));
        QCOMPARE(window.tabSet().tabs().size(), std::size_t(2));
        QCOMPARE(window.tabSet().tabs()[1].history.current().location.folderPath(),
                 crumb->toolTip().toStdString());
        // The new tab opens in the background: the first one is still active.
        QCOMPARE(window.tabSet().active(), std::int64_t(0));
        // With Shift the click is still taken, so nothing else acts on it, but it opens no further
        // tab.
        QVERIFY(bar->handleContextEvent(&window, inWindow, Qt::MiddleButton, Qt::ShiftModifier));
        QCOMPARE(window.tabSet().tabs().size(), std::size_t(2));
    }

    void aResingDragKeepsTheRouteUntilTheDragEnds() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a/b/c"}));
        auto* bar = window.pane().locationBar();
        bar->setHost(std::make_unique<DirectLocations>(window));
        // Builds the breadcrumbs again after the change of host.
        bar->update(window.tabSet().location());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/tmp/x")});
        // The last but one breadcrumb, the parent of the shown folder: the drag rests on /srv/a/b
        // while /srv/a/b/c is open.
        auto* parent = bar->buttons()[bar->buttons().size() - 2];
        const std::string parentPath = parent->toolTip().toStdString();
        // Remembered before the window navigates, because the number of breadcrumbs is what shows
        // whether the route was kept.
        const auto count = bar->buttons().size();
        // Starts the wait for a hover that opens the folder. At 0.7 virtual seconds nothing has
        // happened yet, at 0.8 the parent is open.
        parent->updateDrag(data);
        browser.harness.advance(0.7);
        QCOMPARE(window.tabSet().location().folderPath(), std::string("/srv/a/b/c"));
        browser.harness.advance(0.1);
        QCOMPARE(window.tabSet().location().folderPath(), parentPath);
        QVERIFY(bar->dragRoute());
        // The parent is shown, yet the deeper breadcrumb is still there. Removing it now would
        // take away a button the drag may still be over or go on to.
        QCOMPARE(bar->buttons().size(), count);
        // The end of the drag is reported by another button than the one hovered. It holds for the
        // whole bar, which now drops the extra breadcrumb.
        bar->buttons().back()->dragEnded();
        QVERIFY(!bar->dragRoute());
        QCOMPARE(bar->buttons().size(), count - 1);
    }
};

// Path completion through the real worker: what it lists, what it offers, and every way a
// completion ends without a word. Its deadline runs on the virtual clock.
class CompletionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // "Alpha" and "alpine" differ in the case of their first letter, which is what tells
        // whether matching respects case. "few/one" makes two folders, a parent and its only
        // child.
        for (const char* name : {"Alpha", "alpine", "beta", ".hidden", "few/one"})
            std::filesystem::create_directories(fixture_.path() / name);
        fixture_.write("alps.txt", "a file never matches");
        // One folder has 31 children, m00 to m30, and the other 30, m00 to m29: one just past the
        // limit of the menu and one exactly at it. The leading zero keeps the names in numeric
        // order.
        for (int i = 0; i < 31; ++i) {
            const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i);
            std::filesystem::create_directories(fixture_.path() / "many" / name);
            if (i < 30)
                std::filesystem::create_directories(fixture_.path() / "thirty" / name);
        }
    }

    void oneMatchIsInsertedAndSeveralOfferAMenu() {
        // One location bar and controller for the whole table, so each case also checks that
        // nothing is left over from the one before.
        Completion completion(root());
        const struct {
            std::string typed;
            std::string inserted; // after a single match
            std::vector<std::string> offered;
        } cases[] = {
            {root() + "/al", root() + "/alpine/", {}},
            {root() + "/A", root() + "/Alpha/", {}},
            {"al", root() + "/alpine/", {}}, // relative to the folder on show
            {root() + "/few/", root() + "/few/one/", {}},
            {root() + "/", "", {".hidden", "Alpha", "alpine", "beta", "few", "many", "thirty"}},
        };
        for (const auto& each : cases) {
            completion.type(each.typed);
            QVERIFY(completion.finish());
            QCOMPARE(completion.beeps, 0);
            // An empty list of offers marks the cases with a single match, which goes straight
            // into the field.
            if (each.offered.empty()) {
                QCOMPARE(QString::fromStdString(completion.text()),
                         QString::fromStdString(each.inserted));
                // The cursor must stand at the end so that typing can go on. It is counted in the
                // units of QString, not in the bytes of the std::string.
                QCOMPARE(completion.bar.field()->cursorPosition(),
                         int(QString::fromStdString(each.inserted).size()));
                QVERIFY(!completion.controller.menu());
                continue;
            }
            QMenu* menu = completion.controller.menu();
            QVERIFY(menu);
            QCOMPARE(titles(menu), each.offered);
            // A choice fills the field in; nothing is navigated.
            menu->actions()[1]->trigger();
            QCOMPARE(completion.text(), root() + "/Alpha/");
        }
        completion.type(root() + "/x");
        QVERIFY(completion.finish());
        // A name without a match is the one case here that beeps; the typed text stays as it is.
        QCOMPARE(completion.beeps, 1);
        QCOMPARE(completion.text(), root() + "/x");
    }

    void thirtyMatchesAtMostAndANote() {
        Completion completion(root());
        completion.type(root() + "/thirty/m");
        QVERIFY(completion.finish());
        // Exactly thirty matches are offered without a note, since none is left out.
        QCOMPARE(completion.controller.menu()->actions().size(), 30);
        completion.type(root() + "/many/m");
        QVERIFY(completion.finish());
        const auto offered = titles(completion.controller.menu());
        // Of 31 matches thirty are offered, followed by a separator and the note: 32 entries.
        QCOMPARE(offered.size(), std::size_t(32));
        QCOMPARE(offered[30], std::string("-"));
        QCOMPARE(offered[31], std::string("More matches — type more of the name"));
        // The note is text to read, not a choice.
        QVERIFY(!completion.controller.menu()->actions()[31]->isEnabled());
        // The worker process must be gone too: reaching the limit may not leave one behind that is
        // still listing.
        QVERIFY(completion.waitFor([&] { return completion.workers.children() == 0; }));
    }

    void failuresAndStaleAnswersChangeNothing() {
        Completion completion(root());
        // The worker's error for a folder that is not there: no beep, no menu.
        completion.type(root() + "/missing/a");
        // finish() holds for a failure as well, because the controller stops running.
        QVERIFY(completion.finish());
        QCOMPARE(completion.beeps, 0);
        QVERIFY(!completion.controller.menu());
        QCOMPARE(completion.text(), root() + "/missing/a");
        // Typing while the worker lists: its answer is dropped.
        completion.type(root() + "/al");
        // One more key while the completion is under way. It ends the completion at once, before
        // an answer can come.
        QTest::keyClicks(completion.bar.field(), "p");
        QVERIFY(!completion.controller.running());
        // Waiting until the worker has gone gives a late answer its chance. Had it been used, the
        // field would read "alpine/" and not "alp".
        QVERIFY(completion.waitFor([&] { return completion.workers.children() == 0; }));
        QCOMPARE(completion.text(), root() + "/alp");
        // A choice made after the text changed does nothing.
        completion.type(root() + "/");
        QVERIFY(completion.finish());
        QMenu* menu = completion.controller.menu();
        QVERIFY(menu);
        // The menu was built for another text. Choosing from it now must not overwrite what has
        // been put in since.
        completion.bar.field()->setText(QString::fromStdString(root() + "/b"));
        menu->actions()[1]->trigger();
        QCOMPARE(completion.text(), root() + "/b");
        // Hidden field: nothing starts.
        completion.controller.cancel();
        completion.bar.field()->hide();
        // Called directly, without type(), because the point is that the controller itself checks
        // whether the field is visible.
        completion.controller.complete(root() + "/al", root());
        QVERIFY(!completion.controller.running());
    }

    void aCompletionWithoutAnAnswerEndsAfterThreeSeconds() {
        Completion completion(root());
        completion.type(root() + "/");
        // The answer needs a helper started; three virtual seconds pass before it can arrive.
        completion.harness.advance(PathCompletionController::deadlineSeconds);
        QVERIFY(!completion.controller.running());
        // The worker that did not answer in time is ended as well. After that another second
        // passes, to show that nothing arrives late.
        QVERIFY(completion.waitFor([&] { return completion.workers.children() == 0; }));
        completion.harness.advance(1);
        QCOMPARE(completion.beeps, 0);
        QVERIFY(!completion.controller.menu());
        QCOMPARE(completion.text(), root() + "/");
        // An answer in time stays, whatever time passes after it.
        completion.type(root() + "/al");
        QVERIFY(completion.finish());
        // Far beyond the deadline: the timer of a completion that has been answered must not take
        // its result back.
        completion.harness.advance(10);
        QCOMPARE(completion.text(), root() + "/alpine/");
    }

private:
    // A location bar being edited, its controller on the real worker and the main loop.
    // The client's context goes after the controller that holds the client, and before the
    // closed main loop that its leftover work posts to.
    struct Completion {
        // Members are destroyed in reverse order, so the harness, which holds the main loop and
        // the clock the others use, is declared first and goes last.
        AppHarness harness;
        LiveWorkers workers;
        // Comes before the controller, which keeps a pointer to it.
        LocationBar bar{MainThread{harness.main.executor(), &harness.clock}};
        PathCompletionController controller{workers.client, &bar,
                                            MainThread{harness.main.executor(), &harness.clock}};
        std::string base;
        int beeps = 0;

        // The folder given here is the one that relative input is completed against. The bar is
        // shown and put into editing because a hidden field starts no completion.
        explicit Completion(std::string folder) : base(std::move(folder)) {
            QObject::connect(&controller, &PathCompletionController::noMatch, [this] { ++beeps; });
            bar.resize(400, 28);
            bar.show();
            bar.edit();
        }
        ~Completion() {
            // The order matters: first no new answer may come, then the workers come to rest, then
            // what they have already posted runs while the members are still there.
            controller.cancel();
            waitFor([this] { return workers.idle(); });
            harness.pump();
            // The client's last completions run on the main loop, which the harness holds; what
            // the loop still sent after that goes once the loop is closed.
            workers.stop();
            harness.pump();
            // Closed last, after both rounds of pending work have run.
            harness.main.close();
        }
        // Puts the text in and asks for its completion, as pressing the completion key in the
        // field would.
        void type(const std::string& text) {
            bar.field()->setText(QString::fromStdString(text));
            controller.complete(text, base);
        }
        // Runs the loop until the condition holds or the limit is reached, and returns whether it
        // held, so callers check the result.
        bool waitFor(const std::function<bool()>& done) { return harness.runUntil(done, 30); }
        // The completion has ended: offered, inserted, beeped or dropped.
        bool finish() {
            // A menu on offer counts as an end too, whatever the controller then says about
            // running.
            return waitFor([this] { return !controller.running() || controller.menu(); });
        }
        std::string text() const { return bar.field()->text().toStdString(); }
    };

    std::string root() const { return fixture_.path().string(); }
    // Filled once for the whole suite. The tests only list these folders, so they do not depend on
    // each other's order.
    TemporaryFolder fixture_;
};

class SearchTest : public QObject {
    Q_OBJECT
private slots:
    void fiveKeystrokesLoadOnceAQuarterSecondAfterTheLast() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a"}));
        window.pane().searchBar().begin();
        // The delay itself, on the same clock.
        bool fired = false;
        // The delayed call is tied to this object's token, so the object has to live until the
        // call has been made.
        const Alive owner;
        auto probe = afterDelay(MainThread{browser.harness.main.executor(), &browser.harness.clock},
                                0.25, owner.token(), [&] { fired = true; });
        // A check of the clock itself: a delay of 0.25 fires within 0.3. If the search below does
        // not load, the clock is then not the reason.
        browser.harness.advance(0.3);
        QVERIFY(fired);
        // Taken after the probe, so that whatever loaded until now does not count.
        const Uuid start = window.pane().generation();
        // Five texts 0.1 seconds apart. Each change starts the quarter second again, so the pane
        // stays at the same generation throughout.
        for (const char* text : {"r", "re", "rep", "repo", "repor"}) {
            window.pane().searchBar().field()->setText(text);
            window.pane().searchBar().changed();
            browser.harness.advance(0.1);
            QCOMPARE(window.pane().generation(), start);
        }
        // 0.1 + 0.14 = 0.24 seconds after the last key nothing has loaded; with the 0.02 below it
        // is 0.26.
        browser.harness.advance(0.14);
        QCOMPARE(window.pane().generation(), start);
        browser.harness.advance(0.02);
        const Uuid loaded = window.pane().generation();
        QVERIFY(loaded != start);
        QCOMPARE(window.pane().searchBar().options().query, std::string("repor"));
        browser.harness.advance(1);
        // A whole second later the generation is still the same: five keys caused one load, and it
        // was for the last text.
        QCOMPARE(window.pane().generation(), loaded);
    }

    void keysWithModifiersOrWithoutTextNeverStartASearch() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a"}));
        const std::pair<int, Qt::KeyboardModifiers> refused[] = {{Qt::Key_A, Qt::ControlModifier},
                                                                 {Qt::Key_Space, Qt::NoModifier},
                                                                 {Qt::Key_Tab, Qt::NoModifier},
                                                                 {Qt::Key_Left, Qt::NoModifier},
                                                                 {Qt::Key_F5, Qt::NoModifier}};
        for (const auto& [key, modifiers] : refused) {
            QString text;
            // The texts a keyboard really sends with these keys. Ctrl+A carries a control
            // character, and Space and Tab carry white space, so a test for empty text alone would
            // let them start a search. The arrow and the function key carry none.
            if (key == Qt::Key_Space)
                text = " ";
            else if (key == Qt::Key_Tab)
                text = "\t";
            else if (key == Qt::Key_A)
                text = "\x01";
            QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
            // start() returns whether it took the key. A refused one is left for others, and the
            // bar must not appear.
            QVERIFY(!window.pane().searchBar().start(event));
            QVERIFY(!window.pane().searchBar().visible());
        }
    }

    void escapeRestoresThePlainFolderAndEverywhereWidensTheScope() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/a"}));
        window.pane().searchBar().begin();
        window.pane().searchBar().field()->setText("x");
        window.pane().searchBar().changed();
        SearchOptions options = window.pane().searchBar().options();
        // A criterion besides the query, so that the end of the test can show that Escape resets
        // the criteria too.
        options.category = "Images";
        window.pane().searchBar().applyOptions(options);
        QCOMPARE(window.pane().searchBar().field()->placeholderText().toStdString(),
                 L("Search in %@", Localization::fileArgument("a")));
        window.pane().searchBar().everywhere();
        // Widening the scope keeps what was typed; only the place searched changes, as the new
        // placeholder says.
        QCOMPARE(window.pane().searchBar().options().query, std::string("x"));
        QCOMPARE(window.pane().searchBar().field()->placeholderText().toStdString(),
                 L("Search Everywhere"));
        QTest::keyClick(window.pane().searchBar().field(), Qt::Key_Escape);
        QVERIFY(!window.pane().searchBar().visible());
        // Compared with default options as a whole: the query, the category and the wider scope
        // are all gone.
        QCOMPARE(window.pane().searchBar().options(), SearchOptions());
    }

    void theOptionsFormValidatesBeforeAnythingChanges() {
        // A fixed time passed in from outside, so that the limits computed from it do not depend
        // on the day the test runs.
        const double now = 1'700'000'000;
        SearchOptions current;
        current.query = "kept";
        // The message of the first failed check, or "" when the form gives valid options.
        const auto error = [&](const SearchFormValues& values) {
            const auto result = applySearchForm(values, current, now);
            return std::holds_alternative<SearchFormError>(result)
                       ? std::get<SearchFormError>(result).message
                       : std::string();
        };
        // One set of values is filled in step by step. A field that a step leaves alone keeps its
        // last value, so it must be valid again before the next one is tested.
        SearchFormValues values;
        values.minimumSize = "abc";
        QCOMPARE(error(values), std::string("Enter a valid file size"));
        values.minimumSize = "-5";
        QCOMPARE(error(values), std::string("Enter a valid file size"));
        // 2 MiB against 1 MiB: both sizes are valid on their own, and the error is in their order.
        values.minimumSize = "2";
        values.minimumUnit = SearchSizeUnit::mebibytes;
        values.maximumSize = "1";
        values.maximumUnit = SearchSizeUnit::mebibytes;
        QCOMPARE(error(values), std::string("Minimum size exceeds maximum size"));
        // Equal limits are allowed, and blanks around a number are ignored.
        values.minimumSize = values.maximumSize = " 1 ";
        values.minimumUnit = values.maximumUnit = SearchSizeUnit::kibibytes;
        QCOMPARE(error(values), std::string());
        // A dot inside the ending is refused, and so are 65 characters; a dot in front is accepted
        // below.
        values.fileExtension = "a.b";
        QCOMPARE(error(values), std::string("Enter one valid file extension"));
        values.fileExtension = std::string(65, 'x');
        QCOMPARE(error(values), std::string("Enter one valid file extension"));
        // Blanks and the leading dot are removed and the letters made lowercase, which leaves
        // "txt".
        values.fileExtension = " .TXT ";
        const auto applied = std::get<SearchOptions>(applySearchForm(values, current, now));
        QCOMPARE(applied.fileExtension, std::optional<std::string>("txt"));
        // 1 KiB as entered above is stored as 1024 bytes. The form has no field for the query, so
        // that one comes from the current options.
        QCOMPARE(applied.minimumSizeBytes, std::optional<std::int64_t>(1024));
        QCOMPARE(applied.query, std::string("kept"));
        values.modifiedAfter = 2; // past week
        // Files changed after a week ago and before two weeks ago: no time satisfies both.
        values.modifiedBefore = {true, now - 14 * 86400};
        QCOMPARE(error(values), std::string("Modified After exceeds Modified Before"));
        // Cleared, because the error in the modification dates would otherwise hide the one in the
        // creation dates.
        values.modifiedBefore = {};
        values.createdAfter = {true, now};
        values.createdBefore = {true, now - 1};
        const auto created = applySearchForm(values, current, now);
        // One second in the wrong order is enough. This error also asks for its field to be
        // scrolled into view.
        QVERIFY(std::get<SearchFormError>(created).scrollIntoView);
        QCOMPARE(std::get<SearchFormError>(created).message,
                 std::string("Enter a valid creation date range"));
        // The way back from a stored time to an entry of the list. Entry 2 is the past week, so 8
        // days ago needs the next wider entry 3, and 40 days ago entry 4.
        QCOMPARE(modifiedAfterItem(now - 8 * 86400, now), 3);
        QCOMPARE(modifiedAfterItem(now - 40 * 86400, now), 4);
    }

    void theFormShowsTheStoredCriteriaAndKeepsTheQuery() {
        SearchOptions stored;
        stored.query = "q";
        // A category the form does not know. It is shown and applied as "Any", while the query,
        // which the form does not show, is passed through.
        stored.category = "Unknown";
        stored.minimumSizeBytes = 2048;
        stored.contents = true;
        SearchOptionsForm form(stored, 1'700'000'000);
        // 2048 bytes are shown in the unit that gives a short whole number: 2 KiB.
        QCOMPARE(form.findChild<QLineEdit*>("minimumFileSize")->text(), QString("2"));
        QCOMPARE(form.findChild<QComboBox*>("minimumFileSizeUnit")->currentText(), QString("KiB"));
        // The search is set to look into the contents, so the choice of how to match the name has
        // no effect and is disabled.
        QVERIFY(!form.findChild<QComboBox*>("searchNameMatch")->isEnabled());
        std::optional<SearchOptions> applied;
        QObject::connect(&form, &SearchOptionsForm::applied,
                         [&](SearchOptions options) { applied = options; });
        form.findChild<QLineEdit*>("maximumFileSize")->setText("abc");
        form.apply();
        // With an error nothing is emitted: the signal carries options that passed the checks, and
        // the message appears in the form.
        QVERIFY(!applied);
        QCOMPARE(form.errorLabel()->text(), QString("Enter a valid file size"));
        form.findChild<QLineEdit*>("maximumFileSize")->clear();
        form.apply();
        QVERIFY(applied);
        QCOMPARE(applied->category, std::string("Any"));
        QCOMPARE(applied->query, std::string("q"));
    }
};

// The places of a home of the suite's own, with this desktop's user folders.
class SidebarTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Keeps the values that were set, so that cleanupTestCase() can tell a variable that was
        // empty from one that did not exist.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
        // The places appear only for folders that exist, so the usual ones are made in this home
        // first.
        for (const char* name : {"Documents", "Downloads", "Pictures", "Music", "Videos"})
            std::filesystem::create_directories(home_.path() / name);
    }
    void cleanupTestCase() {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        // Both variables were removed just before, so one that was not set at the start stays
        // unset.
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    void placesAreTheDesktopsUserFoldersThatExist() {
        // Finds a place by its title, since the path is what changes here. An empty result means
        // that there is no such row or that it has no location.
        const auto placeOf = [](const std::vector<SidebarRow>& rows, const std::string& title) {
            for (const auto& row : rows)
                if (row.title == title)
                    return row.location;
            return std::optional<Location>();
        };
        const std::string home = home_.path().string();
        auto rows = Sidebar::rowsFor({});
        QCOMPARE(rows.size(), std::size_t(11));
        QCOMPARE(rows[2].location, std::optional(Location::folder("/usr/share/applications")));
        QCOMPARE(placeOf(rows, "Videos"), std::optional(Location::folder(home + "/Videos")));
        QCOMPARE(placeIcon(home + "/Videos"), std::string("film"));
        // The names user-dirs.dirs gives; a place without its folder is left out.
        home_.write("config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n"
                                             "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
        std::filesystem::create_directories(home_.path() / "Filme");
        rows = Sidebar::rowsFor({});
        // Videos now leads to Filme. Musik was named but never made, so the row for music is left
        // out and eleven rows become ten.
        QCOMPARE(rows.size(), std::size_t(10));
        QCOMPARE(placeOf(rows, "Videos"), std::optional(Location::folder(home + "/Filme")));
        QCOMPARE(placeOf(rows, "Music"), std::optional<Location>());
        QCOMPARE(placeIcon(home + "/Filme"), std::string("film"));
        // The old folder still exists, but it is no longer the user folder for videos, so it loses
        // the icon.
        QCOMPARE(placeIcon(home + "/Videos"), std::string());
        // The file is read again for each call, so removing it brings the usual places back. The
        // next test counts on these eleven rows.
        std::filesystem::remove(home_.path() / "config/user-dirs.dirs");
        QCOMPARE(Sidebar::rowsFor({}).size(), std::size_t(11));
    }

    void rowsAndMenus() {
        QCOMPARE(Sidebar::rowsFor({}).size(), std::size_t(11));
        const auto rows = Sidebar::rowsFor(
            {Bookmark::make(platform::homeFolder(), "Home again"), Bookmark::make("/srv/b", "b")});
        // The first bookmark brings a header with it: eleven rows, the header and two bookmarks
        // make 14. The bookmark of the home folder is kept although a place leads there too.
        QCOMPARE(rows.size(), std::size_t(14));
        QCOMPARE(rows[2].title, std::string("Applications"));
        // Row 9 is the header, after the nine places; it has a title but leads nowhere.
        QCOMPARE(rows[9].location, std::optional<Location>());
        Sidebar sidebar;
        sidebar.setHost(std::make_unique<IdleSidebarHost>());
        sidebar.update({Bookmark::make(platform::homeFolder(), "Home again")});
        sidebar.select(Location::folder(platform::homeFolder()));
        // The home folder is both a place and a bookmark here. The place wins, as the first row
        // with that location.
        QCOMPARE(sidebar.table()->currentRow(), 0);
        QVERIFY(!sidebar.contextMenu(9));  // the header
        QVERIFY(!sidebar.contextMenu(11)); // the spacer
        // Row 8 is the trash, which can be opened but offers no properties.
        std::unique_ptr<QMenu> trash(sidebar.contextMenu(8));
        QCOMPARE(titles(trash.get()),
                 (std::vector<std::string>{"Open in New Tab", "Open in New Window"}));
        // With one bookmark, row 10 is that bookmark. Its menu has the entries for renaming and
        // removing on top of those of a place.
        std::unique_ptr<QMenu> bookmark(sidebar.contextMenu(10));
        QCOMPARE(
            titles(bookmark.get()),
            (std::vector<std::string>{"Open in New Tab", "Open in New Window", "-",
                                      "Rename Bookmark…", "Remove Bookmark", "-", "Properties"}));
        std::unique_ptr<QMenu> home(sidebar.contextMenu(0));
        QCOMPARE(
            titles(home.get()),
            (std::vector<std::string>{"Open in New Tab", "Open in New Window", "-", "Properties"}));
        // A place cannot be dragged: the order of the places is fixed.
        QVERIFY(!sidebar.dragData(0));
        QVERIFY(!(sidebar.table()->item(9)->flags() & Qt::ItemIsSelectable));
    }

    void bookmarksReorderByDraggingInEveryWindow() {
        Browser browser;
        auto& first = browser.open(windowAt({"/srv/a"}));
        auto& second = browser.open(windowAt({"/srv/b"}));
        browser.app.bookmarks().add({"/srv/one", "/srv/two", "/srv/three"});
        auto* sidebar = first.sidebar();
        // Eleven rows, the header and three bookmarks: the bookmarks are rows 10 to 12, and row 13
        // is the spacer.
        QCOMPARE(sidebar->rows().size(), std::size_t(15));
        std::unique_ptr<QMimeData> dragged(sidebar->dragData(12)); // "three"
        QVERIFY(dragged);
        // The drag carries the id of the bookmark and not its row, so it stays right when rows
        // shift.
        QCOMPARE(dragged->data(bookmarkMimeType).toStdString(),
                 browser.app.bookmarks().items()[2].id.text());
        // Onto a place or the header: refused; onto "one": moved in front of it.
        QCOMPARE(sidebar->validateDrop(0, *dragged), Qt::IgnoreAction);
        QCOMPARE(sidebar->validateDrop(9, *dragged), Qt::IgnoreAction);
        QVERIFY(!sidebar->acceptDrop(13, *dragged));
        QCOMPARE(sidebar->validateDrop(10, *dragged), Qt::MoveAction);
        // The drop changes the bookmarks of the application, not the rows of this sidebar. The
        // order is therefore read from the other window first.
        QVERIFY(sidebar->acceptDrop(10, *dragged));
        const auto order = [](const Sidebar* bar) {
            std::vector<std::string> names;
            for (const auto& row : bar->rows())
                if (row.bookmark)
                    names.push_back(row.title);
            return names;
        };
        QCOMPARE(order(second.sidebar()), (std::vector<std::string>{"three", "one", "two"}));
        // Onto itself: accepted, nothing moves.
        std::unique_ptr<QMimeData> self(second.sidebar()->dragData(10));
        QVERIFY(second.sidebar()->acceptDrop(10, *self));
        QCOMPARE(order(first.sidebar()), (std::vector<std::string>{"three", "one", "two"}));
        // Files onto a place: refused until dropping files can start an operation.
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile("/tmp/x")});
        QVERIFY(!sidebar->acceptDrop(0, files));
    }

private:
    TemporaryFolder home_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

class StatusTest : public QObject {
    Q_OBJECT
private slots:
    // Compared with the English texts a user reads, never with the same lookup: a raw key or a
    // missing plural form shows.
    void countsSelectionAndSizes() {
        // The texts depend on the default locale, so it is set to a known one here and put back at
        // the end for the tests that follow.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // No known and no unknown files: the selection is folders alone, and the part about sizes
        // is left out.
        SelectedFileSizeSummary folders;
        // One file of known and one of unknown size: the sum is a lower limit, hence "At least".
        SelectedFileSizeSummary partial;
        partial.knownFileCount = 1;
        partial.unknownCount = 1;
        partial.bytes = 1500;
        SelectedFileSizeSummary known;
        known.knownFileCount = 2;
        known.bytes = 1500;
        SelectedFileSizeSummary unknown;
        unknown.unknownCount = 1;
        SelectedFileSizeSummary overflowed;
        // The sum no longer fits in 64 bits and stays at the largest value. It is a lower limit
        // too, although both sizes are known.
        overflowed.knownFileCount = 2;
        overflowed.bytes = std::numeric_limits<std::int64_t>::max();
        overflowed.overflowed = true;
        const std::tuple<std::int64_t, std::int64_t, std::optional<SelectedFileSizeSummary>,
                         std::string>
            cases[] = {
                {0, 0, std::nullopt, "0 items"},
                {1, 0, std::nullopt, "1 item"},
                {5, 3, folders, "5 items · Selected: 3"},
                {5, 2, partial, "5 items · Selected: 2 · Files: At least 1.5 kB"},
                {5, 2, known, "5 items · Selected: 2 · Files: 1.5 kB"},
                {1, 1, unknown, "1 item · Selected: 1 · Files: Size unknown"},
            };
        for (const auto& [count, selected, size, expected] : cases)
            QCOMPARE(countStatus(count, selected, size), expected);
        // Only the beginning is compared; the digits of the capped sum are not the point.
        QVERIFY(
            countStatus(2, 2, overflowed).starts_with("2 items · Selected: 2 · Files: At least "));
        QCOMPARE(fileByteCount(1), std::string("1 byte"));
        QCOMPARE(fileByteCount(2), std::string("2 bytes"));
        QLocale::setDefault(saved);
    }

    // A link shows its target's kind once its details come, and again after a refresh: the
    // refreshed row lends it no kind (its target may have changed), so its details come again.
    void aLinksKindComesBackAfterARefresh() {
        LiveBrowser live(
            [](TemporaryFolder& folder) {
                folder.write("t.txt", "text");
                std::filesystem::create_symlink("t.txt", folder.path() / "l.txt");
            },
            true);
        auto& window = live.window();
        window.show();
        QVERIFY(live.settled(window));
        // The kind on show, or an empty text as long as the row is missing or its details are
        // incomplete. That keeps a provisional kind from being taken for the final one.
        const auto kind = [&] {
            const auto item = window.pane().fileAt(live.path("l.txt"));
            return item && (*item)->metadataComplete == true ? (*item)->type : std::string();
        };
        QVERIFY(live.waitFor([&] { return !kind().empty(); }, 30));
        const std::string shown = kind();
        // "File" is the general word for something not recognised, so seeing it would mean that
        // the link's target was not looked at.
        QCOMPARE_NE(shown, std::string("File"));
        // Remembered to recognise the refreshed listing: until the pane has another model, its
        // rows are the old ones, and the old kind would pass for the new one.
        const auto* listed = window.pane().listingController().model().get();
        QTest::keyClick(window.windowHandle(), Qt::Key_R, Qt::ControlModifier);
        QVERIFY(live.waitFor(
            [&] { return window.pane().listingController().model().get() != listed; }, 30));
        // The refreshed listing comes to rest first; the details of its rows may follow later,
        // hence the further wait.
        QVERIFY(live.settled(window));
        QVERIFY(live.waitFor([&] { return kind() == shown; }, 30));
    }

    // A notice of two lines is shown on the bar's one line, the whole of it in the tool tip.
    void aTwoLineNoticeFitsTheStatusBar() {
        LiveBrowser live;
        auto& window = live.window();
        window.resize(1120, 740);
        QVERIFY(live.settled(window));
        const std::string notice = "Refresh failed · Showing saved listing\nPermission denied";
        window.pane().showListingFailure(notice);
        auto* status = window.pane().statusLine().label();
        // The line break becomes the same separator the notice already uses between its parts.
        QCOMPARE(status->text(),
                 QString("Refresh failed · Showing saved listing · Permission denied"));
        QCOMPARE(status->toolTip().toStdString(), notice);
        // Two checks that the text really fits: the label needs no more height than it has, and it
        // lies inside the status bar.
        QVERIFY(status->sizeHint().height() <= status->height());
        QVERIFY(status->parentWidget()->rect().contains(status->geometry()));
    }

    void theOperationsSummaryNamesTheMostPressingState() {
        // A copy job with a total of 100 bytes in the given state, so that the state and the
        // progress are what differs between the cases.
        const auto job = [](JobState state, std::int64_t bytes = 0) {
            Job j = Job::make(OperationKind::copy, {"/a"}, "/b");
            j.state = state;
            j.bytes = bytes;
            j.totalBytes = 100;
            return j;
        };
        // The summary works on pointers, so the loop takes each job by reference; a copy made in
        // the loop would be gone before the summary is made.
        const auto summaryOf = [](const std::vector<Job>& jobs) {
            JobViews visible;
            for (const auto& each : jobs)
                visible.push_back(&each);
            return OperationSummary::of(visible);
        };
        QVERIFY(summaryOf({}).hidden);
        const auto finished = summaryOf({job(JobState::completed)});
        QVERIFY(!finished.hidden);
        // When the work is finished the summary stays visible, but there is no progress left to
        // show.
        QVERIFY(finished.progressHidden);
        QCOMPARE(finished.line, std::string("Completed operations"));
        // The failure is named although the other job is still running, and the title still counts
        // both.
        const auto failed = summaryOf({job(JobState::failed), job(JobState::running)});
        QCOMPARE(failed.line, std::string("Operation failed · View details"));
        QCOMPARE(failed.title, Localization::count("operations.count", 2, Localization::bundle(),
                                                   Localization::currentLocale()));
        // The running job has moved 40 bytes and the paused one 70. The line gives the 40, so what
        // a paused job did is not added in.
        const auto running = summaryOf({job(JobState::running, 40), job(JobState::paused, 70)});
        QCOMPARE(running.line, L("%@ transferred", fileByteCount(40)));
        QCOMPARE(summaryOf({job(JobState::paused), job(JobState::conflict)}).line,
                 std::string("Paused · Ready to resume"));
        QCOMPARE(summaryOf({job(JobState::queued)}).line, std::string("Waiting in queue"));
    }
};

// On a real X server: a tab dragged to another window, out into a new one, and cancelled.
class DragTest : public QObject {
    Q_OBJECT
private slots:
    void aTabMovesBetweenWindowsAndOutIntoANewOne() {
        Browser browser;
        auto& source =
            browser.open(windowAt({"/srv/a", "/srv/b", "/srv/c"}, 0, "{{0, 0}, {900, 600}}"));
        auto& target = browser.open(windowAt({"/srv/t"}, 0, "{{950, 0}, {900, 600}}"));
        // A window manager may not follow the position asked for when a window opens, so both are
        // moved again. They must not overlap, since the drop is decided by screen position.
        target.move(950, 0);
        source.move(0, 0);
        // The screen positions of the strips are right only once the X server has really shown
        // both windows.
        QVERIFY(QTest::qWaitForWindowExposed(&source));
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        // The tab is followed by its id, as its index and its window both change.
        const Uuid moved = source.tabSet().tabs()[0].id;
        // The drag starts after 6 points, and every tab bar shows.
        auto* button = source.tabSet().tabStrip()->containers()[0]->titleButton();
        const QPoint start = button->rect().center();
        QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, start);
        // 5 points are still a click with an unsteady hand; the drag begins once the pointer has
        // gone past 6, here at 7.
        QTest::mouseMove(button, start + QPoint(5, 0));
        QVERIFY(!TabDragSession::current());
        QTest::mouseMove(button, start + QPoint(7, 0));
        QVERIFY(TabDragSession::current());
        browser.harness.pump();
        // The other window has a single tab and normally hides its bar. During a drag the bar is
        // shown, so that there is something to drop on.
        QVERIFY(!target.tabSet().tabBar()->isHidden());
        QVERIFY(TabDragSession::current()->preview()->isVisible());
        // Released over the other window's strip: the tab lands there, active.
        QApplication::processEvents();
        const QRect strip = target.tabSet().tabStripScreenRect();
        QVERIFY(!strip.isEmpty());
        // 30 points from the right end of the strip, past the middle of its only tab, so the tab
        // is inserted after it.
        const QPoint over = strip.center() + QPoint(strip.width() / 2 - 30, 0);
        // The session is driven directly with screen points from here on, so the result does not
        // depend on where the real pointer is.
        TabDragSession::current()->update(over);
        TabDragSession::current()->drop(over);
        browser.harness.pump();
        QVERIFY(!TabDragSession::current());
        QCOMPARE(folders(target), (std::vector<std::string>{"/srv/t", "/srv/a"}));
        QCOMPARE(target.tabSet().activeTab().id, moved);
        QCOMPARE(folders(source), (std::vector<std::string>{"/srv/b", "/srv/c"}));
        // The tab that left was the active first one, so its follower now has index 0 and is
        // active.
        QCOMPARE(source.tabSet().active(), std::int64_t(0));
        // Out of every strip: a new window under the pointer.
        TabDragSession::begin(source.tabSet().tabs()[1].id, "c", &source, QPoint(400, 300));
        const QPoint outside(600, 500);
        TabDragSession::current()->drop(outside);
        browser.harness.pump();
        // The launch window, the source, the target and the new one.
        QCOMPARE(browser.app.windows().size(), std::size_t(4));
        QCOMPARE(folders(*browser.app.windows()[3]), std::vector<std::string>{"/srv/c"});
        QVERIFY(source.tabSet().tabBar()->isHidden());
        // The only tab of a window dropped outside moves the window: 80 points under its top.
        TabDragSession::begin(source.tabSet().tabs()[0].id, "b", &source, QPoint(400, 300));
        TabDragSession::current()->drop(QPoint(500, 400));
        browser.harness.pump();
        // Dropped at (500, 400): the top is 400 - 80 = 320 and the left edge 500 - 150 = 350, so
        // the pointer is over the upper part of the window. No new window is made for a tab that
        // was alone.
        QCOMPARE(source.frameGeometry().top(), 320);
        QCOMPARE(source.frameGeometry().left(), 350);
        // Escape ends a drag without moving anything.
        TabDragSession::begin(target.tabSet().tabs()[0].id, "t", &target, QPoint(400, 300));
        QTest::keyClick(&target, Qt::Key_Escape);
        QVERIFY(!TabDragSession::current());
        QCOMPARE(target.tabSet().tabs().size(), std::size_t(2));
        // The bars shown for the drag are hidden again where there is a single tab.
        QVERIFY(source.tabSet().tabBar()->isHidden());
    }

    void reorderingInTheSameWindowKeepsTheActiveTab() {
        Browser browser;
        auto& window = browser.open(windowAt({"/srv/0", "/srv/1", "/srv/2"}, 1));
        // The index counts the gaps of the strip before the tab is taken out. Gap 2 lies between
        // /srv/1 and /srv/2, so the tab ends at index 1.
        QVERIFY(window.tabSet().receiveTab(window.tabSet().tabs()[0].id, &window, 2));
        QCOMPARE(folders(window), (std::vector<std::string>{"/srv/1", "/srv/0", "/srv/2"}));
        // The active tab has moved from index 1 to 0 but is still the same one.
        QCOMPARE(window.tabSet().activeTab().history.current().location.folderPath(),
                 std::string("/srv/1"));
        // Gap 1 is directly after the tab itself. The move is accepted and leaves the order as it
        // was.
        QVERIFY(window.tabSet().receiveTab(window.tabSet().tabs()[0].id, &window, 1));
        QCOMPARE(folders(window), (std::vector<std::string>{"/srv/1", "/srv/0", "/srv/2"}));
        // A sheet on the source refuses the move.
        auto& other = browser.open(windowAt({"/srv/x"}));
        window.askName("Rename", "", "Rename", [](std::string) {});
        // The dialog may be about the tab, so the tab must not leave while it is open. The refusal
        // leaves all three tabs in place.
        QVERIFY(!other.tabSet().receiveTab(window.tabSet().tabs()[0].id, &window, 0));
        QCOMPARE(window.tabSet().tabs().size(), std::size_t(3));
    }
};

// A window on a fixture folder of real files, listed and drawn through the bundle's real worker
// and thumbnail helper, in each of its views and on an empty folder, in a light and a dark
// palette, for review: icons, thumbnails of real JPEG and PNG images, translated texts, the
// centred empty label.
class ScreenshotTest : public QObject {
    Q_OBJECT
private slots:
    // The thumbnail helper draws archives and documents with the theme's icons of their kind,
    // not the blank page of an unknown file.
    void archivesAndDocumentsShowTheIconsOfTheirKind() {
        LiveBrowser live({"a.zip", "b.tar.gz", "c.pdf", "d.ferrowin-unknown-kind"}, true);
        auto& window = live.window();
        window.pane().setView(ViewMode::grid);
        QVERIFY(live.settled(window));
        FileViews& files = *window.pane().files();
        // The picture a cell shows, or a null image while the cell is missing or its picture has
        // not arrived. A null image is never mistaken for a drawn icon that way.
        const auto drawn = [&](const char* name) {
            const auto* cell = files.thumbnails().gridCell(live.path(name));
            return cell && cell->displayedImageItem ? cell->icon.pixmap(64).toImage() : QImage();
        };
        // Waits for all four before comparing, since two missing pictures would be equal as well.
        QVERIFY(live.waitFor([&] {
            for (const char* name : {"a.zip", "b.tar.gz", "c.pdf", "d.ferrowin-unknown-kind"})
                if (drawn(name).isNull())
                    return false;
            return true;
        }));
        // The icon of the unknown kind serves as the measure, so the test needs no picture of its
        // own and works with whatever icons the theme has.
        const QImage blank = drawn("d.ferrowin-unknown-kind");
        QCOMPARE(drawn("a.zip"), drawn("b.tar.gz")); // both archives
        QVERIFY(drawn("a.zip") != blank);
        QVERIFY(drawn("c.pdf") != blank);
        QVERIFY(drawn("c.pdf") != drawn("a.zip"));
    }

    void lightAndDark() {
        std::filesystem::create_directories(FERROWIN_SCREENSHOTS);
        LiveBrowser live(fill, true);
        auto& window = live.window();
        const auto path = [&](const char* name) { return live.path(name); };
        window.resize(1120, 740);
        live.app->bookmarks().add({path("Designs")});
        // A second tab makes the tab bar visible in the pictures; switching back keeps the fixture
        // folder on show.
        window.tabSet().addTab(Location::folder(path("Notes")));
        window.tabSet().switchTab(window.tabSet().tabs()[0].id);
        QVERIFY(live.settled(window));
        // Three folders, two images and three text files lie directly in the folder; what is
        // inside Designs is not counted.
        QCOMPARE(window.pane().files()->rowCount(), std::int64_t(8));
        // Every toolbar button shows its symbol.
        for (const auto& [name, button] : window.toolbarButtons())
            QVERIFY2(!button->icon().isNull(), name.c_str());

        const std::string readme = path("readme.md");
        // One view to photograph: the name for the file, the mode, and whether folders can be
        // expanded, which turns the list into the outline.
        struct Shown {
            const char* name;
            ViewMode mode;
            bool expandable;
        };
        for (const auto& view :
             {Shown{"grid", ViewMode::grid, false}, Shown{"list", ViewMode::list, false},
              Shown{"outline", ViewMode::list, true}}) {
            // Changed as a copy and handed to the application, so the switch reaches the window
            // the way a user's change does.
            Preferences preferences = live.app->preferences();
            preferences.expandableFolders = view.expandable;
            live.app->preferencesChanged(preferences);
            window.pane().setView(view.mode);
            window.pane().setSelection({readme}, std::nullopt);
            FileViews& files = *window.pane().files();
            // The selection of the pane reaches the view later, so the picture must wait for it.
            QVERIFY(live.waitFor(
                [&] { return files.selection().selectedPaths() == std::set{readme}; }));
            QVERIFY(window.pane().emptyState().label().isHidden());
            QVERIFY(window.pane().statusLine().label()->text().startsWith(
                "8 items · Selected: 1 · Files: "));
            // The grid and the list keep their pictures in different cells, so each has its own
            // wait. Without it the screenshot could show blank cells.
            if (view.mode == ViewMode::grid) {
                // Real thumbnails of the images, real icons of the rest.
                QVERIFY(live.waitFor([&] {
                    for (const char* name : {"photo.jpg", "diagram.png"})
                        if (const auto* cell = files.thumbnails().gridCell(path(name));
                            !cell || !cell->displayedThumbnail)
                            return false;
                    const auto* cell = files.thumbnails().gridCell(readme);
                    return cell && cell->displayedImageItem.has_value();
                }));
            } else {
                QVERIFY(live.waitFor([&] {
                    const auto* cell = files.thumbnails().nameCell(readme);
                    return cell && cell->displayedImageItem.has_value();
                }));
            }
            if (view.expandable) {
                ExpandableList& list = *files.expandableList();
                // Nodes are looked up only after the list has finished building them.
                QVERIFY(live.waitFor([&] { return !list.rendering(); }));
                const auto designs = list.node(path("Designs"));
                QVERIFY(designs);
                list.outline()->expand(list.model()->indexOf(designs.get()));
                QVERIFY(live.waitFor([&] {
                    // Loading the children goes through several stages. The picture waits until
                    // the folder is loaded and no task, queued folder or pending detail is left.
                    return list.children().loaded.contains(path("Designs")) &&
                           list.children().tasks.empty() && list.children().queue.empty() &&
                           list.children().enrichment.empty();
                }));
                // The poster and the logo.
                QCOMPARE(list.model()->rowCount(list.model()->indexOf(designs.get())), 2);
            }
            shoot(live, window, view.name);
        }
        // An empty folder: the label alone, in the middle of the file area.
        window.pane().setView(ViewMode::grid);
        window.pane().navigate(Location::folder(path("Archive")));
        QVERIFY(live.settled(window));
        live.pump();
        QVERIFY(window.pane().emptyState().label().isVisible());
        QCOMPARE(window.pane().emptyState().label().text(), QString("This folder is empty"));
        const QWidget* area = window.pane().emptyState().label().parentWidget();
        // Two points of tolerance, since halving odd widths and heights rounds.
        QVERIFY((window.pane().emptyState().label().geometry().center() - area->rect().center())
                    .manhattanLength() <= 2);
        shoot(live, window, "empty");
    }

private:
    static void fill(TemporaryFolder& folder) {
        const auto image = [&](const std::string& name, QSize size, QColor from, QColor to) {
            // A new QImage holds undefined pixels. The gradient covers the whole picture, so none
            // of them remain.
            QImage picture(size, QImage::Format_RGB32);
            QPainter painter(&picture);
            QLinearGradient gradient(0, 0, size.width(), size.height());
            gradient.setColorAt(0, from);
            gradient.setColorAt(1, to);
            painter.fillRect(picture.rect(), gradient);
            painter.setBrush(Qt::white);
            painter.drawEllipse(QPoint(size.width() / 2, size.height() / 2), size.height() / 4,
                                size.height() / 4);
            // The painter has to finish before the image is saved, as it is still drawing on it
            // until then.
            painter.end();
            QVERIFY(picture.save(QString::fromStdString((folder.path() / name).string())));
        };
        // The folders come first, because saving an image does not create the folder it goes into.
        for (const char* name : {"Designs", "Notes", "Archive"})
            std::filesystem::create_directories(folder.path() / name);
        image("photo.jpg", QSize(640, 480), QColor(0x1f, 0x6f, 0xb2), QColor(0xf2, 0xa3, 0x3a));
        image("diagram.png", QSize(300, 400), QColor(0x2e, 0x8b, 0x57), QColor(0xee, 0xee, 0xee));
        image("Designs/poster.png", QSize(200, 300), Qt::darkMagenta, Qt::yellow);
        folder.write("Designs/logo.svg",
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                     "<circle cx=\"32\" cy=\"32\" r=\"28\" fill=\"teal\"/></svg>\n");
        folder.write("readme.md", "# Projects\n\nWhat lives where.\n");
        folder.write("budget.csv", "month,amount\nJanuary,120\n");
        folder.write("notes.txt", "Call the printer.\n");
    }

    // The window in a light and a dark palette.
    static void shoot(LiveBrowser& live, BrowserWindow& window, const char* name) {
        // Taken from the style and not from the running application, so the light pictures do not
        // depend on the colours of the desktop.
        const QPalette light = QApplication::style()->standardPalette();
        QPalette dark = light;
        dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        dark.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
        dark.setColor(QPalette::ButtonText, Qt::white);
        dark.setColor(QPalette::PlaceholderText, QColor(0x9a, 0x9a, 0x9a));
        // Set for the disabled state alone: a colour set without a group applies to all of them,
        // and disabled buttons would look enabled.
        dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6a, 0x6a, 0x6a));
        for (const auto& [tone, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
            QApplication::setPalette(palette);
            // Lets the widgets take the new palette before the window is grabbed.
            live.pump();
            const QImage image = window.grab().toImage();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QString(FERROWIN_SCREENSHOTS) + "/browser-" + name + "-" + tone +
                               ".png"));
        }
        // Back to light, so that the checks and waits for the next view start from the same
        // palette.
        QApplication::setPalette(light);
    }
};

// The listing presentation's suites, in PresentationTests.cpp.
void runPresentationSuites(SuiteRunner& suites);
// The commands' suites, in CommandTests.cpp, CreationCommandTests.cpp,
// SelectionCommandTests.cpp and LargeSelectionTests.cpp.
void runCreationCommandSuites(SuiteRunner& suites);
void runCommandSuites(SuiteRunner& suites);
void runSelectionCommandSuites(SuiteRunner& suites);
void runLargeSelectionSuites(SuiteRunner& suites);
void runInputSuites(SuiteRunner& suites);

} // namespace ferrowin::testing

// Runs the suites one after the other in this process, first those of this file and then those
// defined elsewhere, and returns the number or state of failures as the exit code, where zero
// means success.
int main(int argc, char** argv) {
    // Comes before the application object, because threads inherit the signal mask in force when
    // they are started.
    ferrowin::TerminationSignals::block();
    QApplication application(argc, argv);
    // A style that Qt brings along itself, so that sizes and pictures do not follow the desktop's
    // own style.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    ferrowin::testing::SuiteRunner suites(argc, argv);
    suites.run(ferrowin::testing::WindowTest(), "Window");
    suites.run(ferrowin::testing::TabsTest(), "Tabs");
    suites.run(ferrowin::testing::StripTest(), "Strip");
    suites.run(ferrowin::testing::LocationBarTest(), "LocationBar");
    suites.run(ferrowin::testing::CompletionTest(), "Completion");
    suites.run(ferrowin::testing::SearchTest(), "Search");
    suites.run(ferrowin::testing::SidebarTest(), "Sidebar");
    suites.run(ferrowin::testing::StatusTest(), "Status");
    // Runs only when asked for by name: it needs a real X server that shows and places windows,
    // while the other suites of this file also run without a screen.
    if (suites.only() == "Drag")
        suites.run(ferrowin::testing::DragTest(), "Drag");
    suites.run(ferrowin::testing::ScreenshotTest(), "Screenshot");
    ferrowin::testing::runPresentationSuites(suites);
    ferrowin::testing::runCommandSuites(suites);
    ferrowin::testing::runCreationCommandSuites(suites);
    ferrowin::testing::runSelectionCommandSuites(suites);
    ferrowin::testing::runLargeSelectionSuites(suites);
    ferrowin::testing::runInputSuites(suites);
    return suites.failed();
}

#include "BrowserTests.moc"
