// window: a browser window, headless on Qt's offscreen platform, opening a folder of 100,000
// entries through its listing controller and the real FerrowinWorker: the time from the request
// to the first rows shown and to the complete sorted listing, as a ratio (the complete listing)
// to GNU `ls -l` of the same folder with its output to /dev/null; the resident memory at the end
// is printed.

#include "BenchSupport.hpp"
#include "BenchWorker.hpp"

#include "App/AppDelegate.hpp"
#include "App/BrowserWindow.hpp"
#include "App/QtMainExecutor.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace ferrowin {
namespace {

constexpr int windowEntryCount = 100'000;

void fillWindowFolder(const std::string& folder) {
    static const char* const windowExtensions[] = {".jpg", ".png", ".pdf", ".txt",   ".docx",
                                                   ".mov", ".zip", "",     ".tar.gz"};
    for (int n = 0; n < windowEntryCount; ++n) {
        const std::string path =
            folder + "/entry " + std::to_string(n) +
            (n % 50 == 0 ? "" : windowExtensions[n % std::size(windowExtensions)]);
        if (n % 50 == 0)
            ::mkdir(path.c_str(), 0755);
        else
            ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
}

// Runs the event loop until the condition holds; fails after two minutes. The loop sleeps
// until the next event (Qt drops WaitForMoreEvents when processEvents gets a time limit, which
// would spin the main thread on one of the benchmark's two cores); a slow timer wakes it for
// the time check.
template <class Condition>
void spinUntil(Condition done) {
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(100);
    while (!done()) {
        if (timer.elapsed() > 120'000)
            throw std::runtime_error("the window did not get there in time");
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

std::string residentMemory() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return line.substr(6);
    return "unknown";
}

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
    context.startupAlert = [](const std::string& text) { throw std::runtime_error(text); };
    context.quit = [] {};
    context.scavengeListingCache = false;
    context.updateFetch = []() -> Awaitable<ReleaseVersion> {
        throw std::runtime_error("no update check in a benchmark");
        co_return *ReleaseVersion::parse("0.0.0");
    };
    context.updateNoticeAllowed = [] { return false; };
    auto app = std::make_unique<AppDelegate>(std::move(context));
    app->applicationDidFinishLaunching();
    spinUntil([&] { return !app->windows().empty() && !app->windows().front()->isLoading(); });
    BrowserWindow& window = *app->windows().front();

    std::vector<double> firstRows;
    const auto openOnce = [&] {
        window.navigate(Location::folder(empty));
        spinUntil([&] { return !window.isLoading(); });
        const auto start = std::chrono::steady_clock::now();
        window.navigate(Location::folder(big));
        spinUntil([&] { return window.files()->rowCount() > 0; });
        const std::chrono::duration<double> shown = std::chrono::steady_clock::now() - start;
        firstRows.push_back(shown.count());
        // The last paged listing is switched in once its first rows have loaded.
        spinUntil([&] {
            return !window.isLoading() && window.files()->rowCount() == windowEntryCount;
        });
    };
    const auto comparison = bench::compare({openOnce}, {[&] {
                                               bench::runToolQuietly({"ls", "-l", big});
                                           }});
    const double shown = bench::sampling::median(firstRows);
    std::printf("100,000 entries, request to first rows shown vs ls -l: ours %.6f s (median of "
                "%zu runs), ratio %.3f\n",
                shown, firstRows.size(), shown / comparison.reference);
    bench::printComparison("100,000 entries, request to complete sorted listing vs ls -l",
                           comparison);
    std::printf("resident memory at the end:%s\n", residentMemory().c_str());
    for (auto* each : app->windows())
        each->cancelLoading();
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
