// thumbnails: 256-pixel thumbnails of 200 JPEG photos of 12 megapixels made by the real helpers
// through the worker client (a general worker prepares each input, the thumbnail helper decodes
// it), four requests at a time as a window's controller runs them, as a ratio to
// `vipsthumbnail` making the same thumbnails of the same files in the same run.
//
// Like the other helper benchmarks it has a bundle of its own whose proofs name it as the
// parent.

#include "BenchSupport.hpp"

#include "Client/WorkerClient.hpp"
#include "Launch/WorkerLaunchPolicy.hpp"
#include "Protocol/ThumbnailPixels.hpp"

#include <QImage>

#include <asio/use_future.hpp>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

extern char** environ;

namespace ferrowin {
namespace {

const std::string bundle = FERROWIN_BENCH_BUNDLE;
constexpr int photos = 200;
constexpr int concurrency = 4;

WorkerLaunchPolicy bundlePolicy() {
    std::ifstream in(bundle + "/Contents/Resources/WorkerIdentity.plist", std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    const auto policy = WorkerLaunchPolicy::decodePropertyList(bytes);
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

// 200 distinct photos of 4000 × 3000 pixels: one textured image, shifted for each file.
std::vector<std::string> makePhotos(const std::string& folder) {
    QImage base(4000, 3000, QImage::Format_RGB32);
    for (int y = 0; y < base.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(base.scanLine(y));
        for (int x = 0; x < base.width(); ++x)
            row[x] = qRgb((x * 7 + y) & 255, (x ^ y) & 255, (x * y / 97) & 255);
    }
    std::vector<std::string> paths;
    for (int index = 0; index < photos; ++index) {
        const std::string path = folder + "/photo-" + std::to_string(index) + ".jpg";
        QImage photo = base.copy(index, 0, 4000, 3000);
        if (!photo.save(QString::fromStdString(path), "jpeg", 85))
            throw std::runtime_error("cannot write " + path);
        paths.push_back(path);
    }
    return paths;
}

struct Thumbnail {
    std::shared_ptr<WorkerClient> client;
    std::string path;

    Awaitable<bool> operator()() {
        auto request = WorkerRequest::make("thumbnail", path);
        auto stream = co_await client->start(request);
        bool made = false;
        while (auto event = co_await stream.next())
            if (event->kind == "thumbnail" && event->data) {
                const auto frame = ThumbnailPixels::decode(*event->data);
                made = frame && std::max(frame->width(), frame->height()) == 256;
            }
        co_return made;
    }
};

void thumbnailsThroughHelpers(asio::io_context& io, const std::shared_ptr<WorkerClient>& client,
                              const std::vector<std::string>& paths) {
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < concurrency; ++lane)
        lanes.emplace_back([&] {
            for (std::size_t index; (index = next++) < paths.size();)
                if (!asio::co_spawn(io, Thumbnail{client, paths[index]}, asio::use_future).get())
                    failed = true;
        });
    for (auto& lane : lanes)
        lane.join();
    if (failed)
        throw std::runtime_error("a helper gave no 256-pixel thumbnail");
}

void thumbnailsWithVips(const std::vector<std::string>& paths, const std::string& output) {
    std::vector<std::string> arguments{"vipsthumbnail", "-s", "256", "-o", output + "/%s.png"};
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    if (status != 0)
        throw std::runtime_error("vipsthumbnail failed");
}

int run() {
    signal(SIGPIPE, SIG_IGN);
    std::string folder = std::filesystem::temp_directory_path() / "ferrowin-thumbnails-XXXXXX";
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("mkdtemp");
    const std::string output = folder + "/vips";
    std::filesystem::create_directory(output);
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
        const auto paths = makePhotos(folder);
        thumbnailsThroughHelpers(io, client, {paths.begin(), paths.begin() + 8});
        thumbnailsWithVips({paths.begin(), paths.begin() + 8}, output);
        constexpr int repetitions = 2;
        const double ours =
            bench::timeBest([&] { thumbnailsThroughHelpers(io, client, paths); }, repetitions);
        const double reference =
            bench::timeBest([&] { thumbnailsWithVips(paths, output); }, repetitions);
        bench::printDetail("200 photos of 12 MP at 256 pixels, helpers vs vipsthumbnail", ours,
                           reference);
        bench::printRatio("thumbnails", ours, reference);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "thumbnails: %s\n", error.what());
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
