// archive: compress and extract jobs through the real worker, supervisor and runner (one
// "transfer" request each, every event read) against bsdtar doing the same in the same run:
// a tree of about 200 MB of mixed files (random data, text, small files in many folders) into a
// tar.xz archive, and that archive extracted again. Each side runs once to warm the page cache;
// then the best of two runs counts. The last line is the larger of the two ratios.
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
#include <cstring>
#include <functional>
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

// Random bytes, or text of repeated words, which compresses.
void writeFile(const std::string& path, std::size_t bytes, bool text, std::mt19937_64& random) {
    std::string data(bytes, '\0');
    static const char* words[] = {"ferrowin ", "archive ", "folder ", "listing ", "tab\n"};
    for (std::size_t i = 0; i < bytes;) {
        if (text) {
            const std::string_view word = words[random() % 5];
            const std::size_t step = std::min(word.size(), bytes - i);
            data.replace(i, step, word.substr(0, step));
            i += step;
        } else {
            const std::uint64_t value = random();
            const std::size_t step = std::min<std::size_t>(8, bytes - i);
            std::memcpy(data.data() + i, &value, step);
            i += step;
        }
    }
    std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
}

// About 200 MB: four large random files, 40 text files of 2 MB, and 2,000 small files.
void makeTree(const std::string& root, std::mt19937_64& random) {
    std::filesystem::create_directories(root + "/large");
    for (int i = 0; i < 4; ++i)
        writeFile(root + "/large/blob-" + std::to_string(i) + ".bin", 25 << 20, false, random);
    std::filesystem::create_directories(root + "/text");
    for (int i = 0; i < 40; ++i)
        writeFile(root + "/text/log-" + std::to_string(i) + ".txt", 2 << 20, true, random);
    for (int folder = 0; folder < 40; ++folder) {
        const std::string path = root + "/small/folder-" + std::to_string(folder);
        std::filesystem::create_directories(path);
        for (int file = 0; file < 50; ++file)
            writeFile(path + "/file-" + std::to_string(file), 1024 + random() % 8192,
                      file % 2 == 0, random);
    }
}

struct Run {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;

    Awaitable<void> operator()() {
        bool completed = false;
        auto stream = co_await client->start(request);
        while (auto event = co_await stream.next()) {
            if (event->kind == "completed")
                completed = true;
            else if (event->kind == "error" || event->kind == "conflict")
                throw std::runtime_error("the job failed: " + event->message.value_or(""));
        }
        if (!completed)
            throw std::runtime_error("the job did not complete");
    }
};

void spawn(std::vector<std::string> arguments, const std::string& folder = ".") {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        throw std::runtime_error(arguments[0] + " failed");
}

int run() {
    signal(SIGPIPE, SIG_IGN);
    std::string folder = (std::filesystem::temp_directory_path() / "ferrowin-archive-XXXXXX");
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
        std::mt19937_64 random(24);
        const std::string source = folder + "/source";
        makeTree(source + "/tree", random);
        const std::string out = folder + "/out";
        int round = 0;
        const auto job = [&](const Job& value) {
            WorkerRequest request = WorkerRequest::make("transfer", "", value);
            request.id = value.id;
            asio::co_spawn(io, Run{client, request}, asio::use_future).get();
        };
        const auto clear = [&] {
            std::filesystem::remove_all(out);
            std::filesystem::create_directories(out);
            spawn({"sync"});
        };
        const std::string archive = folder + "/reference.tar.xz";
        const auto oursCompress = [&] {
            Job value = Job::make(OperationKind::archive, {source + "/tree"}, out,
                                  "tree-" + std::to_string(round++) + ".tar.xz");
            value.archiveFormat = ArchiveFormat::tarXZ;
            job(value);
        };
        const auto bsdtarCompress = [&] {
            spawn({"bsdtar", "-cJf", out + "/reference-" + std::to_string(round++) + ".tar.xz",
                   "--", "./tree"},
                  source);
        };
        const auto oursExtract = [&] {
            job(Job::make(OperationKind::extract, {archive}, out,
                          "tree-" + std::to_string(round++)));
            spawn({"sync"});
        };
        const auto bsdtarExtract = [&] {
            const std::string into = out + "/reference-" + std::to_string(round++);
            std::filesystem::create_directories(into);
            spawn({"bsdtar", "-xf", archive, "-C", into, "--no-same-owner"});
            spawn({"sync"});
        };
        spawn({"bsdtar", "-cJf", archive, "--", "./tree"}, source);
        double worst = 0;
        const std::vector<std::tuple<const char*, std::function<void()>, std::function<void()>>>
            sides{{"compress to tar.xz", oursCompress, bsdtarCompress},
                  {"extract tar.xz", oursExtract, bsdtarExtract}};
        for (const auto& [label, ours, reference] : sides) {
            clear();
            ours();
            reference();
            double best = 1e300, standard = 1e300;
            for (int i = 0; i < 2; ++i) {
                clear();
                best = std::min(best, bench::timeBest(ours, 1));
                clear();
                standard = std::min(standard, bench::timeBest(reference, 1));
            }
            bench::printDetail(std::string(label) + ", helpers vs bsdtar", best, standard);
            worst = std::max(worst, best / standard);
        }
        bench::printRatio("archive", worst, 1.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "archive: %s\n", error.what());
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
