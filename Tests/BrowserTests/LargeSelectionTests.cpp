// Commands on the whole selection of a folder of 12,000 entries, past the paging threshold,
// through the real worker: Select All with its key, then each command by its key or menu item.
// Each acts on all 12,000 items or refuses with its limit's sentence before anything is queued;
// none acts on the rows that happen to be loaded. What needs no 12,000 items to show (Extract
// Here, a selection kept whole after Copy To, Empty Trash of a paged Trash, a command met by a
// reload or another folder, the selecting keys) runs on a few items in a window of the
// application that pages past three rows.
#include "LiveBrowser.hpp"
#include "SuiteRunner.hpp"

#include "App/BatchRenameWindow.hpp"
#include "App/DestinationChooser.hpp"
#include "App/FolderPane.hpp"
#include "App/MainMenu.hpp"
#include "App/PropertiesWindow.hpp"
#include "App/StatusLine.hpp"
#include "App/TransferCommands.hpp"
#include "Browser/CountStatus.hpp"
#include "Model/Localization.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Views/FileViews.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

constexpr int largeCount = 12'000;

// One-byte files "f00000.txt" onwards, made on the folder's descriptor without a byte written.
void fillTwelveThousand(TemporaryFolder& folder) {
    const platform::UniqueFd dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(dir.get() >= 0);
    for (int n = 0; n < largeCount; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.txt", n);
        const platform::UniqueFd file(
            ::openat(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        QVERIFY(file.get() >= 0);
        QCOMPARE(::ftruncate(file.get(), 1), 0);
    }
}

std::int64_t entries(const fs::path& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

std::int64_t lines(const QByteArray& data) {
    return data.count('\n');
}

struct LargeBrowser : LiveApplication {
    // The 12,000 entries' listing and jobs may each take minutes on a busy machine.
    explicit LargeBrowser(const std::function<void(TemporaryFolder&)>& fill = fillTwelveThousand,
                          int seconds = 300)
        : LiveApplication(fill, {.backgroundThreads = true,
                                 .queueOnClient = true,
                                 .activeWindow = true,
                                 .loadSeconds = seconds,
                                 .waitSeconds = seconds}) {}

    // The first window, on the fixture.
    WindowHands first{*this, &window()};
    // The jobs queued before the command at hand.
    std::size_t jobsBefore = 0;
    // The queue has run the job the command queued, which completed.
    bool finished() {
        if (!first.waitFor([&] { return jobCount() > jobsBefore && queueIdle(); }))
            return false;
        jobsBefore = jobCount();
        return lastJob().state == JobState::completed;
    }
    // The queue's jobs and the error sheets on show, for the message of a failed wait.
    std::string state() {
        std::string text = jobs();
        for (auto* shown : app->windows())
            for (auto* alert : shown->findChildren<QMessageBox*>("errorAlert"))
                if (alert->isVisible())
                    text += "error: " + alert->informativeText().toStdString() + "; ";
        return text;
    }
    // The destructive button of the window's confirmation, then the job to its end.
    void confirmed(WindowHands& in) {
        auto* alert = in.shown<QMessageBox>("confirmationAlert");
        QVERIFY(alert);
        QTest::mouseClick(alert->findChild<QAbstractButton*>("confirm"), Qt::LeftButton);
        QVERIFY2(finished(), state().c_str());
    }
    // The text of the error sheet on show, which is then closed.
    std::string refusal() {
        auto* alert = first.shown<QMessageBox>("errorAlert");
        if (!alert)
            return "no error sheet";
        const std::string text = alert->informativeText().toStdString();
        alert->close();
        alert->deleteLater();
        pump();
        return text;
    }
};

// Copy To of the window's selection into the folder, chosen in its chooser.
void copyTo(WindowHands& hands, const fs::path& folder) {
    QVERIFY(hands.menu("copyTo:"));
    DestinationChooser* chooser = nullptr;
    QVERIFY(hands.waitFor([&] {
        chooser = hands.window().commands().transfers().destinationChooser();
        return chooser && chooser->presented();
    }));
    chooser->setDirectory(QString::fromStdString(folder.string()));
    chooser->select(folder.string());
    QVERIFY(hands.waitFor(
        [&] { return chooser->selection() && chooser->selection()->path() == folder; }));
    chooser->accept();
}

// Archives "a.zip" to "d.zip", each of one file "in-a.txt" and so on, five files to copy and a
// folder for their copies.
void fillPagedFolders(TemporaryFolder& folder) {
    makeFixtureFiles(folder, {"archives/", "files/", "copies/", "files/f1.txt", "files/f2.txt",
                              "files/f3.txt", "files/f4.txt", "files/f5.txt"});
    const auto archives = folder.path() / "archives";
    for (const auto* stem : {"a", "b", "c", "d"}) {
        const std::string inside = std::string("in-") + stem + ".txt";
        folder.write("archives/" + inside, stem);
        QCOMPARE(std::system(("cd " + quoted(archives.string()) + " && bsdtar -a -cf " + stem +
                              ".zip " + inside + " && rm " + inside)
                                 .c_str()),
                 0);
    }
}

} // namespace

class LargeSelectionTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        static TemporaryFolder home;
        useOwnDataFolders(home);
    }

    void everyCommandActsOnTheWholeSelectionOrRefusesBeforeAnythingIsQueued() {
        QElapsedTimer timer;
        timer.start();
        LargeBrowser browser;
        auto& window = browser.window();
        auto& hands = browser.first;
        QVERIFY2(window.pane().files()->rowCount() == largeCount,
                 window.pane().statusLine().label()->text().toStdString().c_str());
        QVERIFY(window.pane().files()->isPaged());
        const fs::path folder = browser.root();

        QVERIFY2(hands.selectAll(largeCount),
                 window.pane().statusLine().label()->text().toStdString().c_str());
        TemporaryFolder copies;
        struct Case {
            const char* name;
            std::function<bool()> command;
            std::function<void()> check;
        };
        const auto key = [&](Qt::Key pressed, Qt::KeyboardModifiers modifiers = {}) {
            return [&hands, pressed, modifiers] { return hands.key(pressed, modifiers); };
        };
        const auto refuses = [&](const std::string& sentence) {
            return [&, sentence] { QCOMPARE(browser.refusal(), sentence); };
        };
        const std::vector<Case> cases{
            {"Copy puts every item on the clipboard in both desktop formats",
             key(Qt::Key_C, Qt::ControlModifier),
             [&] {
                 QVERIFY(hands.waitFor([] {
                     const auto* data = QGuiApplication::clipboard()->mimeData();
                     return data && lines(data->data("text/uri-list")) == largeCount;
                 }));
                 const auto gnome =
                     QGuiApplication::clipboard()->mimeData()->data("x-special/gnome-copied-files");
                 QVERIFY(gnome.startsWith("copy\nfile://"));
                 QCOMPARE(lines(gnome), largeCount);
             }},
            // The paste intake takes at most 10,000 items.
            {"Paste of them is refused by the intake", key(Qt::Key_V, Qt::ControlModifier),
             refuses(L("The file selection is too large. Select fewer files or shorter paths and "
                       "try again."))},
            // The final reports of these carry 12,000 results: more than one frame holds.
            {"Move to Trash puts every item in the Trash", key(Qt::Key_Delete),
             [&] {
                 QVERIFY2(browser.finished(), browser.state().c_str());
                 QCOMPARE(std::int64_t(browser.lastJob().results.size()), largeCount);
                 QCOMPARE(entries(folder), 0);
                 QCOMPARE(lines(QByteArray::fromStdString(run("trash-list 2>&1"))), largeCount);
             }},
            {"Put Back of the whole paged Trash restores every item",
             [&] {
                 return hands.show(Location::trash()) && hands.selectAll(largeCount) &&
                        hands.menu("putBack:");
             },
             [&] {
                 QVERIFY2(browser.finished(), browser.state().c_str());
                 QCOMPARE(browser.lastJob().kind, OperationKind::restore);
                 QCOMPARE(entries(folder), largeCount);
                 QCOMPARE(run("trash-list 2>&1"), std::string());
                 QVERIFY(hands.show(Location::folder(folder.string())) &&
                         hands.selectAll(largeCount));
             }},
            // The commands after it take the same selection, whole.
            {"Copy To copies every item into the chosen folder",
             [&] {
                 copyTo(hands, copies.path());
                 return !QTest::currentTestFailed();
             },
             [&] {
                 QVERIFY2(browser.finished(), browser.state().c_str());
                 QCOMPARE(std::int64_t(browser.lastJob().results.size()), largeCount);
                 QCOMPARE(entries(copies.path()), largeCount);
             }},
            // Duplicate takes at most 10,000 items: its menu item is off.
            {"Duplicate", [&] { return hands.summarized() && !hands.enabled("duplicateItems:"); },
             [] {}},
            {"Rename opens the batch window of every item, whose preview names its limit",
             key(Qt::Key_F2),
             [&] {
                 auto* sheet = hands.shown<BatchRenameWindow>("batchRenameWindow");
                 QVERIFY(sheet);
                 QCOMPARE(sheet->windowTitle().toStdString(),
                          Localization::count("rename.items", largeCount, Localization::bundle(),
                                              Localization::currentLocale()));
                 auto* status = sheet->findChild<QLabel*>("renameStatus");
                 QVERIFY2(hands.waitFor([&] {
                     return status->text().toStdString() ==
                            L("Select up to 10,000 items for one rename");
                 }),
                          status->text().toStdString().c_str());
                 QVERIFY(!sheet->findChild<QAbstractButton*>("rename")->isEnabled());
                 sheet->dismiss();
             }},
            {"Properties sizes every item", key(Qt::Key_I, Qt::ControlModifier),
             [&] {
                 auto* inspector = hands.shown<PropertiesWindow>("propertiesInspector");
                 QVERIFY(inspector);
                 auto* size = inspector->findChild<QLabel*>("propertiesSize");
                 QVERIFY2(hands.waitFor([&] {
                     return size->text().toStdString() == fileByteCount(largeCount);
                 }),
                          size->text().toStdString().c_str());
                 QCOMPARE(inspector->findChild<QLabel*>("propertiesContents")->text().toStdString(),
                          Localization::count("items.count", largeCount, Localization::bundle(),
                                              Localization::currentLocale()));
                 inspector->close();
             }},
            // Last, as it empties the folder of the copies.
            {"Delete Permanently of the copies empties their paged folder",
             [&] {
                 return hands.show(Location::folder(copies.path().string())) &&
                        hands.selectAll(largeCount) && hands.key(Qt::Key_Delete, Qt::ShiftModifier);
             },
             [&] {
                 browser.confirmed(hands);
                 if (QTest::currentTestFailed())
                     return;
                 QCOMPARE(browser.lastJob().items, largeCount);
                 QCOMPARE(entries(copies.path()), 0);
             }},
        };
        for (const auto& c : cases) {
            qInfo("%s: %lld ms", c.name, qlonglong(timer.elapsed()));
            const auto queued = browser.jobsBefore = browser.jobCount();
            const auto before = entries(folder);
            QVERIFY2(c.command(), c.name);
            c.check();
            if (QTest::currentTestFailed())
                QFAIL(c.name);
            // A refusal queued nothing and changed nothing.
            if (browser.jobCount() == queued)
                QCOMPARE(entries(folder), before);
        }
        qInfo("12,000 entries: %lld ms", qlonglong(timer.elapsed()));
    }
};

// The same commands in a window that pages past three rows, on a few items, through the real
// worker and archive helpers.
class PagedCommandsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        static TemporaryFolder home;
        useOwnDataFolders(home);
    }

    void aPagedSelectionStaysWholeThroughTheQueue() {
        LargeBrowser browser(fillPagedFolders, 60);
        const auto path = [&](const std::string& name) { return fs::path(browser.path(name)); };
        PagedWindow paged(browser, Location::folder(browser.path("archives")));
        QVERIFY(browser.settled(paged.window()));
        QVERIFY(paged.window().pane().files()->isPaged());

        // Extract Here takes the archive with the smallest path.
        QVERIFY(paged.selectAll(4));
        QVERIFY(paged.menu("extractHere:"));
        auto* sheet = paged.shown<QDialog>("nameSheet");
        QVERIFY(sheet);
        auto* name = sheet->findChild<QLineEdit*>("nameField");
        QCOMPARE(name->text().toStdString(), std::string("a"));
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY2(browser.finished(), browser.state().c_str());
        QCOMPARE(browser.lastJob().kind, OperationKind::extract);
        QVERIFY(fs::exists(path("archives/a/in-a.txt")));
        QCOMPARE(entries(path("archives")), 5);

        // After Copy To, the next command takes the same selection, whole.
        QVERIFY(paged.show(Location::folder(browser.path("files"))));
        QVERIFY(paged.selectAll(5));
        copyTo(paged, path("copies"));
        QVERIFY2(browser.finished(), browser.state().c_str());
        QCOMPARE(entries(path("copies")), 5);
        QVERIFY(paged.key(Qt::Key_Delete));
        QVERIFY2(browser.finished(), browser.state().c_str());
        QCOMPARE(browser.lastJob().kind, OperationKind::trash);
        QCOMPARE(entries(path("files")), 0);
        QCOMPARE(lines(QByteArray::fromStdString(run("trash-list 2>&1"))), 5);

        // Empty Trash of a paged Trash deletes every item.
        QVERIFY(paged.show(Location::trash()));
        QVERIFY(paged.waitFor([&] { return paged.window().pane().files()->rowCount() == 5; }));
        QVERIFY(paged.window().pane().files()->isPaged());
        QVERIFY(paged.menu("emptyTrash:"));
        browser.confirmed(paged);
        QCOMPARE(browser.lastJob().items, 5);
        QCOMPARE(run("trash-list 2>&1"), std::string());
    }

    // A paged folder is read again after the other window duplicates one of its items: its
    // rows and selection stay on show, and a key pressed before the listing answers acts on them.
    void aCommandPressedWhileAPagedFolderIsReadAgainActsOnItsSelection() {
        LargeBrowser browser(fillPagedFolders, 60);
        const auto files = browser.path("files");
        auto& other = browser.first;
        QVERIFY(other.show(Location::folder(files)));
        QVERIFY(other.key(Qt::Key_Home));
        QVERIFY(other.waitFor([&] { return other.window().pane().selection().size() == 1; }));

        PagedWindow paged(browser, Location::folder(files));
        QVERIFY(browser.settled(paged.window()));
        QVERIFY(paged.window().pane().files()->isPaged());
        // This window stays the active one: the other's command is chosen from its menu.
        QVERIFY(paged.selectAll(5));
        const auto all = paged.window().pane().selection();

        const Uuid generation = paged.window().pane().generation();
        browser.jobsBefore = browser.jobCount();
        QVERIFY(other.menu("duplicateItems:"));
        QVERIFY2(paged.waitFor([&] { return paged.window().pane().generation() != generation; }),
                 browser.state().c_str());
        QVERIFY(paged.window().pane().isLoading());
        QVERIFY(paged.key(Qt::Key_Delete));
        QVERIFY2(paged.window().pane().isLoading(), "the listing answered before the key");
        QVERIFY(paged.window().pane().files()->isPaged());
        QCOMPARE(paged.window().pane().selection(), all);

        const auto trashed = [&] {
            return browser.jobCount() == browser.jobsBefore + 2 && browser.queueIdle();
        };
        const auto refused = [&] {
            auto* alert = paged.window().findChild<QMessageBox*>("errorAlert");
            return alert && alert->isVisible();
        };
        QVERIFY2(paged.waitFor([&] { return trashed() || refused(); }), browser.state().c_str());
        QVERIFY2(!refused(), browser.state().c_str());
        QCOMPARE(browser.lastJob().state, JobState::completed);
        QCOMPARE(browser.lastJob().kind, OperationKind::trash);
        QCOMPARE(browser.lastJob().items, 5);
        // The duplicate, made after the selection, stays.
        QCOMPARE(entries(files), 1);
    }

    // A reload or another folder while a command on the paged selection waits for it: the
    // command acts on the whole selection it was pressed on, or says it did not run. The keys
    // arrive one after the other with no turn of the main loop between them, so nothing of the
    // listing or the selection's reading has answered in the meantime.
    void aCommandMetByAReloadOrAnotherFolderActsWholeOrSaysSo() {
        LargeBrowser browser(
            [](TemporaryFolder& folder) {
                makeFixtureFiles(folder,
                                 {"refreshed/", "refreshed/a", "refreshed/b", "refreshed/c",
                                  "refreshed/d", "pressed/", "pressed/a", "pressed/b", "pressed/c",
                                  "pressed/d", "left/", "left/a", "left/b", "left/c", "left/d"});
            },
            60);
        PagedWindow paged(browser, Location::folder(browser.root()));
        const auto refresh = [&] { return paged.key(Qt::Key_R, Qt::ControlModifier); };
        const auto del = [&] { return paged.key(Qt::Key_Delete); };
        const auto up = [&] { return paged.key(Qt::Key_Up, Qt::ControlModifier); };
        struct Case {
            const char* folder;
            std::function<bool()> first, second;
            bool trashed;
        };
        const std::vector<Case> cases{
            {"refreshed", refresh, del, true},
            {"pressed", del, refresh, true},
            {"left", del, up, false},
        };
        auto inTrash = lines(QByteArray::fromStdString(run("trash-list 2>&1")));
        for (const auto& c : cases) {
            const auto folder = browser.path(c.folder);
            QVERIFY(paged.show(Location::folder(folder)));
            QVERIFY(paged.window().pane().files()->isPaged());
            QVERIFY(paged.selectAll(4));
            browser.jobsBefore = browser.jobCount();
            QVERIFY(c.first() && c.second());
            QVERIFY2(paged.window().pane().isLoading(), c.folder);
            QCOMPARE(paged.window().commands().selection().pagedActionCount(), std::size_t(1));
            if (c.trashed) {
                QVERIFY2(browser.finished(), (c.folder + (": " + browser.state())).c_str());
                QCOMPARE(browser.lastJob().kind, OperationKind::trash);
                QCOMPARE(browser.lastJob().items, 4);
                QCOMPARE(entries(folder), 0);
                inTrash += 4;
            } else {
                auto* alert = paged.shown<QMessageBox>("errorAlert");
                QVERIFY2(alert, c.folder);
                QCOMPARE(alert->informativeText().toStdString(),
                         L("The command did not run because another folder was opened meanwhile."));
                alert->close();
                QCOMPARE(browser.jobCount(), browser.jobsBefore);
                QCOMPARE(entries(folder), 4);
            }
            QCOMPARE(lines(QByteArray::fromStdString(run("trash-list 2>&1"))), inTrash);
            QVERIFY(browser.settled(paged.window()));
        }
    }

    // The keys select the items of a paged listing as in any list or grid of icons: Shift
    // extends from the item the cursor was on. The five icons of the grid fill one line.
    void theKeysSelectItemsOfAPagedListingAsInAnyList() {
        LargeBrowser browser(fillPagedFolders, 60);
        const auto files = browser.path("files");
        PagedWindow paged(browser, Location::folder(files));
        QVERIFY(browser.settled(paged.window()));
        QVERIFY(paged.window().pane().files()->isPaged());
        QVERIFY(paged.waitFor([&] { return paged.window().pane().files()->rowCount() == 5; }));
        using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
        const Qt::KeyboardModifiers none;
        struct Case {
            ViewMode mode;
            Keys keys;
            std::vector<int> selected;
        };
        const std::vector<Case> cases{
            {ViewMode::list, {{Qt::Key_End, none}, {Qt::Key_Up, Qt::ShiftModifier}}, {4, 5}},
            {ViewMode::list,
             {{Qt::Key_Home, none}, {Qt::Key_Down, none}, {Qt::Key_End, Qt::ShiftModifier}},
             {2, 3, 4, 5}},
            {ViewMode::list, {{Qt::Key_Home, none}, {Qt::Key_Down, Qt::ShiftModifier}}, {1, 2}},
            {ViewMode::grid, {{Qt::Key_End, none}, {Qt::Key_Left, Qt::ShiftModifier}}, {4, 5}},
            {ViewMode::grid,
             {{Qt::Key_Home, none}, {Qt::Key_Right, none}, {Qt::Key_End, Qt::ShiftModifier}},
             {2, 3, 4, 5}},
            // No line above or below: the selection stays.
            {ViewMode::grid, {{Qt::Key_End, none}, {Qt::Key_Up, Qt::ShiftModifier}}, {5}},
        };
        for (const auto& c : cases) {
            QVERIFY(
                paged.key(c.mode == ViewMode::list ? Qt::Key_2 : Qt::Key_1, Qt::ControlModifier));
            QVERIFY(paged.waitFor(
                [&] { return paged.window().pane().files()->widgets().mode() == c.mode; }));
            std::set<std::string> expected;
            for (const int n : c.selected)
                expected.insert(files + "/f" + std::to_string(n) + ".txt");
            for (const auto& [key, modifiers] : c.keys)
                QVERIFY(paged.key(key, modifiers));
            std::string shown;
            const bool selected = paged.waitFor([&] {
                shown.clear();
                for (const auto& path : paged.window().pane().selection())
                    shown += path.substr(path.rfind('/') + 1) + " ";
                return paged.window().pane().selection() == expected &&
                       paged.window().commands().selection().menuSelectionCount() ==
                           std::int64_t(expected.size());
            });
            QVERIFY2(selected, shown.c_str());
        }
    }
};

void runLargeSelectionSuites(SuiteRunner& suites) {
    suites.run(LargeSelectionTest(), "LargeSelection");
    suites.run(PagedCommandsTest(), "PagedCommands");
}

} // namespace ferrowin::testing

#include "LargeSelectionTests.moc"
