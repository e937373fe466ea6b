// copy: the real FerrowinWorker copying through the worker client (one "transfer" request of a
// copy job, every event read) against `cp -a` of the same source followed by `sync`, in the
// same run: one file of 1 GiB, and a tree of 10,000 small files in 100 folders. Each side runs
// once to warm the page cache; then the best of a few runs counts, every run into a fresh
// folder. The last line is the larger of the two ratios.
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
            writeRandom(path + "/file-" + std::to_string(file) + ".dat",
                        1024 + random() % 7168, random);
    }
}

struct Copy {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;

    Awaitable<void> operator()() {
        bool completed = false;
        auto stream = co_await client->start(request);
        while (auto event = co_await stream.next()) {
            if (event->kind == "completed")
                completed = true;
            else if (event->kind == "error" || event->kind == "conflict")
                throw std::runtime_error("the copy failed: " + event->message.value_or(""));
        }
        if (!completed)
            throw std::runtime_error("the copy did not complete");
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
    std::string folder = (std::filesystem::temp_directory_path() / "ferrowin-copy-XXXXXX");
    if (!::mkdtemp(folder.data()))
        return 1;
    ::setenv("TARNQUILL_STATE_DIR", (folder + "/checkpoints").c_str(), 1);
    int status = 0;
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&io] { io.run(); });
    auto client =
        WorkerClient::create(io.get_executor(), bundle + "/Contents/Helpers/FerrowinWorker", 60.0,
                             std::chrono::seconds(5), {}, bundlePolicy());
    try {
        std::mt19937_64 random(14);
        const std::string large = folder + "/large.bin";
        writeRandom(large, std::size_t(1) << 30, random);
        const std::string tree = folder + "/tree";
        makeTree(tree, random);
        int round = 0;
        const auto fresh = [&] {
            const std::string into = folder + "/into-" + std::to_string(round++);
            std::filesystem::create_directories(into);
            return into;
        };
        const auto clear = [&] {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().filename().string().starts_with("into-"))
                    std::filesystem::remove_all(entry.path());
            spawn({"sync"});
        };
        const auto ours = [&](const std::string& source) {
            return [&, source] {
                const Job job = Job::make(OperationKind::copy, {source}, fresh());
                WorkerRequest request = WorkerRequest::make("transfer", "", job);
                request.id = job.id;
                asio::co_spawn(io, Copy{client, request}, asio::use_future).get();
            };
        };
        const auto reference = [&](const std::string& source) {
            return [&, source] {
                spawn({"cp", "-a", source, fresh() + "/"});
                spawn({"sync"});
            };
        };
        double worst = 0;
        for (const auto& [label, source, repetitions] :
             {std::tuple{"one 1 GiB file", large, 3}, std::tuple{"10,000 small files", tree, 3}}) {
            ours(source)();
            reference(source)();
            clear();
            double best = 1e300, standard = 1e300;
            for (int i = 0; i < repetitions; ++i) {
                best = std::min(best, bench::timeBest(ours(source), 1));
                clear();
                standard = std::min(standard, bench::timeBest(reference(source), 1));
                clear();
            }
            bench::printDetail(std::string("copy of ") + label + ", worker vs cp -a + sync", best,
                               standard);
            worst = std::max(worst, best / standard);
        }
        bench::printRatio("copy", worst, 1.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "copy: %s\n", error.what());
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

int main() {
    return ferrowin::run();
}
