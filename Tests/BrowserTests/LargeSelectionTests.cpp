// Commands on the whole selection of a folder of 12,000 entries, past the paging threshold,
// through the real worker: Select All with its key, then each command by its key or menu item.
// Each acts on all 12,000 items or refuses with its limit's sentence before anything is queued;
// none acts on the rows that happen to be loaded.
#include "LiveApplication.hpp"
#include "SuiteRunner.hpp"

#include "App/BatchRenameWindow.hpp"
#include "App/DestinationChooser.hpp"
#include "App/FolderPane.hpp"
#include "App/MainMenu.hpp"
#include "App/PropertiesWindow.hpp"
#include "App/StatusLine.hpp"
#include "Browser/CountStatus.hpp"
#include "Model/Localization.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Views/FileViews.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>

#include <fcntl.h>
#include <unistd.h>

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
    LargeBrowser()
        : LiveApplication(fillTwelveThousand, {.backgroundThreads = true,
                                               .queueOnClient = true,
                                               .activeWindow = true,
                                               .loadSeconds = 300,
                                               .waitSeconds = 300}) {}

    // Virtual time moves on while it waits: the pauses of the menu summary pass.
    bool waitUntil(const std::function<bool()>& done) {
        return waitFor([&] {
            if (done())
                return true;
            harness.moveClock(0.05);
            return false;
        });
    }
    // A key as the user types it into the focused file view.
    // A closed sheet leaves the window to be activated again, as a click on it would.
    bool key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        window().activateWindow();
        window().pane().files()->focus();
        // Until the activation arrives, the focus may still be in a window just closed.
        if (!waitUntil([this] {
                const QWidget* focused = QApplication::focusWidget();
                return focused && focused->window() == &window();
            }))
            return false;
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        return true;
    }
    template <class T>
    T* shown(const char* name) {
        T* found = nullptr;
        waitUntil([&] {
            found = window().findChild<T*>(name);
            return found && found->isVisible();
        });
        return found && found->isVisible() ? found : nullptr;
    }
    // Whether a menu item of the window's menu bar is enabled now.
    bool enabled(const char* name) {
        MainMenu::revalidate(window());
        auto* item = window().findChild<QAction*>(name);
        return item && item->isEnabled();
    }
    // A menu item as the user chooses it, once the selection's summary has enabled it.
    bool menu(const char* name) {
        if (!waitUntil([&] { return enabled(name); }))
            return false;
        window().findChild<QAction*>(name)->trigger();
        return true;
    }
    // Select All by its key, until the status line counts every row.
    bool selectAll(std::int64_t count = largeCount) {
        if (!waitUntil([&] { return window().pane().files()->rowCount() == count; }) ||
            !key(Qt::Key_A, Qt::ControlModifier))
            return false;
        const std::string selected =
            L(" · Selected: %@", QLocale().toString(qlonglong(count)).toStdString());
        return waitUntil([&] {
            return window().pane().files()->rowCount() == count &&
                   window().pane().statusLine().label()->text().toStdString().find(selected) !=
                       std::string::npos;
        });
    }
    // The jobs queued before the command at hand.
    std::size_t jobsBefore = 0;
    // The queue has run the job the command queued, which completed.
    bool finished() {
        if (!waitUntil([&] { return jobCount() > jobsBefore && queueIdle(); }))
            return false;
        jobsBefore = jobCount();
        return lastJob().state == JobState::completed;
    }
    // The text of the error sheet on show, which is then closed.
    std::string refusal() {
        auto* alert = shown<QMessageBox>("errorAlert");
        if (!alert)
            return "no error sheet";
        const std::string text = alert->informativeText().toStdString();
        alert->close();
        alert->deleteLater();
        pump();
        return text;
    }
};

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
        QVERIFY2(window.pane().files()->rowCount() == largeCount,
                 window.pane().statusLine().label()->text().toStdString().c_str());
        QVERIFY(window.pane().files()->isPaged());
        const fs::path folder = browser.root();

        QVERIFY2(browser.selectAll(),
                 window.pane().statusLine().label()->text().toStdString().c_str());
        TemporaryFolder copies;
        struct Case {
            const char* name;
            std::function<bool()> command;
            std::function<void()> check;
        };
        const auto key = [&](Qt::Key pressed, Qt::KeyboardModifiers modifiers = {}) {
            return [&browser, pressed, modifiers] { return browser.key(pressed, modifiers); };
        };
        // The destructive button of the confirmation, then the job to its end.
        const auto confirmed = [&] {
            auto* alert = browser.shown<QMessageBox>("confirmationAlert");
            QVERIFY(alert);
            QTest::mouseClick(alert->findChild<QAbstractButton*>("confirm"), Qt::LeftButton);
            QVERIFY2(browser.finished(), browser.jobs().c_str());
        };
        const auto refuses = [&](const std::string& sentence) {
            return [&, sentence] { QCOMPARE(browser.refusal(), sentence); };
        };
        const std::vector<Case> cases{
            {"Copy puts every item on the clipboard in both desktop formats",
             key(Qt::Key_C, Qt::ControlModifier),
             [&] {
                 QVERIFY(browser.waitUntil([] {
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
                 QVERIFY2(browser.finished(), browser.jobs().c_str());
                 QCOMPARE(std::int64_t(browser.lastJob().results.size()), largeCount);
                 QCOMPARE(entries(folder), 0);
                 QCOMPARE(lines(QByteArray::fromStdString(run("trash-list 2>&1"))), largeCount);
             }},
            {"Put Back of the whole paged Trash restores every item",
             [&] {
                 return browser.show(Location::trash()) && browser.selectAll() &&
                        browser.menu("putBack:");
             },
             [&] {
                 QVERIFY2(browser.finished(), browser.jobs().c_str());
                 QCOMPARE(browser.lastJob().kind, OperationKind::restore);
                 QCOMPARE(entries(folder), largeCount);
                 QCOMPARE(run("trash-list 2>&1"), std::string());
                 QVERIFY(browser.show(Location::folder(folder.string())) && browser.selectAll());
             }},
            {"Copy To copies every item into the chosen folder",
             [&] { return browser.menu("copyTo:"); },
             [&] {
                 DestinationChooser* chooser = nullptr;
                 QVERIFY(browser.waitUntil([&] {
                     chooser = window.commands().transfers().destinationChooser();
                     return chooser && chooser->presented();
                 }));
                 chooser->setDirectory(QString::fromStdString(copies.path().string()));
                 chooser->select(copies.path().string());
                 QVERIFY(browser.waitUntil([&] {
                     return chooser->selection() && chooser->selection()->path() == copies.path();
                 }));
                 chooser->accept();
                 QVERIFY2(browser.finished(), browser.jobs().c_str());
                 QCOMPARE(std::int64_t(browser.lastJob().results.size()), largeCount);
                 QCOMPARE(entries(copies.path()), largeCount);
                 // Selected again: after the chooser a command finds the details incomplete.
                 QVERIFY(browser.selectAll());
             }},
            // Duplicate takes at most 10,000 items: its menu item is off.
            {"Duplicate", [&] { return !browser.enabled("duplicateItems:"); }, [] {}},
            {"Rename opens the batch window of every item, whose preview names its limit",
             key(Qt::Key_F2),
             [&] {
                 auto* sheet = browser.shown<BatchRenameWindow>("batchRenameWindow");
                 QVERIFY(sheet);
                 QCOMPARE(sheet->windowTitle().toStdString(),
                          Localization::count("rename.items", largeCount, Localization::bundle(),
                                              Localization::currentLocale()));
                 auto* status = sheet->findChild<QLabel*>("renameStatus");
                 QVERIFY2(browser.waitUntil([&] {
                     return status->text().toStdString() ==
                            L("Select up to 10,000 items for one rename");
                 }),
                          status->text().toStdString().c_str());
                 QVERIFY(!sheet->findChild<QAbstractButton*>("rename")->isEnabled());
                 sheet->dismiss();
             }},
            {"Properties sizes every item", key(Qt::Key_I, Qt::ControlModifier),
             [&] {
                 auto* inspector = browser.shown<PropertiesWindow>("propertiesInspector");
                 QVERIFY(inspector);
                 auto* size = inspector->findChild<QLabel*>("propertiesSize");
                 QVERIFY2(browser.waitUntil([&] {
                     return size->text().toStdString() == fileByteCount(largeCount);
                 }),
                          size->text().toStdString().c_str());
                 QCOMPARE(inspector->findChild<QLabel*>("propertiesContents")->text().toStdString(),
                          Localization::count("items.count", largeCount, Localization::bundle(),
                                              Localization::currentLocale()));
                 inspector->close();
             }},
            {"Delete Permanently of the copies empties their paged folder",
             [&] {
                 return browser.show(Location::folder(copies.path().string())) &&
                        browser.selectAll() && browser.key(Qt::Key_Delete, Qt::ShiftModifier);
             },
             [&] {
                 confirmed();
                 if (QTest::currentTestFailed())
                     return;
                 QCOMPARE(browser.lastJob().items, largeCount);
                 QCOMPARE(entries(copies.path()), 0);
                 QVERIFY(browser.show(Location::folder(folder.string())) && browser.selectAll());
             }},
            // Last, as it empties the folder.
            {"Empty Trash of a paged Trash deletes every item",
             [&] {
                 return browser.key(Qt::Key_Delete) && browser.finished() &&
                        browser.show(Location::trash()) &&
                        // Once the Trash is listed whole: it empties the rows it lists.
                        browser.waitUntil(
                            [&] { return window.pane().files()->rowCount() == largeCount; }) &&
                        browser.menu("emptyTrash:");
             },
             [&] {
                 confirmed();
                 if (QTest::currentTestFailed())
                     return;
                 QCOMPARE(browser.lastJob().items, largeCount);
                 QCOMPARE(entries(folder), 0);
                 QCOMPARE(run("trash-list 2>&1"), std::string());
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

void runLargeSelectionSuites(SuiteRunner& suites) {
    suites.run(LargeSelectionTest(), "LargeSelection");
}

} // namespace ferrowin::testing

#include "LargeSelectionTests.moc"
