/*
 * Runs a worker client against real helper processes while the client's clock is moved by hand.
 * SetUp starts two threads on one io_context and makes the client; TearDown shuts the client down
 * before it lets the threads end. A test writes a script, starts a request with it and has the
 * events gathered on the pool into an Outcome, which comes back through a future. What a helper
 * did is read from the log beside its script. Waits for such outside effects poll in real time and
 * give up after a minute.
 */
#include "ClientFixture.hpp"

#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/ProcessControl/ProcessControl.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace ferrowin::testing {

std::string scriptWorkerPath() {
    return FERROWIN_SCRIPT_WORKER;
}

namespace {

Data hashOf(const std::string& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return Data(platform::codeDirectoryHash(fd.get()));
}

// A file that cannot be opened gives an empty string. processGone and logOf both build on that.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs on the pool after consume() has returned, so it holds the stream, the client and the
// promise itself and refers to nothing on the caller's stack.
struct Consume {
    WorkerEventStream stream;
    std::shared_ptr<WorkerClient> client;
    Uuid id;
    Consumer consumer;
    std::shared_ptr<std::promise<Outcome>> result;

    Awaitable<void> operator()() {
        Outcome outcome;
        try {
            for (;;) {
                auto event = co_await stream.next();
                if (!event)
                    break;
                outcome.events.push_back(*event);
                // The acknowledgement is awaited before the next event is taken. With
                // acknowledgeBatches off, batches are still recorded but left unacknowledged.
                if (event->kind == EventKind::batch && consumer.acknowledgeBatches)
                    co_await client->acknowledge(id);
                // The same reply answers each conflict of the stream; without one, the conflict
                // stays open.
                if (event->kind == EventKind::conflict && consumer.reply)
                    co_await client->reply(*consumer.reply, id);
            }
        } catch (const std::exception& e) {
            // A failing stream is a result too: the message is kept beside the events seen so far,
            // and the future still becomes ready.
            outcome.error = e.what();
        }
        result->set_value(std::move(outcome));
    }
};

} // namespace

WorkerLaunchPolicy scriptPolicy() {
    const std::string worker = scriptWorkerPath();
    // Only the last component of the path is exchanged, so both helpers must lie in the same
    // folder.
    const std::string thumbnail =
        std::filesystem::path(worker).replace_filename("FerrowinThumbnailWorker").string();
    const Data archive(std::vector<std::uint8_t>(20, 0xAB));
    return WorkerLaunchPolicy::make({hashOf(worker)}, std::vector{hashOf(thumbnail)},
                                    std::vector{archive}, std::vector{archive});
}

std::vector<std::string> Outcome::kinds() const {
    std::vector<std::string> kinds;
    for (const auto& event : events)
        kinds.emplace_back(json::nameOf(event.kind));
    return kinds;
}

// The program's name in parentheses may itself hold a parenthesis, so the state is looked up two
// characters after the last one: "7 (a) b) Z 1" gives Z. A missing file means the process is gone,
// and a zombie counts as gone although its parent has not reaped it yet. Text without a state does
// not count as gone.
bool processGone(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() &&
                            (stat[close + 2] == 'Z' || stat[close + 2] == 'X'));
}

bool processStoppedBySignal(pid_t pid) {
    return platform::processStopped(pid);
}

// pidfd_getfd duplicates the process's descriptor 0 into this one. Both refer to the same open
// file, so FIONREAD counts what the helper has yet to read without taking any of it. The result is
// -1 when a step fails, which differs from 0 for an input fully read.
int unreadInput(pid_t pid) {
    const platform::UniqueFd process(int(::syscall(SYS_pidfd_open, pid, 0)));
    const platform::UniqueFd input(int(::syscall(SYS_pidfd_getfd, process.get(), 0, 0)));
    int bytes = -1;
    if (!input || ::ioctl(input.get(), FIONREAD, &bytes) != 0)
        return -1;
    return bytes;
}

void ClientFixture::SetUp() {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's folders.
    folder = std::filesystem::temp_directory_path() /
             ("ferrowin-client-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The guard must exist before the threads start: run() returns at once when there is no work.
    work_.emplace(io_.get_executor());
    for (int i = 0; i < 2; ++i)
        threads_.emplace_back([this] { io_.run(); });
    client = makeClient(scriptPolicy());
}

void ClientFixture::TearDown() {
    if (client) {
        // Helpers that ignore the stop request are killed after their virtual grace period.
        auto done = asio::co_spawn(io_, client->shutdown(), asio::use_future);
        // Real waits of 10 ms alternate with jumps of the virtual clock, for at most 6000 rounds
        // or about a minute. One jump would not do, because a helper's grace period may begin only
        // after it.
        for (int i = 0;
             i < 6000 && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
             ++i)
            clock.advance(WorkerClient::stopGracePeriod);
        EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        client.reset();
    }
    // Without the guard, run() returns once the remaining work is done, so the joins can finish.
    // The folder is removed after that, when nothing on the pool can use it any more.
    work_.reset();
    for (auto& thread : threads_)
        thread.join();
    std::filesystem::remove_all(folder);
    sanitizerReports.check();
}

std::shared_ptr<WorkerClient> ClientFixture::makeClient(std::optional<WorkerLaunchPolicy> policy,
                                                        std::string executable) {
    return WorkerClient::create(io_.get_executor(), std::move(executable), 30.0,
                                std::chrono::seconds(5), {}, std::move(policy), clock);
}

// The counter gives each script of a test its own file, and so its own log: script-1.json is
// logged in script-1.json.log. The temporary stream closes at the end of its statement, so the
// text is complete before the path is returned.
std::string ClientFixture::writeScript(std::string_view json) {
    const auto path = folder / ("script-" + std::to_string(++scripts_) + ".json");
    std::ofstream(path) << json;
    return path.string();
}

WorkerRequest ClientFixture::request(Service service, const std::string& script) {
    return WorkerRequest::make(service, script);
}

std::future<Outcome> ClientFixture::consume(WorkerEventStream stream, Uuid id, Consumer consumer) {
    auto result = std::make_shared<std::promise<Outcome>>();
    auto future = result->get_future();
    // The coroutine gets its own reference to the client, so it does not depend on the fixture's
    // member while it runs.
    Task::detach(io_.get_executor(),
                 Consume{std::move(stream), client, id, std::move(consumer), result});
    return future;
}

std::vector<std::string> ClientFixture::logOf(const std::string& script) const {
    std::vector<std::string> lines;
    std::istringstream text(readFile(script + ".log"));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Returns the first matching line, or an empty string after a timeout, which has then been
// recorded as a failure.
std::string ClientFixture::waitForLog(const std::string& script, std::string_view prefix) {
    std::string found;
    waitUntil(
        [&] {
            for (const auto& line : logOf(script))
                if (line.starts_with(prefix)) {
                    found = line;
                    return true;
                }
            return false;
        },
        prefix);
    return found;
}

pid_t ClientFixture::helperPid(const std::string& script) {
    // Skips the four characters of "pid ". After a timeout the line is empty, and substr throws,
    // which ends the test instead of yielding a false pid.
    return std::stoi(waitForLog(script, "pid ").substr(4));
}

pid_t ClientFixture::grandchildPid(const std::string& script) {
    return std::stoi(waitForLog(script, "grandchild ").substr(11));
}

void ClientFixture::waitUntil(const std::function<bool()>& condition, std::string_view what) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            // Records the failure but does not end the test: the caller goes on with the condition
            // unmet.
            ADD_FAILURE() << "gave up waiting for " << what;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void ClientFixture::advance(Clock::Duration duration, std::size_t sleepers) {
    // A task that fell asleep only after the jump would count its delay from the new time and miss
    // it. The number must match exactly, so an unexpected extra sleeper also runs into the
    // timeout.
    waitUntil([&] { return clock.sleepers() == sleepers; }, "the watching tasks to sleep");
    clock.advance(duration);
}

void ClientFixture::settle(std::size_t sleepers) {
    waitUntil([&] { return clock.sleepers() == sleepers; }, "the watching tasks to sleep again");
}

} // namespace ferrowin::testing
