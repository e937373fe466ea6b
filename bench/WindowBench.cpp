// window: a browser window, headless on Qt's offscreen platform, opening a folder of 200,000
// files (empty, but for one in nine a small real image) through its listing controller, with
// everything a user's window runs (the real FerrowinWorker, the details of the rows, the icons of
// the rows on screen), in the list view: the time from the request to the first rows shown and to
// the complete sorted listing, as a ratio (the complete listing) to GNU `ls -l` of the same folder
// with its output to /dev/null. Once complete, the window must go quiet: the helpers started for
// one opening, the time from the complete listing to idle (no helper running or starting but the
// folder's watch, the process using less than a fifth of a core) and the peak resident memory of
// the process tree are printed, then the complete listing once in the grid. Both sides are sampled
// as every benchmark's are (BenchSampling.hpp).

#include "BenchSupport.hpp"
#include "BenchWindow.hpp"
#include "BenchWorker.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserObservation.hpp"
#include "App/BrowserWindow.hpp"
#include "App/FolderPane.hpp"
#include "App/QtMainExecutor.hpp"
#include "Views/FileViews.hpp"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace ferrowin {
namespace {

using bench::spinUntil;
using bench::treeResidentKilobytes;

constexpr int windowEntryCount = 200'000;

// A small real image, so that the grid has thumbnails to make.
std::string pngBytes() {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Files of the kinds a folder holds, so that the rows on screen need a few icons: empty but for
// the ".png" ones, which are real images (one entry in nine).
void fillWindowFolder(const std::string& folder) {
    static const char* const windowExtensions[] = {".jpg", ".png", ".pdf", ".txt",   ".docx",
                                                   ".mov", ".zip", "",     ".tar.gz"};
    const std::string png = pngBytes();
    for (int n = 0; n < windowEntryCount; ++n) {
        const char* extension = windowExtensions[n % std::size(windowExtensions)];
        const std::string path = folder + "/entry " + std::to_string(n) + extension;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (std::string_view(extension) == ".png" &&
            ::write(fd, png.data(), png.size()) != ssize_t(png.size()))
            throw std::runtime_error("the benchmark's images could not be written");
        ::close(fd);
    }
}

double processSeconds() {
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// What one opening of the folder cost once its listing was complete.
struct Quieting {
    std::uint64_t helpers = 0;
    double idleAfter = 0;
    std::int64_t peakKilobytes = 0;
};

void run() {
    const bench::ScratchFolder scratch("window");
    const std::string big = scratch.path() + "/big";
    const std::string empty = scratch.path() + "/empty";
    ::mkdir(big.c_str(), 0755);
    ::mkdir(empty.c_str(), 0755);
    fillWindowFolder(big);
    // The main executor outlives the worker client: answers still in flight when the client
    // goes are posted to it, never to a destroyed executor.
    QtMainExecutor main;
    bench::WorkerSession worker(30.0);
    const std::map<std::string, std::string> environment{
        {"TARNQUILL_APP_STATE", scratch.path() + "/state/state.sqlite"},
        {"TARNQUILL_INITIAL_PATH", empty}};
    AppContext context;
    context.main = main.executor();
    // As in the application: the background work shares the worker client's two threads.
    context.background = worker.io().get_executor();
    context.client = worker.client();
    context.environment = [environment](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        return found == environment.end() ? std::nullopt
                                          : std::optional<std::string>(found->second);
    };
    auto app = bench::launchQuietApplication(std::move(context));
    spinUntil(
        [&] { return !app->windows().empty() && !app->windows().front()->pane().isLoading(); },
        "its first window");
    BrowserWindow& window = *app->windows().front();
    window.resize(1200, 800);
    window.show();
    window.pane().setView(ViewMode::list);
    const auto& client = *worker.client();

    std::vector<double> firstRows;
    Quieting quietest{~std::uint64_t(0), 1e300, 0};
    const auto openOnce = [&] {
        window.pane().navigate(Location::folder(empty));
        spinUntil([&] { return !window.pane().isLoading(); }, "to the empty folder");
        const std::uint64_t startedBefore = client.helpersStarted();
        std::int64_t peak = treeResidentKilobytes();
        const auto start = std::chrono::steady_clock::now();
        window.pane().navigate(Location::folder(big));
        spinUntil(
            [&] {
                if (std::getenv("FERROWIN_BENCH_TRACE"))
                    std::fprintf(stderr, "rows %lld, loading %d, status %s\n",
                                 static_cast<long long>(window.pane().files()->rowCount()),
                                 int(window.pane().isLoading()),
                                 window.pane().statusLine().label()->text().toStdString().c_str());
                return window.pane().files()->rowCount() > 0;
            },
            "its first rows");
        const std::chrono::duration<double> shown = std::chrono::steady_clock::now() - start;
        firstRows.push_back(shown.count());
        // The last paged listing is switched in once its first rows have loaded. The memory is
        // sampled every 50 ms, not on every event: reading /proc that often would cost the
        // window a share of its own time.
        auto memorySampled = start;
        spinUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (now - memorySampled >= std::chrono::milliseconds(50)) {
                    peak = std::max(peak, treeResidentKilobytes());
                    memorySampled = now;
                }
                return !window.pane().isLoading() &&
                       window.pane().files()->rowCount() == windowEntryCount;
            },
            "to its complete listing", 50);
        const auto complete = std::chrono::steady_clock::now();
        peak = std::max(peak, treeResidentKilobytes());
        const std::chrono::duration<double> listed = complete - start;
        // Idle: for a whole second no helper ran or started (but the folder's watch) and the
        // process used less than a fifth of a core; the time to idle ends at the last sample that
        // was busy.
        auto lastBusy = complete;
        auto sampled = complete;
        double used = processSeconds();
        std::uint64_t started = client.helpersStarted();
        spinUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                const std::chrono::duration<double> interval = now - sampled;
                if (interval.count() < 0.05)
                    return false;
                peak = std::max(peak, treeResidentKilobytes());
                const double nowUsed = processSeconds();
                const auto census = worker.run(worker.client()->census());
                const double cpu = (nowUsed - used) / interval.count();
                // The watch of the folder shown runs for as long as it is shown.
                const std::size_t watching = window.pane().observation().state().kind ==
                                                     BrowserObservation::State::Kind::idle
                                                 ? 0
                                                 : 1;
                const std::size_t running =
                    census.children > watching ? census.children - watching : 0;
                const bool busy = running > 0 || client.helpersStarted() != started || cpu > 0.2;
                if (busy)
                    lastBusy = now;
                if (std::getenv("FERROWIN_BENCH_TRACE"))
                    std::fprintf(stderr, "helpers running %zu, started %llu, cores %.2f\n", running,
                                 static_cast<unsigned long long>(client.helpersStarted()), cpu);
                sampled = now;
                used = nowUsed;
                started = client.helpersStarted();
                return now - lastBusy >= std::chrono::seconds(1) ||
                       now - complete >= std::chrono::seconds(30);
            },
            "idle", 50);
        const std::chrono::duration<double> idle = lastBusy - complete;
        const std::uint64_t helpers = client.helpersStarted() - startedBefore;
        quietest.helpers = std::min(quietest.helpers, helpers);
        quietest.idleAfter = std::min(quietest.idleAfter, idle.count());
        quietest.peakKilobytes = std::max(quietest.peakKilobytes, peak);
        return listed.count();
    };
    bench::Side ours;
    ours.selfTimed = openOnce; // the quiet wait after the complete listing is not counted
    const auto comparison = bench::compare(ours, {[&] {
                                               bench::runToolQuietly({"ls", "-l", big});
                                           }});
    const double shown = bench::sampling::median(firstRows);
    std::printf("200,000 entries, request to first rows shown vs ls -l: ours %.6f s (median of "
                "%zu runs), ratio %.3f\n",
                shown, firstRows.size(), shown / comparison.reference);
    bench::printComparison("200,000 entries, request to complete sorted listing vs ls -l",
                           comparison);
    std::printf("200,000 entries, helpers started for one opening: %llu (goal at most 10)\n",
                static_cast<unsigned long long>(quietest.helpers));
    std::printf("200,000 entries, complete to idle: %.3f s (goal at most 2 s)\n",
                quietest.idleAfter);
    std::printf("200,000 entries, peak resident memory of the process tree: %lld MiB (goal at "
                "most 299 MiB)\n",
                static_cast<long long>(quietest.peakKilobytes / 1024));
    window.pane().setView(ViewMode::grid);
    quietest = Quieting{~std::uint64_t(0), 1e300, 0};
    const double grid = openOnce();
    std::printf("200,000 entries in the grid, request to complete sorted listing: %.6f s, "
                "helpers started %llu, complete to idle %.3f s (30 s at most are waited for)\n",
                grid, static_cast<unsigned long long>(quietest.helpers), quietest.idleAfter);
    for (auto* each : app->windows())
        each->pane().cancelLoading();
    // The folder's watch ends on the main loop, while the window lives, before the client goes.
    spinUntil([&] { return worker.run(worker.client()->census()).children == 0; },
              "rid of its helpers", 50);
    bench::printResult("window", comparison);
    app.reset();
    // Work still queued on the main thread may hold strands of the worker's context: it is
    // dropped while that context lives.
    main.close();
}

} // namespace
} // namespace ferrowin

int main(int argc, char** argv) {
    // Headless: the window is never drawn on a screen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    return ferrowin::bench::runMain("window", ferrowin::run);
}
