#pragma once
// One request through the probe (a parent in the test tree's proofs) to the bundle's real
// worker, its events read as they come, and the workers it started, found in /proc; and the
// fixture of the suites that run jobs that way.

#include "Model/Job.hpp"
#include "Protocol/Wire.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "TestFolders.hpp"
#include "TransferFixture.hpp"
#include "WorkerProcesses.hpp"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ferrowin::testing {

// One request through the probe, its events read as they come.
class ProbeRun {
public:
    ProbeRun(const std::string& folder, const Job& job, const std::vector<ConflictReply>& replies)
        : ProbeRun(folder, transferRequest(job), replies) {}
    ProbeRun(const std::string& folder, const WorkerRequest& request,
             const std::vector<ConflictReply>& replies) {
        const Uuid job = request.id;
        const std::string requestFile = folder + "/request-" + job.text() + ".json";
        const std::string repliesFile = folder + "/replies-" + job.text() + ".json";
        writeFile(requestFile, json::encode(request, true) + "\n");
        std::string lines;
        for (const auto& reply : replies)
            lines += json::encode(reply, true) + "\n";
        writeFile(repliesFile, lines);
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        std::string probe = FERROWIN_PROBE, flag = "--replies";
        char* argv[] = {probe.data(), flag.data(), const_cast<char*>(repliesFile.c_str()),
                        const_cast<char*>(requestFile.c_str()), nullptr};
        const int failed = posix_spawn(&pid_, probe.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (failed != 0)
            throw std::runtime_error("cannot start the probe");
        output_ = ::fdopen(pipe[0], "r");
    }
    ~ProbeRun() {
        finish();
        if (output_)
            std::fclose(output_);
    }

    // The next event; nothing once the probe's output ended.
    std::optional<WorkerEvent> next() {
        char* line = nullptr;
        std::size_t capacity = 0;
        const ssize_t length = ::getline(&line, &capacity, output_);
        std::optional<WorkerEvent> event;
        if (length > 0)
            event = Wire::decode<WorkerEvent>(std::string_view(line, std::size_t(length)),
                                              Wire::maxFrame);
        std::free(line);
        if (event)
            events.push_back(*event);
        return event;
    }
    // Reads to the end; the probe's exit status.
    int finish() {
        while (next()) {
        }
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        }
        return status_;
    }
    // Waits for a progress event past `bytes`.
    bool progressPast(std::int64_t bytes) {
        while (auto event = next())
            if (event->kind == EventKind::progress && event->job && event->job->bytes > bytes)
                return true;
        return false;
    }
    std::vector<pid_t> workers() const { return workersOf(pid_); }
    // Sends `signal` to the one worker the probe started; false unless exactly one ran and took
    // it.
    bool signalWorker(int signal) const {
        const auto running = workers();
        return running.size() == 1 && ::kill(running.front(), signal) == 0;
    }
    const WorkerEvent& last() const { return events.back(); }

    std::vector<WorkerEvent> events;

private:
    static WorkerRequest transferRequest(const Job& job) {
        WorkerRequest request = WorkerRequest::make(Service::transfer, "", job);
        request.id = job.id;
        return request;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    FILE* output_ = nullptr;
};

// What lastEventOf gives when the probe got no event at all: a run that did not end, as a
// keep-alive no helper sends, with this message.
inline const std::string noEventSent = "The probe received no event.";
inline WorkerEvent noEvent() {
    WorkerEvent none(EventKind::progress);
    none.message = noEventSent;
    return none;
}

// The job run through the probe to its end; its last event (noEvent() when it sent none).
inline WorkerEvent lastEventOf(const std::string& folder, const Job& job,
                               const std::vector<ConflictReply>& replies = {}) {
    ProbeRun probe(folder, job, replies);
    probe.finish();
    return probe.events.empty() ? noEvent() : probe.last();
}

// A source and a target folder beside the worker's checkpoints, for jobs through the probe.
class ProbeJobs : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::string source = folder / "source";
    std::string target = folder / "target";

    void SetUp() override {
        makeFolder(source);
        makeFolder(target);
        ::setenv("TARNQUILL_STATE_DIR", (folder / "checkpoints").c_str(), 1);
    }
    void TearDown() override {
        for (const char* name :
             {"TARNQUILL_STATE_DIR", "TARNQUILL_TEST_SLOW_COPY", "TARNQUILL_TEST_DELAY_US"})
            ::unsetenv(name);
    }

    WorkerEvent run(const Job& job, const std::vector<ConflictReply>& replies = {}) {
        return lastEventOf(folder.path(), job, replies);
    }
};

// `body` run as uid 1000 in a child process that keeps the worker's check of its parent
// possible; what it returns, or why it did not end normally.
inline std::string asUser(const std::string& report, const std::function<std::string()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // A process that gave up root is not dumpable, so its worker could not check it.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(1000, 1000, 1000) != 0 ||
            ::setresuid(1000, 1000, 1000) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0 ||
            ::unsetenv("XDG_RUNTIME_DIR") != 0)
            ::_exit(3);
        writeFile(report, body());
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the user's run did not end normally";
    return readFile(report);
}

} // namespace ferrowin::testing
