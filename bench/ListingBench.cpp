// listing: a folder of 100,000 entries listed in full mode by the real FerrowinWorker, through
// the worker client into a listing store, until the store's sorted snapshot of every row; as a
// ratio to GNU `ls -l` of the same folder with its output to /dev/null.

#include "BenchSupport.hpp"
#include "BenchWorker.hpp"

#include "Listing/ListingStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace ferrowin {
namespace {

constexpr int entryCount = 100'000;

// A folder of files and a few folders, with the names and extensions a download folder has.
void fillFolder(const std::string& folder) {
    static const char* const extensions[] = {".jpg", ".png", ".pdf", ".txt",   ".docx",
                                             ".mov", ".zip", "",     ".tar.gz"};
    for (int n = 0; n < entryCount; ++n) {
        const std::string path = folder + "/entry " + std::to_string(n) +
                                 (n % 50 == 0 ? "" : extensions[n % std::size(extensions)]);
        if (n % 50 == 0)
            ::mkdir(path.c_str(), 0755);
        else
            ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
}

// One listing: every batch into the store (acknowledged first, so the worker reads on while
// the store ingests), then the snapshot of all rows.
struct List {
    std::shared_ptr<WorkerClient> client;
    ListingStore* store;
    WorkerRequest request;

    Awaitable<std::int64_t> operator()() {
        const FileSortOrder sort;
        auto stream = co_await client->start(request);
        while (auto event = co_await stream.next()) {
            if (event->kind == EventKind::batch) {
                co_await client->acknowledge(request.id);
                co_await store->ingest(std::move(*event->items), sort, true);
            } else if (event->kind == EventKind::error) {
                throw std::runtime_error(event->message.value_or("the worker failed"));
            }
        }
        co_await store->finishEnumeration();
        const auto snapshot = co_await store->snapshot(sort, true);
        co_return snapshot.count();
    }
};

void run() {
    const bench::ScratchFolder scratch("listing");
    const std::string& folder = scratch.path();
    fillFolder(folder);
    bench::WorkerSession worker(30.0);
    const auto listOnce = [&] {
        ListingStore store(worker.io().get_executor(), std::nullopt, std::nullopt, std::nullopt,
                           134'217'728);
        auto request = WorkerRequest::make(Service::directory, folder);
        const auto rows = worker.run(List{worker.client(), &store, std::move(request)});
        if (rows != entryCount)
            throw std::runtime_error("the snapshot holds " + std::to_string(rows) + " rows");
    };
    const auto comparison = bench::compare({listOnce}, {[&] {
                                               bench::runToolQuietly({"ls", "-l", folder});
                                           }});
    bench::printComparison("100,000 entries, full mode, worker to store snapshot vs ls -l",
                           comparison);
    bench::printResult("listing", comparison);
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::bench::runMain("listing", ferrowin::run);
}
