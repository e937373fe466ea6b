// copy: the real FerrowinWorker copying through the worker client (one "transfer" request of a
// copy job, every event read) against `cp -a` of the same source followed by `sync`, in the
// same run: one file of 1 GiB, and a tree of 10,000 small files in 100 folders. Every run goes
// into a fresh folder, the earlier copies removed and synced untimed before it. The last line is
// the larger of the two ratios.

#include "BenchSupport.hpp"
#include "BenchWorker.hpp"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

namespace ferrowin {
namespace {

void run() {
    const bench::ScratchFolder scratch("copy");
    const std::string& folder = scratch.path();
    ::setenv("TARNQUILL_STATE_DIR", (folder + "/checkpoints").c_str(), 1);
    bench::WorkerSession worker(60.0);
    std::mt19937_64 random(14);
    const std::string large = folder + "/large.bin";
    bench::writeRandom(large, std::size_t(1) << 30, random);
    const std::string tree = folder + "/tree";
    bench::makeSmallFiles(tree, random);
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
        bench::runTool({"sync"});
    };
    bench::WorstRatio ratio;
    for (const auto& [label, source] :
         {std::pair{"one 1 GiB file", large}, std::pair{"10,000 small files", tree}}) {
        const bench::Side ours{[&, source] {
                                   worker.transfer(
                                       Job::make(OperationKind::copy, {source}, fresh()), "copy");
                               },
                               clear};
        const bench::Side reference{[&, source] {
                                        bench::runTool({"cp", "-a", source, fresh() + "/"});
                                        bench::runTool({"sync"});
                                    },
                                    clear};
        ratio.add(std::string("copy of ") + label + ", worker vs cp -a + sync",
                  bench::compare(ours, reference));
        clear();
    }
    ratio.print("copy");
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::bench::runMain("copy", ferrowin::run);
}
