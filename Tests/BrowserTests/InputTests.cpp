// The window worked by a user's hands: real mouse and key events sent through the window
// system's path into a shown window, each bound key of the File and Edit menus after every way
// of arriving in a folder and every way of selecting there, its effect read on disk, on the
// clipboard (GNOME's copied-files list and the URI list) and in the windows it opens; a
// right-click at the top, middle and bottom of every row selecting that row in each view and in
// the Trash; and a command after a keyboard move acting on the item then selected.
#include "LiveBrowser.hpp"
#include "SuiteRunner.hpp"

#include "App/BatchRenameCommands.hpp"
#include "App/BatchRenameWindow.hpp"
#include "App/FolderPane.hpp"
#include "App/PropertiesCommands.hpp"
#include "App/PropertiesWindow.hpp"
#include "App/StatusLine.hpp"
#include "App/TabSet.hpp"
#include "App/WindowCommands.hpp"
#include "Model/Localization.hpp"
#include "Views/FilePresentations.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

// How a case gets into its folder; arrive() has a branch for each value. That switch has no
// default, so a value added without a branch would send no input and end in the final wait for the
// folder's location.
enum class Arrival { doubleClick, returnKey, typedPath, backspace, altLeft, sidebar };
// How a case makes its selection. The matching branch in the first test sends the input and also
// fills in the set of paths expected from it; with none that set stays empty and the pane must
// have nothing selected.
enum class Choice { none, click, ctrlClick, shiftArrow, selectAll, typeAhead };
// What checkEffect() looks for. It also decides when the case's key is pressed, because some
// effects need something done first: undone and redone trash the selection beforehand, and the
// pastes first put a file on the clipboard.
enum class Effect {
    copied,
    cut,
    pasted,
    pastedAsLink,
    linked,
    trashed,
    deleted,
    renamedInPlace,
    batchRename,
    properties,
    newFolder,
    undone,
    redone,
    allSelected,
    matchingSelected,
    inverted,
    pathCopied,
    quotedPathCopied,
    newTab,
    tabClosedAndReopened,
    newWindow,
};

// One row of the table in the first test. A case's place in the table names its folder, so case 4
// works in "k4". The key is pressed by checkEffect() and not by the loop.
struct Case {
    Arrival arrival;
    Choice choice;
    QKeyCombination key;
    Effect effect;
};

// Every folder a case works in holds the same items, listed in this order (folders first).
const std::vector<std::string> folderItems{"sub", "a.txt", "b.txt", "c.txt"};

std::string uri(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString();
}

// The user's hands on a shown window of a live browser: every event takes the window system's
// path (the shortcut map, the focus widget, the context-menu request of a right press).
struct Hands {
    // Borrowed, so the browser must outlive the hands; the tests declare it first.
    LiveBrowser& live;

    BrowserWindow& window() const { return live.window(); }
    QWindow* handle() const { return window().windowHandle(); }
    // Translates from the widget's own coordinates, such as those of a view's viewport, to those
    // of its top-level window, which the window-level mouse events below expect.
    QPoint inWindow(const QWidget& widget, QPoint point) const {
        return widget.mapTo(widget.window(), point);
    }
    // The event is given to the top-level window and not to the widget, so Qt itself finds what
    // lies under the point. Something covering the widget would receive the click, as it would
    // from a real pointer.
    void click(const QWidget& widget, QPoint point, Qt::KeyboardModifiers keys = {},
               Qt::MouseButton button = Qt::LeftButton) const {
        QTest::mouseClick(widget.window()->windowHandle(), button, keys, inWindow(widget, point));
    }
    void doubleClick(const QWidget& widget, QPoint point) const {
        QTest::mouseDClick(widget.window()->windowHandle(), Qt::LeftButton, {},
                           inWindow(widget, point));
    }
    // Keys go to the window that has the keyboard: the browser window, or a sheet on it.
    QWindow* keyboard() const {
        // Looked up again for each key, since a sheet may open or close between two of them. With
        // no focus window the browser window gets the key.
        return QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : handle();
    }
    void key(QKeyCombination combination) const {
        QTest::keyClick(keyboard(), combination.key(), combination.keyboardModifiers());
    }
    void key(Qt::Key code, Qt::KeyboardModifiers keys = {}) const {
        key(QKeyCombination(keys, code));
    }
    // Sends one key per byte, so the text must be ASCII: a character of several UTF-8 bytes would
    // arrive as several wrong keys. This holds for the folder paths typed into the location bar
    // too.
    void type(const std::string& text) const {
        for (const char c : text)
            QTest::keyClick(keyboard(), c);
    }

    // The browser window has the keyboard again, as after a click on it.
    bool activate() const {
        // This only asks for activation, which the window system grants later. The wait below
        // tells whether it came, and keys sent before then could go to another window.
        window().activateWindow();
        return QTest::qWaitForWindowActive(&window());
    }
    // The window shown at a user's size, with the keyboard.
    bool showActive() const {
        window().resize(1000, 700);
        window().show();
        return activate();
    }
    // The same in the list view, once its listing has settled.
    bool showList() const {
        // The list is what makes Shift+Down go from "a.txt" to "b.txt" in the cases: it has one
        // item to a row, while a grid sets items side by side.
        if (!showActive())
            return false;
        window().pane().setView(ViewMode::list);
        return live.settled();
    }
    // Runs the loop, and the virtual clock with it, until the condition holds.
    bool waitFor(const std::function<bool()>& done, int seconds = 60) const {
        return live.waitFor(
            [&] {
                // Tested before the clock moves, so a condition that already holds costs no
                // virtual time.
                if (done())
                    return true;
                // Each failed look moves the virtual clock by 0.05 seconds, so work that waits on
                // that clock gets its turn: 20 looks make one virtual second. The limit in seconds
                // is handed on to the browser's own wait.
                live.harness.moveClock(0.05);
                return false;
            },
            seconds);
    }

    // The rectangle of the item at the path in the view on show, in its viewport.
    std::optional<QRect> itemRect(const std::string& path) const {
        // No row means the path is not in the current listing. The callers either wait until there
        // is one or report failure.
        const auto row = window().pane().files()->rowForPath(path);
        if (!row)
            return std::nullopt;
        // Views may put their layout off until they next paint, and a rectangle read before that
        // could belong to the old rows. The layout is therefore forced, in the way each of the two
        // views offers.
        QAbstractItemView* view = presentation();
        if (auto* table = qobject_cast<QTableView*>(view))
            table->doItemsLayout();
        else
            window().pane().files()->widgets().grid().layoutNow();
        const QModelIndex index = view->model()->index(int(*row), 0);
        // Scrolled into sight, as the user scrolls to an item before clicking it.
        view->scrollTo(index);
        // Read only after the scrolling: the rectangle is in viewport coordinates, which change as
        // the view scrolls.
        return view->visualRect(index);
    }
    // The list and the grid number their rows alike, so a row from rowForPath() serves for
    // whichever of them this returns.
    QAbstractItemView* presentation() const {
        if (window().pane().files()->widgets().mode() == ViewMode::list)
            return &window().pane().files()->widgets().table();
        return &window().pane().files()->widgets().grid();
    }
    // Clicks the middle of the item with the given modifiers; Control adds it to the selection.
    // False means that the path has no row and nothing was clicked.
    bool clickItem(const std::string& path, Qt::KeyboardModifiers keys = {}) const {
        const auto rect = itemRect(path);
        if (!rect)
            return false;
        click(*presentation()->viewport(), rect->center(), keys);
        return true;
    }
    // The visible window of that class other than the browser window, if any.
    template <class Shown>
    Shown* shown(const char* name = nullptr) const {
        // The search goes through all descendants, and a sheet that was closed may still be among
        // them, so hidden ones are passed over. A null name matches every object name. As nullptr
        // means not shown yet, callers can poll this in waitFor().
        for (auto* each : window().findChildren<Shown*>(name ? QString(name) : QString()))
            if (each->isVisible())
                return each;
        return nullptr;
    }
};

// A fixture of one folder per case, each with the same items, beside a file of another folder
// that a paste brings in.
void fillCases(TemporaryFolder& folder, int cases) {
    // Lies outside the case folders, whose items have other names, so a pasted "o.txt" meets no
    // name conflict.
    folder.write("outside/o.txt", "o");
    for (int n = 0; n < cases; ++n) {
        // The test builds the same name from the case's index, so both places must change
        // together. Each text file made below holds its own name as its content.
        const std::string name = "k" + std::to_string(n);
        fs::create_directories(folder.path() / name / "sub");
        for (const auto* file : {"a.txt", "b.txt", "c.txt"})
            folder.write(name + "/" + file, file);
    }
}

} // namespace

// The tests share home_, and so the Trash in it, but each starts a browser of its own. arrive()
// and checkEffect() are static helpers that get the browser through Hands.
class InputTest : public QObject {
    Q_OBJECT
    // The Trash and settings of the run live in a home of its own, made before GLib reads it.
    std::unique_ptr<TemporaryFolder> home_;
private slots:
    void initTestCase() {
        // Held by the object and not by this method, because the folder must still be there for
        // the tests that run after it.
        home_ = std::make_unique<TemporaryFolder>();
        ::setenv("HOME", home_->path().c_str(), 1);
        // trashHolds() reads XDG_DATA_HOME with no check for a missing value, so that variable has
        // to be set before a case looks into the Trash.
        useOwnDataFolders(*home_);
    }

    // Each bound key of the File and Edit menus, after each way of arriving and of selecting.
    void everyBoundKeyReachesItsCommandAfterEveryWayOfArrivingAndSelecting() {
        using A = Arrival;
        using C = Choice;
        using E = Effect;
        constexpr auto ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, alt = Qt::AltModifier;
        // One window runs all the cases, so tabs, undo entries and the clipboard carry over and
        // the order matters: the newTab case leaves its tab open, which gives the case after it a
        // second tab to close. The choices must fit the effects too. renamedInPlace needs one
        // selected file, batchRename several, and quotedPathCopied exactly one.
        const std::vector<Case> cases{
            {A::doubleClick, C::click, ctrl | Qt::Key_C, E::copied},
            {A::returnKey, C::ctrlClick, ctrl | Qt::Key_C, E::copied},
            {A::typedPath, C::shiftArrow, ctrl | Qt::Key_X, E::cut},
            {A::backspace, C::typeAhead, ctrl | Qt::Key_C, E::copied},
            {A::altLeft, C::click, QKeyCombination(Qt::Key_Delete), E::trashed},
            {A::sidebar, C::ctrlClick, QKeyCombination(Qt::Key_Delete), E::trashed},
            {A::doubleClick, C::typeAhead, QKeyCombination(Qt::Key_Delete), E::trashed},
            {A::returnKey, C::click, ctrl | Qt::Key_Backspace, E::trashed},
            {A::typedPath, C::click, shift | Qt::Key_Delete, E::deleted},
            {A::backspace, C::shiftArrow, ctrl | shift | Qt::Key_Backspace, E::deleted},
            {A::altLeft, C::click, QKeyCombination(Qt::Key_F2), E::renamedInPlace},
            {A::sidebar, C::typeAhead, QKeyCombination(Qt::Key_F2), E::renamedInPlace},
            {A::doubleClick, C::ctrlClick, QKeyCombination(Qt::Key_F2), E::batchRename},
            {A::returnKey, C::selectAll, QKeyCombination(Qt::Key_F2), E::batchRename},
            {A::typedPath, C::click, ctrl | Qt::Key_I, E::properties},
            {A::backspace, C::none, ctrl | Qt::Key_I, E::properties},
            {A::altLeft, C::typeAhead, ctrl | Qt::Key_I, E::properties},
            {A::sidebar, C::none, ctrl | Qt::Key_V, E::pasted},
            {A::doubleClick, C::none, ctrl | alt | shift | Qt::Key_V, E::pastedAsLink},
            {A::returnKey, C::shiftArrow, ctrl | shift | Qt::Key_M, E::linked},
            {A::typedPath, C::none, ctrl | shift | Qt::Key_N, E::newFolder},
            {A::backspace, C::click, ctrl | Qt::Key_Z, E::undone},
            {A::altLeft, C::ctrlClick, ctrl | shift | Qt::Key_Z, E::redone},
            {A::sidebar, C::click, ctrl | Qt::Key_A, E::allSelected},
            {A::doubleClick, C::shiftArrow, ctrl | Qt::Key_S, E::matchingSelected},
            {A::returnKey, C::ctrlClick, ctrl | shift | Qt::Key_I, E::inverted},
            {A::typedPath, C::typeAhead, ctrl | alt | Qt::Key_C, E::pathCopied},
            {A::backspace, C::click, ctrl | alt | shift | Qt::Key_C, E::quotedPathCopied},
            {A::altLeft, C::none, ctrl | Qt::Key_T, E::newTab},
            {A::sidebar, C::click, ctrl | Qt::Key_W, E::tabClosedAndReopened},
            {A::doubleClick, C::none, ctrl | Qt::Key_N, E::newWindow},
        };
        // The fixture takes its number of folders from the table, so a new case gets its folder
        // without further change: 31 cases make "k0" to "k30".
        LiveBrowser live([&](TemporaryFolder& folder) { fillCases(folder, int(cases.size())); },
                         true, true);
        Hands hands{live};
        auto& window = live.window();
        QVERIFY(hands.showList());

        for (std::size_t n = 0; n < cases.size(); ++n) {
            const Case& c = cases[n];
            // A folder for each case keeps what one case trashes, renames or pastes out of the
            // next one's listing.
            const std::string folder = live.path("k" + std::to_string(n));
            const auto in = [&](const std::string& name) { return folder + "/" + name; };
            // All the cases run within one test function, so a failed check would not tell which
            // was at work. This names it, for example "case 0: key Ctrl+C".
            const std::string label = "case " + std::to_string(n) + ": key " +
                                      QKeySequence(c.key).toString().toStdString();
            qInfo("%s", label.c_str());
            // The case before may have opened and closed a window of its own, such as the
            // properties or a second browser window, and the keyboard may not have come back by
            // itself.
            QVERIFY2(hands.activate(), label.c_str());
            QVERIFY2(arrive(hands, c.arrival, folder), label.c_str());
            QVERIFY2(live.waitFor([&] { return window.pane().folderContext().has_value(); }),
                     label.c_str());

            // The selection, made by hand; the items it selects.
            std::set<std::string> selected;
            // The branches only send input and write down what should come of it. Whether the pane
            // agrees is checked once, after the switch.
            switch (c.choice) {
            case Choice::none:
                break;
            case Choice::click:
                QVERIFY(hands.clickItem(in("a.txt")));
                selected = {in("a.txt")};
                break;
            case Choice::ctrlClick:
                QVERIFY(hands.clickItem(in("a.txt")));
                QVERIFY(hands.clickItem(in("c.txt"), Qt::ControlModifier));
                // Control adds "c.txt" and leaves "b.txt" between them out, so this choice gives a
                // selection with a gap.
                selected = {in("a.txt"), in("c.txt")};
                break;
            case Choice::shiftArrow:
                QVERIFY(hands.clickItem(in("a.txt")));
                // The click on "a.txt" set the anchor; Shift+Down extends from there to the next
                // row, "b.txt".
                hands.key(Qt::Key_Down, Qt::ShiftModifier);
                selected = {in("a.txt"), in("b.txt")};
                break;
            case Choice::selectAll:
                hands.key(Qt::Key_A, Qt::ControlModifier);
                for (const auto& name : folderItems)
                    selected.insert(in(name));
                break;
            case Choice::typeAhead:
                // Typing searches the folder; Down goes to its first result.
                hands.type("b.t");
                // Of the four items only "b.txt" contains "b.t". Down has to wait until the
                // listing has shrunk to that one row, or it would move within the rows from before
                // the search.
                QVERIFY2(hands.waitFor([&] {
                    return !window.pane().isLoading() &&
                           window.pane().files()->rowForPath(in("b.txt")) &&
                           window.pane().files()->rowCount() == 1;
                }),
                         label.c_str());
                hands.key(Qt::Key_Down);
                selected = {in("b.txt")};
                break;
            }
            // Polled, as the selection may follow the input with a delay. For Choice::none this
            // also requires that arriving left nothing selected, for instance "sub" after coming
            // back out of it.
            QVERIFY2(hands.waitFor([&] { return window.pane().selection() == selected; }),
                     label.c_str());
            checkEffect(hands, c, folder, selected, label);
            // A failed QVERIFY inside checkEffect() returns from that helper only. Without this
            // test the loop would go on to the next case in a window left in an unknown state.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // A right-click anywhere on an item selects that item, and the menu that opens acts on it:
    // at the top, the middle and the bottom of every row of the list and every item of the grid,
    // and of the Trash's rows.
    void aRightClickSelectsTheItemUnderThePointer() {
        LiveBrowser live(std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d/", "e/"}, true,
                         true);
        Hands hands{live};
        auto& window = live.window();
        QVERIFY(hands.showActive());
        const auto rightClickEveryItem = [&](const std::vector<std::string>& paths) {
            for (const auto& path : paths) {
                for (const auto& [where, name] :
                     {std::pair{0, "top"}, std::pair{1, "middle"}, std::pair{2, "bottom"}}) {
                    // Cleared before each click, so that a selection found afterwards can only
                    // come from that click and not from the one before on the same item.
                    window.pane().files()->selection().selectPaths({});
                    live.pump();
                    const auto rect = hands.itemRect(path);
                    QVERIFY(rect);
                    // One pixel inside the edges. For a row with its top at 40 and a height of 24,
                    // bottom() is 63, and the three clicks land at 41, 51 and 62.
                    const QPoint point(rect->center().x(), where == 0   ? rect->top() + 1
                                                           : where == 1 ? rect->center().y()
                                                                        : rect->bottom() - 1);
                    hands.click(*hands.presentation()->viewport(), point, {}, Qt::RightButton);
                    // Read right after the click with no wait, so the menu must already be open
                    // when the click returns.
                    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                    const std::string label = path + " at the " + name;
                    QVERIFY2(menu, label.c_str());
                    // An open menu takes the mouse, so the next click would go to it and not to
                    // the item. The selection is compared after the closing, which must therefore
                    // leave it as it was.
                    menu->close();
                    live.pump();
                    QVERIFY2(window.pane().selection() == std::set<std::string>{path},
                             label.c_str());
                }
            }
        };
        std::vector<std::string> paths;
        for (const auto* name : {"d", "e", "a.txt", "b.txt", "c.txt"})
            paths.push_back(live.path(name));
        for (const auto mode : {ViewMode::list, ViewMode::grid}) {
            window.pane().setView(mode);
            QVERIFY(live.settled());
            rightClickEveryItem(paths);
        }
        // The Trash's rows, from another implementation of its specification.
        for (const auto& path : paths)
            QCOMPARE(std::system(("gio trash " + quoted(path)).c_str()), 0);
        // The loop above ended in the grid.
        window.pane().setView(ViewMode::list);
        QVERIFY(live.show(Location::trash()));
        // At least five and not exactly five: items trashed by an earlier test under the same home
        // may be listed as well.
        QVERIFY(hands.waitFor([&] { return window.pane().files()->rowCount() >= 5; }));
        std::vector<std::string> trashed;
        // The paths come from the rows, since the original ones no longer exist. Several items
        // called "a.txt" may lie in the Trash, so the names there cannot be foretold.
        for (int row = 0; row < window.pane().files()->rowCount(); ++row)
            trashed.push_back((*window.pane().files()->item(row))->path);
        rightClickEveryItem(trashed);
    }

    // A key after a keyboard move acts on the item the move selected, not on the one before.
    void aCommandAfterAKeyboardMoveActsOnTheItemThenSelected() {
        LiveBrowser live(std::vector<std::string>{"a.txt", "b.txt"}, true, true);
        Hands hands{live};
        auto& window = live.window();
        QVERIFY(hands.showList());
        // Starts from "b.txt", an item that no later step should touch, so a command working on an
        // old selection would show up in the checks below.
        QVERIFY(hands.clickItem(live.path("b.txt")));
        // A new folder, selected once made.
        hands.key(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(hands.waitFor([&] { return hands.shown<QDialog>("nameSheet") != nullptr; }));
        // Return accepts the proposed name, which is plainly "New Folder" because nothing in this
        // folder has that name yet.
        hands.key(Qt::Key_Return);
        const std::string made = live.path(L("New Folder"));
        QVERIFY(hands.waitFor(
            [&] { return window.pane().selection() == std::set<std::string>{made}; }));
        // The window has the keyboard again once the sheet is gone, as a window manager gives it.
        QVERIFY(hands.activate());
        // A new folder is left in inline rename. Escape ends that edit; otherwise Home would move
        // the cursor within the name and Down would not reach the list.
        hands.key(Qt::Key_Escape);
        hands.key(Qt::Key_Home);
        QVERIFY(hands.waitFor(
            [&] { return window.pane().selection() == std::set<std::string>{made}; }));
        // Folders come first, so the rows are the new folder, "a.txt" and "b.txt", and one step
        // down from the top is "a.txt".
        hands.key(Qt::Key_Down);
        QVERIFY(hands.waitFor([&] {
            return window.pane().selection() == std::set<std::string>{live.path("a.txt")};
        }));
        hands.key(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY2(QGuiApplication::clipboard()->text().toStdString() == live.path("a.txt"),
                 QGuiApplication::clipboard()->text().toStdString().c_str());
        hands.key(Qt::Key_F2);
        QVERIFY(hands.waitFor([&] {
            // Editing alone is not enough: the path shows that the editor opened on the item moved
            // to and not on the new folder.
            return window.pane().files()->renameController().editing() &&
                   window.pane().files()->renameController().inlineRenamePath() ==
                       live.path("a.txt");
        }));
        // Only the part before the extension is selected in the editor, so typing gives
        // "renamed.txt".
        hands.type("renamed");
        hands.key(Qt::Key_Return);
        QVERIFY(hands.waitFor([&] { return fs::exists(live.path("renamed.txt")); }));
        // Had the rename gone to the item selected before the move, this folder would have lost
        // its name.
        QVERIFY(fs::is_directory(made));
        QVERIFY(!fs::exists(live.path("a.txt")));
    }

private:
    // Goes to the folder the way the case says, by hand; true once its listing is on show.
    static bool arrive(Hands& hands, Arrival arrival, const std::string& folder) {
        auto& live = hands.live;
        auto& window = live.window();
        const std::string parent = fs::path(folder).parent_path().string();
        switch (arrival) {
        case Arrival::doubleClick:
        case Arrival::returnKey: {
            // Only the last step is made by hand: the parent is shown by a direct call, and then
            // the folder's row in it is opened.
            if (!live.show(Location::folder(parent))) {
                qWarning("parent not shown");
                return false;
            }
            // Return is meant for the view, so the view must have the focus.
            window.pane().files()->widgets().focus();
            std::optional<QRect> rect;
            // The condition stores the rectangle as it looks for it, so after the wait it holds
            // the position found last. itemRect() has also scrolled to the row, which may lie far
            // down among the case folders.
            if (!hands.waitFor([&] { return (rect = hands.itemRect(folder)).has_value(); })) {
                qWarning("no row for %s in %s (%s): %d rows, first %s", folder.c_str(),
                         window.pane().statusLine().label()->text().toStdString().c_str(),
                         window.tabSet().location().title().c_str(),
                         int(window.pane().files()->rowCount()),
                         window.pane().files()->item(0)
                             ? (*window.pane().files()->item(0))->path.c_str()
                             : "");
                return false;
            }
            if (arrival == Arrival::doubleClick) {
                hands.doubleClick(*hands.presentation()->viewport(), rect->center());
            } else {
                // The click selects the folder, and Return then opens what is selected.
                hands.click(*hands.presentation()->viewport(), rect->center());
                hands.key(Qt::Key_Return);
            }
            break;
        }
        case Arrival::typedPath:
            hands.key(Qt::Key_L, Qt::ControlModifier);
            // Letters typed before the field has the focus would go to the items and start a
            // search there.
            if (!hands.waitFor([&] { return window.pane().locationBar()->field()->hasFocus(); }))
                return false;
            // With the old path selected, the typed one replaces it instead of being added to it.
            window.pane().locationBar()->field()->selectAll();
            hands.type(folder);
            // A completion list that opened while typing is dismissed first, as a user does.
            hands.waitFor([&] {
                return window.pane().locationBar()->field()->text().toStdString() == folder;
            });
            if (auto* popup = QApplication::activePopupWidget())
                popup->close();
            hands.key(Qt::Key_Return);
            break;
        case Arrival::backspace:
        case Arrival::altLeft:
            // Showing the folder and then its "sub" makes one step back in the history and one
            // step up to the parent lead to the same place, so either key should end in the case's
            // folder.
            if (!live.show(Location::folder(folder)) ||
                !live.show(Location::folder(folder + "/sub"))) {
                qWarning("not shown: %s",
                         window.pane().statusLine().label()->text().toStdString().c_str());
                return false;
            }
            window.pane().files()->widgets().focus();
            if (arrival == Arrival::backspace)
                hands.key(Qt::Key_Backspace);
            else
                hands.key(Qt::Key_Left, Qt::AltModifier);
            break;
        case Arrival::sidebar: {
            live.app->bookmarks().add({folder});
            auto* places = window.sidebar()->table();
            std::optional<int> row;
            // The bookmark's row may appear some time after it was added, so the sidebar is
            // searched again on each look. The index in rows() is used as the row of the table
            // below.
            hands.waitFor([&] {
                for (std::size_t i = 0; i < window.sidebar()->rows().size(); ++i)
                    if (window.sidebar()->rows()[i].location == Location::folder(folder))
                        row = int(i);
                return row.has_value();
            });
            if (!row)
                return false;
            hands.click(*places->viewport(),
                        places->visualRect(places->model()->index(*row, 0)).center());
            break;
        }
        }
        // The location can change before the new rows are there, so the listing must settle as
        // well. No two cases share a folder, so a match cannot be left over from the case before.
        if (!hands.waitFor(
                [&] { return window.tabSet().location() == Location::folder(folder); }) ||
            !live.settled()) {
            qWarning("showing %s", window.tabSet().location().title().c_str());
            return false;
        }
        // The keys go to the items, as after the user's own click on them.
        window.pane().files()->widgets().focus();
        return true;
    }

    // Checks the case's effect on disk, on the clipboard or in the windows.
    static void checkEffect(Hands& hands, const Case& c, const std::string& folder,
                            const std::set<std::string>& selected, const std::string& label) {
        auto& live = hands.live;
        auto& window = live.window();
        const auto in = [&](const std::string& name) { return folder + "/" + name; };
        // True at once for an empty selection, as is present() below. A case whose effect relies
        // on either must therefore select something.
        const auto gone = [&] {
            return std::none_of(selected.begin(), selected.end(),
                                [](const std::string& path) { return fs::exists(path); });
        };
        const auto present = [&] {
            return std::all_of(selected.begin(), selected.end(),
                               [](const std::string& path) { return fs::exists(path); });
        };
        // The Trash's records name the item's original path.
        const auto trashHolds = [&](const std::string& path) {
            const auto info = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash/info";
            // The folder may not exist until something has been trashed, and iterating over a
            // missing folder would throw.
            if (!fs::exists(info))
                return false;
            for (const auto& entry : fs::directory_iterator(info)) {
                std::ifstream in(entry.path());
                // The whole line must match. Trash records percent-encode special characters, so
                // the plain path compares equal only when it has none, as with
                // "Path=/tmp/k4/a.txt".
                for (std::string line; std::getline(in, line);)
                    if (line == "Path=" + path)
                        return true;
            }
            return false;
        };
        const auto clipboardFiles = [&](const char* verb) {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            // The two formats separate differently. For "a.txt" and "c.txt" the GNOME text is the
            // verb and two URIs with a newline before each and none at the end, while the URI list
            // ends each one with a carriage return and newline. Both must follow the sorted order
            // of the set.
            std::string gnome = verb, uris;
            for (const auto& path : selected) {
                gnome += "\n" + uri(path);
                uris += uri(path) + "\r\n";
            }
            QCOMPARE(data->data("x-special/gnome-copied-files").toStdString(), gnome);
            QCOMPARE(data->data("text/uri-list").toStdString(), uris);
        };
        const auto offerOutsideFile = [&] {
            // The clipboard takes ownership of this object in setMimeData(), so it is not deleted
            // here.
            auto* data = new QMimeData;
            const std::string outside = live.path("outside/o.txt");
            data->setUrls({QUrl::fromLocalFile(QString::fromStdString(outside))});
            data->setData("x-special/gnome-copied-files", ("copy\n" + uri(outside)).c_str());
            QGuiApplication::clipboard()->setMimeData(data);
        };
        const auto press = [&] { hands.key(c.key); };
        const auto sorted = [&](std::set<std::string> paths) {
            std::string text;
            // Goes by the order of the listing and not by that of the set, which would put "sub"
            // after the text files. The paths are joined with newlines, with none at the end.
            for (const auto& name : folderItems)
                if (paths.contains(in(name)))
                    text += (text.empty() ? "" : "\n") + in(name);
            return text;
        };
        switch (c.effect) {
        case Effect::copied:
        case Effect::cut:
            press();
            // No wait here: the clipboard must hold the files as soon as the key has been handled.
            clipboardFiles(c.effect == Effect::copied ? "copy" : "cut");
            return;
        case Effect::pasted:
        case Effect::pastedAsLink: {
            const fs::path outside = live.path("outside/o.txt");
            offerOutsideFile();
            // The key would do nothing while Paste is not on offer, and the window may notice the
            // new clipboard content only after a moment.
            QVERIFY2(hands.waitFor([&] { return window.validate(Action::paste); }), label.c_str());
            press();
            // A copy takes the name; a link is made under a name of its own.
            QVERIFY2(hands.waitFor([&] {
                // symlink_status() looks at the entry itself, so a link called "o.txt" does not
                // pass for a copy.
                if (c.effect == Effect::pasted)
                    return fs::is_regular_file(fs::symlink_status(in("o.txt")));
                // The link is found by its target, whatever name it was given.
                return std::any_of(fs::directory_iterator(folder), fs::directory_iterator(),
                                   [&](const fs::directory_entry& entry) {
                                       return entry.is_symlink() &&
                                              fs::read_symlink(entry.path()) == outside;
                                   });
            }),
                     label.c_str());
            // Neither paste may take the original away, as pasting a cut file would.
            QVERIFY(fs::exists(outside));
            return;
        }
        case Effect::linked:
            press();
            // Counts the links that lead to selected items, so for "a.txt" and "b.txt" it waits
            // for two. A link that cannot be resolved gives an empty path through the error code
            // instead of an exception, and so is not counted.
            QVERIFY2(hands.waitFor([&] {
                std::size_t links = 0;
                for (const auto& entry : fs::directory_iterator(folder))
                    if (std::error_code error; entry.is_symlink())
                        links += selected.contains(fs::canonical(entry.path(), error).string());
                return links == selected.size();
            }),
                     label.c_str());
            return;
        case Effect::trashed:
            press();
            QVERIFY2(hands.waitFor(gone), label.c_str());
            // Being gone is not enough, as a deleted file is gone too. The Trash's specification
            // has the record written before the file is moved, so no second wait is used.
            QVERIFY(std::all_of(selected.begin(), selected.end(), trashHolds));
            return;
        case Effect::deleted: {
            press();
            QMessageBox* alert = nullptr;
            // The alert must come before anything is removed; the button on it is then pressed
            // with the mouse, like any other click here.
            QVERIFY2(hands.waitFor([&] {
                return (alert = hands.shown<QMessageBox>("confirmationAlert")) != nullptr;
            }),
                     label.c_str());
            auto* confirm = alert->findChild<QPushButton*>("confirm");
            hands.click(*confirm, confirm->rect().center());
            QVERIFY2(hands.waitFor(gone), label.c_str());
            // Tells deleting from trashing, since both make the items disappear.
            QVERIFY(std::none_of(selected.begin(), selected.end(), trashHolds));
            return;
        }
        case Effect::renamedInPlace: {
            press();
            QVERIFY2(
                hands.waitFor([&] { return window.pane().files()->renameController().editing(); }),
                label.c_str());
            // The name without its extension is selected: typing replaces it.
            hands.type("renamed");
            hands.key(Qt::Key_Return);
            const std::string renamed =
                (fs::path(*selected.begin()).parent_path() / "renamed.txt").string();
            // Both halves are needed: the new name must exist and the old one must be gone, so a
            // copy under the new name would not pass.
            QVERIFY2(hands.waitFor([&] { return fs::exists(renamed) && gone(); }), label.c_str());
            return;
        }
        case Effect::batchRename: {
            press();
            // The window may not exist until the command first needs it, so the pointer is tested
            // before its visibility. It is closed below without renaming anything.
            QVERIFY2(hands.waitFor([&] {
                return window.commands().batchRename().batchRenameWindow() &&
                       window.commands().batchRename().batchRenameWindow()->isVisible();
            }),
                     label.c_str());
            window.commands().batchRename().batchRenameWindow()->close();
            live.pump();
            return;
        }
        case Effect::properties: {
            press();
            // With nothing selected, the folder on show.
            const std::set<std::string> expected =
                selected.empty() ? std::set<std::string>{folder} : selected;
            // The newest window is the last in the list, and its set of paths must equal the
            // expected one, so several selected items share one window.
            QVERIFY2(hands.waitFor([&] {
                const auto open = window.commands().properties().propertiesWindows();
                return !open.empty() && open.back()->selection().pathSet == expected;
            }),
                     label.c_str());
            // All of them are closed, so the next properties case starts with none and cannot take
            // an old window for its own.
            for (auto* each : window.commands().properties().propertiesWindows())
                each->close();
            live.pump();
            return;
        }
        case Effect::newFolder:
            press();
            QVERIFY2(hands.waitFor([&] { return hands.shown<QDialog>("nameSheet") != nullptr; }),
                     label.c_str());
            hands.key(Qt::Key_Return);
            QVERIFY2(hands.waitFor([&] { return fs::is_directory(in(L("New Folder"))); }),
                     label.c_str());
            return;
        case Effect::undone:
        case Effect::redone:
            // The case makes its own operation to undo, by trashing the selection, so it does not
            // depend on what earlier cases left in the undo history.
            hands.key(Qt::Key_Delete);
            QVERIFY2(hands.waitFor(gone), label.c_str());
            // The files are gone before the job has finished, and earlier cases may have left undo
            // entries of their own. Waiting for the idle queue makes sure that the entry on top
            // belongs to this deletion.
            QVERIFY(hands.waitFor(
                [&] { return live.queueIdle() && window.fileUndoManager().canUndo(); }));
            // For undone the case's key is the undo itself. For redone it is the redo, so a fixed
            // Ctrl+Z comes first and the case's key is pressed further down, once a redo is on
            // offer.
            hands.key(c.effect == Effect::undone ? c.key
                                                 : QKeyCombination(Qt::ControlModifier, Qt::Key_Z));
            QVERIFY2(hands.waitFor(present), label.c_str());
            if (c.effect == Effect::redone) {
                QVERIFY(hands.waitFor(
                    [&] { return live.queueIdle() && window.fileUndoManager().canRedo(); }));
                press();
                QVERIFY2(hands.waitFor(gone), label.c_str());
            }
            return;
        case Effect::allSelected:
        case Effect::matchingSelected:
        case Effect::inverted: {
            press();
            std::set<std::string> expected;
            if (c.effect == Effect::matchingSelected) {
                QVERIFY2(
                    hands.waitFor([&] { return hands.shown<QDialog>("nameSheet") != nullptr; }),
                    label.c_str());
                hands.type("c*");
                hands.key(Qt::Key_Return);
                // The pattern replaces the selection made before: "a.txt" and "b.txt" were
                // selected, and only "c.txt" may be afterwards.
                expected = {in("c.txt")};
            } else {
                // Select All expects all four items. Inverting expects those not selected before:
                // from "a.txt" and "c.txt" it gives "sub" and "b.txt".
                for (const auto& name : folderItems)
                    if (c.effect == Effect::allSelected || !selected.contains(in(name)))
                        expected.insert(in(name));
            }
            QVERIFY2(hands.waitFor([&] { return window.pane().selection() == expected; }),
                     label.c_str());
            return;
        }
        case Effect::pathCopied:
        case Effect::quotedPathCopied:
            press();
            // The expected text has one pair of quotes around the whole, which fits a single path
            // such as '/tmp/k27/a.txt'; a case with several paths would need another comparison.
            QCOMPARE(QGuiApplication::clipboard()->text().toStdString(),
                     c.effect == Effect::pathCopied ? sorted(selected)
                                                    : "'" + sorted(selected) + "'");
            return;
        case Effect::newTab:
        case Effect::tabClosedAndReopened: {
            // Counted at the start, as earlier cases may have left tabs open; the checks below are
            // relative to it.
            const auto tabs = window.tabSet().tabs().size();
            if (c.effect == Effect::newTab) {
                press();
                QCOMPARE(window.tabSet().tabs().size(), tabs + 1);
                return;
            }
            press();
            QCOMPARE(window.tabSet().tabs().size(), tabs - 1);
            // Reopening brings the count back to where it was, so this case leaves the window with
            // as many tabs as it found.
            hands.key(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(window.tabSet().tabs().size(), tabs);
            return;
        }
        case Effect::newWindow: {
            const auto windows = live.app->windows().size();
            press();
            QVERIFY2(hands.waitFor([&] { return live.app->windows().size() == windows + 1; }),
                     label.c_str());
            // The new window is the last in the list. Closing it leaves the first window as the
            // one the hands work on.
            live.app->windows().back()->close();
            live.pump();
            return;
        }
        }
    }
};

void runInputSuites(SuiteRunner& suites) {
    // The temporary test object lasts until this call returns, and with it the home folder that
    // its tests share.
    suites.run(InputTest(), "Input");
}

} // namespace ferrowin::testing

#include "InputTests.moc"
