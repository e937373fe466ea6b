// checksum: the SHA-256 of a 1 GiB file computed by the real FerrowinWorker through the worker
// client (the "checksum" service with the file's input, every progress event read), as a ratio
// to `sha256sum` of the same file in the same run. Both run once to warm the page cache, then
// the best of a few runs of each counts.
//
// Like the listing benchmark, it has a bundle of its own whose proofs name it as the parent.

#include "BenchSupport.hpp"

#include "Client/WorkerClient.hpp"
#include "Deletion/FileChecksum.hpp"
#include "FileStatus/FileStatus.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Model/PathText.hpp"

#include <asio/use_future.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
constexpr std::size_t fileBytes = std::size_t(1) << 30;

WorkerLaunchPolicy bundlePolicy() {
    std::ifstream in(bundle + "/Contents/Resources/WorkerIdentity.plist", std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

// A folder holding one file of 1 GiB of pseudo-random bytes.
std::string makeFile(std::string& folder) {
    folder = (std::filesystem::temp_directory_path() / "ferrowin-checksum-XXXXXX");
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("mkdtemp");
    const std::string path = folder + "/data.bin";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    std::mt19937_64 random(18);
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    for (std::size_t written = 0; written < fileBytes; written += block.size() * 8) {
        for (auto& word : block)
            word = random();
        if (::write(fd, block.data(), block.size() * 8) != ssize_t(block.size() * 8))
            throw std::runtime_error("write");
    }
    ::close(fd);
    return path;
}

ChecksumInput inputOf(const std::string& path) {
    struct statx file {
    }, parent{}, followed{};
    const std::string folder = PathText::deletingLastComponent(path);
    if (platform::fileStatus(path, false, file) || platform::fileStatus(folder, false, parent) ||
        platform::fileStatus(folder, true, followed))
        throw std::runtime_error("stat");
    return ChecksumInput{FileChecksum::typedIdentity(file), FileChecksum::typedIdentity(followed),
                         FileChecksum::typedIdentity(parent), FileChecksum::version(file)};
}

struct Hash {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;

    Awaitable<std::string> operator()() {
        std::string digest;
        auto stream = co_await client->start(request);
        while (auto event = co_await stream.next()) {
            if (event->kind == "checksum-result")
                digest = event->checksum->digest.value_or("");
            else if (event->kind == "checksum-failure" || event->kind == "error")
                throw std::runtime_error("the checksum failed");
        }
        co_return digest;
    }
};

void hashWithSha256sum(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("sha256sum"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv, environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0)
        throw std::runtime_error("sha256sum failed");
}

int run() {
    signal(SIGPIPE, SIG_IGN);
    std::string folder;
    int status = 0;
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&io] { io.run(); });
    auto client =
        WorkerClient::create(io.get_executor(), bundle + "/Contents/Helpers/FerrowinWorker", 30.0,
                             std::chrono::seconds(5), {}, bundlePolicy());
    try {
        const std::string path = makeFile(folder);
        WorkerRequest request = WorkerRequest::make("checksum", path);
        request.checksumInput = inputOf(path);
        auto hashOnce = [&] {
            request.id = Uuid::random();
            const auto digest = asio::co_spawn(io, Hash{client, request}, asio::use_future).get();
            if (digest.size() != 64)
                throw std::runtime_error("no digest");
        };
        hashOnce();
        hashWithSha256sum(path);
        constexpr int repetitions = 3;
        const double ours = bench::timeBest(hashOnce, repetitions);
        const double reference = bench::timeBest([&] { hashWithSha256sum(path); }, repetitions);
        bench::printDetail("SHA-256 of 1 GiB, worker through the client vs sha256sum", ours,
                           reference);
        bench::printRatio("checksum", ours, reference);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "checksum: %s\n", error.what());
        status = 1;
    }
    asio::co_spawn(io, client->shutdown(), asio::use_future).get();
    client.reset();
    work.reset();
    for (auto& thread : threads)
        thread.join();
    if (!folder.empty())
        std::filesystem::remove_all(folder);
    return status;
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::run();
}
