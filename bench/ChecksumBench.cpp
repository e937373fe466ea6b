// checksum: the SHA-256 of a 1 GiB file computed by the real FerrowinWorker through the worker
// client (the "checksum" service with the file's input, every progress event read), as a ratio
// to `sha256sum` and to `openssl dgst -sha256` of the same file in the same run (OpenSSL uses
// the processor's SHA instructions, coreutils on Debian 12 does not). The last line is the larger
// of the two ratios, the one against OpenSSL wherever it is the faster.

#include "BenchSupport.hpp"
#include "BenchWorker.hpp"

#include "Deletion/FileChecksum.hpp"
#include "Model/PathText.hpp"
#include "Platform/FileStatus/FileStatus.hpp"

#include <random>
#include <string>

namespace ferrowin {
namespace {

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
            if (event->kind == EventKind::checksumResult)
                digest = event->checksum->digest.value_or("");
            else if (event->kind == EventKind::checksumFailure || event->kind == EventKind::error)
                throw std::runtime_error("the checksum failed");
        }
        co_return digest;
    }
};

void run() {
    const bench::ScratchFolder scratch("checksum");
    bench::WorkerSession worker(30.0);
    const std::string path = scratch.path() + "/data.bin";
    std::mt19937_64 random(18);
    bench::writeRandom(path, std::size_t(1) << 30, random);
    WorkerRequest request = WorkerRequest::make(Service::checksum, path);
    request.checksumInput = inputOf(path);
    const auto hashOnce = [&] {
        request.id = Uuid::random();
        if (worker.run(Hash{worker.client(), request}).size() != 64)
            throw std::runtime_error("no digest");
    };
    const bench::Side ours{hashOnce};
    bench::WorstRatio ratio;
    ratio.add("SHA-256 of 1 GiB, worker through the client vs sha256sum",
              bench::compare(ours, {[&] {
                                 bench::runToolQuietly({"sha256sum", path});
                             }}));
    ratio.add("SHA-256 of 1 GiB, worker through the client vs openssl dgst -sha256",
              bench::compare(ours, {[&] {
                                 bench::runToolQuietly({"openssl", "dgst", "-sha256", path});
                             }}));
    ratio.print("checksum");
}

} // namespace
} // namespace ferrowin

int main() {
    return ferrowin::bench::runMain("checksum", ferrowin::run);
}
