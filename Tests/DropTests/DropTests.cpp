// Drags and drops through the real worker of a bundle of this program's own: two files dragged
// from the list onto a folder row, a sidebar place, a breadcrumb and a tab, each moving or
// copying as the volumes say and undone; files from another application copied into the
// folder after the outside-selection check; hover-open of a breadcrumb and tab switching under
// a drag; a folder dropped onto its own subfolder refused with nothing changed; Copy To, Move To
// and Extract To through the destination chooser; a real drag out of the outline on an X
// server. Drops on the lists are QDragMoveEvent and QDropEvent values carrying the data the
// views write for a drag; the chrome's targets are driven through their drag steps.
#include "LiveApplication.hpp"
#include "SuiteRunner.hpp"
#include "XPointer.hpp"

#include "Browser/BreadcrumbButton.hpp"
#include "Browser/NativeTabStrip.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Views/ExpandableList.hpp"
#include "Views/FileDragSelection.hpp"
#include "Views/FileOutline.hpp"
#include "Views/FilePresentations.hpp"
#include "Views/PagedPresentation.hpp"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QTimer>

#include <asio/io_context.hpp>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tmpfs of the test's own: another volume.
class Volume {
public:
    explicit Volume(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=8m") == 0;
    }
    ~Volume() {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const noexcept { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// The live application with the steps of a drag and a drop.
struct LiveDrops : LiveApplication {
    using LiveApplication::LiveApplication;

    // Waits until the listing on show knows the identities of these rows.
    bool known(const std::vector<std::string>& names, int seconds = 60) {
        return waitFor(
            [&] {
                for (const auto& name : names) {
                    const auto item = window().pane().fileAt(path(name));
                    if (!item || !(*item)->entryIdentity || !(*item)->parentIdentity)
                        return false;
                }
                return true;
            },
            seconds);
    }
    // The data of a drag of these rows out of the file views, as their drag writes it.
    std::unique_ptr<QMimeData> drag(const std::vector<std::string>& names) {
        auto& selection = window().pane().files()->drops().fileDragSelection();
        selection.clear();
        std::vector<FileDragItem> writers;
        for (const auto& name : names) {
            const auto item = window().pane().fileAt(path(name));
            if (!item)
                return nullptr;
            writers.push_back(selection.writer(FileDragRecord(*item)));
        }
        auto data = fileDragData(writers);
        selection.begin(*data);
        return data;
    }
    // The drag is over, as the views report it when the drag ends.
    void endDrag() {
        window().pane().files()->drops().fileDragSelection().clear();
        window().pane().fileDragEnded();
    }
    // Lets a worker's drop decision arrive.
    bool resolved() {
        return waitFor([&] { return !app->fileDrops().resolving(); });
    }
    // Undoes the last operation and waits for the undo to end.
    bool undo() {
        if (!window().fileUndoManager().canUndo())
            return false;
        window().fileUndoManager().undo();
        return finish() == JobState::completed;
    }
};

// Drag events over a point of a list's viewport, then the drop; the drop's action.
std::optional<Qt::DropAction> dropOn(QWidget& viewport, QPoint point, const QMimeData& data,
                                     LiveDrops& live,
                                     Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(point, offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&viewport, &enter);
    live.resolved();
    QDragMoveEvent move(point, offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&viewport, &move);
    if (!move.isAccepted())
        return std::nullopt;
    QDropEvent drop(QPointF(point), offered, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&viewport, &drop);
    if (!drop.isAccepted())
        return std::nullopt;
    return drop.dropAction();
}

// The centre of a row of the plain list, in its viewport, once the list shows it there.
std::optional<QPoint> rowPoint(LiveDrops& live, const std::string& path) {
    auto& window = live.window();
    auto& table = window.pane().files()->widgets().table();
    QPoint point;
    const bool shown = live.waitFor([&] {
        table.doItemsLayout();
        const auto row = window.pane().files()->rowForPath(path);
        if (!row)
            return false;
        point = table.visualRect(table.model()->index(int(*row), 0)).center();
        const QModelIndex at = table.indexAt(point);
        const auto item = at.isValid() ? window.pane().files()->item(at.row()) : std::nullopt;
        return item && (*item)->path == path;
    });
    return shown ? std::optional(point) : std::nullopt;
}

// The text of the window's error sheet on show, to say why a step did not happen.
std::string shownError(BrowserWindow& window) {
    std::string shown;
    for (auto* alert : window.findChildren<QMessageBox*>())
        if (alert->isVisible())
            shown += alert->text().toStdString() + ": " + alert->informativeText().toStdString();
    return shown + " (files being checked: " +
           std::to_string(window.commands().external().preparer().fileCount()) + ")";
}

// The window's name sheet on show, if any.
QDialog* nameSheet(BrowserWindow& window) {
    for (auto* sheet : window.findChildren<QDialog*>("nameSheet"))
        if (sheet->isVisible())
            return sheet;
    return nullptr;
}

BreadcrumbButton* crumb(BrowserWindow& window, const std::string& path) {
    for (auto* button : window.pane().locationBar()->findChildren<BreadcrumbButton*>())
        if (button->property("path").toString().toStdString() == path && !button->isHidden())
            return button;
    return nullptr;
}

TabButton* tabButton(BrowserWindow& window, const Uuid& id) {
    return window.findChild<TabButton*>("tab-" + QString::fromStdString(id.text()));
}

std::optional<int> sidebarRow(BrowserWindow& window, const std::string& path) {
    const auto& rows = window.sidebar()->rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].location == Location::folder(path))
            return int(i);
    return std::nullopt;
}

} // namespace

class DropsTest : public QObject {
    Q_OBJECT
private slots:
    void twoFilesDraggedOntoAFolderRowMoveAndAreUndone() {
        LiveDrops live({"a.txt", "b.txt", "sub/"});
        auto& window = live.window();
        window.pane().setView(ViewMode::list);
        QVERIFY(live.settled());
        QVERIFY(live.known({"a.txt", "b.txt", "sub"}));
        const auto data = live.drag({"a.txt", "b.txt"});
        QVERIFY(data);
        // Both rows are on the folder's volume and may be removed: a move, shown as one.
        const auto point = rowPoint(live, live.path("sub"));
        QVERIFY(point);
        // The drag has hovered over the folder before it is dropped there.
        window.commands().drops().dropOperation(*data, live.path("sub"), false);
        QVERIFY(live.resolved());
        const auto action =
            dropOn(*window.pane().files()->widgets().table().viewport(), *point, *data, live);
        live.endDrag();
        QCOMPARE(action, std::optional(Qt::MoveAction));
        QCOMPARE(live.lastJob().kind, OperationKind::move);
        QCOMPARE(live.lastJob().destination, live.path("sub"));
        QVERIFY(live.lastJob().sourceIdentities);
        QCOMPARE(live.finish(), JobState::completed);
        QVERIFY(!fs::exists(live.path("a.txt")));
        QCOMPARE(contents(live.path("sub/a.txt")), std::string("contents of a.txt"));
        QCOMPARE(contents(live.path("sub/b.txt")), std::string("contents of b.txt"));
        QVERIFY(live.undo());
        QVERIFY(fs::exists(live.path("a.txt")) && fs::exists(live.path("b.txt")));
        QVERIFY(!fs::exists(live.path("sub/a.txt")));
    }

    void twoFilesDroppedOnSidebarPlacesMoveOnTheirVolumeAndCopyToAnother() {
        LiveDrops live({"a.txt", "b.txt", "dest/"});
        auto& window = live.window();
        const fs::path other = fs::path(live.root()) / "other";
        Volume volume(other);
        std::vector<std::pair<std::string, OperationKind>> places{
            {live.path("dest"), OperationKind::move}};
        if (volume.mounted())
            places.emplace_back(other.string(), OperationKind::copy);
        else
            qWarning("mounting a tmpfs needs root: the copy to another volume is not tried");
        for (const auto& [place, kind] : places)
            live.app->bookmarks().add({place});
        for (const auto& [place, kind] : places) {
            QVERIFY(live.show(Location::folder(live.root())));
            QVERIFY(live.known({"a.txt", "b.txt"}));
            const auto row = sidebarRow(window, place);
            QVERIFY2(row, place.c_str());
            const auto data = live.drag({"a.txt", "b.txt"});
            // The place's identity and volume come from a worker while the drag hovers.
            window.sidebar()->validateDrop(*row, *data);
            QVERIFY(live.resolved());
            const auto shown = window.sidebar()->validateDrop(*row, *data);
            QCOMPARE(shown, kind == OperationKind::move ? Qt::MoveAction : Qt::CopyAction);
            QVERIFY(window.sidebar()->acceptDrop(*row, *data));
            live.endDrag();
            QCOMPARE(live.lastJob().kind, kind);
            QCOMPARE(live.finish(), JobState::completed);
            QCOMPARE(contents(fs::path(place) / "a.txt"), std::string("contents of a.txt"));
            QCOMPARE(fs::exists(live.path("a.txt")), kind == OperationKind::copy);
            QVERIFY(live.undo());
            QVERIFY(!fs::exists(fs::path(place) / "a.txt"));
            QVERIFY(fs::exists(live.path("a.txt")) && fs::exists(live.path("b.txt")));
        }
    }

    void filesDroppedOnABreadcrumbMoveThereAndTheCrumbOpensUnderADrag() {
        LiveDrops live({"sub/", "sub/c.txt", "sub/d.txt"});
        auto& window = live.window();
        QVERIFY(live.show(Location::folder(live.path("sub"))));
        QVERIFY(live.known({"sub/c.txt", "sub/d.txt"}));
        auto data = live.drag({"sub/c.txt", "sub/d.txt"});
        auto* parent = crumb(window, live.root());
        QVERIFY(parent);
        parent->updateDrag(*data);
        QVERIFY(live.resolved());
        QCOMPARE(parent->updateDrag(*data), Qt::MoveAction);
        QVERIFY(parent->performDrop(*data));
        live.endDrag();
        QCOMPARE(live.lastJob().kind, OperationKind::move);
        QCOMPARE(live.finish(), JobState::completed);
        QVERIFY(fs::exists(live.path("c.txt")) && fs::exists(live.path("d.txt")));
        QVERIFY(live.undo());
        QVERIFY(fs::exists(live.path("sub/c.txt")) && !fs::exists(live.path("c.txt")));

        // A drag resting on the crumb for 0.8 s opens its folder.
        QVERIFY(live.settled());
        QVERIFY(live.known({"sub/c.txt"}));
        data = live.drag({"sub/c.txt"});
        parent = crumb(window, live.root());
        QVERIFY(parent);
        QVERIFY(parent->updateDrag(*data) != Qt::IgnoreAction);
        live.harness.advance(0.5);
        QCOMPARE(window.tabSet().location(), Location::folder(live.path("sub")));
        live.harness.advance(0.4);
        QVERIFY(live.waitFor(
            [&] { return window.tabSet().location() == Location::folder(live.root()); }));
        parent = crumb(window, live.root());
        if (parent)
            parent->dragEnded();
        live.endDrag();
        QVERIFY(live.settled());
    }

    void aTabTakesTheDragSwitchesToItsFolderAndTheDropMovesThere() {
        LiveDrops live({"a.txt", "b.txt", "dest/"});
        auto& window = live.window();
        const Uuid first = window.tabSet().activeTab().id;
        window.tabSet().addTab(Location::folder(live.path("dest")));
        QVERIFY(live.settled());
        const Uuid second = window.tabSet().activeTab().id;
        QVERIFY(second != first);
        window.tabSet().switchTab(first);
        QVERIFY(live.settled());
        QVERIFY(live.known({"a.txt", "b.txt"}));
        const auto data = live.drag({"a.txt", "b.txt"});
        auto* button = tabButton(window, second);
        QVERIFY(button);
        // A drag that enters the tab brings its folder on show.
        QVERIFY(button->dragEntered(*data) != Qt::IgnoreAction);
        QCOMPARE(window.tabSet().activeTab().id, second);
        QVERIFY(live.settled());
        QVERIFY(live.resolved());
        button = tabButton(window, second);
        QVERIFY(button);
        QCOMPARE(button->dragEntered(*data), Qt::MoveAction);
        QVERIFY(button->performDrop(*data));
        live.endDrag();
        QCOMPARE(live.lastJob().kind, OperationKind::move);
        QCOMPARE(live.lastJob().destination, live.path("dest"));
        QCOMPARE(live.finish(), JobState::completed);
        QVERIFY(fs::exists(live.path("dest/a.txt")) && fs::exists(live.path("dest/b.txt")));
        QVERIFY(live.undo());
        QVERIFY(fs::exists(live.path("a.txt")) && !fs::exists(live.path("dest/a.txt")));
    }

    void filesFromAnotherApplicationAreCheckedThenCopiedIntoTheFolder() {
        LiveDrops live({"outside/", "outside/x.txt", "outside/y.txt", "dest/"});
        auto& window = live.window();
        QVERIFY(live.show(Location::folder(live.path("dest"))));
        window.pane().setView(ViewMode::list);
        QVERIFY(live.settled());
        // The folder on show binds the drop.
        QVERIFY(live.waitFor([&] { return window.pane().folderContext().has_value(); }));
        // Drag data no view of the application wrote: bare file URLs, as a file manager of the
        // desktop offers them.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(live.path("outside/x.txt"))),
                      QUrl::fromLocalFile(QString::fromStdString(live.path("outside/y.txt")))});
        data.setData("x-special/gnome-copied-files", "copy\n");
        auto& table = window.pane().files()->widgets().table();
        const QPoint empty(table.viewport()->width() / 2, table.viewport()->height() - 4);
        const auto before = live.jobCount();
        // Ctrl copies.
        const auto action = dropOn(*table.viewport(), empty, data, live, Qt::ControlModifier);
        QCOMPARE(action, std::optional(Qt::CopyAction));
        // Nothing is queued before the worker has bound the files; the status line counts them.
        QCOMPARE(live.jobCount(), before);
        auto* status = window.findChild<QLabel*>("externalSelectionStatus");
        QVERIFY(status && !status->isHidden());
        QCOMPARE(window.commands().external().preparer().fileCount(), std::size_t(2));
        QVERIFY(live.waitFor([&] { return live.jobCount() > before; }));
        QVERIFY(status->isHidden());
        QCOMPARE(live.lastJob().kind, OperationKind::copy);
        QVERIFY(live.lastJob().sourceIdentities);
        QCOMPARE(live.finish(), JobState::completed);
        QCOMPARE(contents(live.path("dest/x.txt")), std::string("contents of outside/x.txt"));
        QVERIFY(fs::exists(live.path("outside/x.txt")));
        live.endDrag();
    }

    // Drops read their URLs as a paste does: one with a query or fragment is refused whole and
    // nothing moves; a name that is no UTF-8 (Latin-1 "café") is read as its own bytes and named
    // as one that cannot be copied, while the other item is.
    void aDropIsReadThroughThePasteboardIntake() {
        LiveDrops live({"outside/", "outside/x.txt", "dest/"});
        const std::string latin = live.path("outside/caf\xe9.txt");
        std::ofstream(latin) << "latin";
        auto& window = live.window();
        QVERIFY(live.show(Location::folder(live.path("dest"))));
        window.pane().setView(ViewMode::list);
        QVERIFY(live.settled());
        QVERIFY(live.waitFor([&] { return window.pane().folderContext().has_value(); }));
        auto& table = window.pane().files()->widgets().table();
        const QPoint empty(table.viewport()->width() / 2, table.viewport()->height() - 4);
        const auto before = live.jobCount();

        QMimeData query;
        query.setData("text/uri-list",
                      ("file://" + live.path("outside/x.txt") + "?x=1#frag\r\n").c_str());
        QCOMPARE(dropOn(*table.viewport(), empty, query, live, Qt::AltModifier), std::nullopt);
        QCOMPARE(live.jobCount(), before);
        QVERIFY(fs::exists(live.path("outside/x.txt")));
        live.endDrag();

        QMimeData bytes;
        bytes.setData("text/uri-list",
                      ("file://" + live.path("outside") + "/caf%E9.txt\r\nfile://" +
                       live.path("outside/x.txt") + "\r\n")
                          .c_str());
        QCOMPARE(dropOn(*table.viewport(), empty, bytes, live, Qt::AltModifier),
                 std::optional(Qt::CopyAction));
        // Named by its folder, and the other item goes on.
        auto* alert = window.findChild<QMessageBox*>("errorAlert");
        QVERIFY(alert && alert->isVisible());
        QCOMPARE(alert->informativeText().toStdString(),
                 "An item whose name is not valid UTF-8 was not copied. It stays in its folder: " +
                     live.path("outside"));
        alert->close();
        QVERIFY2(live.waitFor([&] { return live.jobCount() > before; }),
                 shownError(window).c_str());
        QCOMPARE(live.lastJob().sources, std::vector<std::string>{live.path("outside/x.txt")});
        QCOMPARE(live.finish(), JobState::completed);
        QVERIFY(fs::exists(live.path("dest/x.txt")));
        QVERIFY(fs::exists(latin));
        live.endDrag();
    }

    void aFolderDroppedOntoItselfOrItsOwnSubfolderIsRefused() {
        LiveDrops live({"A/", "A/B/", "A/B/keep.txt"});
        auto& window = live.window();
        window.pane().setView(ViewMode::list);
        QVERIFY(live.settled());
        QVERIFY(live.known({"A"}));
        live.app->bookmarks().add({live.path("A/B")});
        const auto row = sidebarRow(window, live.path("A/B"));
        QVERIFY(row);
        const auto before = live.jobCount();
        const auto data = live.drag({"A"});
        QCOMPARE(window.sidebar()->validateDrop(*row, *data), Qt::IgnoreAction);
        QVERIFY(live.resolved());
        QCOMPARE(window.sidebar()->validateDrop(*row, *data), Qt::IgnoreAction);
        QVERIFY(!window.sidebar()->acceptDrop(*row, *data));
        const auto point = rowPoint(live, live.path("A"));
        QVERIFY(point);
        QCOMPARE(dropOn(*window.pane().files()->widgets().table().viewport(), *point, *data, live),
                 std::nullopt);
        live.endDrag();
        live.harness.pump();
        QCOMPARE(live.jobCount(), before);
        QVERIFY(fs::exists(live.path("A/B/keep.txt")));
        QVERIFY(!fs::exists(live.path("A/B/A")));
    }
};

class TransfersTest : public QObject {
    Q_OBJECT
private slots:
    void copyToAndMoveToSendTheSelectionToTheChosenFolder() {
        LiveDrops live({"a.txt", "b.txt", "dest/"});
        auto& window = live.window();
        const std::set<std::string> chosen{live.path("a.txt"), live.path("b.txt")};
        QVERIFY(!window.validate(Action::copyTo));
        for (const auto& [command, kind] : {std::pair{Action::copyTo, OperationKind::copy},
                                            std::pair{Action::moveTo, OperationKind::move}}) {
            QVERIFY(live.show(Location::folder(live.root())));
            QVERIFY(live.known({"a.txt", "b.txt"}));
            window.pane().setSelection(chosen, std::nullopt);
            QVERIFY(window.validate(command));
            const auto before = live.jobCount();
            window.perform(command);
            auto* chooser = window.commands().transfers().destinationChooser();
            QVERIFY(chooser && chooser->isVisible());
            QCOMPARE(chooser->windowModality(), Qt::WindowModal);
            // The folder on show is checked before anything is chosen.
            QVERIFY(live.waitFor([&] {
                return chooser->status()->text() == QString::fromStdString("Folder ready");
            }));
            // Confirming a folder whose check has not run is refused and starts its check.
            chooser->setDirectory(QString::fromStdString(live.path("dest")));
            chooser->accept();
            QVERIFY(chooser->isVisible());
            QCOMPARE(live.jobCount(), before);
            QVERIFY(live.waitFor([&] {
                return chooser->selection() && chooser->selection()->path() == live.path("dest");
            }));
            // Once checked, the folder is ready and no longer said to be checked.
            QCOMPARE(chooser->status()->text(), QString("Folder ready"));
            QVERIFY(!chooser->findChild<QLabel*>("destinationFolderProblem")->isVisible());
            chooser->accept();
            QVERIFY(!chooser->isVisible());
            QCOMPARE(live.jobCount(), before + 1);
            QCOMPARE(live.lastJob().kind, kind);
            QCOMPARE(live.lastJob().destination, live.path("dest"));
            QCOMPARE(live.finish(), JobState::completed);
            QVERIFY(fs::exists(live.path("dest/a.txt")) && fs::exists(live.path("dest/b.txt")));
            QCOMPARE(fs::exists(live.path("a.txt")), kind == OperationKind::copy);
            QVERIFY(live.undo());
            QVERIFY(!fs::exists(live.path("dest/a.txt")));
        }
    }

    // A folder past the window's paging threshold: its selected rows are mostly not resident,
    // so Copy To, Move To and Extract To wait until the listing has prepared the selection.
    void aPagedSelectionIsPreparedBeforeTheChooserOpens() {
        int zipped = -1;
        LiveDrops live({"a.txt", "dest/"}, [&](const fs::path& root) {
            zipped = std::system(("cd '" + root.string() + "' && zip -q a.zip a.txt").c_str());
            const platform::UniqueFd folder(
                ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            for (int n = 0; n < 10'050; ++n) {
                char name[32];
                std::snprintf(name, sizeof name, "f%05d.txt", n);
                ::close(
                    ::openat(folder.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            }
        });
        QCOMPARE(zipped, 0);
        auto& window = live.window();
        window.pane().setView(ViewMode::list);
        QVERIFY(live.waitFor([&] { return window.pane().files()->isPaged(); }));
        QVERIFY(live.settled());
        auto& table = window.pane().files()->widgets().table();
        const auto select = [&](int first, int last) {
            table.selectionModel()->select(
                QItemSelection(table.model()->index(first, 0), table.model()->index(last, 0)),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return live.waitFor([&] {
                return window.pane().selection().size() == std::size_t(last - first + 1) &&
                       !window.pane().files()->pagedPresentation().selectionResolving();
            });
        };
        const auto choose = [&](const std::string& folder) {
            // The chooser opens once the selection is prepared.
            QVERIFY2(live.waitFor([&] {
                return window.commands().transfers().destinationChooser() != nullptr;
            }),
                     shownError(window).c_str());
            auto* chooser = window.commands().transfers().destinationChooser();
            chooser->setDirectory(QString::fromStdString(folder));
            chooser->select(folder);
            QVERIFY(live.waitFor(
                [&] { return chooser->selection() && chooser->selection()->path() == folder; }));
            chooser->accept();
        };
        // Rows: "dest", "a.txt", "a.zip", then the files from f00000.txt: far rows of them.
        QVERIFY(select(7'000, 7'002));
        const auto before = live.jobCount();
        window.perform(Action::copyTo);
        choose(live.path("dest"));
        QVERIFY(live.waitFor([&] { return live.jobCount() > before; }));
        QCOMPARE(live.lastJob().kind, OperationKind::copy);
        const std::vector<std::string> sources{live.path("f06997.txt"), live.path("f06998.txt"),
                                               live.path("f06999.txt")};
        QCOMPARE(live.lastJob().sources, sources);
        QCOMPARE(live.lastJob().sourceIdentities->size(), std::size_t(3));
        QCOMPARE(live.finish(), JobState::completed);
        QVERIFY(fs::exists(live.path("dest/f06998.txt")));
        // The folder is read again after the copy; a command waiting meanwhile would be stale.
        QVERIFY(live.settled());

        // Extract To takes the archive with the smallest path among the prepared items.
        QVERIFY(select(2, 4));
        window.perform(Action::extractTo);
        choose(live.path("dest"));
        QDialog* prompt = nullptr;
        QVERIFY(live.waitFor([&] { return (prompt = nameSheet(window)) != nullptr; }));
        QCOMPARE(prompt->findChild<QLineEdit*>("nameField")->text(), QString("a"));
        prompt->accept();
        QCOMPARE(live.lastJob().kind, OperationKind::extract);
        QCOMPARE(live.lastJob().sources, std::vector<std::string>{live.path("a.zip")});
        QCOMPARE(live.finish(), JobState::completed);
        QVERIFY(window.commands().selection().pagedActionCount() == 0);
    }

    void aNewChooserReplacesAnOpenOneAndCancellingQueuesNothing() {
        LiveDrops live({"a.txt"});
        auto& window = live.window();
        QVERIFY(live.known({"a.txt"}));
        window.pane().setSelection({live.path("a.txt")}, std::nullopt);
        const auto before = live.jobCount();
        window.perform(Action::copyTo);
        QPointer<DestinationChooser> first = window.commands().transfers().destinationChooser();
        QVERIFY(first);
        window.perform(Action::moveTo);
        QVERIFY(!first || first->finished());
        auto* second = window.commands().transfers().destinationChooser();
        QVERIFY(second && second != first.data());
        second->reject();
        live.harness.pump();
        QCOMPARE(live.jobCount(), before);
    }

    void extractToExtractsTheArchiveIntoTheChosenFolder() {
        int zipped = -1;
        LiveDrops live({"a.txt", "dest/"}, [&](const fs::path& root) {
            zipped = std::system(("cd '" + root.string() + "' && zip -q photos.zip a.txt").c_str());
        });
        QCOMPARE(zipped, 0);
        auto& window = live.window();
        QVERIFY(live.known({"photos.zip"}));
        window.pane().setSelection({live.path("photos.zip")}, std::nullopt);
        QVERIFY(window.validate(Action::extractTo));
        window.perform(Action::extractTo);
        auto* chooser = window.commands().transfers().destinationChooser();
        QVERIFY(chooser);
        chooser->setDirectory(QString::fromStdString(live.path("dest")));
        chooser->select(live.path("dest"));
        QVERIFY(live.waitFor([&] {
            return chooser->selection() && chooser->selection()->path() == live.path("dest");
        }));
        chooser->accept();
        QDialog* prompt = nullptr;
        QVERIFY(live.waitFor([&] { return (prompt = nameSheet(window)) != nullptr; }));
        QCOMPARE(prompt->findChild<QLineEdit*>("nameField")->text(), QString("photos"));
        prompt->accept();
        QCOMPARE(live.lastJob().kind, OperationKind::extract);
        QCOMPARE(live.lastJob().destination, live.path("dest"));
        const auto state = live.finish();
        QVERIFY2(state == JobState::completed, live.lastJob().error.value_or("").c_str());
        const fs::path extracted = fs::path(live.path("dest")) / "photos";
        QVERIFY(fs::exists(extracted / "a.txt") || fs::exists(extracted / "photos" / "a.txt"));
    }
};

// The resolver alone, without a worker: every question it would put to one is answered as a
// worker that gave no answer.
class ResolverTest : public QObject {
    Q_OBJECT

    struct Fixture {
        TemporaryFolder folder;
        asio::io_context io;
        FileDropResolver resolver{nullptr, MainThread{io.get_executor(), &Clock::system()}};
        FileDragSelection source;
        std::unique_ptr<QMimeData> data;

        Fixture() {
            fs::create_directories(folder.path() / "from");
            fs::create_directories(folder.path() / "to");
            folder.write("from/a", "a");
            folder.write("from/b", "b");
        }
        std::string path(const std::string& name) const { return (folder.path() / name).string(); }
        static std::int64_t deviceOf(const std::string& path) {
            struct stat status {};
            ::stat(path.c_str(), &status);
            return std::int64_t(status.st_dev);
        }
        std::string identity(const std::string& name) const {
            struct stat status {};
            ::stat(path(name).c_str(), &status);
            return platform::entryIdentityString(status);
        }
        std::string folderIdentity(const std::string& name) const {
            struct stat status {};
            ::stat(path(name).c_str(), &status);
            return platform::folderIdentityString(status.st_dev, status.st_ino);
        }
        // A drag of these items out of a view of the application.
        const QMimeData& drag(const std::vector<std::string>& names) {
            source.clear();
            std::vector<FileDragItem> writers;
            for (const auto& name : names) {
                FileDragRecord record;
                record.path = path(name);
                record.entryIdentity = identity(name);
                record.parentIdentity = folderIdentity(fs::path(name).parent_path().string());
                record.device = deviceOf(path(name));
                record.canDelete = true;
                record.isDirectory = fs::is_directory(path(name));
                writers.push_back(source.writer(record));
            }
            data = fileDragData(writers);
            source.begin(*data);
            return *data;
        }
        Qt::DropAction over(const std::string& folder, bool accepting = false,
                            std::optional<Qt::KeyboardModifiers> keys = Qt::NoModifier) {
            return resolver.operation(*data, path(folder), deviceOf(path(folder)), identity(folder),
                                      accepting, keys);
        }
    };

private slots:
    void aLocalDragMovesOnItsVolumeAndTheKeyMapChangesIt() {
        Fixture f;
        f.drag({"from/a", "from/b"});
        QCOMPARE(f.over("to"), Qt::MoveAction);
        // As on Linux desktops: Ctrl copies, Shift moves, Ctrl+Shift links; Alt is no drop key.
        for (const auto& [keys, expected] :
             {std::pair{Qt::KeyboardModifiers(Qt::ControlModifier), Qt::CopyAction},
              std::pair{Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::MoveAction},
              std::pair{Qt::ControlModifier | Qt::ShiftModifier, Qt::LinkAction},
              std::pair{Qt::KeyboardModifiers(Qt::AltModifier), Qt::MoveAction}})
            QCOMPARE(f.over("to", false, keys), expected);
        // A folder never takes a drop of itself or of a folder it lies in.
        f.drag({"from"});
        QCOMPARE(f.over("from"), Qt::IgnoreAction);
        fs::create_directories(f.folder.path() / "from/inner");
        QCOMPARE(f.over("from/inner"), Qt::IgnoreAction);
        // The Trash takes only a move.
        f.drag({"from/a"});
        QCOMPARE(f.resolver.trashOperation(*f.data, false, Qt::NoModifier), Qt::MoveAction);
        QCOMPARE(f.resolver.trashOperation(*f.data, false, Qt::ShiftModifier), Qt::MoveAction);
        QCOMPARE(f.resolver.trashOperation(*f.data, false, Qt::ControlModifier), Qt::IgnoreAction);
        QCOMPARE(f.resolver.trashOperation(*f.data, false, Qt::ControlModifier | Qt::ShiftModifier),
                 Qt::IgnoreAction);
    }

    void aDropMustBeTheOneAcceptedAndIsTakenOnce() {
        Fixture f;
        f.drag({"from/a", "from/b"});
        QCOMPARE(f.over("to"), Qt::MoveAction);
        QCOMPARE(f.over("to", true), Qt::MoveAction);
        const std::vector<std::string> paths{f.path("from/a"), f.path("from/b")};
        try {
            f.resolver.consume(paths, Location::folder(f.path("to")), Qt::CopyAction);
            QFAIL("a copy of an accepted move was consumed");
        } catch (const ServiceError& error) {
            QCOMPARE(error.message(),
                     std::string("The drop no longer matches its accepted file selection, "
                                 "destination and operation. Start the drag again."));
        }
        // The refused drop ended the drag: what it had accepted is forgotten.
        bool refused = false;
        try {
            f.resolver.consume(paths, Location::folder(f.path("to")), Qt::MoveAction);
        } catch (const ServiceError&) {
            refused = true;
        }
        QVERIFY(refused);

        f.resolver.dragEnded();
        f.drag({"from/a", "from/b"});
        QCOMPARE(f.over("to"), Qt::MoveAction);
        QCOMPARE(f.over("to", true), Qt::MoveAction);
        const auto bound =
            f.resolver.consume(paths, Location::folder(f.path("to")), Qt::MoveAction);
        QVERIFY(bound.sourceBindings && bound.sourceBindings->size() == 2);
        QCOMPARE(bound.destinationIdentity, std::optional(f.identity("to")));
        QCOMPARE(f.over("to"), Qt::IgnoreAction);
    }

    void aDragBindsAtMost32DestinationsAndADestinationOnce() {
        Fixture f;
        f.drag({"from/a"});
        const auto device = Fixture::deviceOf(f.path("to"));
        for (int i = 0; i < 32; ++i)
            QVERIFY(
                f.resolver.operation(*f.data, "/d" + std::to_string(i), device,
                                     platform::entryIdentityString(device, 900 + i, S_IFDIR | 0755),
                                     false) != Qt::IgnoreAction);
        QCOMPARE(f.resolver.operation(*f.data, "/d32", device,
                                      platform::entryIdentityString(device, 999, S_IFDIR | 0755),
                                      false),
                 Qt::IgnoreAction);
        QVERIFY(f.resolver.operation(*f.data, "/d0", device,
                                     platform::entryIdentityString(device, 900, S_IFDIR | 0755),
                                     false) != Qt::IgnoreAction);
        // A destination seen with another identity is refused for the rest of the drag.
        QCOMPARE(f.resolver.operation(*f.data, "/d1", device,
                                      platform::entryIdentityString(device, 42, S_IFDIR | 0755),
                                      false),
                 Qt::IgnoreAction);
    }

    void aDragFromOutsideWithoutAnAnswerIsRefusedWhereNothingBindsTheFolder() {
        Fixture f;
        QMimeData outside;
        outside.setUrls({QUrl::fromLocalFile(QString::fromStdString(f.path("from/a")))});
        // No identity and no worker: nothing binds the folder.
        QCOMPARE(f.resolver.operation(outside, f.path("to"), std::nullopt, std::nullopt, false,
                                      Qt::NoModifier),
                 Qt::IgnoreAction);
        f.resolver.dragEnded();
        QCOMPARE(f.resolver.operation(outside, f.path("to"), std::nullopt, f.identity("to"), false,
                                      Qt::NoModifier),
                 Qt::CopyAction);
        QCOMPARE(f.resolver.operation(outside, f.path("to"), std::nullopt, f.identity("to"), true,
                                      Qt::NoModifier),
                 Qt::CopyAction);
        const auto bound =
            f.resolver.consume({f.path("from/a")}, Location::folder(f.path("to")), Qt::CopyAction);
        QVERIFY(!bound.sourceBindings);
    }
};

// Another X client that drags files (DragPeer.cpp), started for one drag.
class DragPeer {
public:
    DragPeer(const std::string& offer, QPoint at, const std::vector<std::string>& paths) {
        QStringList arguments{QString::fromStdString(offer), QString::number(at.x()),
                              QString::number(at.y())};
        for (const auto& path : paths)
            arguments.push_back(QString::fromStdString(path));
        auto environment = QProcessEnvironment::systemEnvironment();
        // Qt's X11 integration keeps buffers until exit; the peer's own leaks are not ours.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        environment.insert("QT_QPA_PLATFORM", "xcb");
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(FERROWIN_DRAG_PEER), arguments);
    }
    ~DragPeer() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    DragPeer(const DragPeer&) = delete;
    DragPeer& operator=(const DragPeer&) = delete;

    // The last line the peer wrote that starts with the word, without the word.
    std::optional<std::string> said(const std::string& word) {
        readLines();
        for (auto line = lines_.rbegin(); line != lines_.rend(); ++line)
            if (*line == word || line->starts_with(word + " "))
                return line->size() > word.size() ? line->substr(word.size() + 1) : "";
        return std::nullopt;
    }
    // Its window on the screen, once shown.
    std::optional<QRect> window() {
        const auto ready = said("ready");
        if (!ready)
            return std::nullopt;
        int x = 0, y = 0, width = 0, height = 0;
        if (std::sscanf(ready->c_str(), "%d %d %d %d", &x, &y, &width, &height) != 4)
            return std::nullopt;
        return QRect(x, y, width, height);
    }
    // The operation the target last accepted (0: none).
    int accepted() {
        const auto action = said("action");
        return action ? std::stoi(*action) : 0;
    }
    // Every line it wrote, for the message of a drag that did not end as expected.
    std::string transcript() {
        readLines();
        std::string all;
        for (const auto& line : lines_)
            all += (all.empty() ? "" : " | ") + line;
        return all;
    }

private:
    void readLines() {
        while (process_.canReadLine())
            lines_.push_back(process_.readLine().trimmed().toStdString());
    }

    QProcess process_;
    std::vector<std::string> lines_;
};

// Drags the peer's files onto a point of a widget of the application with the X server's
// pointer: pressed in the peer's window, moved there in steps, released once the target has
// accepted the drag. The operation the drag ended with, as the peer saw it.
std::optional<int> dragFromPeer(LiveDrops& live, DragPeer& peer, XPointer& pointer,
                                const QWidget& target, QPoint point) {
    const auto stopped = [&](const char* stage) -> std::optional<int> {
        qWarning("the drag stopped %s; the peer said: %s", stage, peer.transcript().c_str());
        return std::nullopt;
    };
    if (!live.waitFor([&] { return peer.window().has_value(); }, 60))
        return stopped("before the peer showed its window");
    const QPoint start = peer.window()->center();
    pointer.moveTo(start);
    live.harness.drain();
    pointer.press(true);
    if (!live.waitFor([&] { return peer.said("pressed").has_value(); }, 30))
        return stopped("before the peer saw the press");
    // A move with the button down starts the peer's drag.
    for (int step = 1; step <= 20 && !peer.said("dragging"); ++step) {
        pointer.moveTo(start + QPoint(4 * step, 2 * step));
        live.waitFor([&] { return peer.said("dragging").has_value(); }, 1);
    }
    if (!peer.said("dragging"))
        return stopped("before the peer's drag began");
    // Below the window, then up to the target: no other target of the window accepts the drag
    // on the way, so the answer waited for below is the target's own.
    const QPoint end = target.mapToGlobal(point);
    const int below = target.window()->frameGeometry().bottom() + 60;
    const QPoint route[] = {start + QPoint(80, 40), QPoint(start.x(), below),
                            QPoint(end.x(), below), end};
    for (std::size_t leg = 1; leg < std::size(route); ++leg)
        for (int step = 1; step <= 8; ++step) {
            pointer.moveTo(route[leg - 1] + (route[leg] - route[leg - 1]) * step / 8);
            live.harness.drain();
        }
    // The target answers each position the peer sends, once a worker has told it about the
    // folder under the pointer; the pointer rests there until such an answer accepts the drag.
    for (int round = 0; round < 120 && peer.accepted() == 0; ++round) {
        pointer.moveTo(end + QPoint(round % 2, 0));
        live.harness.drain();
        live.resolved();
        live.waitFor([&] { return peer.accepted() != 0; }, 1);
    }
    if (peer.accepted() == 0)
        return stopped("before the target accepted it");
    // A first answer may come before the worker has bound the folder; the pointer rests on
    // until the answers after that one have come too.
    for (int settle = 0; settle < 3; ++settle) {
        pointer.moveTo(end + QPoint(settle % 2, 1));
        live.waitFor([&] { return live.app->fileDrops().resolving(); }, 1);
        live.resolved();
    }
    pointer.press(false);
    if (!live.waitFor([&] { return peer.said("ended").has_value(); }, 60))
        return stopped("before the peer's drag ended");
    const int ended = std::stoi(*peer.said("ended"));
    if (ended != peer.accepted())
        qWarning("the drag ended with %d; the peer said: %s", ended, peer.transcript().c_str());
    return ended;
}

class DragsX11Test : public QObject {
    Q_OBJECT
private slots:
    // Files dragged in by another X client through the X server's drag protocol, offered as a
    // "text/uri-list" (also by a source whose first read comes back empty) or only as GNOME's
    // copied-files list: dropped on the file area of the
    // folder on show and on a sidebar place, each is checked by the worker, transferred and
    // undone.
    void filesDraggedInByAnotherXClientArriveThroughTheWorkerAndAreUndone() {
        LiveDrops live({"outside/", "outside/x.txt", "outside/y.txt", "dest/", "place/"});
        XPointer pointer;
        if (!pointer.usable())
            QSKIP("the X server has no XTest extension");
        auto& window = live.window();
        live.app->bookmarks().add({live.path("place")});
        window.pane().setView(ViewMode::list);
        window.setGeometry(0, 0, 1100, 700);
        window.show();
        QVERIFY(live.waitFor([&] { return window.windowHandle()->isExposed(); }));
        const std::vector<std::string> files{live.path("outside/x.txt"),
                                             live.path("outside/y.txt")};
        struct Case {
            const char* name;
            std::string offer;
            bool onPlace;
            std::string destination;
        };
        const Case cases[] = {
            {"uri list onto the file area", "uri-list", false, live.path("dest")},
            {"GNOME's list alone onto the file area", "gnome", false, live.path("dest")},
            {"uri list onto a sidebar place", "uri-list", true, live.path("place")},
            // A source slow to hand over its list at first: only that position is refused.
            {"uri list read empty at first onto the file area", "uri-list-late", false,
             live.path("dest")},
            {"uri list read empty at first onto a sidebar place", "uri-list-late", true,
             live.path("place")},
        };
        for (const auto& each : cases) {
            qInfo("%s", each.name);
            QVERIFY(live.show(Location::folder(live.path("dest"))));
            QVERIFY(live.waitFor([&] { return window.pane().folderContext().has_value(); }));
            QWidget* target = window.pane().files()->widgets().table().viewport();
            QPoint point(target->width() / 2, target->height() - 8);
            if (each.onPlace) {
                const auto row = sidebarRow(window, live.path("place"));
                QVERIFY(row);
                auto& places = *window.sidebar()->table();
                target = places.viewport();
                point = places.visualRect(places.model()->index(*row, 0)).center();
            }
            const auto before = live.jobCount();
            DragPeer peer(each.offer, QPoint(1400, 300), files);
            const auto ended = dragFromPeer(live, peer, pointer, *target, point);
            QVERIFY2(ended && *ended != Qt::IgnoreAction, each.name);
            // Checked by a worker before its job is queued.
            QVERIFY2(live.waitFor([&] { return live.jobCount() > before; }),
                     shownError(window).c_str());
            const auto kind = live.lastJob().kind;
            QVERIFY(kind == OperationKind::copy || kind == OperationKind::move);
            QCOMPARE(live.lastJob().destination, each.destination);
            QVERIFY(live.lastJob().sourceIdentities);
            QCOMPARE(live.finish(), JobState::completed);
            for (const auto* name : {"x.txt", "y.txt"})
                QCOMPARE(contents(fs::path(each.destination) / name),
                         std::string("contents of outside/") + name);
            QCOMPARE(fs::exists(files[0]), kind == OperationKind::copy);
            QVERIFY(live.undo());
            QVERIFY(!fs::exists(fs::path(each.destination) / "x.txt"));
            QVERIFY(fs::exists(files[0]) && fs::exists(files[1]));
            live.endDrag();
        }
    }

    void aRealDragOutOfTheOutlineDropsItsBoundItemsOnAFolder() {
        LiveDrops live({"a.txt", "b.txt", "dest/"});
        auto& window = live.window();
        auto preferences = live.app->preferences();
        preferences.expandableFolders = true;
        live.app->preferencesChanged(preferences);
        window.pane().setView(ViewMode::list);
        window.show();
        QVERIFY(live.settled());
        QVERIFY(live.known({"a.txt", "b.txt", "dest"}));
        QVERIFY(window.pane().files()->expandableList());
        auto* outline = window.pane().files()->expandableList()->outline();
        auto& list = *window.pane().files()->expandableList();
        QVERIFY(live.waitFor([&] {
            for (const auto* name : {"a.txt", "b.txt", "dest"}) {
                const auto node = list.node(live.path(name));
                if (!node || !list.hasRow(*node))
                    return false;
            }
            return true;
        }));
        window.pane().setSelection({live.path("a.txt"), live.path("b.txt")}, std::nullopt);
        QVERIFY(
            live.waitFor([&] { return outline->selectionModel()->selectedRows().size() == 2; }));
        // While the real drag runs, its data is dropped on the folder's breadcrumb-free target:
        // the folder row of the outline, through the outline's own drop steps.
        std::optional<IdentityMap> bound;
        bool dropped = false;
        QTimer::singleShot(0, [&] {
            const auto& selection = window.pane().files()->drops().fileDragSelection();
            bound = selection.identities();
            if (const QMimeData* data = selection.board()) {
                const auto row = window.pane().files()->expandableList()->model()->indexOf(
                    window.pane().files()->expandableList()->node(live.path("dest")).get());
                window.pane().files()->drops().validateOutlineDrop(*data, row);
                live.resolved();
                Qt::DropAction performed = Qt::IgnoreAction;
                window.pane().files()->drops().validateOutlineDrop(*data, row);
                dropped = window.pane().files()->drops().acceptOutlineDrop(*data, row, performed);
            }
            QDrag::cancel();
        });
        // The outline's own drag of its selection.
        std::vector<FileItem> dragged;
        for (const auto& index : outline->selectionModel()->selectedRows())
            if (const auto item = list.listItem(index))
                dragged.push_back(*item);
        QVERIFY(window.pane().files()->drops().startItemDrag(*outline, dragged));
        QVERIFY(bound);
        QCOMPARE(bound->size(), std::size_t(2));
        QVERIFY(dropped);
        QCOMPARE(live.lastJob().kind, OperationKind::move);
        QCOMPARE(live.finish(), JobState::completed);
        QVERIFY(fs::exists(live.path("dest/a.txt")) && fs::exists(live.path("dest/b.txt")));
        // The drag's end forgot its records.
        QVERIFY(!window.pane().files()->drops().fileDragSelection().identities());
    }

    // Dragged in with the real pointer and the real keys held, as a user drags from another
    // file manager: Ctrl copies, Shift moves and both make a link, each as the drag's cursor
    // showed it (the answer the dragging side got) and as it stands on disk. Last of the
    // suite: the keys were let go at the X server, which this window may not hear of.
    void ctrlCopiesShiftMovesAndCtrlShiftLinksUnderARealDrag() {
        LiveDrops live({"outside/", "outside/c.txt", "outside/m.txt", "outside/l.txt", "dest/"});
        XPointer pointer;
        if (!pointer.usable())
            QSKIP("the X server has no XTest extension");
        auto& window = live.window();
        window.pane().setView(ViewMode::list);
        window.setGeometry(0, 0, 1100, 700);
        window.show();
        QVERIFY(live.waitFor([&] { return window.windowHandle()->isExposed(); }));
        const struct {
            Qt::KeyboardModifiers keys;
            const char* name;
            const char* arrives;
            Qt::DropAction action;
            OperationKind kind;
        } cases[] = {
            {Qt::ControlModifier, "c.txt", "c.txt", Qt::CopyAction, OperationKind::copy},
            {Qt::ShiftModifier, "m.txt", "m.txt", Qt::MoveAction, OperationKind::move},
            {Qt::ControlModifier | Qt::ShiftModifier, "l.txt", "Link to l.txt", Qt::LinkAction,
             OperationKind::link},
        };
        for (const auto& each : cases) {
            qInfo("%s", each.name);
            QVERIFY(live.show(Location::folder(live.path("dest"))));
            QVERIFY(live.waitFor([&] { return window.pane().folderContext().has_value(); }));
            QWidget* target = window.pane().files()->widgets().table().viewport();
            const std::string source = live.path(std::string("outside/") + each.name);
            DragPeer peer("uri-list", QPoint(1400, 300), {source});
            pointer.hold(each.keys);
            const auto ended = dragFromPeer(live, peer, pointer, *target,
                                            QPoint(target->width() / 2, target->height() - 8));
            QCOMPARE(ended, std::optional<int>(each.action));
            QCOMPARE(peer.accepted(), int(each.action));
            // The job of this drop, wherever the queue lists it among the finished ones.
            const auto made = [&]() -> const Job* {
                for (const auto& job : live.app->operations()->jobs())
                    if (job.sources == std::vector{source})
                        return &job;
                return nullptr;
            };
            // The keys are held until the drop has been taken: the drag may end on its side first.
            QVERIFY2(live.waitFor([&] { return made() != nullptr; }), shownError(window).c_str());
            pointer.hold({});
            QCOMPARE(made()->kind, each.kind);
            QVERIFY(live.waitFor([&] { return terminal(made()->state); }));
            QCOMPARE(made()->state, JobState::completed);
            const fs::path arrived = fs::path(live.path("dest")) / each.arrives;
            QCOMPARE(fs::exists(source), each.kind != OperationKind::move);
            QCOMPARE(fs::is_symlink(arrived), each.kind == OperationKind::link);
            if (each.kind == OperationKind::link)
                QCOMPARE(fs::read_symlink(arrived).string(), source);
            QCOMPARE(contents(arrived), std::string("contents of outside/") + each.name);
            live.endDrag();
        }
    }
};

} // namespace ferrowin::testing

int main(int argc, char** argv) {
    ferrowin::testing::TemporaryFolder home;
    ferrowin::testing::useOwnDataFolders(home);
    QApplication application(argc, argv);
    ferrowin::testing::SuiteRunner suites(argc, argv);
    if (suites.only() != "DragsX11") {
        suites.run(ferrowin::testing::DropsTest(), "Drops");
        suites.run(ferrowin::testing::TransfersTest(), "Transfers");
        suites.run(ferrowin::testing::ResolverTest(), "Resolver");
    }
    if (suites.only() == "DragsX11")
        suites.run(ferrowin::testing::DragsX11Test(), "DragsX11");
    return suites.failed();
}

#include "DropTests.moc"
