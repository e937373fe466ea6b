// Start-up, the session save, quitting on SIGTERM, undo and redo, settings and the external
// queue, all in this process on Qt's event loop and virtual time.
#include "AppFixture.hpp"
#include "AuxiliaryTests.hpp"
#include "DialogTests.hpp"
#include "SuiteRunner.hpp"

#include "App/MainMenu.hpp"
#include "App/PreferencesWindow.hpp"
#include "App/TabDragSession.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Services/TerminationSignals.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

#include <signal.h>

#include <filesystem>
#include <set>

namespace ferrowin::testing {

// Makes one tab for each folder, in the given order. The vector is taken by value because each
// string is moved out of it into its tab.
WindowState windowAt(std::vector<std::string> folders) {
    std::vector<TabState> tabs;
    for (auto& folder : folders)
        tabs.push_back(TabState::make(Location::folder(std::move(folder))));
    return WindowState::make(std::move(tabs), 0, "", 210);
}

// Despite the name, the state is left as Job::make sets it: a test either assigns `state` before
// storing the job or enqueues it and lets the queue start it. Each call gives a job with its own
// id.
Job runningCopy() {
    Job job = Job::make(OperationKind::copy, {"/tmp/from/a"}, "/tmp/to");
    return job;
}

// The pair of a job that took /srv/a/one to /srv/b/one, with every identity its undo needs.
FilePair undoablePair() {
    // The signatures and identities are made-up text. The pairs that the undo jobs answer with
    // carry the two parent identities the other way round, since the item then travels from /srv/b
    // back.
    FilePair pair("/srv/a/one", "/srv/b/one");
    pair.destinationSignature = "sig-1";
    pair.destinationIdentity = "1:100";
    pair.destinationEntryIdentity = "1:100:file";
    pair.destinationParentIdentity = "1:10:16384";
    pair.sourceParentIdentity = "1:9:16384";
    return pair;
}

// Each slot builds its own AppHarness, prepares the stored state, the environment or the command
// line, and only then launches. What is stored before launch() is what start-up reads, so those
// steps cannot change places.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void restoresTheSavedWindowsAndTheQueueWithTheInterruptedJobPaused() {
        AppHarness harness;
        harness.store(std::vector{windowAt({"/srv/a", "/srv/b"}), windowAt({"/srv/c"})}, "windows");
        Job interrupted = runningCopy();
        // A job still stored as running was cut off when the last process ended.
        interrupted.state = JobState::running;
        Job finished = runningCopy();
        finished.state = JobState::completed;
        harness.store(std::vector{interrupted, finished}, "jobs");
        // Launching removes the checkpoint folder of the job stored as completed only.
        const auto checkpoints = harness.folder.path() / "Checkpoints";
        // Both jobs get the same staging folder, so the stored state is the only difference that
        // can decide which one is removed.
        for (const auto& job : {interrupted, finished})
            std::filesystem::create_directories(checkpoints / job.id.text() / "staging");
        auto& app = harness.launch();
        QVERIFY(std::filesystem::exists(checkpoints / interrupted.id.text() / "staging"));
        QVERIFY(!std::filesystem::exists(checkpoints / finished.id.text()));
        QVERIFY(harness.alerts.empty());
        QCOMPARE(app.windows().size(), std::size_t(2));
        std::vector<std::vector<std::string>> shown;
        // capture() describes one window, so the result for it is the first and only entry.
        for (auto* window : app.windows())
            shown.push_back(locations({window->capture()})[0]);
        QVERIFY((shown == std::vector<std::vector<std::string>>{{"/srv/a", "/srv/b"}, {"/srv/c"}}));
        QCOMPARE(app.operations()->jobs().size(), std::size_t(2));
        // The interrupted job comes back as paused, not running. Together with the empty list of
        // started work below, this shows that a launch does not resume a copy by itself.
        QCOMPARE(app.operations()->jobs()[0].state, JobState::paused);
        QVERIFY(harness.workers->started.empty());
        // The window shows its location over its file views.
        auto* window = app.windows()[0];
        QVERIFY(window->findChild<FileViews*>("fileArea"));
        QCOMPARE(window->pane().locationBar()->location().folderPath(), std::string("/srv/a"));
    }

    // Quitting at once: the startup's steps still come back once the delegate has gone.
    void aDelegateGoneBeforeItsStateOpensEndsItsStartupUnseen() {
        AppHarness harness;
        // Only start() is called, without a pump, so the steps it queued are still waiting when
        // the delegate is destroyed. The pump afterwards delivers them to a delegate that no
        // longer exists, and they must end without an alert.
        harness.start();
        harness.app.reset();
        harness.pump();
        QVERIFY(harness.alerts.empty());
    }

    void theInitialPathReplacesTheSavedWindowsAQuarterSecondLater() {
        AppHarness harness;
        harness.store(std::vector{windowAt({"/srv/a"}), windowAt({"/srv/b"})}, "windows");
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv/initial"}});
        QCOMPARE(app.windows().size(), std::size_t(1));
        // Virtual time makes the limit exact: at 0.24 s the two old windows are still stored, and
        // 0.01 s later, at 0.25 s, the new session has replaced them.
        harness.advance(0.24);
        QCOMPARE(harness.stored<std::vector<WindowState>>("windows")->size(), std::size_t(2));
        harness.advance(0.01);
        const auto saved = *harness.stored<std::vector<WindowState>>("windows");
        QVERIFY((locations(saved) == std::vector<std::vector<std::string>>{{"/srv/initial"}}));
    }

    void aFirstLaunchOpensTheHomeFolder() {
        AppHarness harness;
        // Set before the launch, so that the expected folder does not depend on the account
        // running the test.
        qputenv("HOME", "/srv/home");
        auto& app = harness.launch();
        QCOMPARE(app.windows().size(), std::size_t(1));
        QCOMPARE(app.windows()[0]->tabSet().newBrowsingLocation().folderPath(),
                 std::string("/srv/home"));
    }

    void aFolderOnTheCommandLineWithoutASessionIsTheOnlyTab() {
        struct Case {
            std::string folder;
            std::string shown; // an unreadable folder leaves the home folder
        };
        // Both cases take the same way through the launch. They differ only in whether the harness
        // has an item for the folder.
        const Case cases[] = {{"/srv/given", "/srv/given"}, {"/srv/missing", "/srv/home"}};
        for (const auto& each : cases) {
            AppHarness harness;
            qputenv("HOME", "/srv/home");
            FileItemFields fields;
            fields.path = "/srv/given";
            fields.isDirectory = true;
            // Only /srv/given is known to the harness. Looking up /srv/missing finds nothing,
            // which stands for a folder that cannot be read.
            harness.items.emplace("/srv/given", FileItem(std::move(fields)));
            harness.commandLine = {"file://" + each.folder};
            auto& app = harness.launch();
            QCOMPARE(app.windows().size(), std::size_t(1));
            QVERIFY((locations({app.windows()[0]->capture()}) ==
                     std::vector<std::vector<std::string>>{{each.shown}}));
            // A path no helper could read is told in the window.
            const bool missing = each.folder != each.shown;
            auto* alert = app.windows()[0]->findChild<QMessageBox*>("errorAlert");
            // Checks both directions: the alert must be there for the missing folder and must be
            // absent for the given one.
            QCOMPARE(alert != nullptr, missing);
            if (alert)
                QCOMPARE(
                    alert->informativeText().toStdString(),
                    L("“%@” cannot be opened: it does not exist or cannot be read.", each.folder));
        }
    }

    void anUnopenableStateDatabaseShowsTheStartupAlertAndOpensNoWindow() {
        AppHarness harness;
        // A plain file stands where the database's parent folder would have to be, so the database
        // cannot be created there, whatever the rights of the user running the test.
        harness.folder.write("blocker", "");
        auto& app =
            harness.launch({{"TARNQUILL_APP_STATE",
                             (harness.folder.path() / "blocker" / "state.sqlite").string()}});
        Q_UNUSED(app);
        QCOMPARE(harness.alerts.size(), std::size_t(1));
        QVERIFY(harness.app->windows().empty());
        // No store was opened, so store() is null. Code that runs after a failed start has to
        // expect that.
        QVERIFY(!harness.app->store());
    }

    // A damaged database is no reason not to start: the window opens on a fresh state and says
    // once, in a notice, what was kept aside and where.
    void aDamagedStateDatabaseIsKeptAsideAndToldOnce() {
        AppHarness harness;
        qputenv("HOME", "/srv/home");
        // The file exists but lacks the header of an SQLite database, so it can be opened as a
        // file and not read as a database. This is a different case from the path that cannot be
        // created at all.
        harness.folder.write("state/state.sqlite", std::string(4096, 'x'));
        auto& app = harness.launch();
        QVERIFY(harness.alerts.empty());
        QCOMPARE(app.windows().size(), std::size_t(1));
        QVERIFY(app.store() && app.store()->keptAside());
        // Copied out, since the path is needed both for the check on disk and for the expected
        // notice text.
        const std::string aside = *app.store()->keptAside();
        QVERIFY(std::filesystem::exists(aside));
        const auto notices = app.windows()[0]->findChildren<QMessageBox*>("keptStateNotice");
        QCOMPARE(notices.size(), qsizetype(1));
        QCOMPARE(notices.front()->informativeText().toStdString(),
                 L("Ferrowin’s saved state was damaged. The damaged file was kept as “%@”, and "
                   "Ferrowin started with a fresh state.",
                   aside));
    }

    void aLaunchFailureShowsOnlyTheAlert() {
        AppHarness harness;
        // This context is built by hand and not by launch(), because launchFailure has to be set
        // before the delegate is made. The harness lends only its executors and its pump.
        AppContext context;
        context.main = harness.main.executor();
        context.background = harness.main.executor();
        context.launchFailure = "Run the packaged Ferrowin application.";
        // Declared before `app`, because the alert function refers to it and must find it alive
        // for as long as the delegate exists.
        std::vector<std::string> alerts;
        context.startupAlert = [&](const std::string& text) { alerts.push_back(text); };
        AppDelegate app(std::move(context));
        app.externalFileNavigation();
        app.applicationDidFinishLaunching();
        harness.pump();
        QCOMPARE(alerts, std::vector<std::string>{"Run the packaged Ferrowin application."});
        // The failure ends the launch before any state is opened.
        QVERIFY(!app.store());
    }
};

// The session is read back from the store and not from the windows, so these tests see what a next
// launch would find. Saves wait for virtual time, while a quit saves at once.
class SessionTest : public QObject {
    Q_OBJECT
private slots:
    void threeChangesAreSavedOnceAQuarterSecondAfterTheLast() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv/first"}});
        // Lets the first save of /srv/first happen, so that the store holds a known session before
        // the changes begin.
        harness.advance(1);
        auto* window = app.windows()[0];
        // The changes come at 0, 0.05 and 0.10 s, and the loop ends at 0.15 s. The further 0.19 s
        // lead to 0.34 s. A delay counted from the first or second change would have run out by
        // then, at 0.25 or 0.30 s, and the check below would find /srv/z too early.
        for (const char* folder : {"/srv/x", "/srv/y", "/srv/z"}) {
            window->pane().navigate(Location::folder(folder));
            harness.pump(); // the window's own events (a new title, a new size) come first
            harness.advance(0.05);
        }
        // 0.24 s after the third change: still the first session.
        harness.advance(0.19);
        QVERIFY((locations(*harness.stored<std::vector<WindowState>>("windows")) ==
                 std::vector<std::vector<std::string>>{{"/srv/first"}}));
        harness.advance(0.01);
        const auto saved = locations(*harness.stored<std::vector<WindowState>>("windows"));
        // The message shows the first stored folder on failure. The two empty checks come first
        // because indexing an empty list would be undefined behaviour.
        QVERIFY2((saved == std::vector<std::vector<std::string>>{{"/srv/z"}}),
                 saved.empty() || saved[0].empty() ? "none" : saved[0][0].c_str());
    }

    void sigtermDuringARunningCopyPausesTheJobAndSavesTheSession() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv/first"}});
        // Ties the signal to the same call that a normal quit makes. The callback refers to `app`,
        // so this object must go before the harness does, which the order of declaration ensures.
        TerminationSignals termination([&app] { app.applicationShouldTerminate(); });
        auto* window = app.windows()[0];
        const Job copy = runningCopy();
        app.enqueue(copy, window);
        harness.pump();
        // The job has to be running at this point, otherwise the pause checked later would prove
        // nothing.
        QCOMPARE(harness.job(copy.id)->state, JobState::running);
        // Moved after the last save: the quit captures the session itself.
        window->pane().navigate(Location::folder("/srv/second"));
        ::raise(SIGTERM);
        // raise() only delivers the signal. The quit itself, with its saves, runs in the event
        // loop and needs this pump.
        harness.pump();
        QCOMPARE(harness.quits, 1);
        QVERIFY(app.terminating());
        const auto jobs = *harness.stored<std::vector<Job>>("jobs");
        QCOMPARE(jobs.size(), std::size_t(1));
        QCOMPARE(jobs[0].id, copy.id);
        // The stored job is paused, so the next launch finds it in a state from which it can go
        // on.
        QCOMPARE(jobs[0].state, JobState::paused);
        QVERIFY((locations(*harness.stored<std::vector<WindowState>>("windows")) ==
                 std::vector<std::vector<std::string>>{{"/srv/second"}}));
        // A second request while quitting gives no second shutdown.
        app.applicationShouldTerminate();
        harness.pump();
        QCOMPARE(harness.quits, 1);
    }

    void closingTheLastWindowWithAnIdleQueueQuits() {
        AppHarness harness;
        auto& app = harness.launch();
        app.windows()[0]->close();
        harness.pump();
        QCOMPARE(harness.quits, 1);
        // The stored session is an empty list. The closed window must not remain in it.
        QVERIFY(harness.stored<std::vector<WindowState>>("windows")->empty());
    }

    void withoutWindowsARunningJobKeepsTheApplicationUntilItEnds() {
        AppHarness harness;
        auto& app = harness.launch();
        const Job copy = runningCopy();
        app.enqueue(copy, app.windows()[0]);
        harness.pump();
        // The copy is still running, so closing the only window must not quit yet: quits stays 0
        // until the job is completed below.
        app.windows()[0]->close();
        harness.pump();
        QCOMPARE(harness.quits, 0);
        // The job ends without any file pairs. Its end alone has to cause the quit that the closed
        // window could not.
        harness.complete(copy.id, {});
        QCOMPARE(harness.quits, 1);
    }
};

// Fails with the text of an error sheet the window shows.
void noErrorShown(BrowserWindow& window) {
    // QFAIL returns from this helper only. The failure is recorded, but the calling test goes on
    // to its next line.
    if (auto* alert = window.findChild<QMessageBox*>("errorAlert"))
        QFAIL(qPrintable(alert->informativeText()));
}

// Undo here means a new job in the queue. A test therefore completes the first job with its pairs,
// triggers undo, completes that job with the pairs leading back, and only then can redo. Skipping
// a completion leaves the next step disabled.
class UndoTest : public QObject {
    Q_OBJECT
private slots:
    void finishedOperationsAreUndoneAndRedoneAsNewJobs() {
        // One row gives the finished job's kind, the name shown in the menu, and the kinds of the
        // jobs that undo and redo must create.
        struct Case {
            OperationKind kind;
            const char* actionName;
            OperationKind undoKind;
            OperationKind redoKind;
        };
        // A copy is undone by trashing the new item and redone by restoring it from the trash. The
        // other kinds took the item away from its place, so both directions are restores.
        for (const auto& c :
             {Case{OperationKind::copy, "Copy", OperationKind::trash, OperationKind::restore},
              Case{OperationKind::move, "Move", OperationKind::restore, OperationKind::restore},
              Case{OperationKind::rename, "Rename", OperationKind::restore, OperationKind::restore},
              Case{OperationKind::trash, "Move to Trash", OperationKind::restore,
                   OperationKind::restore}}) {
            AppHarness harness;
            auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
            auto* window = app.windows()[0];
            Job job = Job::make(c.kind, {"/srv/a/one"}, "/srv/b");
            app.enqueue(job, window);
            harness.pump();
            // The pair tells the window where the item ended up. Undo becomes possible only with
            // this answer, not when the job is queued.
            harness.complete(job.id, {undoablePair()});
            QVERIFY(window->fileUndoManager().canUndo());
            QCOMPARE(window->fileUndoManager().undoActionName(), std::string(c.actionName));

            window->fileUndoManager().undo();
            harness.pump();
            noErrorShown(*window);
            const Job undo = harness.lastJob();
            QCOMPARE(undo.kind, c.undoKind);
            // The undo starts from the destination of the first job, since that is where the item
            // is now.
            QCOMPARE(undo.sources, std::vector<std::string>{"/srv/b/one"});
            // Explicitly false and not just unset: the undo job must not register itself as a new
            // operation to undo.
            QCOMPARE(undo.registerUndo, std::optional<bool>(false));
            QVERIFY(app.pendingUndoJobs().contains(undo.id));
            // Blocked in every window until the undo job is done.
            QVERIFY(!window->fileUndoManager().canRedo());
            // For a copy the undo ends in the trash, for the others back at /srv/a/one. The redo
            // has to start from whichever place this is.
            FilePair back("/srv/b/one",
                          c.kind == OperationKind::copy ? "/trash/one" : "/srv/a/one");
            back.destinationSignature = "sig-2";
            back.destinationIdentity = "1:100";
            back.destinationParentIdentity = "1:9:16384";
            back.sourceParentIdentity = "1:10:16384";
            harness.complete(undo.id, {back});
            QVERIFY(app.pendingUndoJobs().empty());
            QVERIFY(window->fileUndoManager().canRedo());
            // The name belongs to the original operation. It stays "Copy" even though the jobs
            // behind it are a trash and a restore.
            QCOMPARE(window->fileUndoManager().redoActionName(), std::string(c.actionName));

            window->fileUndoManager().redo();
            harness.pump();
            noErrorShown(*window);
            const Job redo = harness.lastJob();
            QVERIFY(redo.id != undo.id);
            QCOMPARE(redo.kind, c.redoKind);
            // The redo takes its source from the undo's own result: /trash/one for a copy,
            // /srv/a/one for a move. Using the first job's paths again would fail for the copy.
            QCOMPARE(redo.sources, std::vector<std::string>{back.destination});
            // Shows that the redo job was handed to a worker and is not just waiting in the list.
            QCOMPARE(harness.workers->started.back().request.id, redo.id);
        }
    }

    // Undo and Redo by their keys in a shown window follow the queue as its jobs change: Redo's
    // key does nothing while the undo's job runs, and acts as soon as that job has ended. The
    // window shows a folder the jobs leave alone, so that no reload of its own revalidates.
    void theUndoKeysFollowTheQueue() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv/second"}});
        auto* window = app.windows()[0];
        window->show();
        window->activateWindow();
        // Key events reach the window's shortcuts only when it is active, so without activation
        // the test is skipped and not failed.
        if (!QTest::qWaitForWindowActive(window))
            QSKIP("the offscreen platform did not activate the window");
        // Sends the key to the focused widget, as a keyboard would, or to the window if nothing
        // has the focus. The pump lets the resulting job enter the queue before the test looks at
        // it.
        const auto key = [&](Qt::KeyboardModifiers modifiers) {
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused ? focused : window, Qt::Key_Z, modifiers);
            harness.pump();
        };
        Job job = Job::make(OperationKind::copy, {"/srv/a/one"}, "/srv/b");
        app.enqueue(job, window);
        harness.pump();
        harness.complete(job.id, {undoablePair()});

        key(Qt::ControlModifier);
        const Job undo = harness.lastJob();
        QCOMPARE(undo.kind, OperationKind::trash);
        QCOMPARE(undo.sources, std::vector<std::string>{"/srv/b/one"});
        // The undo job has not been completed yet, so Redo must add nothing and the last job must
        // still be the undo.
        key(Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(harness.lastJob().id, undo.id);

        FilePair back("/srv/b/one", "/trash/one");
        back.destinationSignature = "sig-2";
        back.destinationIdentity = "1:100";
        back.destinationParentIdentity = "1:9:16384";
        back.sourceParentIdentity = "1:10:16384";
        harness.complete(undo.id, {back});
        // No menu was opened and nothing was revalidated by the test since the job ended. The key
        // has to work on the strength of the queue's change alone.
        key(Qt::ControlModifier | Qt::ShiftModifier);
        const Job redo = harness.lastJob();
        QVERIFY(redo.id != undo.id);
        QCOMPARE(redo.kind, OperationKind::restore);
        QCOMPARE(redo.sources, std::vector<std::string>{"/trash/one"});
    }

    void aCopyThatReplacedAnItemOrAnUnownedWindowGetsNoUndo() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        auto* window = app.windows()[0];
        Job job = Job::make(OperationKind::copy, {"/srv/a/one"}, "/srv/b");
        app.enqueue(job, window);
        harness.pump();
        FilePair pair("/srv/a/one", "/srv/b/one");
        pair.destinationSignature = "sig";
        pair.destinationIdentity = "1:2";
        // The undo of a copy only trashes the new item, which could not bring back the item it
        // replaced. Offering it would promise more than it does.
        pair.replacedExisting = true;
        harness.complete(job.id, {pair});
        QVERIFY(!window->fileUndoManager().canUndo());
    }
};

// The tests compare three places that must agree: the preferences in the delegate, what is applied
// to windows and queue, and what is stored.
class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void aPartialValueKeepsItsFieldsAndDefaultsTheOthers() {
        struct Case {
            std::string stored;
            // Receives default preferences and sets just the fields the row is about, so that each
            // row states only its differences.
            std::function<void(Preferences&)> expected;
        };
        const Case cases[] = {
            {R"({"defaultView":"list"})", [](Preferences& p) { p.defaultView = ViewMode::list; }},
            {R"({"showHidden":true,"zoom":500,"networkThumbnails":true})",
             [](Preferences& p) {
                 p.showHidden = true;
                 p.zoom = 160; // repaired into its range
                 p.networkThumbnails = true;
             }},
        };
        for (const auto& each : cases) {
            AppHarness harness;
            harness.storeText(each.stored, "preferences");
            auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
            // Starts from the defaults, and the whole value is compared below. A field missing
            // from the stored text therefore has to come out with its default.
            Preferences expected;
            each.expected(expected);
            QCOMPARE(app.preferences(), expected);
            // The preference must also reach the first tab, not just the settings.
            QCOMPARE(app.windows()[0]->tabSet().activeTab().view, expected.defaultView);
        }
    }

    void aChangeInTheSettingsWindowIsAppliedStoredAndReadBack() {
        AppHarness harness;
        // Points the user's configuration and data folders into the temporary folder before the
        // launch, so that the settings window works on these and not on those of the account.
        qputenv("XDG_CONFIG_HOME",
                QByteArray::fromStdString((harness.folder.path() / "config").string()));
        qputenv("XDG_DATA_HOME",
                QByteArray::fromStdString((harness.folder.path() / "data").string()));
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        app.settings();
        auto* settings = app.preferencesWindow();
        QVERIFY(settings);
        auto* hidden = settings->findChild<QCheckBox*>("hidden");
        auto* concurrency = settings->findChild<QComboBox*>("concurrency");
        auto* type = settings->findChild<QCheckBox*>("type");
        QVERIFY(hidden && concurrency && type);
        QVERIFY(!hidden->isChecked());
        hidden->click();
        // Type is checked by default, so this click takes it out. That is why the stored columns
        // below end with "modified".
        type->click();
        concurrency->setCurrentIndex(1);
        // Setting the index from code does not emit activated(), which QComboBox keeps for a
        // choice made by the user, so the test emits it. Index 1 stands for a concurrency of 2.
        emit concurrency->activated(1);
        harness.pump();
        QVERIFY(app.preferences().showHidden);
        // The running queue and the open tab have to follow at once, without a restart.
        QCOMPARE(app.operations()->concurrency(), std::int64_t(2));
        QVERIFY(app.windows()[0]->tabSet().activeTab().showHidden);
        app.settings();
        // A second request must reuse the open window. A new one would give a different pointer.
        QCOMPARE(app.preferencesWindow(), settings);

        const auto stored = *harness.stored<Preferences>("preferences");
        QVERIFY(stored.showHidden);
        QCOMPARE(stored.concurrency, std::int64_t(2));
        QCOMPARE(stored.columns, (std::vector<std::string>{"name", "size", "modified"}));
        // These two were not touched in the window. They are stored with their defaults, so a
        // change to other settings must not drop or alter them.
        QCOMPARE(stored.thumbnailLimitMB, std::optional<std::int64_t>(10));
        QCOMPARE(stored.automaticUpdateChecks, std::optional<bool>(true));

        // The next launch shows what was stored.
        harness.app.reset();
        harness.pump();
        auto& again = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        QCOMPARE(again.preferences(), stored);
        // Built directly from the preferences read back, with a callback that ignores changes, to
        // check just how stored values are shown.
        PreferencesWindow window(again.preferences(), [](Preferences) {});
        QVERIFY(window.findChild<QCheckBox*>("hidden")->isChecked());
        QVERIFY(!window.findChild<QCheckBox*>("type")->isChecked());
        QCOMPARE(window.findChild<QComboBox*>("concurrency")->currentIndex(), 1);
        // Checking Type again appends it.
        Preferences last;
        // Each change hands the whole preferences to the callback, so `last` holds the complete
        // value after the click.
        PreferencesWindow reordering(again.preferences(), [&](Preferences p) { last = p; });
        reordering.findChild<QCheckBox*>("type")->click();
        QCOMPARE(last.columns, (std::vector<std::string>{"name", "size", "modified", "type"}));
    }

    void escapeAndCtrlWCloseTheWindow() {
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier},
                                             std::pair{Qt::Key_W, Qt::ControlModifier}}) {
            // A fresh window for each key, because the first key already closes the one it is sent
            // to.
            PreferencesWindow window(Preferences{}, [](Preferences) {});
            window.show();
            window.activateWindow();
            if (!QTest::qWaitForWindowActive(&window))
                QSKIP("the offscreen platform did not activate the window");
            QTest::keyClick(&window, key, modifiers);
            QVERIFY(!window.isVisible());
        }
    }
};

class BookmarkTest : public QObject {
    Q_OBJECT
private slots:
    void bookmarksAreAddedOncePerPathRenamedReorderedAndStored() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        // Paths are compared as written: the fourth equals the first and is dropped, while the one
        // with the trailing slash counts as another path. Both get the name "Projects", the slash
        // being ignored for the name, and the root is named "/".
        app.bookmarks().add({"/srv/Projects", "/srv/Projects/", "/", "/srv/Projects"});
        auto names = [&] {
            std::vector<std::string> result;
            for (const auto& bookmark : app.bookmarks().items())
                result.push_back(bookmark.name);
            return result;
        };
        QCOMPARE(names(), (std::vector<std::string>{"Projects", "Projects", "/"}));
        // The ids are copied before anything moves, since the positions in items() change with
        // reorder() while an id stays with its bookmark.
        const auto a = app.bookmarks().items()[0].id, b = app.bookmarks().items()[1].id,
                   c = app.bookmarks().items()[2].id;
        // The spaces around the name are removed, which leaves "Work".
        app.bookmarks().rename(a, "  Work ");
        // A name with a line break is refused by an exception and the old name stays, as
        // "Projects" in the final order shows.
        QVERIFY_THROWS_EXCEPTION(ServiceError, app.bookmarks().rename(b, "two\nlines"));
        app.bookmarks().reorder(c, a); // C before A: [C, A, B]
        // Moving a bookmark onto itself must leave the order alone and must not lose the entry.
        app.bookmarks().reorder(c, c);
        harness.pump();
        QCOMPARE(names(), (std::vector<std::string>{"/", "Work", "Projects"}));
        const auto stored = *harness.stored<std::vector<Bookmark>>("bookmarks");
        QCOMPARE(stored, app.bookmarks().items());
    }
};

// The cut record against the clipboard, and what activation and its loss end.
class ClipboardTest : public QObject {
    Q_OBJECT
private slots:
    void aCutIsForgottenOnActivationOnlyOnceTheClipboardChanged() {
        AppHarness harness;
        harness.store(std::vector{windowAt({"/srv/a"}), windowAt({"/srv/b"})}, "windows");
        auto& app = harness.launch();
        QCOMPARE(app.windows().size(), std::size_t(2));
        const std::set<std::string> cut{"/srv/a/one", "/srv/a/two"};
        // Reads the cut paths from every window, in window order, because the record is shared and
        // each window has to show the same.
        const auto shown = [&app] {
            std::vector<std::set<std::string>> result;
            for (auto* window : app.windows())
                result.push_back(window->pane().files()->cutPaths());
            return result;
        };
        // The Cut writes the clipboard, then records what it cut.
        QGuiApplication::clipboard()->setText("/srv/a/one\n/srv/a/two");
        // The order of these two steps matters: a clipboard write that follows the record is what
        // the next activation takes for a change.
        app.clipboard().recordCut(cut);
        QCOMPARE(shown(), (std::vector{cut, cut}));
        app.applicationDidBecomeActive();
        // The clipboard is still as it was at the cut, so returning to the application must keep
        // the cut in both windows.
        QCOMPARE(shown(), (std::vector{cut, cut}));
        // Anything else written to the clipboard ends the cut on the next activation.
        QGuiApplication::clipboard()->setText("copied elsewhere");
        // The change alone does nothing yet. The clipboard is compared only on activation.
        QCOMPARE(shown(), (std::vector{cut, cut}));
        app.applicationDidBecomeActive();
        QCOMPARE(shown(), (std::vector<std::set<std::string>>{{}, {}}));
        // A window opened later starts with the record as it is.
        app.clipboard().recordCut(cut);
        app.newWindow(Location::folder("/srv/c"));
        harness.pump();
        QCOMPARE(app.windows().back()->pane().files()->cutPaths(), cut);
    }

    void losingActivationEndsATabDrag() {
        AppHarness harness;
        harness.store(std::vector{windowAt({"/srv/a", "/srv/b"})}, "windows");
        auto& app = harness.launch();
        auto* window = app.windows()[0];
        // Starts the drag of the second tab directly, without mouse events.
        TabDragSession::begin(window->tabSet().tabs()[1].id, "b", window, QPoint(400, 300));
        QVERIFY(TabDragSession::current());
        app.applicationDidResignActive();
        harness.pump();
        QVERIFY(!TabDragSession::current());
        // The drag is given up and not completed: both tabs are still in their window.
        QCOMPARE(window->tabSet().tabs().size(), std::size_t(2));
    }
};

// Two things are checked here: the static table of menus and keys, and the validation that enables
// each command for a window. A command that is disabled does not answer its key, so validation
// must be up to date before a key arrives.
class MenuTest : public QObject {
    Q_OBJECT
private slots:
    void theTableMapsEveryKeyOntoTheToolkit() {
        // Keyed by title, so that a difference can be read in terms of what the user sees.
        std::map<std::string, std::string> keys;
        std::vector<std::string> titles;
        for (const auto& menu : MainMenu::table()) {
            titles.emplace_back(menu.title);
            for (const auto& row : menu.items)
                if (const auto* item = row ? &actionInfo(*row) : nullptr;
                    item && !item->key.empty())
                    keys[std::string(item->title)] =
                        MainMenu::keySequence(item->key).toString().toStdString();
        }
        QCOMPARE(titles, (std::vector<std::string>{"Ferrowin", "File", "Edit", "View", "Go",
                                                   "Window", "Help"}));
        const std::map<std::string, std::string> expected{
            {"Settings…", "Ctrl+,"},
            {"Quit Ferrowin", "Ctrl+Q"},
            {"New Window", "Ctrl+N"},
            {"New Tab", "Ctrl+T"},
            {"Reopen Closed Tab", "Ctrl+Shift+T"},
            {"Close Tab", "Ctrl+W"},
            {"New Folder…", "Ctrl+Shift+N"},
            {"Rename", "F2"},
            {"Properties", "Ctrl+I"},
            {"Move to Trash", "Del"},
            {"Delete Permanently…", "Shift+Del"},
            {"Undo", "Ctrl+Z"},
            {"Redo", "Ctrl+Shift+Z"},
            {"Cut", "Ctrl+X"},
            {"Copy", "Ctrl+C"},
            {"Paste", "Ctrl+V"},
            {"Select All", "Ctrl+A"},
            {"Select Matching Names…", "Ctrl+S"},
            {"Invert Selection", "Ctrl+Shift+I"},
            {"Copy Path", "Ctrl+Alt+C"},
            {"Copy Shell-Quoted Paths", "Ctrl+Alt+Shift+C"},
            {"Create Links", "Ctrl+Shift+M"},
            {"Paste as Links", "Ctrl+Alt+Shift+V"},
            {"Show All Tabs", "Ctrl+Shift+O"},
            {"Grid View", "Ctrl+1"},
            {"List View", "Ctrl+2"},
            {"Search", "Ctrl+F"},
            {"Enter Location", "Ctrl+L"},
            {"Show Hidden Files", "Ctrl+Shift+."},
            {"Refresh", "Ctrl+R"},
            {"Larger Icons", "Ctrl++"},
            {"Smaller Icons", "Ctrl+-"},
            {"Back", "Ctrl+["},
            {"Forward", "Ctrl+]"},
            {"Parent Folder", "Ctrl+Up"},
            {"Bookmark This Location", "Ctrl+D"},
            {"Next Tab", "Ctrl+Tab"},
            {"Previous Tab", "Ctrl+Shift+Tab"},
            {"Minimize", "Ctrl+M"},
        };
        // Compares the whole map, so a new key in the table fails here until it is added to the
        // list above, and so does a lost one.
        QCOMPARE(keys, expected);
        // The keys Linux file managers answer these commands with, beside the table's own.
        std::map<std::string, std::string> alternates;
        // A command can have several alternates, so each is appended with a space behind it: Back
        // gives "Alt+Left Backspace ". Empty slots are skipped, and an empty row supplies an empty
        // set of keys.
        for (const auto& menu : MainMenu::table())
            for (const auto& row : menu.items)
                for (auto key :
                     row ? actionInfo(*row).alternateKeys : decltype(ActionInfo::alternateKeys){})
                    if (!key.empty())
                        alternates[std::string(actionInfo(*row).title)] +=
                            MainMenu::keySequence(key).toString().toStdString() + " ";
        QCOMPARE(alternates, (std::map<std::string, std::string>{
                                 {"Move to Trash", "Ctrl+Backspace "},
                                 {"Delete Permanently…", "Ctrl+Shift+Backspace "},
                                 {"Show Hidden Files", "Ctrl+H "},
                                 {"Back", "Alt+Left Backspace "},
                                 {"Forward", "Alt+Right "},
                                 {"Parent Folder", "Alt+Up "}}));
    }

    // Every action has one row, found again by its name, and validating every action at once
    // answers what asking for each one answers.
    void everyActionHasOneRowAndOneValidation() {
        std::set<std::string_view> names;
        // Actions are numbered from 0 to actionCount - 1 without gaps, so the index can be turned
        // into an Action directly.
        for (std::size_t index = 0; index < actionCount; ++index) {
            const auto& info = actionInfo(Action(index));
            // insert() reports false for a name that is already in the set, which is how a
            // duplicate is found. The message then gives that name.
            QVERIFY2(names.insert(info.name).second, info.name.data());
            QCOMPARE(actionNamed(info.name), std::optional(Action(index)));
        }
        // The lookup wants the exact name. Names such as "undo:" end in a colon, and a word
        // without it finds nothing.
        QVERIFY(!actionNamed("copy"));
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        auto* window = app.windows()[0];
        // One call works out the states of all actions. The loop below asks for each singly, so
        // the two ways cannot drift apart unnoticed.
        const ActionStates states = MainMenu::validateAll(app, *window);
        for (std::size_t index = 0; index < actionCount; ++index)
            QCOMPARE(states.enabled(Action(index)),
                     MainMenu::validate(app, *window, Action(index)));
    }

    // A key finds its command enabled as soon as the window can run it, not only once a menu
    // has been opened: a folder opened from a view enables Back for its keys at once.
    void backIsEnabledForItsKeysAsSoonAsTheWindowHasGoneSomewhere() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        auto* window = app.windows()[0];
        auto* back = window->findChild<QAction*>("goBack:");
        QVERIFY(back);
        // Sets a known starting point: with nothing visited before, Back must be disabled.
        MainMenu::revalidate(*window);
        QVERIFY(!back->isEnabled());
        window->pane().navigate(Location::folder("/srv/second"));
        // No revalidate() stands between the navigation and this check. The navigation has to
        // refresh the action itself.
        QVERIFY(back->isEnabled());
    }

    void editingCommandsGoToAFocusedTextFieldFirst() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        auto* window = app.windows()[0];
        auto* bar = window->menuBar();
        // One entry for each of the seven menus in the table.
        QCOMPARE(bar->actions().size(), 7);
        auto* undo = window->findChild<QAction*>("undo:");
        QVERIFY(undo);
        MainMenu::revalidate(*window);
        // No file operation has been done, so Undo has nothing to act on. Whatever enables it
        // later must come from the text field.
        QVERIFY(!undo->isEnabled());
        // The parent is the window's central widget, which owns the field and deletes it with the
        // window.
        auto* field = new QLineEdit(window->centralWidget());
        field->show();
        window->activateWindow();
        field->setFocus();
        // insert() leaves a step in the field's own undo history. setText() would clear that
        // history and Undo would stay disabled.
        field->insert("typed");
        if (QApplication::focusWidget() != field)
            QSKIP("the offscreen platform gave the field no focus");
        MainMenu::revalidate(*window);
        QVERIFY(undo->isEnabled());
        undo->trigger();
        // The menu's Undo took back the typing in the field, so the command was routed to the
        // field and not to the file operations.
        QCOMPARE(field->text(), QString());
    }
};

} // namespace ferrowin::testing

int main(int argc, char** argv) {
    // Has to come before QApplication: a new thread inherits the signal mask of the thread that
    // starts it, so a signal blocked later could still reach threads that Qt had already started.
    ferrowin::TerminationSignals::block();
    // Widgets need the application object, so it is made before the first suite runs and outlives
    // them all.
    QApplication application(argc, argv);
    ferrowin::testing::SuiteRunner suites(argc, argv);
    // The suites run one after another in this process and share its environment, clipboard and
    // event loop. A suite object is a temporary and is gone when its run returns.
    suites.run(ferrowin::testing::StartupTest(), "Startup");
    suites.run(ferrowin::testing::SessionTest(), "Session");
    suites.run(ferrowin::testing::UndoTest(), "Undo");
    suites.run(ferrowin::testing::SettingsTest(), "Settings");
    suites.run(ferrowin::testing::BookmarkTest(), "Bookmark");
    suites.run(ferrowin::testing::MenuTest(), "Menu");
    suites.run(ferrowin::testing::ClipboardTest(), "Clipboard");
    ferrowin::testing::runAuxiliaryTests(suites);
    ferrowin::testing::runDialogTests(suites);
    // The result becomes the exit status, by which the caller learns whether a suite failed.
    return suites.failed();
}

#include "ShellTests.moc"
