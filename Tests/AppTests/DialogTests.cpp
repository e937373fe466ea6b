// The application's sheets and lists as a user meets them, in this process on Qt's offscreen
// platform (and on a real X server where the placement on a screen counts): the conflict sheet,
// the file operations list and its popover, a failure told at once, the shortcuts sheet, the tab
// overview, the languages offered in Settings and the places that appear while a window is open.
#include "DialogTests.hpp"

#include "App/OperationsView.hpp"
#include "App/PreferencesWindow.hpp"
#include "App/ShortcutsWindow.hpp"
#include "App/TabOverviewWindow.hpp"
#include "AppFixture.hpp"
#include "Browser/Sidebar.hpp"
#include "Model/AppLanguage.hpp"
#include "Model/Localization.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>

#include <filesystem>
#include <fstream>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

void save(QWidget& widget, const QString& name) {
    fs::create_directories(FERROWIN_SCREENSHOTS);
    QVERIFY(widget.grab().save(QString(FERROWIN_SCREENSHOTS) + "/" + name + ".png"));
}

QMessageBox* shownAlert(QWidget* window, const char* name) {
    for (auto* box : window->findChildren<QMessageBox*>(name))
        if (box->isVisible())
            return box;
    return nullptr;
}

// A job the fake workers run; it is running once pumped.
Job runningJob(AppHarness& harness, BrowserWindow* window, const std::string& name) {
    Job job = Job::make(OperationKind::copy, {"/tmp/from/" + name}, "/tmp/to");
    harness.app->enqueue(job, window);
    harness.pump();
    return job;
}

// The application launched on "/srv" in this process, and its first window.
struct LaunchedWindow {
    AppHarness harness;
    AppDelegate& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
    BrowserWindow* window = app.windows()[0];
};

// `count` jobs of the fake workers, "file0.txt" onwards; the queue runs four of them at once.
std::vector<Job> runningJobs(AppHarness& harness, BrowserWindow* window, int count) {
    std::vector<Job> jobs;
    for (int i = 0; i < count; ++i)
        jobs.push_back(runningJob(harness, window, "file" + std::to_string(i) + ".txt"));
    return jobs;
}

void fail(AppHarness& harness, const Job& job, const std::string& message) {
    WorkerEvent event(EventKind::error);
    event.message = message;
    harness.send(job.id, std::move(event));
    harness.workers->of(job.id)->events.finish();
    harness.pump();
}

// Whether the widget lies wholly inside the rectangle, in global coordinates.
bool within(const QWidget& widget, const QRect& area) {
    return area.contains(QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size()));
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void theConflictSheetShowsWhatConflictsAboveItsNameField() {
        LaunchedWindow launched;
        auto& [harness, app, window] = launched;
        window->show();
        const Job job = runningJob(harness, window, "a.txt");
        WorkerEvent event(EventKind::conflict);
        event.conflict = Conflict{"/tmp/from/a.txt", "/tmp/to/a.txt", "a (1).txt", std::nullopt};
        harness.send(job.id, std::move(event));
        auto* alert = shownAlert(window, "conflictAlert");
        QVERIFY(alert);
        alert->layout()->activate();
        const auto* line = alert->findChild<QLabel*>("qt_msgbox_label");
        const auto* name = alert->findChild<QLineEdit*>("conflictName");
        const auto* all = alert->findChild<QCheckBox*>("applyToAll");
        QCOMPARE(line->text(), QString("“a.txt” already exists"));
        QVERIFY(line->isVisible() && name->isVisible() && all->isVisible());
        // The field and the checkbox sit below the texts, inside the sheet, one above the other.
        QVERIFY(!name->geometry().intersects(line->geometry()));
        QVERIFY(name->geometry().top() > line->geometry().bottom());
        QVERIFY(all->geometry().top() > name->geometry().bottom());
        for (const QWidget* each :
             {static_cast<const QWidget*>(name), static_cast<const QWidget*>(all)})
            QVERIFY(alert->rect().contains(each->geometry()));
        QCOMPARE(name->text(), QString("a (1).txt"));
        save(*alert, "conflict-sheet");
        QTest::keyClick(alert->findChild<QLineEdit*>("conflictName"), Qt::Key_Escape);
        harness.pump();
    }

    void theShortcutGroupsAreTitledWhole() {
        LaunchedWindow launched;
        auto& [harness, app, window] = launched;
        window->show();
        auto* sheet = ShortcutsWindow::showOn(window);
        harness.pump();
        auto* table = sheet->table();
        int titles = 0;
        for (int row = 0; row < table->rowCount(); ++row) {
            const auto* cell = table->item(row, 0);
            if (!table->item(row, 1)->text().isEmpty() || cell->text().isEmpty())
                continue;
            ++titles;
            const QRect shown = table->visualRect(table->model()->index(row, 0));
            QVERIFY2(QFontMetrics(cell->font()).horizontalAdvance(cell->text()) < shown.width(),
                     qPrintable(cell->text()));
        }
        QCOMPARE(titles, 4);
        save(*sheet, "shortcuts");
    }

    void tabCardsKeepBothEndsOfALongPath() {
        LaunchedWindow launched;
        auto& [harness, app, window] = launched;
        const std::string stem = "/srv/projects/customers/northwind/quarterly-reports/";
        window->pane().navigate(Location::folder(stem + "2025-first"));
        window->tabSet().addTab(Location::folder(stem + "2025-second"));
        harness.pump();
        window->show();
        TabOverviewWindow overview(window);
        overview.reload();
        overview.show();
        harness.pump();
        std::vector<QString> shown;
        for (auto* card : overview.cards()) {
            const QString text = card->path()->text();
            QVERIFY2(card->path()->fontMetrics().horizontalAdvance(text) <= card->path()->width(),
                     qPrintable(text));
            QVERIFY(text.startsWith("/srv"));
            shown.push_back(text);
        }
        QCOMPARE(shown.size(), std::size_t(2));
        QVERIFY(shown[0].endsWith("first") && shown[1].endsWith("second"));
    }

    // The bundle of a test program carries the English tables alone.
    void settingsOfferTheLanguagesWhoseTablesTheBundleCarries() {
        AppHarness harness;
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", "/srv"}});
        app.settings();
        auto* box = app.preferencesWindow()->findChild<QComboBox*>("appLanguage");
        QVERIFY(box);
        QStringList choices;
        for (int i = 0; i < box->count(); ++i)
            if (box->itemData(i).isValid())
                choices << box->itemData(i).toString();
        choices.removeDuplicates();
        QCOMPARE(choices, (QStringList{"system", "en"}));
        QCOMPARE(box->findText("Deutsch"), -1);
        // A table added later is offered by itself: "pt" serves both Portuguese choices.
        const auto groups = AppLanguages::offeredGroups({"en", "pt"});
        std::vector<AppLanguage> offered;
        for (const auto& group : groups)
            offered.insert(offered.end(), group.languages.begin(), group.languages.end());
        QCOMPARE(std::count(offered.begin(), offered.end(), AppLanguage::pt), 1);
        QCOMPARE(std::count(offered.begin(), offered.end(), AppLanguage::ptBR), 1);
        QCOMPARE(std::count(offered.begin(), offered.end(), AppLanguage::de), 0);
    }
};

class OperationsRowsTest : public QObject {
    Q_OBJECT
private slots:
    // Rows stay the same widgets while jobs come and go, and the row at the top of the view
    // stays where the user saw it.
    void rowsAreKeptAndTheFirstRowInSightStays() {
        LaunchedWindow launched;
        auto& [harness, app, window] = launched;
        window->show();
        const auto jobs = runningJobs(harness, window, 8);
        window->showOperationDetails();
        harness.pump();
        auto* view = window->operationView();
        QCOMPARE(view->rows().size(), std::size_t(8));
        auto* scroll = view->scroll();
        scroll->widget()->layout()->activate();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
        const auto top = [&] {
            const int at = scroll->verticalScrollBar()->value();
            for (auto* row : view->rows())
                if (row->geometry().bottom() >= at)
                    return std::pair(row, row->y() - at);
            return std::pair<OperationRow*, int>(nullptr, 0);
        };
        const auto before = top();
        QVERIFY(before.first && scroll->verticalScrollBar()->value() > 1);
        const auto rows = view->rows();

        // Four run at once: pausing the first moves it below the running ones, and a queued job
        // starts and moves up.
        app.operations()->pause(jobs[0].id);
        harness.pump();
        QCOMPARE(harness.job(jobs[0].id)->state, JobState::paused);
        QCOMPARE(view->rows().size(), std::size_t(8));
        for (auto* row : rows)
            QVERIFY(std::find(view->rows().begin(), view->rows().end(), row) != view->rows().end());
        const auto after = top();
        QCOMPARE(after.first, before.first);
        QCOMPARE(after.second, before.second);
    }

    // "View details" under the summary opens the list on the failed operation's row.
    void viewDetailsOpensTheFailedRow() {
        LaunchedWindow launched;
        auto& [harness, app, window] = launched;
        window->show();
        const auto jobs = runningJobs(harness, window, 8);
        // A job that had changed something when it failed: no sheet, only the summary.
        WorkerEvent progress(EventKind::progress);
        Job moved = *harness.job(jobs[3].id);
        moved.items = 1;
        progress.job = moved;
        harness.send(jobs[3].id, progress);
        fail(harness, jobs[3], "Disk full");
        QVERIFY(!shownAlert(window, "errorAlert"));
        auto* summary = window->sidebar()->operationSummary();
        QCOMPARE(summary->text(), QString("Operation failed · View details"));
        QTest::mouseClick(summary, Qt::LeftButton);
        harness.pump();
        auto* view = window->operationView();
        QVERIFY(view && view->isVisible());
        const auto rows = view->rows();
        const auto failed = std::find_if(
            rows.begin(), rows.end(), [&](OperationRow* row) { return row->id() == jobs[3].id; });
        QVERIFY(failed != rows.end());
        QVERIFY((*failed)->findChild<QLabel*>("issue")->text().contains("Disk full"));
        const QRect seen = view->scroll()->viewport()->rect();
        const QRect row((*failed)->mapTo(view->scroll()->viewport(), QPoint(0, 0)),
                        (*failed)->size());
        QVERIFY(seen.intersects(row));
    }

    // A command the user just gave that fails before anything changed is told in its window.
    void aCommandThatFailsUnchangedIsToldAtOnce() {
        LaunchedWindow launched;
        auto& [harness, app, window] = launched;
        window->show();
        const Job job = runningJob(harness, window, "Folder");
        fail(harness, job, "Cannot copy a folder into itself");
        auto* alert = shownAlert(window, "errorAlert");
        QVERIFY(alert);
        QCOMPARE(alert->informativeText(), QString("Cannot copy a folder into itself"));
        alert->close();
        harness.pump();
        // Retried and failing again, it is no new command: the summary tells it.
        app.operations()->resume(job.id);
        harness.pump();
        fail(harness, harness.lastJob(), "Cannot copy a folder into itself");
        QVERIFY(!shownAlert(window, "errorAlert"));
    }
};

class PlacesTest : public QObject {
    Q_OBJECT
private slots:
    void theSidebarFollowsTheUserFolders() {
        AppHarness harness;
        const fs::path home = harness.folder.path() / "home";
        fs::create_directories(home / ".config");
        const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        qunsetenv("XDG_CONFIG_HOME");
        auto& app = harness.launch({{"TARNQUILL_INITIAL_PATH", home.string()}});
        auto* sidebar = app.windows()[0]->sidebar();
        const auto has = [&](const std::string& title) {
            const auto& rows = sidebar->rows();
            return std::any_of(rows.begin(), rows.end(),
                               [&](const SidebarRow& row) { return row.title == title; });
        };
        QVERIFY(!has("Music") && !has("Documents"));
        fs::create_directory(home / "Music");
        QVERIFY(harness.runUntil([&] { return has("Music"); }, 20));
        // The user-dirs file moves Documents to a folder of its own, made afterwards.
        std::ofstream(home / ".config" / "user-dirs.dirs")
            << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
        fs::create_directory(home / "Papers");
        QVERIFY(harness.runUntil([&] { return has("Documents"); }, 20));
        fs::remove(home / "Music");
        QVERIFY(harness.runUntil([&] { return !has("Music"); }, 20));
        qputenv("HOME", oldHome);
        if (!oldConfig.isNull())
            qputenv("XDG_CONFIG_HOME", oldConfig);
    }
};

// On a real X server, as a user's screen: the list's popover opens on the screen wherever the
// window stands.
class OperationsPlacementTest : public QObject {
    Q_OBJECT
private slots:
    void theListStaysOnTheScreen() {
        LaunchedWindow launched;
        auto& [harness, app, window] = launched;
        const QRect screen = window->screen()->availableGeometry();
        const Job job = runningJob(harness, window, "a.txt");
        app.operations()->pause(job.id);
        harness.pump();
        struct Placement {
            const char* name;
            QRect frame;
        };
        const Placement placements[] = {
            {"filling", screen},
            {"default", QRect(screen.topLeft() + QPoint(80, 60), QSize(1120, 740))},
            {"bottom-right", QRect(screen.bottomRight() - QPoint(900, 600), QSize(900, 600))},
        };
        for (const auto& placement : placements) {
            window->setGeometry(placement.frame);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            harness.pump();
            window->showOperationDetails();
            harness.pump();
            auto* popover = window->findChild<QFrame*>("operationPopover");
            QVERIFY(popover && popover->isVisible());
            QVERIFY2(within(*popover, screen), placement.name);
            auto* row = window->operationView()->rows().front();
            for (const char* button : {"pause", "cancel"}) {
                auto* shown = row->findChild<QPushButton*>(button);
                QVERIFY2(shown->isVisible() && within(*shown, screen), button);
            }
            QCOMPARE(row->findChild<QPushButton*>("pause")->text(), QString("Resume"));
            QImage image = window->screen()->grabWindow(0).toImage();
            if (image.isNull())
                image = popover->grab().toImage();
            fs::create_directories(FERROWIN_SCREENSHOTS);
            QVERIFY(image.save(QString(FERROWIN_SCREENSHOTS) + "/operations-" + placement.name +
                               ".png"));
            popover->close();
            harness.pump();
        }
    }
};

void runDialogTests(SuiteRunner& suites) {
    suites.run(DialogsTest(), "Dialogs");
    suites.run(OperationsRowsTest(), "OperationsRows");
    suites.run(PlacesTest(), "Places");
    if (suites.only() == "OperationsPlacement")
        suites.run(OperationsPlacementTest(), "OperationsPlacement");
}

} // namespace ferrowin::testing

#include "DialogTests.moc"
