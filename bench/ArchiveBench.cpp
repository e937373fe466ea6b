// archive: compress and extract jobs through the real worker, supervisor and runner (one
// "transfer" request each, every event read) against the tools doing the same in the same run,
// for both formats a user is offered: a tree of about 4 MB of mixed files (random data, text,
// small files in many folders) into a zip archive (against `zip -q -r -y`, the tool the runner
// calls) and a tar.xz archive (against `bsdtar -cJf`), and archives of it extracted again
// (against `bsdtar -xf`). Every side ends with `sync`, the output folder emptied untimed before
// each run. The tool plan passes xz no thread count, so both sides compress on one thread. The
// tree is small because xz on one thread takes about half a second for each MB of random data
// or of this text: fifteen rounds of all four cases stay within three minutes. The last line is the
// largest of the ratios.
//
// FERROWIN_ARCHIVE_EXTRACT=1 measures only the two extract cases.

#include "BenchSupport.hpp"
#include "BenchWorker.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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

// About 4 MB: two random files of 512 KiB, four text files of 512 KiB, and 400 small files.
void makeTree(const std::string& root, std::mt19937_64& random) {
    std::filesystem::create_directories(root + "/large");
    for (int i = 0; i < 2; ++i)
        writeFile(root + "/large/blob-" + std::to_string(i) + ".bin", 512 << 10, false, random);
    std::filesystem::create_directories(root + "/text");
    for (int i = 0; i < 4; ++i)
        writeFile(root + "/text/log-" + std::to_string(i) + ".txt", 512 << 10, true, random);
    for (int folder = 0; folder < 20; ++folder) {
        const std::string path = root + "/small/folder-" + std::to_string(folder);
        std::filesystem::create_directories(path);
        for (int file = 0; file < 20; ++file)
            writeFile(path + "/file-" + std::to_string(file), 1024 + random() % 8192, file % 2 == 0,
                      random);
    }
}

struct Case {
    std::string label;
    bench::Side ours;
    bench::Side reference;
};

void run() {
    const bool extractOnly = std::getenv("FERROWIN_ARCHIVE_EXTRACT") != nullptr;
    const bench::ScratchFolder scratch("archive");
    const std::string& folder = scratch.path();
    ::setenv("TARNQUILL_STATE_DIR", (folder + "/checkpoints").c_str(), 1);
    bench::WorkerSession worker(60.0);
    std::mt19937_64 random(24);
    const std::string source = folder + "/source";
    makeTree(source + "/tree", random);
    const std::string zipArchive = folder + "/reference.zip";
    const std::string xzArchive = folder + "/reference.tar.xz";
    bench::runTool({"zip", "-q", "-r", "-y", zipArchive, "--", "./tree"}, source);
    bench::runTool({"bsdtar", "-cJf", xzArchive, "--", "./tree"}, source);
    const std::string out = folder + "/out";
    int round = 0;
    const auto clear = [&] {
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        bench::runTool({"sync"});
    };
    const auto compress = [&](ArchiveFormat format, const char* extension) {
        return bench::Side{[&, format, extension] {
                               Job job = Job::make(OperationKind::archive, {source + "/tree"}, out,
                                                   "tree-" + std::to_string(round++) + extension);
                               job.archiveFormat = format;
                               worker.transfer(job, "job");
                               bench::runTool({"sync"});
                           },
                           clear};
    };
    const auto extract = [&](const std::string& archive) {
        return bench::Side{[&, archive] {
                               worker.transfer(Job::make(OperationKind::extract, {archive}, out,
                                                         "tree-" + std::to_string(round++)),
                                               "job");
                               bench::runTool({"sync"});
                           },
                           clear};
    };
    const auto bsdtarExtract = [&](const std::string& archive) {
        return bench::Side{
            [&, archive] {
                const std::string into = out + "/reference-" + std::to_string(round++);
                std::filesystem::create_directories(into);
                bench::runTool({"bsdtar", "-xf", archive, "-C", into, "--no-same-owner"});
                bench::runTool({"sync"});
            },
            clear};
    };
    const bench::Side zipCompress{
        [&] {
            bench::runTool({"zip", "-q", "-r", "-y",
                            out + "/reference-" + std::to_string(round++) + ".zip", "--", "./tree"},
                           source);
            bench::runTool({"sync"});
        },
        clear};
    const bench::Side bsdtarCompress{
        [&] {
            bench::runTool({"bsdtar", "-cJf",
                            out + "/reference-" + std::to_string(round++) + ".tar.xz", "--",
                            "./tree"},
                           source);
            bench::runTool({"sync"});
        },
        clear};
    std::vector<Case> cases;
    if (!extractOnly) {
        cases.push_back({"compress to zip, helpers vs zip -q -r -y",
                         compress(ArchiveFormat::zip, ".zip"), zipCompress});
        cases.push_back({"compress to tar.xz, helpers vs bsdtar -cJf",
                         compress(ArchiveFormat::tarXZ, ".tar.xz"), bsdtarCompress});
    }
    cases.push_back(
        {"extract zip, helpers vs bsdtar -xf", extract(zipArchive), bsdtarExtract(zipArchive)});
    cases.push_back(
        {"extract tar.xz, helpers vs bsdtar -xf", extract(xzArchive), bsdtarExtract(xzArchive)});
    bench::WorstRatio ratio;
    for (const auto& each : cases)
        ratio.add(each.label, bench::compare(each.ours, each.reference));
    ratio.print("archive");
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::bench::runMain("archive", ferrowin::run);
}
