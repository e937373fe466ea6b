// listing: a folder of 100,000 entries listed in full mode by the real FerrowinWorker, through
// the worker client into a listing store, until the store's sorted snapshot of every row; as a
// ratio to GNU `ls -l` of the same folder with its output to /dev/null. Both run once to warm
// the caches, then the best of a few runs of each counts.
//
// Like the launch benchmark, it has a bundle of its own whose proofs name it as the parent.

#include "BenchSupport.hpp"

#include "Listing/ListingStore.hpp"
#include "Client/WorkerClient.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"

#include <asio/use_future.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

extern char** environ;

namespace ferrowin {
namespace {

const std::string bundle = FERROWIN_BENCH_BUNDLE;
constexpr int entryCount = 100'000;

WorkerLaunchPolicy bundlePolicy() {
    std::ifstream in(bundle + "/Contents/Resources/WorkerIdentity.plist", std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

// A folder of files and a few folders, with the names and extensions a download folder has.
std::string makeFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "ferrowin-listing-XXXXXX");
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("mkdtemp");
    static const char* const extensions[] = {".jpg", ".png", ".pdf", ".txt", ".docx",
                                             ".mov", ".zip", "",     ".tar.gz"};
    for (int n = 0; n < entryCount; ++n) {
        const std::string path = folder + "/entry " + std::to_string(n) +
                                 (n % 50 == 0 ? "" : extensions[n % std::size(extensions)]);
        if (n % 50 == 0)
            ::mkdir(path.c_str(), 0755);
        else
            ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    }
    return folder;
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
            if (event->kind == "batch") {
                co_await client->acknowledge(request.id);
                co_await store->ingest(std::move(*event->items), sort, true);
            } else if (event->kind == "error") {
                throw std::runtime_error(event->message.value_or("the worker failed"));
            }
        }
        co_await store->finishEnumeration();
        const auto snapshot = co_await store->snapshot(sort, true);
        co_return snapshot.count();
    }
};

void listWithLs(const std::string& folder) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("ls"), const_cast<char*>("-l"),
                    const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "ls", &actions, nullptr, argv, environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        throw std::runtime_error("ls -l failed");
}

int run() {
    signal(SIGPIPE, SIG_IGN);
    const std::string folder = makeFolder();
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&io] { io.run(); });
    auto client = WorkerClient::create(io.get_executor(), bundle + "/Contents/Helpers/FerrowinWorker",
                                       30.0, std::chrono::seconds(5), {}, bundlePolicy());

    auto listOnce = [&] {
        ListingStore store(io.get_executor(), std::nullopt, std::nullopt, std::nullopt,
                           134'217'728);
        auto request = WorkerRequest::make("directory", folder);
        const auto rows =
            asio::co_spawn(io, List{client, &store, std::move(request)}, asio::use_future).get();
        if (rows != entryCount)
            throw std::runtime_error("the snapshot holds " + std::to_string(rows) + " rows");
    };

    int status = 0;
    try {
        listOnce();
        listWithLs(folder);
        constexpr int repetitions = 3;
        const double ours = bench::timeBest(listOnce, repetitions);
        const double reference = bench::timeBest([&] { listWithLs(folder); }, repetitions);
        bench::printDetail("100,000 entries, full mode, worker to store snapshot vs ls -l", ours,
                           reference);
        bench::printRatio("listing", ours, reference);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "listing: %s\n", error.what());
        status = 1;
    }
    asio::co_spawn(io, client->shutdown(), asio::use_future).get();
    client.reset();
    work.reset();
    for (auto& thread : threads)
        thread.join();
    std::filesystem::remove_all(folder);
    return status;
}

} // namespace
} // namespace ferrowin

int main() { return ferrowin::run(); }
