// The application's auxiliary windows and notices in this process on Qt's offscreen platform
// and virtual time: the update notices, the list of file operations, the keyboard shortcuts
// sheet and the permission-difference alert.
#include "AuxiliaryTests.hpp"

#include "App/ApplicationsMenu.hpp"
#include "App/OperationsView.hpp"
#include "App/PermissionMappingAlert.hpp"
#include "App/ShortcutsWindow.hpp"
#include "AppFixture.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Text/LanguageRules.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

namespace ferrowin::testing {
namespace {

// Looks the boxes up by object name and skips hidden ones, because a closed box can remain a child
// of the window until it is deleted. Null means that no notice is showing.
QMessageBox* notice(QWidget* window) {
    for (auto* box : window->findChildren<QMessageBox*>("updateNotice"))
        if (box->isVisible())
            return box;
    return nullptr;
}

// A failed check returns from this helper alone: the test is marked as failed, but its caller goes
// on. The click runs directly connected slots at once; work they post needs a pump() afterwards.
void press(QWidget* parent, const char* name) {
    auto* button = parent->findChild<QPushButton*>(name);
    QVERIFY2(button, name);
    QVERIFY2(button->isVisible(), name);
    button->click();
}

// Requires the action to be enabled, as a user could not choose it otherwise. What it posts runs
// at the next pump().
void trigger(QWidget* window, const char* action) {
    auto* item = window->findChild<QAction*>(action);
    QVERIFY2(item && item->isEnabled(), action);
    item->trigger();
}

// Separators become "-", so that one comparison covers the entries, their order and their
// grouping.
std::vector<std::string> titles(const QMenu& menu) {
    std::vector<std::string> found;
    for (auto* action : menu.actions())
        found.push_back(action->isSeparator() ? "-" : action->text().toStdString());
    return found;
}

// A worker's answer carries an application as a pair: the name the menu shows is the source, and
// the path handed to openWith is the destination.
FilePair application(std::string name, std::string path) {
    FilePair pair;
    pair.source = std::move(name);
    pair.destination = std::move(path);
    return pair;
}

// Reads through a separate store on the same database, so it sees what the application has saved
// and not what it holds in memory. It pumps the main loop as well. Callers that use the result
// with -> rely on a record being there.
std::optional<UpdateCheckState> storedChecks(AppHarness& harness) {
    return harness.stored<UpdateCheckState>(std::string(UpdateCheckState::storageKey));
}

} // namespace

// Update notices under virtual time. The harness answers each fetch with latestVersion, or throws
// when that is unset, and counts the fetches, so a test can tell a check that showed nothing from
// one that never ran.
class NoticesTest : public QObject {
    Q_OBJECT
private slots:
    void automaticChecksShowOnlyANewVersionThatWasNotSkipped() {
        AppHarness harness;
        harness.latestVersion = "1.2.0";
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        auto* window = app.windows()[0];
        // The activation at start-up or the wake-up 5 s later checks; the feed is asked once.
        harness.advance(5);
        QCOMPARE(harness.fetches, 1);
        auto* box = notice(window);
        QVERIFY(box);
        QCOMPARE(box->text(), QString("A new version of Ferrowin is available"));
        QCOMPARE(box->informativeText(),
                 QString("Ferrowin 1.2.0 is available. You’re using version 1.0.0. Visit "
                         "ferrowin.pmorvik.nl to download the update."));
        const auto attempted = storedChecks(harness)->lastAttempt;
        // Either of the two triggers may have made the attempt, so its time is only bounded by the
        // clock and not compared with an exact second.
        QVERIFY(attempted && *attempted <= harness.clock.wallSeconds());
        press(box, "skipThisVersion");
        harness.pump();
        QVERIFY(!notice(window));
        // The skip is read back from the database, so it is known to be saved and not just to have
        // closed the box.
        QCOMPARE(storedChecks(harness)->skippedVersion, std::optional<std::string>("1.2.0"));

        // A day later the skipped version is asked for again but not shown; a manual check
        // still shows it.
        harness.advance(86400);
        QCOMPARE(harness.fetches, 2);
        QVERIFY(!notice(window));
        trigger(window, "checkForUpdates:");
        harness.pump();
        QCOMPARE(harness.fetches, 3);
        box = notice(window);
        QVERIFY(box);
        // Asking again while the notice is up starts nothing.
        trigger(window, "checkForUpdates:");
        harness.pump();
        QCOMPARE(harness.fetches, 3);
        press(box, "askAgainLater");
        harness.pump();
        // Putting the notice off leaves the earlier skip in place: showing 1.2.0 on request does
        // not make automatic checks offer it again.
        QCOMPARE(storedChecks(harness)->skippedVersion, std::optional<std::string>("1.2.0"));
    }

    // latestVersion starts unset, so both of the first two fetches throw. The automatic check
    // keeps that to itself, while the manual one must tell the user.
    void aManualCheckAlwaysEndsWithANotice() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        auto* window = app.windows()[0];
        harness.advance(5); // the automatic check fails quietly
        QCOMPARE(harness.fetches, 1);
        QVERIFY(!notice(window));
        trigger(window, "checkForUpdates:");
        harness.pump();
        auto* box = notice(window);
        QVERIFY(box);
        QCOMPARE(box->text(), QString("Couldn’t Check for Updates"));
        QCOMPARE(box->informativeText(), QString("Please try again later, or visit "
                                                 "ferrowin.pmorvik.nl to check for the latest "
                                                 "version."));
        // The notice is closed before the next check, since asking while one is up starts nothing.
        press(box, "ok");
        harness.pump();
        // The shorter 1.0 must not count as newer than the running 1.0.0. The notice then names
        // the running version, not the feed's text.
        harness.latestVersion = "1.0";
        trigger(window, "checkForUpdates:");
        harness.pump();
        box = notice(window);
        QVERIFY(box);
        QCOMPARE(box->text(), QString("You’re up to date"));
        QCOMPARE(box->informativeText(), QString("You’re using Ferrowin 1.0.0."));
    }

    // Changing the preference has to do two things: close a notice that is already showing and
    // stop the later checks.
    void turningAutomaticChecksOffDismissesTheNotice() {
        AppHarness harness;
        harness.latestVersion = "2.0.0";
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        harness.advance(5);
        QVERIFY(notice(app.windows()[0]));
        Preferences preferences = app.preferences();
        preferences.automaticUpdateChecks = false;
        app.preferencesChanged(preferences);
        harness.pump();
        QVERIFY(!notice(app.windows()[0]));
        // That is 90,000 s, an hour more than the day after which the first test sees a second
        // fetch. The count staying at 1 shows that no further check ran.
        harness.advance(86400 + 3600);
        QCOMPARE(harness.fetches, 1);
    }
};

// The list of file operations: one test steers a queued job through the row's buttons, the other
// checks the texts and buttons of a row for jobs whose fields are set by hand.
class OperationsListTest : public QObject {
    Q_OBJECT
private slots:
    // Takes one job from running to paused, cancelled and dismissed. The test feeds no worker
    // events, so after the start the buttons alone move it on. Each click is followed by a pump(),
    // which lets the queue and the row catch up before they are compared.
    void rowsFollowTheQueueAndTheirButtonsSteerIt() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        auto* window = app.windows()[0];
        trigger(window, "showOperations:");
        auto* view = window->operationView();
        QVERIFY(view && view->isVisible());
        QVERIFY(view->findChild<QLabel*>("noOperations")->isVisible());
        // The counted phrase comes from the bundle's table, which a test program has none of.
        QCOMPARE(view->findChild<QLabel*>("operationsNote")->text().toStdString(),
                 Localization::count("operations.count", 0, Localization::bundle(),
                                     Localization::currentLocale()) +
                     " · Up to 4 at once");

        // A kind that is cancelled at once: a begun copy is cancelled by a cleanup run.
        Job job = Job::make(OperationKind::rename, {"/tmp/from/a.txt"}, "/tmp/to");
        app.enqueue(job, window);
        harness.pump();
        QCOMPARE(view->rows().size(), std::size_t(1));
        auto* row = view->rows()[0];
        QVERIFY(!view->findChild<QLabel*>("noOperations")->isVisible());
        QCOMPARE(harness.job(job.id)->state, JobState::running);
        // This pointer is used again after the job changes. That works because the row is updated
        // in place, and the same button turns from Pause to Resume.
        auto* pause = row->findChild<QPushButton*>("pause");
        QCOMPARE(pause->text(), QString("Pause"));
        // Dismiss is not offered while the job runs; it is pressed below, once the job is
        // cancelled.
        QVERIFY(!row->findChild<QPushButton*>("dismiss")->isVisible());
        pause->click();
        harness.pump();
        QCOMPARE(harness.job(job.id)->state, JobState::paused);
        QCOMPARE(view->rows()[0], row); // updated in place
        QCOMPARE(pause->text(), QString("Resume"));
        press(row, "cancel");
        harness.pump();
        QCOMPARE(harness.job(job.id)->state, JobState::cancelled);
        QVERIFY(!row->findChild<QPushButton*>("cancel")->isVisible());
        press(row, "dismiss");
        harness.pump();
        QVERIFY(view->rows().empty());
    }

    void aRowNamesItsProblemsAndTheLookupItOffers() {
        Job job = Job::make(OperationKind::copy, {}, "/tmp/to");
        job.state = JobState::cancelled;
        job.replacementApproved = true;
        job.rollbackRequested = true;
        job.error = "Stopped";
        job.warnings = {"one", "two", "three", "four"};
        job.metadataWarningCount = 1200;
        // The error comes first, then three of the four warnings, then the full count of 1200 with
        // a thousands separator. The requested rollback adds no line while the job is cancelled;
        // the paused state below does bring it in.
        QCOMPARE(OperationRow::issueText(job),
                 std::string("Stopped\none\ntwo\nthree\n1,200 metadata warnings; showing 3."));
        job.state = JobState::paused;
        QVERIFY(OperationRow::issueText(job).ends_with(
            "\nCancelling replacement and recovering the previous destination. Resume or retry "
            "if recovery is interrupted."));

        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        job.state = JobState::cancelled;
        job.retainedCopies = std::vector<FilePair>{};
        job.retainedCopyCount = 0;
        // A count of 0 stands for a search that found nothing, which the row reports instead of
        // offering to locate copies. Resetting the count below brings the button back, although
        // the empty list stays.
        QCOMPARE(OperationRow::lookupMessage(job, *app.operations()),
                 std::optional<std::string>("No temporary-copy locations were found in this "
                                            "operation’s saved records."));
        OperationRow row(job, app.operations());
        // The row itself is never shown, so isVisible() would be false for every button.
        // isVisibleTo() tells whether the button would show if the row did.
        QVERIFY(!row.findChild<QPushButton*>("locate")->isVisibleTo(&row));
        job.retainedCopyCount.reset();
        row.update(job);
        QVERIFY(row.findChild<QPushButton*>("locate")->isVisibleTo(&row));
        QVERIFY(!row.findChild<QPushButton*>("reveal")->isVisibleTo(&row));
    }
};

class OpenWithTest : public QObject {
    Q_OBJECT
private slots:
    // Two menus share one ApplicationsMenu. Each populate() takes the place of the lookup before
    // it, so a late answer cannot fill a menu that is no longer the current one.
    void onlyTheNewestLookupFillsItsMenu() {
        AppHarness harness;
        auto menus = std::make_shared<ApplicationsMenu>(harness.main.executor(), harness.workers);
        std::vector<std::string> opened;
        menus->openWith = [&](const std::string& path) { opened.push_back(path); };
        std::unique_ptr<QMenu> first(ApplicationsMenu::make(nullptr));
        std::unique_ptr<QMenu> second(ApplicationsMenu::make(nullptr));
        // A new menu holds a single disabled placeholder until its lookup ends.
        QCOMPARE(titles(*first), std::vector<std::string>{"Finding applications…"});
        QVERIFY(!first->actions()[0]->isEnabled());

        menus->populate(first.get(), std::vector<std::string>{"/d/a.txt"}, "/d/a.txt");
        harness.pump();
        QCOMPARE(harness.workers->started.size(), std::size_t(1));
        const WorkerRequest asked = harness.workers->started[0].request;
        QCOMPARE(asked.service, Service::applications);
        QCOMPARE(asked.path, std::string("/d/a.txt"));
        QCOMPARE(asked.paths, std::optional<std::vector<std::string>>({"/d/a.txt"}));

        menus->populate(second.get(), std::vector<std::string>{"/d/b.txt", "/d/c.png"}, "/d/b.txt");
        harness.pump();
        // The second lookup cancels the first by its request id, and does so exactly once.
        QVERIFY(std::count(harness.workers->calls.begin(), harness.workers->calls.end(),
                           "cancel " + asked.id.text()) == 1);
        QCOMPARE(harness.workers->started.size(), std::size_t(2));
        WorkerEvent answer(EventKind::applications);
        answer.pairs = std::vector<FilePair>{application("Editor", "/apps/editor.desktop"),
                                             application("Viewer", "/apps/viewer.desktop")};
        // The message names the default application by its path, which is how Viewer gets its
        // "(Default)" suffix.
        answer.message = "/apps/viewer.desktop";
        // Index 1 is the second menu's request. The first one never gets an answer, so its menu
        // must keep the placeholder.
        harness.workers->started[1].events.yield(answer);
        harness.pump();
        QCOMPARE(titles(*second),
                 (std::vector<std::string>{"Editor", "Viewer (Default)", "-", "Other…"}));
        QCOMPARE(titles(*first), std::vector<std::string>{"Finding applications…"});
        second->actions()[0]->trigger();
        QCOMPARE(opened, std::vector<std::string>{"/apps/editor.desktop"});

        // A failed lookup and a selection without paths both offer "Other…" alone.
        menus->populate(first.get(), std::vector<std::string>{"/d/a.txt"}, "/d/a.txt");
        harness.pump();
        harness.workers->started.back().events.finish(
            std::make_exception_ptr(ServiceError("Choose an application with Other… for this "
                                                 "selection.")));
        harness.pump();
        QCOMPARE(titles(*first), std::vector<std::string>{"Other…"});
        menus->populate(second.get(), std::nullopt, "/d/b.txt");
        harness.pump();
        QCOMPARE(titles(*second), std::vector<std::string>{"Other…"});
    }
};

// The shortcuts sheet: first the rows as plain data, which need no application, then the window
// that shows them.
class ShortcutsTest : public QObject {
    Q_OBJECT
private slots:
    void fourGroupsOfTheMenusKeys() {
        const auto rows = ShortcutsWindow::rows(false);
        QCOMPARE(rows.size(), std::size_t(44));
        std::vector<std::string> groups;
        int spacers = 0;
        // A heading fills only its first column and a spacer neither. With 4 headings and 4
        // spacers, the 44 rows leave 36 for the shortcuts.
        for (const auto& [first, second] : rows) {
            if (second.empty() && !first.empty())
                groups.push_back(first);
            spacers += first.empty() && second.empty();
        }
        QCOMPARE(groups, (std::vector<std::string>{"Windows and Tabs", "Navigation and Search",
                                                   "Files and Selection", "Views"}));
        QCOMPARE(spacers, 4);
        QVERIFY(rows.back().first.empty() && rows.back().second.empty());
        QCOMPARE(rows[1], (ShortcutsWindow::Row{"Ctrl+N", "New window"}));
        QCOMPARE(rows[5],
                 (ShortcutsWindow::Row{"Ctrl+Tab / Ctrl+Shift+Tab", "Next / previous tab"}));
        const auto trash = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
            return row.second == "Move to Trash";
        });
        QCOMPARE(trash->first, std::string("Del / Ctrl+Backspace"));
        // The last row is a spacer, so the last shortcut is one before it, at index 42 of 44.
        QCOMPARE(rows[rows.size() - 2].first, std::string("← / →"));
        // With true the two arrows trade places, while the row keeps its position.
        QCOMPARE(ShortcutsWindow::rows(true)[rows.size() - 2].first, std::string("→ / ←"));
    }

    void openingAgainReplacesTheSheet() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        auto* window = app.windows()[0];
        trigger(window, "showShortcuts:");
        harness.pump();
        auto* first = window->findChild<ShortcutsWindow*>();
        QVERIFY(first && first->isVisible());
        // The table shows every entry of rows(), headings and spacers included. Adding a shortcut
        // changes this number and the one in the test above.
        QCOMPARE(first->table()->rowCount(), 44);
        QCOMPARE(first->table()->rowHeight(0), 34);
        QCOMPARE(first->table()->rowHeight(1), 28);
        trigger(window, "showShortcuts:");
        harness.pump();
        // The sheets are looked up afresh, because replacing the first one may have deleted it.
        // The pump() before also delivers deferred deletions, so a count of 1 means that the old
        // sheet is gone and not merely hidden.
        const auto sheets = window->findChildren<ShortcutsWindow*>();
        QCOMPARE(sheets.size(), 1);
        QVERIFY(sheets[0]->isVisible());
        press(sheets[0], "done");
        QVERIFY(!sheets[0]->isVisible());
    }
};

// The alert is built directly from a Conflict, without the application shell, so these checks need
// no harness.
class PermissionAlertTest : public QObject {
    Q_OBJECT
private slots:
    void theAlertNamesBothModesAndOffersApplyToAllOnlyForTheSameSpecialBits() {
        Conflict conflict;
        conflict.source = "/from/report.txt";
        conflict.destination = "/to/report.txt";
        // Without a permission difference there is nothing to ask, and make() returns an empty
        // result.
        QVERIFY(!PermissionMappingAlert::make(conflict, nullptr));
        struct Case {
            std::uint16_t original, copied;
            std::optional<bool> link;
            bool applyToAll;
        };
        // The first pair has no special bits on either side, so one answer may serve for all. In
        // the second, 04755 has the set-user-ID bit and 0755 has lost it, so each file must be
        // asked about. The third differs only in ordinary bits and is a link, which adds the
        // sentence about the target.
        for (const Case& c : {Case{0644, 0600, std::nullopt, true}, Case{04755, 0755, false, false},
                              Case{0755, 0700, true, true}}) {
            conflict.permissionDifference = PermissionDifference{c.original, c.copied, c.link};
            auto made = PermissionMappingAlert::make(conflict, nullptr);
            QVERIFY(made);
            // The alert is made without a parent, so the test owns it and deletes it at the end of
            // each round.
            std::unique_ptr<QMessageBox> owner(made->alert);
            QCOMPARE(made->alert->text(), QString("Destination permissions differ"));
            const auto text = made->alert->informativeText().toStdString();
            QVERIFY(text.starts_with("The copy of “report.txt” has different reported "
                                     "permissions.\n\nOriginal (" +
                                     conflict.permissionDifference->originalDescription() +
                                     ")\nOwner: "));
            QCOMPARE(text.find("The link target’s permissions will not be changed.") !=
                         std::string::npos,
                     c.link.value_or(false));
            QCOMPARE(made->applyToAll->isEnabled(), c.applyToAll);
            // The box starts unticked even where it is enabled, so answering for all files takes a
            // deliberate choice.
            QVERIFY(!made->applyToAll->isChecked());
            const auto buttons = made->alert->buttons();
            QCOMPARE(buttons.size(), 2);
            // Return answers with the default, which keeps the original.
            made->alert->show();
            QTest::keyClick(made->alert, Qt::Key_Return);
            QCOMPARE(made->alert->clickedButton(),
                     made->alert->findChild<QPushButton*>("keepOriginal"));
        }
    }
};

// Each suite object is a temporary that lives for its own run() call. Tests that need the
// application build their own AppHarness, with its own folder, database and clock, so no suite
// depends on what an earlier one left behind.
void runAuxiliaryTests(SuiteRunner& suites) {
    suites.run(NoticesTest(), "Notices");
    suites.run(OperationsListTest(), "OperationsList");
    suites.run(OpenWithTest(), "OpenWith");
    suites.run(ShortcutsTest(), "Shortcuts");
    suites.run(PermissionAlertTest(), "PermissionAlert");
}

} // namespace ferrowin::testing

#include "AuxiliaryTests.moc"
