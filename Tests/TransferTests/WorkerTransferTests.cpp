// Copy, rename and move end to end: "transfer" requests to the bundle's real worker through
// the worker client, conflicts answered through the client, a real SIGKILL in the middle of a
// large file and a cancel, each followed by a new run of the same job.

#include "BundleClient.hpp"
#include "TransferFixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>

namespace ferrowin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace testing;

// The helpers this process started and that still run.
std::vector<pid_t> ownWorkers() {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (const dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(FerrowinWorker)") == std::string::npos)
            continue;
        pid_t parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == ::getpid() && state != 'Z')
            found.push_back(pid);
    }
    if (proc)
        ::closedir(proc);
    return found;
}

class WorkerTransfer : public ::testing::Test {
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
        ::unsetenv("TARNQUILL_STATE_DIR");
        ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
        ::unsetenv("TARNQUILL_TEST_DELAY_US");
    }

    static WorkerRequest request(const Job& job) {
        WorkerRequest request = WorkerRequest::make("transfer", "", job);
        request.id = job.id;
        return request;
    }
    // The job the final event carries, or the failure's message.
    static const WorkerEvent& last(const Listing& listing) { return listing.events.back(); }
};

TEST_F(WorkerTransfer, CopiesATreeRenamesAndMovesThroughTheRealWorker) {
    makeFolder(source + "/tree/inner");
    writePattern(source + "/tree/big.bin", 3 * 1048576 + 1, 2);
    writeFile(source + "/tree/inner/a.txt", "a");
    ::link((source + "/tree/inner/a.txt").c_str(), (source + "/tree/inner/b.txt").c_str());
    ::symlink("inner/a.txt", (source + "/tree/link").c_str());
    ::setxattr((source + "/tree/inner/a.txt").c_str(), "user.k", "v", 1, 0);
    ::chmod((source + "/tree/inner").c_str(), 0751);
    acl_t acl = acl_from_text("u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--");
    acl_set_file((source + "/tree/big.bin").c_str(), ACL_TYPE_ACCESS, acl);
    acl_free(acl);
    const struct timespec times[2] = {{1, 0}, {1500000000, 42}};
    ::utimensat(AT_FDCWD, (source + "/tree/inner").c_str(), times, 0);

    Client client;
    const Listing copied = client.run(request(boundJob(OperationKind::copy, {source + "/tree"}, target)));
    ASSERT_FALSE(copied.failure) << *copied.failure;
    ASSERT_EQ(last(copied).kind, "completed");
    EXPECT_EQ(describeTree(target + "/tree"), describeTree(source + "/tree"));
    EXPECT_THAT(stagingNames(target), IsEmpty());

    const auto identity = entryIdentity(target + "/tree");
    const Listing renamed = client.run(
        request(boundJob(OperationKind::rename, {target + "/tree"}, target, "renamed")));
    ASSERT_EQ(last(renamed).kind, "completed") << last(renamed).message.value_or("");
    EXPECT_EQ(entryIdentity(target + "/renamed"), identity);

    makeFolder(target + "/into");
    const Listing moved = client.run(
        request(boundJob(OperationKind::move, {target + "/renamed"}, target + "/into")));
    ASSERT_EQ(last(moved).kind, "completed") << last(moved).message.value_or("");
    EXPECT_EQ(entryIdentity(target + "/into/renamed"), identity);
    EXPECT_EQ(last(moved).job->results.size(), 1u);
}

TEST_F(WorkerTransfer, ConflictsGoToTheApplicationAndBack) {
    struct Case {
        std::vector<ConflictReply> replies;
        std::string end;
        std::vector<std::string> arrived;
    };
    const std::vector<Case> cases{
        {{{"rename", std::nullopt, false}, {"rename", "chosen.txt", false}},
         "completed",
         {"a (1).txt", "chosen.txt"}},
        {{{"rename", std::nullopt, true}}, "completed", {"a (1).txt", "b (1).txt"}},
        {{{"cancel", std::nullopt, false}}, "error", {}},
    };
    writeFile(source + "/a.txt", "new a");
    writeFile(source + "/b.txt", "new b");
    Client client;
    for (const auto& c : cases) {
        TemporaryFolder into;
        writeFile(into / "a.txt", "old a");
        writeFile(into / "b.txt", "old b");
        const Job job = boundJob(OperationKind::copy, {source + "/a.txt", source + "/b.txt"},
                                 into.path());
        auto events = client.follow(request(job));
        std::size_t asked = 0;
        std::optional<WorkerEvent> end;
        while (auto event = events->next(std::chrono::seconds(60))) {
            if (event->kind == "conflict") {
                ASSERT_LT(asked, c.replies.size());
                EXPECT_EQ(event->conflict->destination, into / (asked == 0 ? "a.txt" : "b.txt"));
                client.reply(job.id, c.replies[asked++]);
            } else if (event->kind != "progress") {
                end = event;
            }
        }
        ASSERT_TRUE(end);
        EXPECT_EQ(end->kind, c.end) << end->message.value_or("");
        EXPECT_EQ(asked, c.replies.size());
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(into.path()))
            if (const auto n = entry.path().filename().string(); n != "a.txt" && n != "b.txt")
                names.push_back(n);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.arrived);
        EXPECT_EQ(readFile(into / "a.txt"), "old a");
    }
}

// Waits for a progress event past `bytes`; returns the job it carried.
std::optional<Job> progressPast(EventQueue& events, std::int64_t bytes) {
    while (auto event = events.next(std::chrono::seconds(60)))
        if (event->kind == "progress" && event->job && event->job->bytes > bytes)
            return event->job;
    return std::nullopt;
}

TEST_F(WorkerTransfer, AKilledWorkerInTheMiddleOfALargeFileIsFinishedByTheNextRun) {
    constexpr std::size_t size = 48 * 1048576 + 333;
    writePattern(source + "/large.bin", size, 5);
    const Job job = boundJob(OperationKind::copy, {source + "/large.bin"}, target);
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    ::setenv("TARNQUILL_TEST_DELAY_US", "20000", 1);
    {
        Client client;
        auto events = client.follow(request(job));
        ASSERT_TRUE(progressPast(*events, 8 * 1048576));
        const auto workers = ownWorkers();
        ASSERT_EQ(workers.size(), 1u);
        ASSERT_EQ(::kill(workers.front(), SIGKILL), 0);
        while (events->next(std::chrono::seconds(60))) {
        }
    }
    const auto staged = stagingNames(target);
    ASSERT_EQ(staged.size(), 1u);
    const auto partial = statusOf(staged.front()).st_size;
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, off_t(size));
    EXPECT_FALSE(present(target + "/large.bin"));

    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    Client client;
    const Listing resumed = client.run(request(job));
    ASSERT_FALSE(resumed.failure) << *resumed.failure;
    ASSERT_EQ(last(resumed).kind, "completed") << last(resumed).message.value_or("");
    EXPECT_EQ(last(resumed).job->bytes, std::int64_t(size));
    EXPECT_EQ(readFile(target + "/large.bin"), readFile(source + "/large.bin"));
    EXPECT_THAT(stagingNames(target), IsEmpty());
    EXPECT_EQ(last(resumed).job->results.size(), 1u);
}

TEST_F(WorkerTransfer, ACancelledCopyIsRolledBackByTheNextRun) {
    writeFile(source + "/small.txt", "small");
    writePattern(source + "/large.bin", 32 * 1048576, 9);
    Job job = boundJob(OperationKind::copy, {source + "/small.txt", source + "/large.bin"}, target);
    ::setenv("TARNQUILL_TEST_SLOW_COPY", "1", 1);
    ::setenv("TARNQUILL_TEST_DELAY_US", "20000", 1);
    {
        Client client;
        auto events = client.follow(request(job));
        ASSERT_TRUE(progressPast(*events, 4 * 1048576));
        client.cancel(job.id);
        while (events->next(std::chrono::seconds(60))) {
        }
    }
    ::unsetenv("TARNQUILL_TEST_SLOW_COPY");
    job.rollbackRequested = true;
    Client client;
    const Listing rollback = client.run(request(job));
    ASSERT_FALSE(rollback.failure) << *rollback.failure;
    EXPECT_THAT(rollback.kinds(), ElementsAre("cancelled"));
    const Job& cancelled = *last(rollback).job;
    EXPECT_EQ(cancelled.state, JobState::cancelled);
    ASSERT_EQ(cancelled.results.size(), 1u);
    EXPECT_EQ(cancelled.results[0].destination, target + "/small.txt");
    EXPECT_EQ(readFile(target + "/small.txt"), "small");
    EXPECT_FALSE(present(target + "/large.bin"));
}

TEST_F(WorkerTransfer, ATreeWithAPipeFailsWithTheSpecialFileMessage) {
    makeFolder(source + "/tree");
    writeFile(source + "/tree/a", "a");
    ASSERT_EQ(::mkfifo((source + "/tree/pipe").c_str(), 0600), 0);
    Client client;
    const Listing failed = client.run(request(boundJob(OperationKind::copy, {source + "/tree"}, target)));
    ASSERT_EQ(last(failed).kind, "error");
    EXPECT_EQ(last(failed).message, "Unsupported special file: " + source + "/tree/pipe");
    EXPECT_FALSE(present(target + "/tree"));
}

} // namespace
} // namespace ferrowin
