// Gestures in the plain list and the grid: keys, clicks by modifier, click count and the
// single-click preference, the right button's selection rules and the middle button.
#include "ViewsFixture.hpp"

#include "Views/FileItemText.hpp"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>

namespace ferrowin::testing {
namespace {

// A folder and four files, shown in the given mode.
struct Shown {
    // The mode and columns are set before the rows arrive, so the listing is shown straight into
    // the wanted widget. The final take discards the calls recorded during setup, so a test
    // compares only what its own gestures caused.
    explicit Shown(ViewMode mode, std::vector<std::string> columns = {"name"}) {
        h.views->configure(mode, 80, std::move(columns));
        h.makeFiles({"Docs/", "a.txt", "b.txt", "c.txt", "d.txt"});
        h.show(h.ingest(h.read({"Docs/", "a.txt", "b.txt", "c.txt", "d.txt"})));
        h.actions->take();
    }
    // The table and the grid are different classes, so one branch is cast to their common Qt base
    // to give the conditional a single type. The view is looked up on each call and not stored.
    QAbstractItemView& view() {
        return h.views->widgets().mode() == ViewMode::list
                   ? static_cast<QAbstractItemView&>(h.views->widgets().table())
                   : h.views->widgets().grid();
    }
    // Qt item views take mouse events on their viewport, and visualRect answers in viewport
    // coordinates, so the points from at() and empty() belong to this widget. Key events go to
    // view() itself.
    QWidget* viewport() { return view().viewport(); }
    // The centre of the row of a name (the first column of the list).
    QPoint at(const std::string& name) {
        // The position is dereferenced unchecked, so the name must be one of the shown items, with
        // the folder written "Docs" without its slash. The index position is used directly as the
        // model row.
        const auto row = *h.views->resident().index().position(h.path(name));
        return view().visualRect(view().model()->index(int(row), 0)).center();
    }
    // Five pixels in from the bottom right corner. This counts on the five items being too few to
    // reach that corner.
    QPoint empty() { return QPoint(viewport()->width() - 5, viewport()->height() - 5); }
    // Selects through the selection object and not by a gesture, then discards the recorded calls
    // so that the selection report does not show up in a later comparison.
    void select(const std::vector<std::string>& names) {
        h.views->selection().selectPaths(h.paths(names));
        h.actions->take();
    }
    // Starts from default preferences, so every setting but the single click goes back to its
    // default.
    void setSingleClick(bool on) {
        Preferences preferences;
        preferences.singleClick = on;
        h.views->applyPreferences(preferences);
    }
    ViewsHarness h;
};

} // namespace

// Each slot builds a Shown, sends Qt events or calls a widget's entry point, and compares the
// calls the window's double recorded as strings, such as "open" or "selection b.txt". The strings
// carry the order too, so a report that comes before or after another can be checked.
class InteractionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keysOpenPreviewRenameOrStartASearch() {
        struct Case {
            int key;
            Qt::KeyboardModifiers modifiers;
            QString text;
            std::vector<std::string> calls;
        };
        // Enter on the keypad arrives with KeypadModifier set, which must not stop it from
        // opening. K has no action of its own, so its text is offered as the start of a search.
        const Case cases[] = {
            {Qt::Key_Return, {}, "\r", {"open"}},
            {Qt::Key_Enter, Qt::KeypadModifier, "\r", {"open"}},
            {Qt::Key_Space, {}, " ", {"preview"}},
            {Qt::Key_F2, {}, "", {"rename"}},
            {Qt::Key_K, {}, "k", {"search k"}},
        };
        for (const ViewMode mode : {ViewMode::list, ViewMode::grid})
            for (const auto& each : cases) {
                // A new view for each case, so neither the selection nor an unfinished search
                // carries over from the key before.
                Shown s(mode);
                QKeyEvent press(QEvent::KeyPress, each.key, each.modifiers, each.text);
                QApplication::sendEvent(&s.view(), &press);
                // The whole list is compared, so a key that did its work and also started a search
                // would fail here.
                QCOMPARE(s.h.actions->take(), each.calls);
            }
    }

    // The window is asked about a search first, and its answer decides whether the view handles
    // the key. With takesSearch left unset the arrow moves the selection from a.txt to b.txt; once
    // it is set the selection has to stay put.
    void aSearchThatDeclinesLeavesTheKeyToTheView() {
        for (const ViewMode mode : {ViewMode::list, ViewMode::grid}) {
            Shown s(mode);
            s.select({"a.txt"});
            // The next item: below in the list, to the right in the grid.
            QKeyEvent next(QEvent::KeyPress, mode == ViewMode::list ? Qt::Key_Down : Qt::Key_Right,
                           {});
            QApplication::sendEvent(&s.view(), &next);
            QCOMPARE(s.h.views->selection().selectedPaths(), s.h.paths({"b.txt"}));
            const auto calls = s.h.actions->take();
            // The search is offered before the selection moves. The event was made without text,
            // so nothing follows the space.
            QCOMPARE(calls.front(), std::string("search "));
            QVERIFY(calls.back().starts_with("selection "));

            // From here the double claims the key. In the list, Up would otherwise go from b.txt
            // back to a.txt.
            s.h.actions->takesSearch = true;
            QKeyEvent taken(QEvent::KeyPress, Qt::Key_Up, {});
            const auto before = s.h.views->selection().selectedPaths();
            QApplication::sendEvent(&s.view(), &taken);
            QCOMPARE(s.h.views->selection().selectedPaths(), before);
        }
    }

    void homeAndEndGoToTheFirstAndLastItem() {
        struct Case {
            int key;
            std::string selected;
        };
        const Case cases[] = {{Qt::Key_End, "d.txt"}, {Qt::Key_Home, "Docs"}};
        for (const ViewMode mode : {ViewMode::list, ViewMode::grid})
            for (const auto& each : cases) {
                // Several columns: End once went to the last column of the row.
                Shown s(mode, {"name", "size", "modified"});
                // b.txt is neither the first nor the last item, so both Home and End have to move
                // the selection to pass.
                s.select({"b.txt"});
                QKeyEvent press(QEvent::KeyPress, each.key, {});
                QApplication::sendEvent(&s.view(), &press);
                QCOMPARE(s.h.views->selection().selectedPaths(), s.h.paths({each.selected}));
            }
    }

    void theViewsKeysAreConsumedWithoutAReceiver() {
        Shown s(ViewMode::list);
        s.h.views->setActions({});
        for (const int key : {Qt::Key_Return, Qt::Key_Space, Qt::Key_F2}) {
            QKeyEvent press(QEvent::KeyPress, key, {});
            // A QKeyEvent starts out accepted. Clearing the flag first makes the check below show
            // that the view itself consumed the key.
            press.ignore();
            QApplication::sendEvent(&s.view(), &press);
            QVERIFY(press.isAccepted());
        }
        // The harness still holds its recorder after setActions({}), so an empty list shows that
        // the view no longer reports to it.
        QVERIFY(s.h.actions->calls.empty());
    }

    void tableClicksOpenByClickCountModifiersAndPreference() {
        struct Case {
            bool singleClick;
            bool doubleClick;
            Qt::KeyboardModifiers modifiers;
            bool opens;
        };
        // With the single-click preference on, Shift, Control and Meta keep a click from opening,
        // as they serve to change the selection. Alt does not count among them.
        const Case cases[] = {
            {false, false, {}, false},
            {false, true, {}, true},
            {true, false, {}, true},
            {true, false, Qt::ShiftModifier, false},
            {true, false, Qt::ControlModifier, false},
            {true, false, Qt::MetaModifier, false},
            {true, false, Qt::AltModifier, true},
        };
        for (const auto& each : cases) {
            Shown s(ViewMode::list);
            s.setSingleClick(each.singleClick);
            if (each.doubleClick)
                QTest::mouseDClick(s.viewport(), Qt::LeftButton, each.modifiers, s.at("b.txt"));
            else
                QTest::mouseClick(s.viewport(), Qt::LeftButton, each.modifiers, s.at("b.txt"));
            const auto calls = s.h.actions->take();
            // Selection reports may be recorded along with the click, so only the presence of
            // "open" is looked for.
            const bool opened = std::count(calls.begin(), calls.end(), "open") > 0;
            QCOMPARE(opened, each.opens);
        }
    }

    void gridClicksOpenByClickCountModifiersAndPreference() {
        struct Case {
            bool singleClick;
            bool doubleClick;
            Qt::KeyboardModifiers modifiers;
            bool opens;
        };
        // In the grid the modifiers also decide for a double click: Control, Shift and Meta stop
        // it from opening, while Alt lets it through.
        const Case cases[] = {
            {false, false, {}, false},
            {false, true, {}, true},
            {false, true, Qt::ControlModifier, false},
            {false, true, Qt::ShiftModifier, false},
            {false, true, Qt::MetaModifier, false},
            {false, true, Qt::AltModifier, true},
            {true, false, {}, true},
            {true, false, Qt::ShiftModifier, false},
            {true, false, Qt::AltModifier, true},
        };
        for (const auto& each : cases) {
            Shown s(ViewMode::grid);
            s.setSingleClick(each.singleClick);
            if (each.doubleClick)
                QTest::mouseDClick(s.viewport(), Qt::LeftButton, each.modifiers, s.at("b.txt"));
            else
                QTest::mouseClick(s.viewport(), Qt::LeftButton, each.modifiers, s.at("b.txt"));
            const auto calls = s.h.actions->take();
            // An exact count, so a click that opened the item once on press and again on release
            // would fail.
            QCOMPARE(std::count(calls.begin(), calls.end(), "open"), each.opens ? 1 : 0);
            // A single click selects exactly the item and tells the window before opening.
            if (each.singleClick && each.opens) {
                // The call before the last one: for a list ending in "selection b.txt", "open",
                // the index -2 gives the selection report.
                QCOMPARE(calls.end()[-2], std::string("selection b.txt"));
                QCOMPARE(s.h.views->selection().selectedPaths(), s.h.paths({"b.txt"}));
            }
        }
    }

    void aSingleClickReleasedOverAnotherItemOpensNothing() {
        Shown s(ViewMode::grid);
        s.setSingleClick(true);
        // Press and release are sent separately because mouseClick uses one point for both. A
        // click opens only if it ends on the item where it began.
        QTest::mousePress(s.viewport(), Qt::LeftButton, {}, s.at("b.txt"));
        QTest::mouseRelease(s.viewport(), Qt::LeftButton, {}, s.at("c.txt"));
        const auto calls = s.h.actions->take();
        QCOMPARE(std::count(calls.begin(), calls.end(), "open"), 0);
    }

    void theRightButtonSelectsOnlyAnUnselectedRow() {
        for (const ViewMode mode : {ViewMode::list, ViewMode::grid}) {
            Shown s(mode);
            s.select({"a.txt", "b.txt"});
            // The press alone changes nothing: the menu request decides.
            QTest::mousePress(s.viewport(), Qt::RightButton, {}, s.at("d.txt"));
            QTest::mouseRelease(s.viewport(), Qt::RightButton, {}, s.at("d.txt"));
            QCOMPARE(s.h.views->selection().selectedPaths(), s.h.paths({"a.txt", "b.txt"}));
            s.h.actions->take();

            // The menu is requested directly from the widget, because the synthetic right press
            // and release above bring up none. The returned pointer shows that the window's own
            // menu is handed on.
            const auto menuAt = [&](QPoint point) {
                return mode == ViewMode::list ? s.h.views->widgets().table().menuAt(point)
                                              : s.h.views->widgets().grid().menuAt(point);
            };
            // b.txt is part of the selection, so both items stay selected and the menu applies to
            // the pair.
            QCOMPARE(menuAt(s.at("b.txt")), &s.h.actions->menu);
            QCOMPARE(s.h.views->selection().selectedPaths(), s.h.paths({"a.txt", "b.txt"}));
            QCOMPARE(s.h.actions->take().back(), std::string("menu"));

            // c.txt is outside the selection and replaces it. The selection is reported before the
            // menu is asked for, so the menu can be made for the new item.
            QCOMPARE(menuAt(s.at("c.txt")), &s.h.actions->menu);
            QCOMPARE(s.h.views->selection().selectedPaths(), s.h.paths({"c.txt"}));
            QCOMPARE(s.h.actions->take(), (std::vector<std::string>{"selection c.txt", "menu"}));

            // A menu over empty space clears the selection first, so it applies to the folder on
            // show and not to items selected earlier.
            QCOMPARE(menuAt(s.empty()), &s.h.actions->menu);
            QVERIFY(s.h.views->selection().selectedPaths().empty());
            QCOMPARE(s.h.actions->take(), (std::vector<std::string>{"selection ", "menu"}));
        }
    }

    void theMiddleButtonOpensFoldersInATab() {
        for (const ViewMode mode : {ViewMode::list, ViewMode::grid}) {
            Shown s(mode);
            s.select({"a.txt"});
            QTest::mouseClick(s.viewport(), Qt::MiddleButton, {}, s.at("Docs"));
            QTest::mouseClick(s.viewport(), Qt::MiddleButton, {}, s.at("c.txt"));
            // Two clicks but one call: the middle button does nothing on a file. The selection
            // made before stays as it was in both cases.
            QCOMPARE(s.h.actions->take(), std::vector<std::string>{"tab Docs"});
            QCOMPARE(s.h.views->selection().selectedPaths(), s.h.paths({"a.txt"}));
        }
    }

    void dropsGoIntoAFolderRowOrTheFolderOnShow() {
        for (const ViewMode mode : {ViewMode::list, ViewMode::grid}) {
            Shown s(mode);
            // A drop that hits no folder row needs the shown folder's path as its target, so the
            // location is set to the root here.
            s.h.views->setListContext(Uuid::random(), Location::folder(s.h.root().string()), {});
            QMimeData files;
            files.setUrls({QUrl::fromLocalFile("/srv/x"), QUrl::fromLocalFile("/srv/y")});
            // The optional is passed on as it is, since the drop functions take an empty one to
            // mean that no row is under the pointer.
            const auto row = [&](const std::string& name) {
                return s.h.views->resident().index().position(s.h.path(name));
            };
            Qt::DropAction performed = Qt::IgnoreAction;

            // Validating a drop over a folder row also marks that folder as hovered, and accepting
            // the drop clears the mark again.
            QCOMPARE(s.h.views->drops().validateDrop(files, row("Docs")), Qt::CopyAction);
            QCOMPARE(s.h.views->drops().hoverPath(), std::optional<std::string>(s.h.path("Docs")));
            QVERIFY(s.h.views->drops().acceptDrop(files, row("Docs"), performed));
            QCOMPARE(s.h.views->drops().hoverPath(), std::optional<std::string>());
            QCOMPARE(s.h.actions->take(),
                     (std::vector<std::string>{"validate Docs", "accept Docs",
                                               "dropped 2 at " + s.h.path("Docs") + " copy"}));

            // Over a file: the folder on show, whose drop is a move when the window says so.
            s.h.actions->dropAnswer = Qt::MoveAction;
            // A file cannot take the drop, so no row is marked. The target becomes the shown
            // folder, just as when no row is given at all below.
            QCOMPARE(s.h.views->drops().validateDrop(files, row("b.txt")), Qt::MoveAction);
            QCOMPARE(s.h.views->drops().hoverPath(), std::optional<std::string>());
            QVERIFY(s.h.views->drops().acceptDrop(files, std::nullopt, performed));
            QCOMPARE(s.h.actions->take(),
                     (std::vector<std::string>{"validate shown", "accept shown",
                                               "dropped 2 at " + s.h.root().string() + " move"}));

            // The window can still refuse when the drop lands: it is asked once more, acceptDrop
            // returns false and no "dropped" call follows.
            s.h.actions->dropAnswer = Qt::IgnoreAction;
            QVERIFY(!s.h.views->drops().acceptDrop(files, row("Docs"), performed));
            QCOMPARE(s.h.actions->take(), std::vector<std::string>{"accept Docs"});
        }
    }

    void dropsHoldAtMostTenThousandFiles() {
        Shown s(ViewMode::list);
        // The limit is inclusive: 10,000 files pass and one more is refused as a whole, not cut
        // short. A drop without files is refused too.
        const std::pair<int, bool> cases[] = {{10000, true}, {10001, false}, {0, false}};
        for (const auto& [count, accepted] : cases) {
            QList<QUrl> urls;
            for (int i = 0; i < count; ++i)
                urls.push_back(QUrl::fromLocalFile(QString("/srv/f%1").arg(i)));
            QMimeData files;
            files.setUrls(urls);
            Qt::DropAction performed = Qt::IgnoreAction;
            QCOMPARE(s.h.views->drops().acceptDrop(files, std::nullopt, performed), accepted);
        }
    }

    // A header sorts by its column's sort key; the Trash's columns have none, so a click on
    // one asks for no sort and the indicator stays on the order on show.
    void onlyAColumnWithASortKeySortsFromItsHeader() {
        struct Case {
            std::string column;
            std::vector<std::string> calls;
        };
        const Case cases[] = {{"size", {"sort size ascending"}},
                              {"modifiedTime", {"sort modifiedTime ascending"}},
                              {"originalLocation", {}},
                              {"dateDeleted", {}}};
        for (const auto& each : cases) {
            Shown s(ViewMode::list, {"name", each.column});
            // The list starts out descending, so a header click that wrongly reset the indicator
            // to ascending would show in the checks below.
            FileSortOrder descending;
            descending.ascending = false;
            s.h.views->setListOptions(descending, false);
            auto& header = *s.h.views->widgets().table().horizontalHeader();
            const int section = listColumnIndex(each.column);
            // Header clicks go to the header's own viewport. Ten pixels in keeps the point off the
            // section's edge, where a header takes a press as the start of a resize.
            QTest::mouseClick(
                header.viewport(), Qt::LeftButton, {},
                QPoint(header.sectionViewportPosition(section) + 10, header.height() / 2));
            QCOMPARE(s.h.actions->take(), each.calls);
            // QHeaderView can move its sort indicator by itself on a click, so the absence of a
            // sort request is not enough: the indicator must also still be on the name column,
            // descending.
            if (each.calls.empty()) {
                QCOMPARE(header.sortIndicatorSection(), listColumnIndex("name"));
                QCOMPARE(header.sortIndicatorOrder(), Qt::DescendingOrder);
            }
        }
    }

    void aRestingDragOpensTheFolderOnce() {
        Shown s(ViewMode::list);
        const auto folder =
            s.h.views->item(*s.h.views->resident().index().position(s.h.path("Docs")));
        s.h.views->drops().hover(folder);
        s.h.pump();
        s.h.advance(std::chrono::milliseconds(500));
        s.h.views->drops().hover(folder); // the same folder keeps its timer
        // 500 + 300 = 800 ms since the first hover, but only 300 ms since the second. The folder
        // opens, and once only, because the wait counts from the first.
        s.h.advance(std::chrono::milliseconds(300));
        QCOMPARE(s.h.actions->take(), std::vector<std::string>{"navigate " + s.h.path("Docs")});
        // Leaving the folder ends that hover, so coming back starts a new wait. Leaving again
        // before it runs out cancels it, and even 1000 ms later, longer than the 800 ms that
        // sufficed above, nothing has opened.
        s.h.views->drops().hover(std::nullopt);
        s.h.views->drops().hover(folder);
        s.h.pump();
        s.h.views->drops().hover(std::nullopt);
        s.h.advance(std::chrono::milliseconds(1000));
        QVERIFY(s.h.actions->take().empty());
    }
};

void runInteractionSuites(SuiteRunner& suites) {
    suites.run(InteractionTest(), "Interaction");
}

} // namespace ferrowin::testing

#include "FileViewsInteractionTests.moc"
