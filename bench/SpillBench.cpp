// A million-entry folder through the listing store with the browser's paging threshold: every
// row ingested in batches of 256 (spilling into the private listing database after 10,000),
// then 1,000 page reads at random positions of the sorted, disk-backed snapshot. The reference
// is the sqlite3 shell importing the same rows from a CSV file into a table with the same
// columns and primary key. Before the ratio, the store's peak resident memory and the bytes it
// wrote and read through the file system in one run. One run of either side takes seconds, so
// the benchmark samples five rounds, not fifteen: fifteen would keep it busy for minutes.

#include "BenchSupport.hpp"

#include "Listing/ListingPageSource.hpp"
#include "Listing/ListingStore.hpp"
#include "RunOnContext.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace ferrowin;
namespace fs = std::filesystem;

// FERROWIN_SPILL_ROWS sets a smaller folder for profiling; the benchmark's figure is a million.
const std::size_t rowCount = [] {
    const char* rows = std::getenv("FERROWIN_SPILL_ROWS");
    return rows ? std::strtoull(rows, nullptr, 10) : 1'000'000ull;
}();
constexpr std::size_t batchSize = 256;
constexpr int pageReads = 1000;

// The n-th item of the folder, the same in both runs, made on demand so that the input itself
// takes no memory.
FileItem makeItem(std::size_t n) {
    static const char* const stems[] = {
        "IMG_", "Screenshot 2024-03-", "Invoice ", "report-final", "Notes ",
        "scan", "Übersicht ",          "draft v",  "photo_"};
    static const char* const extensions[] = {".jpg", ".png", ".pdf", ".txt", ".docx",
                                             ".mov", ".zip", "",     ".HEIC"};
    std::mt19937_64 random(n * 2654435761u + 1);
    const bool folder = random() % 20 == 0;
    std::string name = stems[random() % std::size(stems)] + std::to_string(random() % 100'000) +
                       "-" + std::to_string(n);
    if (!folder)
        name += extensions[random() % std::size(extensions)];
    auto item = FileItem::make("/Volumes/Archive/Big/" + name, folder, false, false,
                               static_cast<std::int64_t>(random() % 10'000'000),
                               1.7e9 + static_cast<double>(random() % 10'000'000), 1.6e9, 1.7e9,
                               1000, 1000, folder ? 0755 : 0644, folder ? "Folder" : "File");
    auto& f = item.edit();
    f.metadataComplete = false;
    f.metadataVersion = "1:" + std::to_string(n) + ":" + std::to_string(f.size);
    f.entryIdentity = "66306:" + std::to_string(1'000'000 + n) + (folder ? ":16384" : ":32768");
    f.parentIdentity = "66306:42:16384";
    return item;
}

double ingestSeconds = 0;

// What a window asks of the listing while the folder is still read, untimed in the figure: the
// first page, a page three quarters down (the first read far in sorts the order once), and a
// selection there.
struct LoadingReads {
    double firstPage = 0;
    double deepPage = 0;
    double deepSelection = 0;
} loading;

void loadingReads(asio::io_context& io, ListingStore& store, const FileSortOrder& sort) {
    using Clock = std::chrono::steady_clock;
    const auto snapshot = runOn(io, store.snapshot(sort, false));
    if (!snapshot.pageSource)
        return;
    const auto deep = snapshot.count() * 3 / 4;
    const auto seconds = [&](auto read) {
        const auto start = Clock::now();
        bench::keep(runOn(io, read()).size());
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    loading.firstPage = seconds([&] { return snapshot.pageSource->page(0, 64); });
    loading.deepPage = seconds([&] { return snapshot.pageSource->page(deep, 64); });
    loading.deepSelection =
        seconds([&] { return snapshot.pageSource->selectionPaths({deep + 100}); });
}

double ours() {
    asio::io_context io;
    ListingStore store(io.get_executor(), std::nullopt, 10'000, std::nullopt, 134'217'728);
    const FileSortOrder byName{SortKey::name, true, true};
    using Clock = std::chrono::steady_clock;
    // Only the store's work is timed: the shell's input is written before its clock starts,
    // and so each batch is made before the store's runs.
    Clock::duration took{};
    std::vector<FileItem> batch;
    for (std::size_t n = 0; n < rowCount; n += batchSize) {
        batch.clear();
        for (std::size_t i = n; i < std::min(rowCount, n + batchSize); ++i)
            batch.push_back(makeItem(i));
        const auto start = Clock::now();
        runOn(io, store.ingest(batch, byName, false));
        took += Clock::now() - start;
    }
    loadingReads(io, store, byName);
    auto start = Clock::now();
    // The folder is read: as in the window, the order's index is built for the snapshot.
    runOn(io, store.finishEnumeration());
    const auto snapshot = runOn(io, store.snapshot(byName, false));
    took += Clock::now() - start;
    ingestSeconds = std::chrono::duration<double>(took).count();
    if (!snapshot.pageSource || snapshot.count() != static_cast<std::int64_t>(rowCount)) {
        std::fprintf(stderr, "spill: the store did not spill all rows: %s\n",
                     snapshot.failure.value_or("").c_str());
        std::exit(1);
    }
    std::mt19937_64 random(7);
    std::size_t read = 0;
    start = Clock::now();
    for (int i = 0; i < pageReads; ++i) {
        const auto offset = static_cast<std::int64_t>(random() % (rowCount - 64));
        read += runOn(io, snapshot.pageSource->page(offset, 64)).size();
    }
    bench::keep(read);
    took += Clock::now() - start;
    return std::chrono::duration<double>(took).count();
}

std::string csvField(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void writeCsv(const fs::path& file) {
    std::ofstream out(file);
    for (std::size_t n = 0; n < rowCount; ++n) {
        const auto item = makeItem(n);
        const auto& f = item.fields();
        out << csvField(f.path) << ',' << csvField(json::encode(item)) << ',' << f.isDirectory
            << ',' << f.hidden << ',' << csvField(f.name) << ',' << f.size << ','
            << csvField(f.type) << ',' << f.modified << ',' << f.created << ',' << f.accessed << ','
            << f.owner << ',' << f.group << ',' << f.permissions << ",1," << n + 1 << '\n';
    }
}

// One import into a new database from the CSV file written before.
double reference(const fs::path& folder) {
    const auto csv = folder / "rows.csv";
    const auto database = (folder / "reference.sqlite").string();
    fs::remove(database);
    const std::string schema =
        "CREATE TABLE entries(path TEXT PRIMARY KEY, payload BLOB NOT NULL, directory INTEGER NOT "
        "NULL, hidden INTEGER NOT NULL, name TEXT NOT NULL, size INTEGER NOT NULL, type TEXT NOT "
        "NULL, modified REAL NOT NULL, created REAL NOT NULL, accessed REAL NOT NULL, owner TEXT "
        "NOT NULL, grp TEXT NOT NULL, permissions INTEGER NOT NULL, pending INTEGER NOT NULL "
        "DEFAULT 0, sequence INTEGER NOT NULL) WITHOUT ROWID;";
    const std::string import = ".import --csv " + csv.string() + " entries";
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execlp("sqlite3", "sqlite3", database.c_str(), schema.c_str(), import.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "spill: the sqlite3 shell failed (install the sqlite3 package)\n");
        std::exit(1);
    }
    return took.count();
}

// Processor seconds (user and system) of this process or of its waited-for children: on a
// shared machine they tell how much of a run's time was its own work.
double cpuSeconds(int who) {
    struct rusage usage {};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bytes this process handed to write() and read() so far, cache hits included: how much the
// store's file work moved, whatever the machine's load.
std::pair<double, double> movedMiB() {
    std::ifstream io("/proc/self/io");
    double written = 0;
    double read = 0;
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("wchar:", 0) == 0)
            written = std::strtod(line.c_str() + 6, nullptr) / 1048576.0;
        else if (line.rfind("rchar:", 0) == 0)
            read = std::strtod(line.c_str() + 6, nullptr) / 1048576.0;
    }
    return {written, read};
}

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// What one run of the store cost besides its time.
struct StoreCosts {
    double cpu = 0;
    double writtenMiB = 0;
    double readMiB = 0;
};

} // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "ferrowin-spill-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const fs::path folder = pattern;
    // A private cache of the run's own, removed afterwards.
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    writeCsv(folder / "rows.csv");
    StoreCosts costs;
    double storeSeconds = 0, shellCpu = 0;
    const bench::Side store{
        {}, {}, [&] {
            const double cpu = cpuSeconds(RUSAGE_SELF);
            const auto [written, read] = movedMiB();
            storeSeconds = ours();
            const auto [writtenAfter, readAfter] = movedMiB();
            costs = {cpuSeconds(RUSAGE_SELF) - cpu, writtenAfter - written, readAfter - read};
            return storeSeconds;
        }};
    const bench::Side shell{{}, {}, [&] {
                                const double cpu = cpuSeconds(RUSAGE_CHILDREN);
                                const double took = reference(folder);
                                shellCpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
                                return took;
                            }};
    const auto comparison = bench::compare(store, shell, {.rounds = 5});
    const long peak = peakResidentKiB();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    std::printf("spill: peak resident memory of the store %.1f MB (goal under 150 MB)\n",
                static_cast<double>(peak) / 1024.0);
    std::printf("spill: the last run of the store %.3f s (ingest %.3f s, page reads %.3f s)\n",
                storeSeconds, ingestSeconds, storeSeconds - ingestSeconds);
    std::printf("spill: processor time of the store's last run %.1f s (with making the rows), of "
                "sqlite3's last %.1f s\n",
                costs.cpu, shellCpu);
    std::printf("spill: the store's last run wrote %.0f MiB and read %.0f MiB through the file "
                "system\n",
                costs.writtenMiB, costs.readMiB);
    std::printf("spill: while the folder is read, the first page %.0f ms, a page three quarters "
                "down %.0f ms, then a selection there %.0f ms (the last run)\n",
                loading.firstPage * 1000, loading.deepPage * 1000, loading.deepSelection * 1000);
    bench::printComparison("spill " + std::to_string(rowCount) +
                               " rows and 1,000 page reads vs sqlite3 .import",
                           comparison);
    bench::printResult("spill", comparison);
}
