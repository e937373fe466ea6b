// thumbnails: 256-pixel thumbnails of 200 JPEG photos of 12 megapixels made by the real helpers
// through the worker client (a general worker prepares each input, the thumbnail helper decodes
// it), four requests at a time as a window's controller runs them, as a ratio to
// `vipsthumbnail` making the same thumbnails of the same files in the same run, four at a time
// too (`xargs -P 4`, ten photos to a run of vipsthumbnail, so that its start is paid rarely and
// the four still share the work evenly).

#include "BenchSupport.hpp"
#include "BenchWorker.hpp"

#include "Protocol/ThumbnailPixels.hpp"

#include <QImage>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ferrowin {
namespace {

constexpr int photos = 200;
constexpr int concurrency = 4;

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
        auto request = WorkerRequest::make(Service::thumbnail, path);
        auto stream = co_await client->start(request);
        bool made = false;
        while (auto event = co_await stream.next())
            if (event->kind == EventKind::thumbnail && event->data) {
                const auto frame = ThumbnailPixels::decode(*event->data);
                made = frame && std::max(frame->width(), frame->height()) == 256;
            }
        co_return made;
    }
};

void thumbnailsThroughHelpers(bench::WorkerSession& worker, const std::vector<std::string>& paths) {
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < concurrency; ++lane)
        lanes.emplace_back([&] {
            for (std::size_t index; (index = next++) < paths.size();)
                if (!worker.run(Thumbnail{worker.client(), paths[index]}))
                    failed = true;
        });
    for (auto& lane : lanes)
        lane.join();
    if (failed)
        throw std::runtime_error("a helper gave no 256-pixel thumbnail");
}

void thumbnailsWithVips(const std::string& list, const std::string& output) {
    bench::runTool({"xargs", "-a", list, "-d", "\\n", "-P", std::to_string(concurrency), "-n", "10",
                    "vipsthumbnail", "-s", "256", "-o", output + "/%s.png"});
}

// The photos' paths, one a line, for xargs.
std::string writeList(const std::string& folder, const std::vector<std::string>& paths) {
    const std::string list = folder + "/photos.txt";
    std::ofstream out(list);
    for (const auto& path : paths)
        out << path << '\n';
    return list;
}

void run() {
    const bench::ScratchFolder scratch("thumbnails");
    const std::string output = scratch.path() + "/vips";
    std::filesystem::create_directory(output);
    bench::WorkerSession worker(30.0);
    const auto paths = makePhotos(scratch.path());
    const std::string list = writeList(scratch.path(), paths);
    const auto comparison = bench::compare({[&] { thumbnailsThroughHelpers(worker, paths); }},
                                           {[&] { thumbnailsWithVips(list, output); }});
    bench::printComparison("200 photos of 12 MP at 256 pixels, helpers vs xargs -P 4 vipsthumbnail",
                           comparison);
    bench::printResult("thumbnails", comparison);
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::bench::runMain("thumbnails", ferrowin::run);
}
