// The batch rename sheet and the file operations list of a live window, through the real worker
// of a bundle of this program's own: previews of every mode on a thousand names with their
// problems flagged, a folder renamed together with an item inside it refused by the preview and
// by the worker, a thousand names renamed through the queue and undone; a copy paused, resumed,
// cancelled and failed from the rows of the list, and a copy whose worker was killed with
// SIGKILL shown paused after a restart of the application and resumed to the end. Only the
// helpers' answers are awaited, each with a bound; the preview's pause for typing passes on
// the virtual clock.
#include "LiveApplication.hpp"
#include "SuiteRunner.hpp"
#include "WorkerProcesses.hpp"

#include "App/BatchRenameWindow.hpp"
#include "App/OperationsView.hpp"
#include "Browser/CountStatus.hpp"
#include "Browser/SharedControls.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Text/LanguageRules.hpp"
#include "Transfer/BatchRename.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTableView>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ferrowin::testing {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string entryIdentity(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return platform::entryIdentityString(status);
}

std::string folderIdentity(const std::string& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return platform::folderIdentityString(std::uint64_t(status.st_dev), status.st_ino);
}

std::string parentOf(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

void screenshot(QWidget& widget, const std::string& name) {
    fs::create_directories(FERROWIN_SCREENSHOTS);
    QVERIFY(
        widget.grab().save(QString::fromStdString(std::string(FERROWIN_SCREENSHOTS) + "/" + name)));
}

// The live application with the steps of the rename sheet and the operations list.
struct Live : LiveApplication {
    using LiveApplication::LiveApplication;

    // Selects the paths once their rows carry the identities a job binds.
    bool select(const std::set<std::string>& paths) {
        if (!waitFor([&] {
                for (const auto& path : paths) {
                    const auto item = window().pane().fileAt(path);
                    if (!item || !(*item)->entryIdentity || !(*item)->parentIdentity)
                        return false;
                }
                return true;
            })) {
            std::size_t found = 0, bound = 0;
            for (const auto& path : paths) {
                const auto item = window().pane().fileAt(path);
                found += item ? 1 : 0;
                bound += item && (*item)->entryIdentity && (*item)->parentIdentity ? 1 : 0;
            }
            qWarning("%zu of %zu rows found, %zu bound, %lld shown", found, paths.size(), bound,
                     (long long)window().pane().files()->rowCount());
            return false;
        }
        window().pane().setSelection(paths, std::nullopt);
        return window().pane().selection() == paths;
    }
    const Job* job(const Uuid& id) const { return harness.job(id); }
    // Moves the virtual clock up to the wall clock the worker stamps finished jobs with, so
    // that the list keeps them for their minute of history, and refreshes the list.
    void catchUp() {
        const double wall = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
        if (wall > harness.clock.wallSeconds())
            harness.moveClock(wall - harness.clock.wallSeconds());
        if (auto* view = window().operationView())
            view->refresh();
        harness.pump();
    }
};

// Names with a running number, "photo-0000.jpg" onwards.
std::vector<std::string> numbered(const std::string& stem, int count, const std::string& ext) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", i);
        names.push_back(stem + number + ext);
    }
    return names;
}

QString conflicts(std::int64_t count) {
    return QString::fromStdString(Localization::count(
        "rename.conflicts", count, Localization::bundle(), Localization::currentLocale()));
}

// The sheet's controls and one preview cycle on the virtual clock.
struct Sheet {
    Live& live;
    BatchRenameWindow* window;

    template <class T>
    T* control(const char* name) const {
        auto* found = window->findChild<T*>(name);
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void text(const char* name, const std::string& value) const {
        control<QLineEdit>(name)->setText(QString::fromStdString(value));
    }
    QString status() const { return window->status()->text(); }
    // Lets the pause for typing pass and waits for the worker's answer; the status it ends with.
    QString previewed() const {
        // The cycle's task starts its pause once the loop runs it; then the pause passes.
        live.harness.pump();
        live.harness.advance(0.2);
        live.waitFor([&] { return status() != "Checking names…"; });
        live.harness.pump();
        return status();
    }
    std::string issueOf(std::size_t row) const {
        return window->entries().at(row).issue.value_or("");
    }
    std::string newName(std::size_t row) const {
        return fs::path(window->entries().at(row).destination).filename().string();
    }
    std::string cell(int row, int column) const {
        return window->table()->model()->index(row, column).data().toString().toStdString();
    }
};

// Opens the sheet on the named items through the command, or through the item context menu.
Sheet openSheet(Live& live, const std::vector<std::string>& names, bool fromMenu = false) {
    std::set<std::string> paths;
    for (const auto& name : names)
        paths.insert(live.path(name));
    if (!live.select(paths))
        qFatal("the selection was not taken");
    auto& window = live.window();
    if (!window.validate(Action::rename))
        qFatal("Rename is disabled for several items");
    if (fromMenu) {
        std::unique_ptr<QMenu> menu(window.commands().contextMenu());
        auto* item = menu->findChild<QAction*>("rename:");
        if (!item || item->text() != "Rename Items…" || !item->isEnabled())
            qFatal("the context menu offers no Rename Items…");
        item->trigger();
    } else {
        window.perform(Action::rename);
    }
    return Sheet{live, window.commands().batchRename().batchRenameWindow()};
}

std::vector<std::string> withOutside(std::vector<std::string> names) {
    names.push_back("outside.jpg");
    return names;
}

} // namespace

class BatchRenameTest : public QObject {
    Q_OBJECT
private slots:
    void everyModePreviewsAThousandNamesWithTheirProblemsFlagged() {
        const auto names = numbered("photo-", 1000, ".jpg");
        Live live(withOutside(names));
        const Sheet sheet = openSheet(live, names);
        QVERIFY(sheet.window && sheet.window->isVisible());
        QVERIFY(sheet.window->windowModality() == Qt::WindowModal);
        QCOMPARE(sheet.window->windowTitle().toStdString(),
                 Localization::count("rename.items", 1000, Localization::bundle(),
                                     Localization::currentLocale()));

        // The defaults change nothing: every row reads "Unchanged" and Rename stays disabled.
        QCOMPARE(sheet.previewed(),
                 QString("0 of 1000 names will change. Review the preview before applying."));
        QCOMPARE(sheet.window->entries().size(), std::size_t(1000));
        QCOMPARE(sheet.cell(999, 2), std::string("Unchanged"));
        QVERIFY(!sheet.window->renameButton()->isEnabled());

        // Template with numbering; three quick edits start one request, for the last text.
        const auto started = sheet.window->requestsStarted();
        sheet.text("renameTemplate", "{name}");
        sheet.text("renameTemplate", "{name} {num");
        sheet.text("renameTemplate", "{name} {number}");
        QVERIFY(sheet.control<QWidget>("renameNumberStart")->isVisibleTo(sheet.window));
        sheet.control<QComboBox>("renameDigits")->setCurrentIndex(3);
        QCOMPARE(sheet.previewed(),
                 QString("1000 of 1000 names will change. Review the preview before applying."));
        QCOMPARE(sheet.window->requestsStarted(), started + 1);
        QCOMPARE(sheet.newName(0), std::string("photo-0000 0001.jpg"));
        QCOMPARE(sheet.newName(999), std::string("photo-0999 1000.jpg"));
        QCOMPARE(sheet.cell(0, 2), std::string("Ready"));
        QVERIFY(sheet.window->renameButton()->isEnabled());
        QCOMPARE(sheet.control<QAbstractButton>("renameAdvanced")->text().toStdString(),
                 std::string("Advanced (options applied)"));
        screenshot(*sheet.window, "batch-rename-window.png");

        // Advanced opens below the form, and closing it returns to the height the window had.
        auto* advanced = sheet.control<QAbstractButton>("renameAdvanced");
        sheet.window->resize(sheet.window->width(), 600);
        const int before = sheet.window->height();
        const int shown =
            std::clamp(sheet.window->screen()->availableGeometry().height() - 572, 100, 220);
        advanced->click();
        QVERIFY(sheet.control<QWidget>("renameAdvancedOptions")->isVisibleTo(sheet.window));
        QCOMPARE(sheet.window->minimumHeight(), shown + 12 + 540);
        QVERIFY(sheet.window->height() >= shown + 12 + 540);
        advanced->click();
        QVERIFY(!sheet.control<QWidget>("renameAdvancedOptions")->isVisibleTo(sheet.window));
        QCOMPARE(sheet.window->minimumHeight(), 540);
        QCOMPARE(sheet.window->height(), before);

        // One name for all: every row collides with the others.
        sheet.text("renameTemplate", "same");
        QCOMPARE(sheet.previewed(), conflicts(1000));
        QCOMPARE(sheet.issueOf(500), std::string("Another selected item has this name"));
        QCOMPARE(sheet.cell(500, 2), std::string("Conflict"));
        QVERIFY(!sheet.window->renameButton()->isEnabled());

        // Names past 255 units are flagged, row by row.
        sheet.text("renameTemplate", "{name}");
        sheet.text("renamePrefix", std::string(250, 'x'));
        QCOMPARE(sheet.previewed(), conflicts(1000));
        QCOMPARE(sheet.issueOf(0), std::string("Enter a valid, shorter filename"));
        sheet.text("renamePrefix", "");

        // Find and replace, ignoring case; one new name taken by an item left out.
        sheet.control<QTabBar>("renameMode")->setCurrentIndex(1);
        QVERIFY(!sheet.control<QWidget>("renameTemplate")->isVisibleTo(sheet.window));
        sheet.control<QCheckBox>("renameIgnoreCase")->setChecked(true);
        sheet.text("renameFind", "PHOTO-");
        sheet.text("renameReplacement", "image-");
        QCOMPARE(sheet.previewed(),
                 QString("1000 of 1000 names will change. Review the preview before applying."));
        QCOMPARE(sheet.newName(7), std::string("image-0007.jpg"));
        sheet.text("renameFind", "photo-0007");
        sheet.text("renameReplacement", "outside");
        QCOMPARE(sheet.previewed(), conflicts(1));
        QCOMPARE(sheet.issueOf(7), std::string("An item with this name already exists"));
        QCOMPARE(sheet.issueOf(8), std::string());

        // Letter case and a new extension on top of the template.
        sheet.control<QTabBar>("renameMode")->setCurrentIndex(0);
        sheet.control<QComboBox>("renameNameCase")->setCurrentIndex(2);
        sheet.control<QCheckBox>("renameChangeExtension")->setChecked(true);
        sheet.text("renameExtension", "png");
        QCOMPARE(sheet.previewed(),
                 QString("1000 of 1000 names will change. Review the preview before applying."));
        QCOMPARE(sheet.newName(3), std::string("PHOTO-0003.png"));

        // Checks made before any worker: the step and the extension.
        sheet.text("renameTemplate", "{number}");
        sheet.text("renameNumberStep", "0");
        QCOMPARE(sheet.status(), QString("Enter a positive numbering step"));
        QVERIFY(sheet.window->entries().empty());
        sheet.text("renameNumberStep", "1");
        sheet.text("renameExtension", "a/b");
        QCOMPARE(sheet.status(), QString("Enter a valid, shorter file extension"));

        sheet.window->dismiss();
        QVERIFY(!sheet.window->isVisible());
        for (const auto& name : names)
            QVERIFY(fs::exists(live.path(name)));
    }

    void aFolderWithAnItemInsideItIsRefusedByThePreviewAndTheWorker() {
        Live live({"Album/", "Album/photo.txt", "other.txt"});
        const std::string album = live.path("Album"), photo = live.path("Album/photo.txt");
        const std::string message = BatchRename::nestedMessage(album, photo);
        // The outline shows both at once; here the window's selection is built as it would be.
        std::vector<RenameSelectionItem> items(2);
        IdentityMap sources, parents;
        for (std::size_t i = 0; i < 2; ++i) {
            const std::string path = i == 0 ? album : photo;
            items[i].path = path;
            items[i].name = fs::path(path).filename().string();
            items[i].entryIdentity = sources[path] = entryIdentity(path);
            items[i].parentIdentity = parents[path] = folderIdentity(parentOf(path));
        }
        auto* window = new BatchRenameWindow(items, sources, parents, *live.app, live.window());
        window->open();
        const Sheet sheet{live, window};
        sheet.text("renameTemplate", "{name} renamed");
        QCOMPARE(sheet.previewed(), conflicts(2));
        QCOMPARE(sheet.issueOf(0), message);
        QCOMPARE(sheet.issueOf(1), message);
        QVERIFY(message.find(album) != std::string::npos &&
                message.find(photo) != std::string::npos);
        QVERIFY(!window->renameButton()->isEnabled());
        QVERIFY_THROWS_EXCEPTION(ServiceError, window->renameJob());

        // The same plan without its issues, as an older preview passed it: the worker refuses
        // it before it renames anything.
        std::vector<RenameEntry> entries = window->entries();
        Job job = Job::make(OperationKind::batchRename, {album, photo}, "", std::nullopt,
                            live.app->clock());
        for (auto& entry : entries)
            entry.issue.reset();
        job.renameEntries = entries;
        job.sourceIdentities = IdentityMap{{album, sources[album]}, {photo, sources[photo]}};
        window->dismiss();
        live.app->enqueue(job, &live.window());
        QCOMPARE(live.finish(), JobState::failed);
        QCOMPARE(live.lastJob().error.value_or(""), message);
        QCOMPARE(namesIn(live.fixture.path()), (std::vector<std::string>{"Album", "other.txt"}));
        QCOMPARE(namesIn(album), std::vector<std::string>{"photo.txt"});
    }

    void aThousandNamesAreRenamedThroughTheQueueAndUndone() {
        const auto names = numbered("scan-", 1000, ".txt");
        Live live(names);
        // On a small machine busy with other tests, the thousand renames and their undo through
        // the real worker each take minutes.
        live.options.waitSeconds = 400;
        const Sheet sheet = openSheet(live, names, true);
        sheet.text("renameTemplate", "page {number}");
        sheet.control<QComboBox>("renameDigits")->setCurrentIndex(3);
        QCOMPARE(sheet.previewed(),
                 QString("1000 of 1000 names will change. Review the preview before applying."));
        const auto before = live.app->operations()->jobs().size();
        sheet.window->renameButton()->click();
        QVERIFY(!sheet.window->isVisible());
        QCOMPARE(live.app->operations()->jobs().size(), before + 1);
        QCOMPARE(live.lastJob().kind, OperationKind::batchRename);
        QCOMPARE(live.lastJob().sources.size(), std::size_t(1000));
        const JobState ended = live.finish();
        QVERIFY2(ended == JobState::completed, live.lastJob().error.value_or("").c_str());
        std::vector<std::string> expected;
        for (int i = 1; i <= 1000; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "page %04d.txt", i);
            expected.push_back(name);
        }
        QCOMPARE(namesIn(live.fixture.path()), expected);
        QCOMPARE(contentOf(live.path("page 0001.txt")), std::string("contents of scan-0000.txt"));

        // Undone through the window's undo manager: every name as it was.
        auto& window = live.window();
        QVERIFY(window.fileUndoManager().canUndo());
        window.fileUndoManager().undo();
        QCOMPARE(live.lastJob().kind, OperationKind::batchRename);
        QCOMPARE(live.finish(), JobState::completed);
        QCOMPARE(namesIn(live.fixture.path()), names);
        QCOMPARE(contentOf(live.path("scan-0999.txt")), std::string("contents of scan-0999.txt"));
    }
};

namespace {

// A file of `mebibytes` MiB whose content depends on the seed.
void writeLarge(const fs::path& path, int mebibytes, unsigned seed) {
    std::string data(std::size_t(mebibytes) * 1048576 + 7, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    std::ofstream(path, std::ios::binary) << data;
}

// A copy job bound to what is on disk now, as a window builds it.
Job copyJob(const std::vector<std::string>& sources, const std::string& destination, Clock& clock) {
    Job job = Job::make(OperationKind::copy, sources, destination, std::nullopt, clock);
    job.sourceIdentities.emplace();
    job.parentIdentities.emplace();
    for (const auto& source : sources) {
        (*job.sourceIdentities)[source] = entryIdentity(source);
        (*job.parentIdentities)[parentOf(source)] = folderIdentity(parentOf(source));
    }
    (*job.parentIdentities)[destination] = folderIdentity(destination);
    job.destinationIdentity = folderIdentity(destination);
    return job;
}

// The worker copies slowly while a test runs, so that it can be caught at work.
struct SlowCopies {
    SlowCopies() {
        ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
        ::setenv("TARNQUILL_TEST_DELAY_US", "40000", 1);
    }
    ~SlowCopies() {
        ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
        ::unsetenv("TARNQUILL_TEST_DELAY_US");
    }
};

OperationRow* rowOf(OperationsView& view, const Uuid& id) {
    for (auto* row : view.rows())
        if (row->id() == id)
            return row;
    return nullptr;
}

QPushButton* button(OperationRow& row, const char* name) {
    return row.findChild<QPushButton*>(name);
}

std::string labelText(OperationRow& row, const char* name) {
    auto* label = row.findChild<QLabel*>(name);
    return label && label->isVisibleTo(&row) ? label->text().toStdString() : "";
}

// The File Operations item of the window's menu bar.
void showOperations(BrowserWindow& window) {
    auto* item = window.findChild<QAction*>("showOperations:");
    QVERIFY(item && item->isEnabled());
    item->trigger();
}

} // namespace

class OperationsListTest : public QObject {
    Q_OBJECT
private slots:
    void aCopyIsPausedResumedCancelledAndFailedFromItsRow() {
        SlowCopies slow;
        Live live({"source/", "target/"});
        const fs::path source = live.fixture.path() / "source",
                       target = live.fixture.path() / "target";
        // Large enough that a main loop held up under load still finds each copy running.
        writeLarge(source / "big.bin", 32, 1);
        writeLarge(source / "other.bin", 32, 2);
        live.fixture.write("source/gone.txt", "soon gone");
        auto& window = live.window();
        showOperations(window);
        auto* view = window.operationView();
        QVERIFY(view && view->isVisible());

        const Job copy =
            copyJob({(source / "big.bin").string()}, target.string(), live.app->clock());
        live.app->enqueue(copy, &window);
        QVERIFY(live.waitFor([&] { return live.job(copy.id)->bytes > 1048576; }));
        OperationRow* row = rowOf(*view, copy.id);
        QVERIFY(row);
        QVERIFY2(labelText(*row, "detail").starts_with("Running · "),
                 labelText(*row, "detail").c_str());
        QCOMPARE(labelText(*row, "destination"), target.string());
        QCOMPARE(button(*row, "pause")->text(), QString("Pause"));
        // The row follows once the worker has been stopped and the queue reports the change.
        const auto shows = [&](const char* title) {
            return live.waitFor([&] { return button(*row, "pause")->text() == title; });
        };
        button(*row, "pause")->click();
        QCOMPARE(live.job(copy.id)->state, JobState::paused);
        QVERIFY(shows("Resume"));
        QVERIFY(labelText(*row, "detail").starts_with("Paused · "));
        button(*row, "pause")->click();
        QCOMPARE(live.job(copy.id)->state, JobState::running);
        QVERIFY(shows("Pause"));
        QVERIFY(live.waitFor([&] { return terminal(live.job(copy.id)->state); }));
        live.harness.pump();
        QCOMPARE(live.job(copy.id)->state, JobState::completed);
        QCOMPARE(contentOf(target / "big.bin"), contentOf(source / "big.bin"));
        live.catchUp();
        row = rowOf(*view, copy.id);
        QVERIFY(row);
        QVERIFY2(button(*row, "dismiss")->isVisibleTo(row),
                 (labelText(*row, "detail") + " / " + std::to_string(view->rows().size()) + " / " +
                  std::to_string(int(view->isVisible())))
                     .c_str());
        QVERIFY(!button(*row, "cancel")->isVisibleTo(row));
        QCOMPARE(button(*row, "reveal")->text(), QString("Show Destination"));

        // Cancelled while it runs: nothing of it is left in the target.
        const Job cancelled =
            copyJob({(source / "other.bin").string()}, target.string(), live.app->clock());
        live.app->enqueue(cancelled, &window);
        QVERIFY(live.waitFor([&] { return live.job(cancelled.id)->bytes > 1048576; }));
        row = rowOf(*view, cancelled.id);
        QVERIFY(row);
        button(*row, "cancel")->click();
        // A begun copy is stopped, then sent again to remove its staging: cancelled after that.
        QVERIFY(live.waitFor([&] { return live.job(cancelled.id)->state == JobState::cancelled; }));
        QVERIFY(live.waitFor([&] { return live.workers.children() <= 1; })); // the watch stays
        live.catchUp();
        QVERIFY(!fs::exists(target / "other.bin"));
        for (const auto& name : namesIn(target))
            QVERIFY2(!name.starts_with(".tarnquill-"), name.c_str());
        row = rowOf(*view, cancelled.id);
        QVERIFY(row && button(*row, "dismiss")->isVisibleTo(row));

        // Failed: the source went away after it was chosen; the row says why and offers Retry.
        const Job failing =
            copyJob({(source / "gone.txt").string()}, target.string(), live.app->clock());
        fs::remove(source / "gone.txt");
        live.app->enqueue(failing, &window);
        QVERIFY(live.waitFor([&] { return live.job(failing.id)->state == JobState::failed; }));
        live.catchUp();
        row = rowOf(*view, failing.id);
        QVERIFY(row);
        const std::string why = live.job(failing.id)->error.value_or("");
        QVERIFY(!why.empty());
        QCOMPARE(labelText(*row, "issue"), L(why));
        QCOMPARE(button(*row, "pause")->text(), QString("Retry"));
        QVERIFY(button(*row, "cancel")->isVisibleTo(row));
        QVERIFY(!button(*row, "dismiss")->isVisibleTo(row));
        // The failed job is listed first, then the finished ones, most recent first.
        QCOMPARE(view->rows().front()->id(), failing.id);
        screenshot(*view, "file-operations-list.png");
    }

    // Many small files: the row counts the items done of all of them and the bytes done of the
    // whole from the start, and a cancelled copy keeps reading what it had done.
    void aCopyOfManySmallFilesReadsItsItemsAndBytesOfTheWhole() {
        SlowCopies slow;
        Live live({"source/", "target/"});
        const fs::path source = live.fixture.path() / "source",
                       target = live.fixture.path() / "target";
        constexpr int count = 60;
        std::vector<std::string> sources;
        for (int i = 0; i < count; ++i) {
            const fs::path path = source / ("small-" + std::to_string(i) + ".dat");
            std::ofstream(path, std::ios::binary) << std::string(4096, char('a' + i % 26));
            sources.push_back(path.string());
        }
        const std::string whole = fileByteCount(count * 4096);
        auto& window = live.window();
        showOperations(window);
        auto* view = window.operationView();
        QVERIFY(view && view->isVisible());
        const Job copy = copyJob(sources, target.string(), live.app->clock());
        live.app->enqueue(copy, &window);
        QVERIFY(live.waitFor([&] { return live.job(copy.id)->items >= 3; }));
        live.catchUp();
        OperationRow* row = rowOf(*view, copy.id);
        QVERIFY(row);
        const auto reads = [&](const std::string& state) {
            const std::string detail = labelText(*row, "detail");
            const auto* bar = row->findChild<QProgressBar*>();
            QVERIFY2(detail.starts_with(state + " · ") &&
                         detail.find(" of " + std::to_string(count) + " items · ") !=
                             std::string::npos &&
                         detail.find(" of " + whole + " · ") != std::string::npos,
                     detail.c_str());
            QCOMPARE(bar->maximum(), count * 4096);
            QVERIFY2(bar->value() > 0 && bar->value() < bar->maximum(), detail.c_str());
        };
        reads("Running");
        button(*row, "cancel")->click();
        QVERIFY(live.waitFor([&] { return live.job(copy.id)->state == JobState::cancelled; }));
        live.catchUp();
        row = rowOf(*view, copy.id);
        QVERIFY(row);
        reads("Cancelled");
        QVERIFY(!labelText(*row, "detail").starts_with("Cancelled · " + std::to_string(count)));
    }

    void aCopyWhoseWorkerWasKilledComesBackFailedAfterARestartAndRetryFinishesIt() {
        SlowCopies slow;
        Live live({"source/", "target/"});
        const fs::path source = live.fixture.path() / "source",
                       target = live.fixture.path() / "target";
        std::vector<std::string> sources;
        for (int i = 0; i < 12; ++i) {
            const fs::path path = source / ("item-" + std::to_string(i) + ".bin");
            writeLarge(path, 1, unsigned(i + 3));
            sources.push_back(path.string());
        }
        const Job copy = copyJob(sources, target.string(), live.app->clock());
        // The window's own watch has a worker too; the copy's is the one that is new.
        const auto watching = workersOf(::getpid());
        live.app->enqueue(copy, &live.window());
        QVERIFY(live.waitFor([&] { return live.job(copy.id)->bytes > 3 * 1048576; }));
        std::vector<pid_t> workers;
        for (const pid_t pid : workersOf(::getpid()))
            if (std::find(watching.begin(), watching.end(), pid) == watching.end())
                workers.push_back(pid);
        QCOMPARE(workers.size(), std::size_t(1));
        QCOMPARE(::kill(workers.front(), SIGKILL), 0);
        QVERIFY(live.waitFor([&] { return live.job(copy.id)->state == JobState::failed; }));
        const auto failure = live.job(copy.id)->error;
        QVERIFY(failure);
        live.harness.advance(1);

        // A new start of the application on the same state database: the job had failed, and
        // comes back failed with its own error; Retry goes on from its journal.
        live.harness.app.reset();
        live.harness.pump();
        live.launch();
        auto& window = live.window();
        QCOMPARE(live.job(copy.id)->state, JobState::failed);
        QCOMPARE(live.job(copy.id)->error, failure);
        showOperations(window);
        auto* view = window.operationView();
        QVERIFY(view && view->isVisible());
        OperationRow* row = rowOf(*view, copy.id);
        QVERIFY(row);
        QCOMPARE(button(*row, "pause")->text(), QString("Retry"));
        QVERIFY(labelText(*row, "issue").starts_with(*failure));
        button(*row, "pause")->click();
        QVERIFY(live.waitFor([&] {
            return terminal(live.job(copy.id)->state) ||
                   live.job(copy.id)->state == JobState::failed;
        }));
        live.harness.pump();
        QVERIFY2(live.job(copy.id)->state == JobState::completed,
                 live.job(copy.id)->error.value_or("").c_str());
        std::vector<std::string> expected;
        for (const auto& path : sources) {
            const std::string name = fs::path(path).filename().string();
            expected.push_back(name);
            QCOMPARE(contentOf(target / name), contentOf(path));
        }
        std::sort(expected.begin(), expected.end());
        QCOMPARE(namesIn(target), expected);
    }
};

} // namespace ferrowin::testing

int main(int argc, char** argv) {
    ferrowin::testing::TemporaryFolder home;
    ferrowin::testing::useOwnDataFolders(home);
    QApplication application(argc, argv);
    ferrowin::testing::SuiteRunner suites(argc, argv);
    suites.run(ferrowin::testing::BatchRenameTest(), "BatchRename");
    suites.run(ferrowin::testing::OperationsListTest(), "OperationsList");
    return suites.failed();
}

#include "RenameOperationsTests.moc"
