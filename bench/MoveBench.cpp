// move: the real FerrowinWorker moving to another volume through the worker client (one
// "transfer" request of a move job: the copy with its witnesses, then every original proved and
// removed) against `mv` of the same source between the same two volumes followed by `sync`, in
// the same run: one file of 1 GiB, and a tree of 10,000 small files in 100 folders. The second
// volume is a tmpfs the benchmark mounts (it needs root). Before every run the source is laid
// anew from a master copy (not timed) and the tmpfs emptied; the best of a few runs counts. The
// last line is the larger of the two ratios.
//
// Like the other worker benchmarks, it has a bundle of its own whose proofs name it as the
// parent.

#include "BenchSupport.hpp"

#include "Client/WorkerClient.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Model/Job.hpp"

#include <asio/use_future.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>

extern char** environ;

namespace ferrowin {
namespace {

const std::string bundle = FERROWIN_BENCH_BUNDLE;

WorkerLaunchPolicy bundlePolicy() {
    std::ifstream in(bundle + "/Contents/Resources/WorkerIdentity.plist", std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

void writeRandom(const std::string& path, std::size_t bytes, std::mt19937_64& random) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::uint64_t> block(std::min<std::size_t>(bytes, 1 << 20) / 8 + 1);
    for (std::size_t written = 0; written < bytes;) {
        for (auto& word : block)
            word = random();
        const std::size_t step = std::min(bytes - written, block.size() * 8);
        if (::write(fd, block.data(), step) != ssize_t(step))
            throw std::runtime_error("write");
        written += step;
    }
    ::close(fd);
}

// 100 folders of 100 files of 1 to 8 KiB.
void makeTree(const std::string& root, std::mt19937_64& random) {
    for (int folder = 0; folder < 100; ++folder) {
        const std::string path = root + "/folder-" + std::to_string(folder);
        std::filesystem::create_directories(path);
        for (int file = 0; file < 100; ++file)
            writeRandom(path + "/file-" + std::to_string(file) + ".dat", 1024 + random() % 7168,
                        random);
    }
}

struct Move {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;

    Awaitable<void> operator()() {
        bool completed = false;
        auto stream = co_await client->start(request);
        while (auto event = co_await stream.next()) {
            if (event->kind == "completed")
                completed = true;
            else if (event->kind == "error" || event->kind == "conflict")
                throw std::runtime_error("the move failed: " + event->message.value_or(""));
        }
        if (!completed)
            throw std::runtime_error("the move did not complete");
    }
};

void spawn(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    if (status != 0)
        throw std::runtime_error(arguments[0] + " failed");
}

int run() {
    signal(SIGPIPE, SIG_IGN);
    std::string folder = (std::filesystem::temp_directory_path() / "ferrowin-move-XXXXXX");
    if (!::mkdtemp(folder.data()))
        return 1;
    const std::string volume = folder + "/volume";
    std::filesystem::create_directories(volume);
    if (::mount("ferrowin-bench", volume.c_str(), "tmpfs", 0, "size=1200m") != 0) {
        std::fprintf(stderr, "move: mounting the second volume (tmpfs) needs root\n");
        std::filesystem::remove_all(folder);
        return 1;
    }
    ::setenv("TARNQUILL_STATE_DIR", (folder + "/checkpoints").c_str(), 1);
    int status = 0;
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&io] { io.run(); });
    auto client =
        WorkerClient::create(io.get_executor(), bundle + "/Contents/Helpers/FerrowinWorker", 600.0,
                             std::chrono::seconds(5), {}, bundlePolicy());
    try {
        std::mt19937_64 random(14);
        const std::string masters = folder + "/masters";
        std::filesystem::create_directories(masters);
        writeRandom(masters + "/large.bin", std::size_t(1) << 30, random);
        makeTree(masters + "/tree", random);
        const auto lay = [&](const std::string& name) {
            std::filesystem::remove_all(folder + "/" + name);
            spawn({"cp", "-a", masters + "/" + name, folder + "/"});
            for (const auto& entry : std::filesystem::directory_iterator(volume))
                std::filesystem::remove_all(entry.path());
            spawn({"sync"});
        };
        const auto ours = [&](const std::string& name) {
            return [&, name] {
                const Job job = Job::make(OperationKind::move, {folder + "/" + name}, volume);
                WorkerRequest request = WorkerRequest::make("transfer", "", job);
                request.id = job.id;
                asio::co_spawn(io, Move{client, request}, asio::use_future).get();
            };
        };
        const auto reference = [&](const std::string& name) {
            return [&, name] {
                spawn({"mv", folder + "/" + name, volume + "/"});
                spawn({"sync"});
            };
        };
        double worst = 0;
        for (const auto& [label, name, repetitions] :
             {std::tuple{"one 1 GiB file", "large.bin", 2},
              std::tuple{"10,000 small files", "tree", 2}}) {
            double best = 1e300, standard = 1e300;
            for (int i = 0; i < repetitions; ++i) {
                lay(name);
                best = std::min(best, bench::timeBest(ours(name), 1));
                lay(name);
                standard = std::min(standard, bench::timeBest(reference(name), 1));
            }
            bench::printDetail(std::string("move of ") + label +
                                   " to another volume, worker vs mv + sync",
                               best, standard);
            worst = std::max(worst, best / standard);
        }
        bench::printRatio("move", worst, 1.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "move: %s\n", error.what());
        status = 1;
    }
    asio::co_spawn(io, client->shutdown(), asio::use_future).get();
    client.reset();
    work.reset();
    for (auto& thread : threads)
        thread.join();
    ::umount2(volume.c_str(), MNT_DETACH);
    std::filesystem::remove_all(folder);
    return status;
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::run();
}
