// The listing store ingesting 1,000,000 file items in batches of 256 and publishing the sorted
// snapshot, as a ratio to a plain stable sort of the same items by the same comparison; before
// the ratio, the peak memory per row.

#include "BenchSupport.hpp"

#include "Listing/ListingStore.hpp"
#include "Text/ItemOrder.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace ferrowin;

constexpr std::size_t rowCount = 1'000'000;
constexpr std::size_t batchSize = 256;

// Basic items as a worker first lists them, in the order a folder read might give them.
std::vector<FileItem> makeItems() {
    static const char* const stems[] = {
        "IMG_", "Screenshot 2024-03-", "Invoice ", "report-final", "Notes ",
        "scan", "Übersicht ",          "draft v",  "photo_"};
    static const char* const extensions[] = {".jpg", ".png", ".pdf", ".txt", ".docx",
                                             ".mov", ".zip", "",     ".HEIC"};
    std::mt19937_64 random(42);
    std::vector<FileItem> items;
    items.reserve(rowCount);
    for (std::size_t n = 0; n < rowCount; ++n) {
        const bool folder = random() % 20 == 0;
        std::string name = stems[random() % std::size(stems)] + std::to_string(random() % 100'000) +
                           "-" + std::to_string(n);
        if (!folder)
            name += extensions[random() % std::size(extensions)];
        if (random() % 30 == 0)
            name.insert(0, ".");
        const double modified = 1'600'000'000.0 + static_cast<double>(random() % 100'000'000);
        auto item =
            FileItem::make("/home/user/Downloads/" + name, folder, false, false,
                           static_cast<std::int64_t>(random() % 10'000'000), modified, modified,
                           modified, 1000, 1000, folder ? 0755 : 0644, folder ? "Folder" : "File");
        auto& f = item.edit();
        const std::string inode = std::to_string(1'000'000 + n);
        f.isPackage = false;
        f.filesystemDevice = 2049;
        f.entryIdentity = "2049:" + inode + (folder ? ":16384" : ":32768");
        f.parentIdentity = "2049:12:16384";
        f.metadataVersion = "1:2049:" + inode + ":" + std::to_string(f.size) + ":" +
                            std::to_string(static_cast<long long>(modified));
        f.metadataComplete = false;
        f.typeIsResolved = folder;
        if (folder) {
            f.folderDevice = 2049;
            f.folderIdentity = f.entryIdentity;
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::vector<FileItem>> inBatches(const std::vector<FileItem>& items) {
    std::vector<std::vector<FileItem>> batches;
    for (std::size_t first = 0; first < items.size(); first += batchSize) {
        const auto last = std::min(items.size(), first + batchSize);
        batches.emplace_back(items.begin() + first, items.begin() + last);
    }
    return batches;
}

// Feeds every batch; the clock stands still, so only the first ingest and the forced last one
// publish, and the last publishes every row.
struct Feed {
    ListingStore* store;
    const std::vector<std::vector<FileItem>>* batches;
    FileSortOrder sort;
    std::optional<ListingSnapshot>* result;

    Awaitable<void> operator()() const {
        for (std::size_t i = 0; i < batches->size(); ++i) {
            const bool last = i + 1 == batches->size();
            auto published = co_await store->ingest((*batches)[i], sort, true, last);
            if (last)
                *result = std::move(published);
        }
    }
};

ListingSnapshot runStore(const std::vector<std::vector<FileItem>>& batches,
                         const FileSortOrder& sort) {
    asio::io_context io;
    VirtualClock clock;
    ListingStore store(io.get_executor(), std::nullopt, std::nullopt, std::nullopt, 134'217'728,
                       clock);
    std::optional<ListingSnapshot> result;
    asio::co_spawn(io, Feed{&store, &batches, sort, &result}, asio::detached);
    io.run();
    if (!result || result->count() != static_cast<std::int64_t>(rowCount)) {
        std::fprintf(stderr, "store: the last ingest did not publish every row\n");
        std::exit(1);
    }
    return std::move(*result);
}

std::vector<FileItem> runReference(const std::vector<FileItem>& items, const FileSortOrder& sort) {
    auto sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&sort](const FileItem& a, const FileItem& b) { return ordered(sort, a, b); });
    return sorted;
}

// The resident high-water mark of this process, in bytes.
double peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;
    }
    return 0;
}

} // namespace

int main() {
    const FileSortOrder sort; // name, ascending, folders first: the browser's default
    const auto items = makeItems();
    const auto batches = inBatches(items);
    const double itemsPeak = peakResidentBytes();

    // The first run measures the memory and proves the order.
    double storePeak = 0;
    {
        const auto snapshot = runStore(batches, sort);
        storePeak = peakResidentBytes();
        const auto reference = runReference(items, sort);
        for (std::size_t p = 0; p < rowCount; ++p) {
            if (snapshot.items[static_cast<std::int64_t>(p)]->path != reference[p]->path) {
                std::fprintf(stderr, "store: row %zu differs from the reference order\n", p);
                return 1;
            }
        }
    }
    std::printf("store: peak memory %.0f bytes per row (the items alone %.0f bytes per row)\n",
                storePeak / rowCount, itemsPeak / rowCount);

    // Both sides take items of their own in every run, so that each makes the collation keys it
    // compares.
    const auto freshItems = [&] {
        std::vector<FileItem> fresh;
        fresh.reserve(items.size());
        for (const auto& item : items)
            fresh.push_back(FileItem(item.fields()));
        return fresh;
    };
    std::vector<FileItem> fresh;
    std::vector<std::vector<FileItem>> freshBatches;
    const bench::Side ours{[&] { bench::keep(runStore(freshBatches, sort).revision); },
                           [&] {
                               fresh = {};
                               freshBatches = inBatches(freshItems());
                           }};
    const bench::Side reference{[&] { bench::keep(runReference(fresh, sort).size()); },
                                [&] {
                                    freshBatches = {};
                                    fresh = freshItems();
                                }};
    const auto comparison = bench::compare(ours, reference);
    bench::printComparison("ingest and publish 1000000 rows", comparison);
    bench::printResult("store", comparison);
    return 0;
}
