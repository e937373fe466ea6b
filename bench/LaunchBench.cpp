// launch: launching and authenticating one FerrowinWorker until its first frame arrives,
// against spawning and reaping /bin/true, both in this run.

#include "BenchBundle.hpp"
#include "BenchSupport.hpp"

#include "Launch/ChildEnvironment.hpp"
#include "Launch/WorkerBootstrap.hpp"
#include "Platform/Process/Spawn.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace ferrowin {
namespace {

// One helper, from its launch to its first frame; returns that frame.
std::string launchOnce(const WorkerLaunchPolicy& policy, const std::string& request) {
    platform::UniqueFd executable(open(bench::workerExecutable.c_str(), O_RDONLY | O_CLOEXEC));
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    platform::UniqueFd inRead(in[0]), inWrite(in[1]), outRead(out[0]), outWrite(out[1]);
    platform::SpawnRequest process;
    process.executable = executable.get();
    process.name = "FerrowinWorker";
    process.environment = ChildEnvironment::worker({}, {});
    process.standardInput = inRead.get();
    process.standardOutput = outWrite.get();
    policy.apply(process);
    WorkerBootstrap bootstrap(policy.hashes);
    platform::ChildProcess child = bootstrap.launch(std::move(process));
    inRead.reset();
    outWrite.reset();
    (void)!write(inWrite.get(), request.data(), request.size());
    std::string frame;
    char buffer[4096];
    while (frame.find('\n') == std::string::npos) {
        const ssize_t got = read(outRead.get(), buffer, sizeof buffer);
        if (got <= 0)
            break;
        frame.append(buffer, static_cast<std::size_t>(got));
    }
    child.wait();
    return frame;
}

void run() {
    const auto policy = bench::bundlePolicy();
    // A service no helper serves, so that the helper answers at once: no WorkerRequest names
    // one, so the frame of a listing has its service renamed.
    std::string request =
        Wire::encode(WorkerRequest::make(Service::directory, "/"), Wire::maxFrame);
    const std::string_view listed = R"("service":"directory")";
    request.replace(request.find(listed), listed.size(), R"("service":"launch-benchmark")");
    const std::string first = launchOnce(policy, request);
    if (first.empty() || first.back() != '\n')
        throw std::runtime_error("the helper sent no frame; is the bundle signed?");
    // A frame of the helper's, not noise.
    (void)Wire::decode<WorkerEvent>(std::string_view(first).substr(0, first.size() - 1),
                                    Wire::maxFrame);
    const auto comparison = bench::compare({[&] { bench::keep(launchOnce(policy, request)); }},
                                           {[] { bench::runTool({"/bin/true"}); }});
    bench::printComparison(
        "launch and authenticate FerrowinWorker to its first frame vs spawn /bin/true", comparison);
    bench::printResult("launch", comparison);
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::bench::runMain("launch", ferrowin::run);
}
