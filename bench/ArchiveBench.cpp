// archive: compress and extract jobs through the real worker, supervisor and runner (one
// "transfer" request each, every event read) against bsdtar doing the same in the same run:
// a tree of about 200 MB of mixed files (random data, text, small files in many folders) into a
// tar.xz archive, and that archive extracted again. Each side runs once to warm the page cache;
// then the best of two runs counts. The last line is the larger of the two ratios.
//
// FERROWIN_ARCHIVE_EXTRACT=PATH measures only the extract side, on the tar.xz archive at PATH,
// which is made from the same tree and kept there when it is missing: the xz compressions take
// most of a full run.

#include "BenchSupport.hpp"
#include "BenchWorker.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <tuple>

namespace ferrowin {
namespace {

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

void run() {
    const char* prebuilt = std::getenv("FERROWIN_ARCHIVE_EXTRACT");
    const bench::ScratchFolder scratch("archive");
    const std::string& folder = scratch.path();
    ::setenv("TARNQUILL_STATE_DIR", (folder + "/checkpoints").c_str(), 1);
    bench::WorkerSession worker(60.0);
    std::mt19937_64 random(24);
    const std::string source = folder + "/source";
    const std::string archive = prebuilt ? prebuilt : folder + "/reference.tar.xz";
    if (!prebuilt || !std::filesystem::exists(archive)) {
        makeTree(source + "/tree", random);
        bench::runTool({"bsdtar", "-cJf", archive, "--", "./tree"}, source);
    }
    const std::string out = folder + "/out";
    int round = 0;
    const auto clear = [&] {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        bench::runTool({"sync"});
    };
    const auto oursCompress = [&] {
        Job job = Job::make(OperationKind::archive, {source + "/tree"}, out,
                            "tree-" + std::to_string(round++) + ".tar.xz");
        job.archiveFormat = ArchiveFormat::tarXZ;
        worker.transfer(job, "job");
    };
    const auto bsdtarCompress = [&] {
        bench::runTool({"bsdtar", "-cJf", out + "/reference-" + std::to_string(round++) + ".tar.xz",
                        "--", "./tree"},
                       source);
    };
    const auto oursExtract = [&] {
        worker.transfer(
            Job::make(OperationKind::extract, {archive}, out, "tree-" + std::to_string(round++)),
            "job");
        bench::runTool({"sync"});
    };
    const auto bsdtarExtract = [&] {
        const std::string into = out + "/reference-" + std::to_string(round++);
        std::filesystem::create_directories(into);
        bench::runTool({"bsdtar", "-xf", archive, "-C", into, "--no-same-owner"});
        bench::runTool({"sync"});
    };
    bench::WorstRatio ratio;
    std::vector<std::tuple<const char*, std::function<void()>, std::function<void()>>> sides{
        {"compress to tar.xz", oursCompress, bsdtarCompress},
        {"extract tar.xz", oursExtract, bsdtarExtract}};
    if (prebuilt)
        sides.erase(sides.begin());
    for (const auto& [label, ours, reference] : sides) {
        clear();
        ours();
        reference();
        ratio.add(std::string(label) + ", helpers vs bsdtar",
                  bench::timeAlternating(clear, ours, reference, 2));
    }
    ratio.print("archive");
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::bench::runMain("archive", ferrowin::run);
}
