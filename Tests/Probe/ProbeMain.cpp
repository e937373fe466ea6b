// ferrowin-probe: sends one request through the worker client to the helper of the test tree's
// bundle that serves it, and prints what comes back.
//
//   ferrowin-probe [--replies FILE] REQUEST
//
// REQUEST is a file holding one WorkerRequest frame, or "-" for standard input. Every event is
// printed on standard output as one frame per line, as the client delivers it. Batches are
// acknowledged, and so are rename previews; conflicts are answered with the next ConflictReply
// frame of FILE, one per line, or with "cancel" when none is left. The status is 0 when the stream
// ended with the request's final event and 1 otherwise, with the client's failure on standard
// error; 2 for bad usage.

#include "Client/WorkerClient.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"
#include "Protocol/Wire.hpp"

#include <asio/use_future.hpp>

#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace ferrowin {
namespace {

const std::string bundle = FERROWIN_PROBE_BUNDLE;

constexpr const char* usage = "usage: ferrowin-probe [--replies FILE] REQUEST\n";

std::string readAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ServiceError("Cannot read " + path);
    return readAll(in);
}

WorkerRequest readRequest(const std::string& source) {
    std::string frame = source == "-" ? readAll(std::cin) : readFile(source);
    if (!frame.empty() && frame.back() == '\n')
        frame.pop_back();
    return Wire::decode<WorkerRequest>(frame, Wire::maxFrame);
}

std::deque<ConflictReply> readReplies(const std::string& path) {
    std::deque<ConflictReply> replies;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            replies.push_back(Wire::decode<ConflictReply>(line, Wire::maxFrame));
    return replies;
}

WorkerLaunchPolicy bundlePolicy() {
    const std::string list = readFile(bundle + "/Contents/Resources/WorkerIdentity.plist");
    const auto policy =
        WorkerLaunchPolicy::decodePropertyList(std::vector<std::uint8_t>(list.begin(), list.end()));
    return WorkerLaunchPolicy::make(policy.hashes, policy.thumbnailHashes, policy.archiveHashes,
                                    policy.archiveRunnerHashes);
}

struct Probe {
    std::shared_ptr<WorkerClient> client;
    WorkerRequest request;
    std::deque<ConflictReply> replies;

    // The status; the failure goes to standard error.
    Awaitable<int> operator()() {
        std::optional<EventKind> last;
        try {
            auto stream = co_await client->start(request);
            const std::int64_t limit = ThumbnailWorkerContract::handles(request.service)
                                           ? ThumbnailWorkerContract::maximumReplyFrameBytes
                                           : Wire::maxFrame;
            while (auto event = co_await stream.next()) {
                const std::string frame = Wire::encode(*event, limit);
                std::fwrite(frame.data(), 1, frame.size(), stdout);
                std::fflush(stdout);
                last = event->kind;
                if (event->kind == EventKind::error && event->message)
                    std::fprintf(stderr, "%s\n", event->message->c_str());
                if (event->kind == EventKind::batch || event->kind == EventKind::renamePreview)
                    co_await client->acknowledge(request.id);
                if (event->kind == EventKind::conflict)
                    co_await client->reply(nextReply(), request.id);
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            co_return 1;
        }
        co_return last&& WorkerEvents::endsRequest(*last) && *last != EventKind::error ? 0 : 1;
    }

    ConflictReply nextReply() {
        if (replies.empty())
            return ConflictReply{"cancel", std::nullopt, false};
        ConflictReply reply = std::move(replies.front());
        replies.pop_front();
        return reply;
    }
};

int run(int argc, char** argv) {
    std::optional<std::string> repliesFile;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "--replies") {
        repliesFile = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.size() != 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    Probe probe;
    std::optional<WorkerLaunchPolicy> policy;
    try {
        probe.request = readRequest(arguments[0]);
        if (repliesFile)
            probe.replies = readReplies(*repliesFile);
        policy = bundlePolicy();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&io] { io.run(); });
    auto client =
        WorkerClient::create(io.get_executor(), bundle + "/Contents/Helpers/FerrowinWorker", 30.0,
                             std::chrono::seconds(5), {}, std::move(policy));
    probe.client = client;
    const int status = asio::co_spawn(io, std::move(probe), asio::use_future).get();
    asio::co_spawn(io, client->shutdown(), asio::use_future).get();
    client.reset();
    work.reset();
    for (auto& thread : threads)
        thread.join();
    return status;
}

} // namespace
} // namespace ferrowin

int main(int argc, char** argv) {
    return ferrowin::run(argc, argv);
}
