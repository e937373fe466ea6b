// move: the real FerrowinWorker moving to another volume through the worker client (one
// "transfer" request of a move job: the copy with its witnesses, then every original proved and
// removed) against `mv` of the same source between the same two volumes followed by `sync`, in
// the same run: one file of 1 GiB, and a tree of 10,000 small files in 100 folders. The second
// volume is a tmpfs the benchmark mounts (it needs root). Before every run the source is laid
// anew from a master copy (not timed) and the tmpfs emptied. Then, untimed against any tool, the
// longest wait between two reports of the worker while it moves one folder of 20,000 small files
// (what the user watches in the operations list). The last line is the larger of the two ratios.

#include "BenchSupport.hpp"
#include "BenchWorker.hpp"

#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin {
namespace {

// The second volume: a tmpfs mounted on `path` until the end.
struct Tmpfs {
    std::string path;

    explicit Tmpfs(std::string where) : path(std::move(where)) {
        std::filesystem::create_directories(path);
        if (::mount("ferrowin-bench", path.c_str(), "tmpfs", 0, "size=1200m") != 0)
            throw std::runtime_error("mounting the second volume (tmpfs) needs root");
    }
    ~Tmpfs() { ::umount2(path.c_str(), MNT_DETACH); }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
};

// One folder of `count` files of 1–8 KiB.
void makeOneFolder(const std::string& root, int count, std::mt19937_64& random) {
    std::filesystem::create_directories(root);
    for (int file = 0; file < count; ++file)
        bench::writeRandom(root + "/file-" + std::to_string(file) + ".dat", 1024 + random() % 7168,
                           random);
}

// The longest time without a report from the worker, from the request to its last event, in
// three moves of a folder of 20,000 files; their median and highest.
void printLongestSilence(bench::WorkerSession& worker, const std::string& folder,
                         const std::string& volume, std::mt19937_64& random) {
    const std::string master = folder + "/masters/flat", source = folder + "/flat";
    makeOneFolder(master, 20000, random);
    std::vector<double> longest;
    for (int round = 0; round < 3; ++round) {
        std::filesystem::remove_all(source);
        bench::runTool({"cp", "-a", master, folder + "/"});
        for (const auto& entry : std::filesystem::directory_iterator(volume))
            std::filesystem::remove_all(entry.path());
        bench::runTool({"sync"});
        auto last = std::chrono::steady_clock::now();
        double silence = 0;
        worker.transfer(
            Job::make(OperationKind::move, {source}, volume), "move", [&](const WorkerEvent&) {
                const auto now = std::chrono::steady_clock::now();
                silence = std::max(silence, std::chrono::duration<double>(now - last).count());
                last = now;
            });
        longest.push_back(silence);
    }
    std::printf("longest wait between reports, move of one folder of 20,000 files to another "
                "volume: %.2f s median, %.2f s highest of 3\n",
                bench::sampling::median(longest),
                *std::max_element(longest.begin(), longest.end()));
}

void run() {
    const bench::ScratchFolder scratch("move");
    const std::string& folder = scratch.path();
    const Tmpfs tmpfs(folder + "/volume");
    const std::string& volume = tmpfs.path;
    ::setenv("TARNQUILL_STATE_DIR", (folder + "/checkpoints").c_str(), 1);
    bench::WorkerSession worker(600.0);
    std::mt19937_64 random(14);
    const std::string masters = folder + "/masters";
    std::filesystem::create_directories(masters);
    bench::writeRandom(masters + "/large.bin", std::size_t(1) << 30, random);
    bench::makeSmallFiles(masters + "/tree", random);
    bench::WorstRatio ratio;
    for (const auto& [label, name] :
         {std::pair{"one 1 GiB file", "large.bin"}, std::pair{"10,000 small files", "tree"}}) {
        const std::string source = folder + "/" + name;
        const auto lay = [&] {
            std::filesystem::remove_all(source);
            bench::runTool({"cp", "-a", masters + "/" + name, folder + "/"});
            for (const auto& entry : std::filesystem::directory_iterator(volume))
                std::filesystem::remove_all(entry.path());
            bench::runTool({"sync"});
        };
        const bench::Side ours{
            [&] { worker.transfer(Job::make(OperationKind::move, {source}, volume), "move"); },
            lay};
        const bench::Side reference{[&] {
                                        bench::runTool({"mv", source, volume + "/"});
                                        bench::runTool({"sync"});
                                    },
                                    lay};
        ratio.add(std::string("move of ") + label + " to another volume, worker vs mv + sync",
                  bench::compare(ours, reference));
    }
    printLongestSilence(worker, folder, volume, random);
    ratio.print("move");
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::bench::runMain("move", ferrowin::run);
}
