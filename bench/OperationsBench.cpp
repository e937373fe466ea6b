// operations: what a user waits for when a window works on many loose items. The real
// application, headless on Qt's offscreen platform, with its real helpers and the destination
// folder open in its window, runs each step by its keys, sent to the window as a user types them:
// a paste of 2,000 loose files of 4 KB (Ctrl+A, Ctrl+C in the source, Ctrl+L to the empty
// destination, Ctrl+V), a Move to Trash of those 2,000 (Ctrl+A, Delete), the undo of that Trash
// (Ctrl+Z), and a cut and paste of the 2,000 to another volume (Ctrl+A, Ctrl+X, Ctrl+V into a
// tmpfs the benchmark mounts; without root that step is skipped with a line saying so). With
// QT_QPA_PLATFORM=xcb under xvfb-run the keys and the clipboard go through a real X server. Each
// key goes as soon as the one before it took effect, as a user types on; a key the window drops
// fails the benchmark. Each step is timed from its key to its job's end with every item on disk;
// in the same rounds, alternating with it, the references run on the same files: `cp -a`, `gio
// trash` and `mv`, each followed by `sync` as in the copy and move benchmarks (the application's
// steps are durable). The undo is set against the Trash it takes back. For each step the median
// ratio of the rounds with its lowest and highest, the helper processes started for it and the
// peak resident memory of the process tree are printed, and how the Trash, its undo, the
// application's own processor time and writes and its heap grew from the first round to the last
// (a round must cost the same whatever came before it); the last line is the largest of the four
// ratios. FERROWIN_BENCH_STEPS=paste runs the paste and its `cp -a` alone, for a profile of the
// window's side of it (under xvfb-run with QT_QPA_PLATFORM=xcb, the keyboard paste in a shown
// window on a real X server).

#include "BenchSupport.hpp"
#include "BenchWindow.hpp"
#include "BenchWorker.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "App/FolderPane.hpp"
#include "App/MainMenu.hpp"
#include "App/QtMainExecutor.hpp"
#include "App/TabSet.hpp"
#include "Operations/OperationController.hpp"
#include "Views/FileViews.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace ferrowin {
namespace {

using bench::spinUntil;
using bench::treeResidentKilobytes;

constexpr int itemCount = 2'000;
// The steps sample the memory every 50 ms while they wait; a step may take minutes on a busy
// machine.
constexpr int operationsWakeMilliseconds = 20;
constexpr int operationsLimitSeconds = 300;

int roundCount() {
    const char* rounds = std::getenv("FERROWIN_BENCH_ROUNDS");
    return rounds ? std::max(1, std::atoi(rounds)) : 5;
}

// Only the paste and its reference, when the environment asks for it.
bool pasteOnly() {
    const char* steps = std::getenv("FERROWIN_BENCH_STEPS");
    return steps && std::string_view(steps) == "paste";
}

std::size_t entryCount(const std::string& folder) {
    std::size_t count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(folder, ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}

void clearFolder(const std::string& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        std::filesystem::remove_all(entry.path());
}

std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        paths.push_back(entry.path().string());
    return paths;
}

// The second volume: a tmpfs mounted on `path` while the benchmark runs, if it may mount one.
struct Tmpfs {
    std::string path;
    bool mounted = false;

    explicit Tmpfs(std::string where) : path(std::move(where)) {
        std::filesystem::create_directories(path);
        mounted = ::mount("ferrowin-bench", path.c_str(), "tmpfs", 0, "size=256m") == 0;
    }
    ~Tmpfs() {
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
};

// What one step of the window cost in one round.
struct StepRun {
    double seconds = 0;
    // The processor time of the application's own threads meanwhile (the benchmark's sampling
    // on its main thread included).
    double applicationSeconds = 0;
    // From the key to its job running: its queueing saved, its worker asked for.
    double startedSeconds = 0;
    std::uint64_t helpers = 0;
    std::int64_t peakKilobytes = 0;
};

struct StepFigures {
    std::vector<double> ours, reference, ratios;
    std::uint64_t helpers = 0;
    std::int64_t peakKilobytes = 0;

    void add(const StepRun& run, double referenceSeconds) {
        ours.push_back(run.seconds);
        reference.push_back(referenceSeconds);
        ratios.push_back(run.seconds / referenceSeconds);
        helpers = std::max(helpers, run.helpers);
        peakKilobytes = std::max(peakKilobytes, run.peakKilobytes);
    }
    bench::Comparison comparison() const {
        bench::Comparison c;
        c.ours = bench::sampling::median(ours);
        c.reference = bench::sampling::median(reference);
        c.ratio = bench::sampling::median(ratios);
        c.lowest = *std::min_element(ratios.begin(), ratios.end());
        c.highest = *std::max_element(ratios.begin(), ratios.end());
        c.rounds = int(ratios.size());
        return c;
    }
};

// What the application itself (its main thread, its store and its listing threads; not its
// helpers) has spent and written so far: a round's share grows when a cost grows with the
// session, whatever the machine's load.
struct ApplicationCost {
    double cpuSeconds = 0;
    double writtenMiB = 0;

    static ApplicationCost now() {
        ApplicationCost cost;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
        cost.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        std::ifstream io("/proc/self/io");
        for (std::string line; std::getline(io, line);)
            if (line.rfind("wchar:", 0) == 0)
                cost.writtenMiB = std::strtod(line.c_str() + 6, nullptr) / 1048576.0;
        return cost;
    }
    ApplicationCost operator-(const ApplicationCost& earlier) const {
        return {cpuSeconds - earlier.cpuSeconds, writtenMiB - earlier.writtenMiB};
    }
};

double timed(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Driver {
public:
    Driver(AppDelegate& app, BrowserWindow& window, const WorkerClient& client)
        : app_(app), window_(window), client_(client) {}

    // Goes to the folder by Ctrl+L, its path and Return, and waits for its complete listing of
    // `rows` items, the files holding the keyboard.
    void show(const std::string& folder, std::size_t rows) {
        FolderPane& pane = window_.pane();
        QLineEdit* field = pane.locationBar()->field();
        const Location shown = window_.tabSet().location();
        if (!shown.isFolder() || shown.folderPath() != folder) {
            key(Qt::Key_L, Qt::ControlModifier);
            awaitKey([&] { return field->hasFocus(); }, "Ctrl+L");
            // The path is set whole: typed, it would open a completion list at every key.
            field->setText(QString::fromStdString(folder));
            key(Qt::Key_Return);
        }
        spinUntil(
            [&] { return !pane.isLoading() && std::size_t(pane.files()->rowCount()) == rows; },
            "the folder's listing", operationsWakeMilliseconds, operationsLimitSeconds);
        // The files take the keyboard, as after a click on them.
        pane.files()->setFocus(Qt::MouseFocusReason);
        spinUntil([&] { return !field->hasFocus(); }, "the keyboard on the files",
                  operationsWakeMilliseconds, operationsLimitSeconds);
    }

    // The command by its key, sent to the window that has the keyboard at once, as a user types
    // on; fails when the window dropped the key.
    void command(Action action) {
        FolderPane& pane = window_.pane();
        const std::size_t jobs = app_.operations()->jobs().size();
        const std::int64_t clipboard = app_.clipboard().changeCount();
        const auto [code, modifiers, name] = keyOf(action);
        key(code, modifiers);
        switch (action) {
        case Action::selectAll:
            return awaitKey(
                [&] { return pane.selection().size() == std::size_t(pane.files()->rowCount()); },
                name);
        case Action::copy:
        case Action::cut:
            return awaitKey([&] { return app_.clipboard().changeCount() != clipboard; }, name);
        default:
            return awaitKey([&] { return app_.operations()->jobs().size() > jobs; }, name);
        }
    }

    // Runs the command and waits until its job has ended and `onDisk` holds; the time, the
    // helpers started and the peak memory of the process tree meanwhile.
    StepRun step(Action action, const std::function<bool()>& onDisk) {
        const std::size_t jobsBefore = app_.operations()->jobs().size();
        const std::uint64_t startedBefore = client_.helpersStarted();
        StepRun run;
        run.peakKilobytes = treeResidentKilobytes();
        auto sampled = std::chrono::steady_clock::now();
        const auto start = sampled;
        const auto cost = ApplicationCost::now();
        command(action);
        spinUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (now - sampled >= std::chrono::milliseconds(50)) {
                    run.peakKilobytes = std::max(run.peakKilobytes, treeResidentKilobytes());
                    sampled = now;
                }
                if (run.startedSeconds == 0 &&
                    app_.operations()->jobs().back().state != JobState::queued)
                    run.startedSeconds = std::chrono::duration<double>(now - start).count();
                return jobsEnded(jobsBefore) && onDisk();
            },
            "the operation done", operationsWakeMilliseconds, operationsLimitSeconds);
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.applicationSeconds = (ApplicationCost::now() - cost).cpuSeconds;
        run.helpers = client_.helpersStarted() - startedBefore;
        return run;
    }

private:
    static std::tuple<Qt::Key, Qt::KeyboardModifiers, const char*> keyOf(Action action) {
        switch (action) {
        case Action::selectAll:
            return {Qt::Key_A, Qt::ControlModifier, "Ctrl+A"};
        case Action::copy:
            return {Qt::Key_C, Qt::ControlModifier, "Ctrl+C"};
        case Action::cut:
            return {Qt::Key_X, Qt::ControlModifier, "Ctrl+X"};
        case Action::paste:
            return {Qt::Key_V, Qt::ControlModifier, "Ctrl+V"};
        case Action::trashFiles:
            return {Qt::Key_Delete, Qt::NoModifier, "Delete"};
        case Action::undo:
            return {Qt::Key_Z, Qt::ControlModifier, "Ctrl+Z"};
        default:
            throw std::runtime_error("the benchmark has no key for a command");
        }
    }
    void key(Qt::Key code, Qt::KeyboardModifiers modifiers = {}) {
        QWindow* keyboard = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow()
                                                           : window_.windowHandle();
        QTest::keyClick(keyboard, code, modifiers);
    }
    // A key takes effect within the events it starts; a dropped one never does.
    template <class Effect>
    static void awaitKey(Effect effect, const char* name) {
        spinUntil(effect, (std::string("the effect of ") + name).c_str(),
                  operationsWakeMilliseconds, 30);
    }

    bool jobsEnded(std::size_t jobsBefore) const {
        const auto& jobs = app_.operations()->jobs();
        if (jobs.size() <= jobsBefore)
            return false;
        for (const auto& job : jobs) {
            if (job.state == JobState::failed || job.state == JobState::cancelled ||
                job.state == JobState::conflict)
                throw std::runtime_error("a job of the benchmark did not complete: " +
                                         job.error.value_or(""));
            if (job.state != JobState::completed)
                return false;
        }
        return true;
    }

    AppDelegate& app_;
    BrowserWindow& window_;
    const WorkerClient& client_;
};

void run() {
    const bench::ScratchFolder scratch("operations");
    const std::string& folder = scratch.path();
    const std::string source = folder + "/source", destination = folder + "/destination",
                      reference = folder + "/reference", empty = folder + "/empty";
    for (const auto& each : {source, destination, reference, empty})
        std::filesystem::create_directories(each);
    // The Trash of the benchmark's own data folder, on the volume of its files.
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("TARNQUILL_STATE_DIR", (folder + "/checkpoints").c_str(), 1);
    const Tmpfs tmpfs(folder + "/volume");
    std::mt19937_64 random(77);
    for (int n = 0; n < itemCount; ++n)
        bench::writeRandom(source + "/file-" + std::to_string(n) + ".dat", 4096, random);

    QtMainExecutor main;
    bench::WorkerSession worker(60.0);
    const std::map<std::string, std::string> environment{
        {"TARNQUILL_APP_STATE", folder + "/state/state.sqlite"}, {"TARNQUILL_INITIAL_PATH", empty}};
    AppContext context;
    context.main = main.executor();
    context.background = worker.io().get_executor();
    context.client = worker.client();
    context.environment = [environment](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found != environment.end())
            return found->second;
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto app = bench::launchQuietApplication(std::move(context));
    spinUntil(
        [&] { return !app->windows().empty() && !app->windows().front()->pane().isLoading(); },
        "its first window", operationsWakeMilliseconds, operationsLimitSeconds);
    BrowserWindow& window = *app->windows().front();
    window.resize(1200, 800);
    window.show();
    window.pane().setView(ViewMode::list);
    window.activateWindow();
    spinUntil([&] { return window.isActiveWindow(); }, "the keyboard", operationsWakeMilliseconds,
              operationsLimitSeconds);
    Driver driver(*app, window, *worker.client());

    const auto full = [](const std::string& at) {
        return [at] { return entryCount(at) == itemCount; };
    };
    const auto emptied = [](const std::string& at) { return [at] { return entryCount(at) == 0; }; };
    StepFigures paste, trash, undo, move;
    std::vector<double> heapInUse;
    ApplicationCost firstCost, lastCost;
    const int rounds = roundCount();
    const bool onlyPaste = pasteOnly();
    for (int round = 0; round < rounds; ++round) {
        const auto ours = [&] {
            driver.show(source, itemCount);
            driver.command(Action::selectAll);
            driver.command(Action::copy);
            driver.show(destination, 0);
            const StepRun pasted = driver.step(Action::paste, full(destination));
            if (onlyPaste) {
                driver.show(empty, 0);
                clearFolder(destination);
                bench::runTool({"sync"});
                return std::tuple{pasted, StepRun{}, StepRun{}, std::optional<StepRun>{}};
            }
            driver.show(destination, itemCount);
            driver.command(Action::selectAll);
            const StepRun trashed = driver.step(Action::trashFiles, emptied(destination));
            driver.show(destination, 0);
            const StepRun undone = driver.step(Action::undo, full(destination));
            std::optional<StepRun> moved;
            if (tmpfs.mounted) {
                driver.show(destination, itemCount);
                driver.command(Action::selectAll);
                driver.command(Action::cut);
                driver.show(tmpfs.path, 0);
                moved = driver.step(Action::paste, full(tmpfs.path));
                driver.show(empty, 0);
                clearFolder(tmpfs.path);
            } else {
                driver.show(empty, 0);
                clearFolder(destination);
            }
            clearFolder(folder + "/data");
            bench::runTool({"sync"});
            return std::tuple{pasted, trashed, undone, moved};
        };
        const auto references = [&] {
            std::vector<std::string> copy{"cp", "-a"};
            for (auto& each : entries(source))
                copy.push_back(each);
            copy.push_back(reference + "/");
            const double copied = timed([&] {
                bench::runTool(copy);
                bench::runTool({"sync"});
            });
            if (onlyPaste) {
                clearFolder(reference);
                bench::runTool({"sync"});
                return std::tuple{copied, 0.0, 0.0};
            }
            std::vector<std::string> toTrash{"gio", "trash"};
            for (auto& each : entries(reference))
                toTrash.push_back(each);
            clearFolder(folder + "/data");
            bench::runTool({"sync"});
            const double trashed = timed([&] {
                bench::runTool(toTrash);
                bench::runTool({"sync"});
            });
            clearFolder(folder + "/data");
            bench::runTool(copy);
            bench::runTool({"sync"});
            double moved = 0;
            if (tmpfs.mounted) {
                std::vector<std::string> toMove{"mv"};
                for (auto& each : entries(reference))
                    toMove.push_back(each);
                toMove.push_back(tmpfs.path + "/");
                moved = timed([&] {
                    bench::runTool(toMove);
                    bench::runTool({"sync"});
                });
                clearFolder(tmpfs.path);
            }
            clearFolder(reference);
            bench::runTool({"sync"});
            return std::tuple{copied, trashed, moved};
        };
        std::tuple<StepRun, StepRun, StepRun, std::optional<StepRun>> oursRun;
        std::tuple<double, double, double> referenceRun;
        ApplicationCost cost;
        const auto measured = [&] {
            const auto before = ApplicationCost::now();
            oursRun = ours();
            cost = ApplicationCost::now() - before;
        };
        if (round % 2 == 0) {
            measured();
            referenceRun = references();
        } else {
            referenceRun = references();
            measured();
        }
        const auto& [pasted, trashed, undone, moved] = oursRun;
        const auto& [copied, gioTrashed, mvMoved] = referenceRun;
        paste.add(pasted, copied);
        std::fprintf(stderr,
                     "round %d: paste %.3f s (cp -a %.3f), running after %.3f s; the "
                     "application's processor time meanwhile %.3f s\n",
                     round + 1, pasted.seconds, copied, pasted.startedSeconds,
                     pasted.applicationSeconds);
        if (onlyPaste)
            continue;
        trash.add(trashed, gioTrashed);
        undo.add(undone, trashed.seconds);
        if (moved)
            move.add(*moved, mvMoved);
        // What stays after a round: the tree's resident memory and the application's heap, in
        // use and held free by the allocator.
        const struct mallinfo2 heap = ::mallinfo2();
        heapInUse.push_back(double(heap.uordblks) / 1048576.0);
        std::fprintf(stderr,
                     "round %d: trash %.3f s (gio trash %.3f), undo %.3f s, move %.3f s (mv "
                     "%.3f); the application's processor time %.2f s, written %.1f MiB; resident "
                     "after it %lld MiB, heap in use %zu MiB, free %zu MiB\n",
                     round + 1, trashed.seconds, gioTrashed, undone.seconds,
                     moved ? moved->seconds : 0.0, mvMoved, cost.cpuSeconds, cost.writtenMiB,
                     static_cast<long long>(treeResidentKilobytes() / 1024), heap.uordblks >> 20,
                     heap.fordblks >> 20);
        if (round == 0)
            firstCost = cost;
        lastCost = cost;
    }
    bench::WorstRatio worst;
    const auto finish = [&] {
        for (auto* each : app->windows())
            each->pane().cancelLoading();
        // The folder's watch ends on the main loop, while the window lives, before the client
        // goes.
        spinUntil([&] { return worker.run(worker.client()->census()).children == 0; },
                  "rid of its helpers", operationsWakeMilliseconds, operationsLimitSeconds);
        worst.print("operations");
        app.reset();
        // Work still queued on the main thread may hold strands of the worker's context.
        main.close();
    };
    const auto report = [&](const char* label, const char* goal, const StepFigures& figures) {
        worst.add(label, figures.comparison());
        std::printf("  %s: helpers started %llu (goal at most 4), peak resident memory of the "
                    "process tree %lld MiB; goal ratio %s\n",
                    label, static_cast<unsigned long long>(figures.helpers),
                    static_cast<long long>(figures.peakKilobytes / 1024), goal);
    };
    report("paste of 2,000 loose 4 KB files vs cp -a + sync", "at most 3.0", paste);
    if (onlyPaste)
        return finish();
    report("Move to Trash of 2,000 loose files vs gio trash + sync", "at most 4.0", trash);
    report("undo of that Trash vs the Trash", "at most 1.0", undo);
    if (tmpfs.mounted)
        report("cut and paste of 2,000 loose files to another volume vs mv + sync", "at most 3.0",
               move);
    else
        std::printf("move to another volume: skipped (mounting a tmpfs needs root)\n");
    // A round must cost the same whatever the session did before it.
    const auto lastOverFirst = [](const std::vector<double>& seconds) {
        return seconds.back() / seconds.front();
    };
    std::printf("  growth over the session, last round over the first: Move to Trash %.3f s -> "
                "%.3f s (%.2f), its undo %.3f s -> %.3f s (%.2f), the application's processor "
                "time %.2f s -> %.2f s, written %.1f MiB -> %.1f MiB; heap in use %.0f MiB after "
                "the first round, %+.1f MiB a round after it\n",
                trash.ours.front(), trash.ours.back(), lastOverFirst(trash.ours), undo.ours.front(),
                undo.ours.back(), lastOverFirst(undo.ours), firstCost.cpuSeconds,
                lastCost.cpuSeconds, firstCost.writtenMiB, lastCost.writtenMiB, heapInUse.front(),
                heapInUse.size() > 1
                    ? (heapInUse.back() - heapInUse.front()) / double(heapInUse.size() - 1)
                    : 0.0);
    finish();
}

} // namespace
} // namespace ferrowin

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    return ferrowin::bench::runMain("operations", ferrowin::run);
}
