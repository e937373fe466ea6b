// The worker client against real helper processes that follow scripts of frames.
#include "ClientFixture.hpp"
#include "SignalHook.hpp"

#include "Model/Job.hpp"

#include <gtest/gtest-spi.h>

#include <signal.h>

#include <algorithm>
#include <fstream>

using namespace std::chrono_literals;

namespace ferrowin::testing {
namespace {

// The tests compare these texts in full with a stream's error, so a changed wording in the client
// needs the same change here.
constexpr const char* timeoutMessage =
    "This filesystem stopped responding. The worker was stopped; you can refresh or retry.";
constexpr const char* unexpectedEnd =
    "Worker stopped unexpectedly. Refresh this location or retry the operation.";
constexpr const char* capacityMessage = "Worker exceeded receiver capacity; refresh or retry";
constexpr const char* unsolicited = "The archive worker sent an unsolicited lifecycle message.";

// Matches whole lines only: "send batch" does not find "send batch x2".
bool contains(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Lines of the log that begin with the prefix, in order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           std::string_view prefix) {
    // An empty prefix matches every line and so returns the whole log.
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.starts_with(prefix))
            found.push_back(line);
    return found;
}

// The nice value, field 19 of /proc/<pid>/stat.
int niceOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Field 2 is the command name in parentheses and may itself hold spaces or parentheses, so
    // splitting starts after the last ')' and the space behind it, at field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // Seventeen reads, for fields 3 to 19, each overwrite the one before, which leaves the nice
    // value in the string.
    for (int i = 3; i <= 19; ++i)
        fields >> field;
    return std::stoi(field);
}

// ---- streaming ----------------------------------------------------------------------------

using Streaming = ClientFixture;

TEST_F(Streaming, AcknowledgesEachBatchWithExactlyAnEmptyObjectBeforeTheNextOneComes) {
    // A read step blocks until a whole line arrives, so this helper cannot send its next batch
    // before the client has acknowledged the last one.
    const auto script = writeScript(R"({"*": [
        {"send": {"version": 1, "kind": "batch", "items": []}}, {"read": "line"},
        {"send": {"version": 1, "kind": "batch", "items": []}}, {"read": "line"},
        {"send": {"version": 1, "kind": "complete"}}]})");
    const auto req = request(Service::directory, script);
    const auto outcome = consumeAll(start(req), req.id);
    EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"batch", "batch", "complete"}));
    EXPECT_EQ(outcome.error, std::nullopt);
    const auto steps = linesStartingWith(logOf(script), "");
    // The helper logs a send before it writes the frame and a read after the line has come, so
    // these lines stand in the order of the exchange. The log shows a newline as a backslash and
    // an n, so the acknowledgement is two braces and one line end, nothing else.
    const std::vector<std::string> expected{"send batch", "read \"{}\\n\"", "send batch",
                                            "read \"{}\\n\"", "send complete"};
    // The log opens with the pid and service lines, so the comparison starts at the first batch.
    // All five lines exist by now: "send complete" is logged before the frame is written, and the
    // consumer has already taken that frame.
    auto first = std::find(steps.begin(), steps.end(), "send batch");
    ASSERT_NE(first, steps.end());
    EXPECT_EQ(std::vector<std::string>(first, first + 5), expected);
}

TEST_F(Streaming, AnswersAConflictWithOneReplyFrame) {
    const auto script = writeScript(R"({"*": [
        {"send": {"version": 1, "kind": "conflict",
                  "conflict": {"source": "/a/x", "destination": "/b/x", "proposed": "x 2"}}},
        {"read": "line"},
        {"send": {"version": 1, "kind": "completed"}}]})");
    const auto req = request(Service::transfer, script);
    Consumer consumer;
    // The answer the consumer gives to the conflict. Without it the helper would stay at its read
    // step and "completed" would never come.
    consumer.reply = ConflictReply{"rename", "y", false};
    const auto outcome = consumeAll(start(req), req.id, consumer);
    EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"conflict", "completed"}));
    ASSERT_TRUE(outcome.events[0].conflict);
    EXPECT_EQ(outcome.events[0].conflict->proposed, "x 2");
    // The log escapes the reply: each quote gets a backslash and the final newline becomes a
    // backslash and an n. Matching the whole line pins the order of the members, the missing
    // spaces and the single line end.
    EXPECT_TRUE(contains(
        logOf(script), R"(read "{\"action\":\"rename\",\"name\":\"y\",\"applyToAll\":false}\n")"));
}

TEST_F(Streaming, EndsWithTheErrorOfAFaultyHelperAfterTheEventsBeforeIt) {
    // Each row puts its steps under "*", which answers any service. Rows that end in "hold" keep
    // the helper alive after its mistake, so there the client has to end both the stream and the
    // process; in the others the helper's own exit closes its output.
    const struct {
        const char* name;
        const char* steps;
        // The events that must still reach the consumer ahead of the error. In the first row the
        // "warning" precedes 8388608 bytes without a newline, and it is delivered although the
        // stream then fails.
        std::vector<std::string> kinds;
        std::string error;
    } cases[] = {
        {"no newline within the frame limit",
         R"({"send": {"version": 1, "kind": "warning", "message": "m"}}, {"fill": 8388608},
            {"hold": true})",
         {"warning"},
         "Worker sent an oversized frame"},
        {"output ends inside a frame",
         R"({"raw": "{\"version\":1,\"kind\":\"progress\""})",
         {},
         "Worker stopped with an incomplete frame"},
        {"another protocol version",
         R"({"send": {"version": 2, "kind": "progress"}}, {"hold": true})",
         {},
         "Worker protocol version mismatch"},
        {"output ends before a final event",
         R"({"send": {"version": 1, "kind": "progress"}})",
         {"progress"},
         unexpectedEnd},
        // As a helper ends that refused its parent: this copy of the application is not the
        // one the helpers were built with.
        {"a helper that refused its parent",
         R"({"exit": 77})",
         {},
         "The helpers of this copy of Ferrowin refused to start: they serve only the application "
         "they were built with. Open the installed Ferrowin, or install this copy again."},
        {"a lifecycle event of a request that is no archive job",
         R"({"send": {"version": 1, "kind": "archiveStarting"}}, {"hold": true})",
         {},
         unsolicited},
    };
    for (const auto& c : cases) {
        const auto script = writeScript(std::string(R"({"*": [)") + c.steps + "]}");
        const auto req = request(Service::directory, script);
        const auto outcome = consumeAll(start(req), req.id);
        EXPECT_EQ(outcome.kinds(), c.kinds) << c.name;
        EXPECT_EQ(outcome.error.value_or(""), c.error) << c.name;
        // A helper in "hold" does not leave by itself, so its end shows that the client stopped
        // it.
        waitUntil([&] { return processGone(helperPid(script)); }, c.name);
    }
    // Polled instead of compared once, because a process can be gone a moment before the client
    // has finished its own record of the stop.
    waitUntil([&] { return census() == WorkerClient::Census{}; }, "every stop to end");
}

TEST_F(Streaming, AnEmptyLineIsAFrameThatFailsToDecode) {
    const auto script = writeScript(R"({"*": [{"raw": "\n"}, {"hold": true}]})");
    const auto req = request(Service::directory, script);
    const auto outcome = consumeAll(start(req), req.id);
    EXPECT_TRUE(outcome.events.empty());
    ASSERT_TRUE(outcome.error);
    // The decoder's wording is left open. What matters is that the blank line itself ends the
    // stream: a client that skipped it would find the helper silent in "hold" and have nothing to
    // report yet.
    EXPECT_NE(*outcome.error, unexpectedEnd);
}

TEST_F(Streaming, DeliversAFrameOfTheLargestSize) {
    // The counterpart of the oversized case. The JSON text takes 8388607 bytes, made of 43 bytes
    // around the message and 8388564 times "x", and its newline brings the frame to 8388608. The
    // same number of bytes without a newline is refused, so the two tests hold the limit from both
    // sides.
    const auto script = writeScript(R"({"*": [{"frameOfBytes": 8388607},
        {"send": {"version": 1, "kind": "complete"}}]})");
    const auto req = request(Service::directory, script);
    const auto outcome = consumeAll(start(req), req.id);
    EXPECT_EQ(outcome.kinds(), (std::vector<std::string>{"warning", "complete"}));
    EXPECT_EQ(outcome.error, std::nullopt);
}

TEST_F(Streaming, TheEventBeyondThirtyTwoUntakenOnesEndsTheStreamAndStopsTheHelper) {
    const auto script = writeScript(R"({"*": [
        {"send": {"version": 1, "kind": "progress"}, "count": 33}, {"hold": true}]})");
    const auto req = request(Service::directory, script);
    // The stream must stay alive but untouched until the helper is gone. Taking even one event
    // would make room, and the 33rd would then fit instead of ending the stream.
    auto stream = start(req);
    const pid_t pid = helperPid(script);
    waitUntil([&] { return processGone(pid); }, "the helper to stop");
    EXPECT_EQ(census().children, 0u);
    // Overflow does not discard what was waiting: the 32 buffered events still come out in turn,
    // and the error follows the last of them.
    const auto outcome = consumeAll(std::move(stream), req.id);
    EXPECT_EQ(outcome.events.size(), 32u);
    EXPECT_EQ(outcome.error, capacityMessage);
}

TEST_F(Streaming, AnAbandonedStreamStopsTheHelper) {
    const auto script = writeScript(R"({"*": [{"spawn": "sleeper"},
        {"send": {"version": 1, "kind": "progress"}}, {"hold": true}]})");
    // Held in an optional so that the test can destroy the stream at a chosen moment without
    // leaving the scope.
    std::optional<WorkerEventStream> dropped = start(request(Service::directory, script));
    const pid_t pid = helperPid(script), grandchild = grandchildPid(script);
    // The log line comes after the spawn and send steps, so the stream is dropped while a
    // grandchild exists and an event lies untaken. Both processes have to go, which takes a stop
    // of the whole group and not just of the helper.
    waitForLog(script, "holding");
    dropped.reset();
    waitUntil([&] { return processGone(pid) && processGone(grandchild); }, "the helper to stop");

    // A consumer whose task is cancelled abandons its stream too.
    const auto script2 = writeScript(R"({"*": [{"hold": true}]})");
    const auto req = request(Service::directory, script2);
    // The capture runs start before the task begins, so the helper is already launched when the
    // coroutine first waits. Its script sends nothing, which keeps the task suspended in next
    // until the cancel.
    auto task = Task::start(io_.get_executor(), [stream = start(req)]() mutable -> Awaitable<void> {
        co_await stream.next();
    });
    const pid_t second = helperPid(script2);
    task.cancel();
    waitUntil([&] { return processGone(second); }, "the second helper to stop");
    waitUntil([&] { return census() == WorkerClient::Census{}; }, "the client to forget them");
}

TEST_F(Streaming, ChecksTheRepliesOfTheThumbnailHelper) {
    // The data of the valid one is "TQRGBA01", width 1, height 1 and one pixel.
    const struct {
        // The single event the helper sends before it exits. A "progress", which a directory
        // stream passes on, is refused here because an icon request accepts other kinds.
        const char* event;
        std::vector<std::string> kinds;
        std::optional<std::string> error;
    } cases[] = {
        {R"({"version": 1, "kind": "progress"})", {}, "Unknown service"},
        {R"({"version": 1, "kind": "thumbnail", "data": "AAAA"})",
         {},
         "The file icon is unavailable"},
        {R"({"version": 1, "kind": "thumbnail", "data": "VFFSR0JBMDEBAAAAAQAAAP8AAP8="})",
         {"thumbnail"},
         std::nullopt},
    };
    // No script here sends "complete". The valid thumbnail is final by itself, so the helper's
    // exit right after it is a normal end, whereas a directory helper that exits after a
    // "progress" gives the unexpected-end error.
    for (const auto& c : cases) {
        const auto script = writeScript(std::string(R"({"*": [{"send": )") + c.event + "}]}");
        const auto req = request(Service::icon, script);
        const auto outcome = consumeAll(start(req), req.id);
        EXPECT_EQ(outcome.kinds(), c.kinds) << c.event;
        EXPECT_EQ(outcome.error, c.error) << c.event;
    }
}

// ---- starting -----------------------------------------------------------------------------

using Starting = ClientFixture;

TEST_F(Starting, RefusesASecondHelperForOneRequestAndLeavesTheFirstAlone) {
    const auto script = writeScript(R"({"*": [{"hold": true}]})");
    const auto req = request(Service::directory, script);
    // Kept in a variable for the whole test, since dropping the stream would stop the very helper
    // that has to survive the refused second start.
    auto stream = start(req);
    EXPECT_EQ(failureOf(client->start(req)), "This request already has a worker");
    const pid_t pid = helperPid(script);
    EXPECT_FALSE(processGone(pid));
    EXPECT_EQ(census().children, 1u);
}

TEST_F(Starting, RefusesRequestsItCannotSendBeforeAnythingIsLaunched) {
    const auto script = writeScript(R"({"*": []})");
    auto large = request(Service::directory, script);
    // The path alone is as long as the frame limit of 8388608 bytes, so the JSON around it takes
    // the request over the limit.
    large.paths = std::vector<std::string>{std::string(8388608, 'a')};
    EXPECT_EQ(failureOf(client->start(large)), "IPC frame too large");

    auto archive = request(Service::transfer, script);
    archive.job = Job::make(OperationKind::archive, {"/tmp/a"}, "/tmp");
    // Each of the two clients starts from a fresh policy and lacks just one set of hashes, so each
    // refusal has one possible cause: the archive job needs the runner hashes, the icon request
    // the thumbnail hashes.
    auto policy = scriptPolicy();
    policy.archiveRunnerHashes.reset();
    client = makeClient(policy);
    EXPECT_EQ(failureOf(client->start(archive)),
              "The archive identity policy is invalid. Rebuild Ferrowin.");

    policy = scriptPolicy();
    policy.thumbnailHashes.reset();
    client = makeClient(policy);
    EXPECT_EQ(failureOf(client->start(request(Service::icon, script))),
              "The worker identity policy is invalid. Rebuild Ferrowin.");
    EXPECT_EQ(census(), WorkerClient::Census{});
    // A helper writes its pid to this log before it runs any step, so an empty log shows that none
    // got that far for any of the three requests.
    EXPECT_TRUE(logOf(script).empty());
}

TEST_F(Starting, AFailedLaunchEndsWithTheLaunchError) {
    // The second argument names a helper path inside the test's own folder, where this test puts
    // no program, so the launch itself has to fail.
    client = makeClient(scriptPolicy(), (folder / "FerrowinWorker").string());
    const std::string error =
        failureOf(client->start(request(Service::directory, writeScript(R"({"*": []})"))));
    // The text comes from the launch and may vary, so only its presence is checked. The census
    // then shows that the failed start left no entry behind.
    EXPECT_NE(error, "");
    EXPECT_EQ(census(), WorkerClient::Census{});
}

TEST_F(Starting, SendsTheArchiveIdentityOnlyWithArchiveJobs) {
    const auto script = writeScript(R"({"*": [{"send": {"version": 1, "kind": "complete"}}]})");
    auto plain = request(Service::directory, script);
    // Filled in by the caller on purpose: the client has to leave it out of a request that carries
    // no archive job. In the second half the test sets no identity, yet the archive request must
    // arrive with one.
    plain.archiveIdentity = ArchiveLaunchIdentity{{Data(std::vector<std::uint8_t>(20, 1))},
                                                  {Data(std::vector<std::uint8_t>(20, 1))}};
    plain.lowPriority = true;
    consumeAll(start(plain), plain.id);
    const auto sent = waitForLog(script, "service directory");
    EXPECT_EQ(sent.find("archiveIdentity"), std::string::npos) << sent;

    const auto archiveScript =
        writeScript(R"({"*": [{"send": {"version": 1, "kind": "completed"}}]})");
    auto archive = request(Service::transfer, archiveScript);
    archive.job = Job::make(OperationKind::extract, {"/tmp/a.zip"}, "/tmp");
    consumeAll(start(archive), archive.id);
    // The log holds the request in escaped form, so the text searched for carries a backslash
    // before each quote. It also pins "helper" as the first member of the identity.
    EXPECT_NE(
        waitForLog(archiveScript, "service transfer").find(R"(\"archiveIdentity\":{\"helper\")"),
        std::string::npos);
}

TEST_F(Starting, StartsALowPriorityHelperAtTheLowestPriority) {
    const auto script = writeScript(R"({"*": [{"hold": true}]})");
    auto req = request(Service::directory, script);
    req.lowPriority = true;
    auto stream = start(req);
    // Nice values on Linux run from -20 to 19, and 19 is the weakest claim to the processor.
    EXPECT_EQ(niceOf(helperPid(script)), 19);
}

TEST_F(Starting, AHelperThatDoesNotReadItsRequestHoldsUpNeitherTheClientNorItsCancel) {
    // Steps under "beforeRequest" start once the helper has read the first bytes, which it needs
    // to find its script. It then holds with the rest of the request unread.
    const auto script = writeScript(R"({"beforeRequest": [{"hold": true}]})");
    auto req = request(Service::directory, script);
    // 64 paths of 65537 bytes make 4194368 bytes. That is below the frame limit of 8388608, so the
    // request is not refused as too large, and the client is left with bytes that nobody takes.
    req.paths = std::vector<std::string>(64, "/" + std::string(65536, 'p'));
    auto stream = start(req); // 4 MiB that the helper never reads
    const pid_t pid = helperPid(script);
    EXPECT_EQ(census().children, 1u); // the client answers while the request waits
    // The test checks the process directly afterwards, without polling, because this call may
    // return only once the helper has ended.
    await(client->cancelAndWait(req.id));
    EXPECT_TRUE(processGone(pid));
}

TEST_F(Starting, ThumbnailsStartWithAPreparedInput) {
    const std::string input =
        R"({"version": "v1", "resourceVersion": "r1", "sourcePath": "/tmp/p.png", "bookmark": "Ym0="})";
    const std::string thumbnail =
        R"({"send": {"version": 1, "kind": "thumbnail", "data": "VFFSR0JBMDEBAAAAAQAAAP8AAP8="}})";
    const std::string complete = R"({"send": {"version": 1, "kind": "complete"}})";
    const auto send = [](const std::string& event) { return R"({"send": )" + event + "}"; };
    const struct {
        const char* name;
        // Steps for the first helper, which runs under the service name "thumbnail-input". What it
        // sends decides whether a second helper follows and which service that one gets.
        std::string preparation;
        std::string finalService; // empty: no thumbnail helper runs
        // What the consumer sees. The preparation's own "thumbnail-input" and "complete" events do
        // not show up here; an "error" does, and only once even when the helper sent two.
        std::vector<std::string> kinds;
        // Set for rows in which start itself throws, so that no stream exists. An error reported
        // by the preparation helper is different: it arrives as an ordinary event in a stream that
        // ends normally.
        std::optional<std::string> error;
        // The text expected in the first event, checked when not empty. With two errors the later
        // text wins; an error without any text gets a default one.
        std::string message;
    } cases[] = {
        {"an input",
         send(R"({"version": 1, "kind": "thumbnail-input", "thumbnailInput": )" + input + "}") +
             "," + complete,
         "thumbnail",
         {"thumbnail"},
         std::nullopt,
         ""},
        {"no input",
         send(R"({"version": 1, "kind": "thumbnail-input"})") + "," + complete,
         "icon",
         {"thumbnail"},
         std::nullopt,
         ""},
        {"two errors",
         send(R"({"version": 1, "kind": "error"})") + "," +
             send(R"({"version": 1, "kind": "thumbnail-input"})") + "," +
             send(R"({"version": 1, "kind": "error", "message": "Later."})"),
         "",
         {"error"},
         std::nullopt,
         "Later."},
        {"an error without a message",
         send(R"({"version": 1, "kind": "error"})"),
         "",
         {"error"},
         std::nullopt,
         "The thumbnail input is unavailable."},
        {"nothing", complete, "", {}, "Missing thumbnail input reply.", ""},
        {"two inputs",
         send(R"({"version": 1, "kind": "thumbnail-input"})") + "," +
             send(R"({"version": 1, "kind": "thumbnail-input"})"),
         "",
         {},
         "Duplicate thumbnail input capability.",
         ""},
        {"another kind",
         send(R"({"version": 1, "kind": "progress"})"),
         "",
         {},
         "Unexpected thumbnail input reply.",
         ""},
        {"an invalid input",
         send(R"({"version": 1, "kind": "thumbnail-input", "thumbnailInput": {"version": "v",
              "resourceVersion": "r", "sourcePath": "relative", "bookmark": "Ym0="}})"),
         "",
         {},
         "The thumbnail input capability is invalid.",
         ""},
    };
    for (const auto& c : cases) {
        // Both helpers of a row follow this one script and append to the same log; the service in
        // each request picks the list of steps. The "icon" and "thumbnail" lists send the same
        // valid reply, so only the log tells which of the two ran.
        const auto script =
            writeScript(R"({"thumbnail-input": [)" + c.preparation + R"(], "thumbnail": [)" +
                        thumbnail + R"(], "icon": [)" + thumbnail + "]}");
        const auto req = request(Service::thumbnail, script);
        WorkerEventStream stream;
        try {
            stream = start(req);
        } catch (const std::exception& e) {
            // A row that expects no error compares "(none)" with the exception's text, so an
            // unexpected refusal fails here and shows its reason.
            EXPECT_EQ(c.error.value_or("(none)"), e.what()) << c.name;
            EXPECT_EQ(census(), WorkerClient::Census{}) << c.name;
            continue;
        }
        // Reaching this line means that start returned a stream, so a row that expects a refusal
        // fails here.
        EXPECT_EQ(c.error, std::nullopt) << c.name;
        const auto outcome = consumeAll(std::move(stream), req.id);
        EXPECT_EQ(outcome.kinds(), c.kinds) << c.name;
        EXPECT_EQ(outcome.error, std::nullopt) << c.name;
        if (!c.message.empty()) {
            EXPECT_EQ(outcome.events.at(0).message, c.message) << c.name;
        }
        const auto services = linesStartingWith(logOf(script), "service ");
        // One service line per helper: one if the preparation already settled the outcome, two if
        // a thumbnail or icon helper followed. It is an assertion that ends the test, because the
        // lines below index into this vector.
        ASSERT_EQ(services.size(), c.finalService.empty() ? 1u : 2u) << c.name;
        EXPECT_TRUE(services[0].starts_with("service thumbnail-input ")) << c.name;
        // The first request must not carry an input, as finding one is its purpose. The service
        // name "thumbnail-input" has a hyphen and so does not match this search.
        EXPECT_EQ(services[0].find("thumbnailInput"), std::string::npos) << c.name;
        if (!c.finalService.empty()) {
            EXPECT_TRUE(services[1].starts_with("service " + c.finalService + " ")) << c.name;
        }
        // The input found by the first helper has to reach the second. The client writes a slash
        // in JSON as a backslash and a slash, and the log doubles that backslash, hence the two
        // before each slash. With the "icon" service there is no input to pass on.
        if (c.finalService == "thumbnail") {
            EXPECT_NE(services[1].find(R"(\"sourcePath\":\"\\/tmp\\/p.png\")"), std::string::npos)
                << services[1];
        }
    }
}

TEST_F(Starting, CancellingAThumbnailWhilePreparingLeavesNothingBehind) {
    const auto script = writeScript(R"({"thumbnail-input": [{"hold": true}]})");
    const auto req = request(Service::thumbnail, script);
    // For a thumbnail, start does not finish before the preparation helper has answered, and this
    // one never does. Running it as a future leaves the test free to cancel in the meantime.
    auto starting = asio::co_spawn(io_, client->start(req), asio::use_future);
    const pid_t pid = helperPid(script);
    await(client->cancel(req.id));
    wait(starting);
    // The pending start has to fail and not hand out a stream, since no thumbnail helper may
    // follow a cancelled preparation.
    EXPECT_THROW(starting.get(), std::exception);
    waitUntil([&] { return processGone(pid); }, "the preparation helper to stop");
    EXPECT_EQ(census(), WorkerClient::Census{});
}

// ---- control ------------------------------------------------------------------------------

// A helper that started a grandchild in its group, both stopped by the client's pause.
class Control : public ClientFixture {
protected:
    struct Paused {
        WorkerRequest request;
        // Carried along with the request because dropping the stream would stop the helper while a
        // test still examines it.
        WorkerEventStream stream;
        pid_t helper, grandchild;
    };
    Paused startPaused() {
        const auto script = writeScript(R"({"*": [{"spawn": "sleeper"}, {"hold": true}]})");
        auto req = request(Service::directory, script);
        auto stream = start(req);
        // The grandchild's pid is known only after the fork, so the pause that follows finds both
        // processes in the group.
        const pid_t pid = helperPid(script), grandchild = grandchildPid(script);
        await(client->pause(req.id));
        // A signal sent to a group need not have taken effect in each member when the call
        // returns, so the test waits for both.
        waitUntil([&] { return processStoppedBySignal(pid) && processStoppedBySignal(grandchild); },
                  "the group to stop");
        return {std::move(req), std::move(stream), pid, grandchild};
    }
};

TEST_F(Control, PauseStopsTheHelperAndItsGroupAndResumeContinuesThem) {
    const auto paused = startPaused();
    const auto& req = paused.request;
    const pid_t pid = paused.helper, grandchild = paused.grandchild;
    // One continue sent to the group has to wake the grandchild as well as the helper, although
    // the client started only the helper itself.
    await(client->resume(req.id));
    waitUntil([&] { return !processStoppedBySignal(pid) && !processStoppedBySignal(grandchild); },
              "the group to continue");
}

TEST_F(Control, AResumeContinuesTheHelperOnceAndLeavesAStopItTookSince) {
    const auto paused = startPaused();
    const auto& req = paused.request;
    const pid_t pid = paused.helper, grandchild = paused.grandchild;
    // Once the group's continue has let it run on, the helper is stopped again, as a sanitized
    // helper that ends at once is by its leak checker's tracer; a second continue would take
    // that stop away, and the tracer would wait for it for ever.
    afterKill(-pid, SIGCONT, [&] {
        // This call goes through the same hook, but the armed step was already taken out and its
        // lock released, so it neither recurses nor blocks. Waiting for the stop before returning
        // to the client means that a further continue would surely come after it and undo it.
        kill(pid, SIGSTOP);
        waitUntil([&] { return processStoppedBySignal(pid); }, "the helper's own stop");
    });
    // The step is armed for the negative pid, which addresses the group. It runs inside this call,
    // between the client's group signal and whatever the client does next.
    await(client->resume(req.id));
    // Still stopped means that no second continue reached the helper. The grandchild got the same
    // group signal and no new stop, so it runs.
    EXPECT_TRUE(processStoppedBySignal(pid));
    EXPECT_FALSE(processStoppedBySignal(grandchild));
}

TEST_F(Control, CancelAsksTheHelperToStopAndKillsItsGroupAfterTheGracePeriod) {
    const auto script = writeScript(R"({"*": [{"ignore": "SIGUSR1"}, {"spawn": "sleeper"},
        {"send": {"version": 1, "kind": "progress"}}, {"hold": true}]})");
    const auto req = request(Service::directory, script);
    auto outcome = consume(start(req), req.id);
    const pid_t pid = helperPid(script), grandchild = grandchildPid(script);
    // The helper gets here only after it has begun to ignore SIGUSR1 and has forked the sleeper. A
    // cancel before that could end it by the orderly request, and the grace period would not be
    // tested.
    waitForLog(script, "send progress");
    await(client->cancel(req.id));
    wait(outcome);
    EXPECT_EQ(outcome.get().error, std::nullopt); // a cancelled stream ends normally
    EXPECT_EQ(census().stopping, 1u);
    // The grace period is 500 ms: at 499 both processes must still live, and the last millisecond
    // brings the kill.
    advance(499ms); // the stopping task waits on the clock
    settle();
    EXPECT_FALSE(processGone(pid));
    // The sleeper restores the default action for SIGUSR1, which would end it. Its survival
    // therefore shows that the orderly request goes to the helper alone and only the later kill to
    // the group.
    EXPECT_FALSE(processGone(grandchild));
    advance(1ms);
    waitUntil([&] { return processGone(pid) && processGone(grandchild); }, "the group's end");
    waitUntil([&] { return census() == WorkerClient::Census{}; }, "the stop to be recorded");
}

TEST_F(Control, AHelperThatObeysStillHasItsGroupKilled) {
    const auto script = writeScript(R"({"*": [{"spawn": "sleeper"}, {"hold": true}]})");
    const auto req = request(Service::directory, script);
    auto stream = start(req);
    const pid_t pid = helperPid(script), grandchild = grandchildPid(script);
    // SIGUSR1 ends this helper at once, as its script does not ignore it. The clock stands still,
    // so the kill of the rest of the group cannot depend on the grace period running out.
    await(client->cancelAndWait(req.id)); // no virtual time passes
    EXPECT_TRUE(processGone(pid));
    // The wait above covers the helper, which is the client's own child. The grandchild is not, so
    // its end may become visible slightly later and is polled for.
    waitUntil([&] { return processGone(grandchild); }, "the grandchild's end");
    EXPECT_EQ(census(), WorkerClient::Census{});
}

TEST_F(Control, APausedHelperIsKilledAtOnce) {
    const auto script = writeScript(R"({"*": [{"ignore": "SIGUSR1"}, {"spawn": "sleeper"},
        {"hold": true}]})");
    const auto req = request(Service::directory, script);
    auto stream = start(req);
    const pid_t pid = helperPid(script), grandchild = grandchildPid(script);
    // By now SIGUSR1 is ignored, so an orderly request could not end this helper even if it were
    // running. Its end without any advance of the clock must come from an immediate kill.
    waitForLog(script, "holding");
    await(client->pause(req.id));
    await(client->cancel(req.id));
    // cancelAndWait finds the stop under way and waits for it, without virtual time.
    await(client->cancelAndWait(req.id));
    EXPECT_TRUE(processGone(pid));
    waitUntil([&] { return processGone(grandchild); }, "the grandchild's end");
    EXPECT_EQ(census(), WorkerClient::Census{});
}

TEST_F(Control, OperationsOnARequestWithoutAHelperDoNothing) {
    const Uuid unknown = Uuid::random();
    // Each call has to return for an id the client does not know, without an exception and without
    // waiting for anything, and none may create an entry.
    await(client->acknowledge(unknown));
    await(client->reply(ConflictReply{"replace", std::nullopt, true}, unknown));
    await(client->pause(unknown));
    await(client->resume(unknown));
    await(client->cancel(unknown));
    await(client->cancelAndWait(unknown));
    EXPECT_EQ(census(), WorkerClient::Census{});
}

TEST_F(Control, ShutdownLeavesNoHelperBehindAndRefusesNewRequests) {
    const auto obedient = writeScript(R"({"*": [{"spawn": "sleeper"}, {"hold": true}]})");
    const auto stubborn = writeScript(R"({"*": [{"ignore": "SIGUSR1"}, {"spawn": "sleeper"},
        {"hold": true}]})");
    const auto paused = writeScript(R"({"*": [{"spawn": "sleeper"}, {"hold": true}]})");
    // Owns the streams for the whole test. If they were dropped inside the loop, the helpers would
    // be stopped by that and not by the shutdown.
    std::vector<WorkerEventStream> streams;
    std::vector<pid_t> pids;
    for (const auto& script : {obedient, stubborn, paused}) {
        const auto req = request(Service::directory, script);
        streams.push_back(start(req));
        pids.push_back(helperPid(script));
        pids.push_back(grandchildPid(script));
        // Pausing comes after both pids are known, so that the shutdown meets one group that is
        // stopped as a whole.
        if (script == paused)
            await(client->pause(req.id));
    }
    // Ensures that the stubborn helper already ignores SIGUSR1; otherwise it could obey, and no
    // grace period would have to run out.
    waitForLog(stubborn, "holding");
    auto done = asio::co_spawn(io_, client->shutdown(), asio::use_future);
    // The stubborn helper's stopping task sleeps out its grace period; when it starts to sleep
    // races with the watchdogs' ends, so time moves on until the shutdown is over.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each round gives the client 20 ms of real time and then moves the virtual clock by one grace
    // period. The limit uses the real clock, so a shutdown that hangs fails the test instead of
    // blocking it.
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the shutdown did not finish";
        clock.advance(WorkerClient::stopGracePeriod);
    }
    // Passes on an exception thrown by the shutdown, which the waiting loop would not notice.
    done.get();
    for (const pid_t pid : pids)
        waitUntil([&] { return processGone(pid); }, "every helper process to end");
    EXPECT_EQ(census(), WorkerClient::Census{});
    EXPECT_EQ(failureOf(client->start(request(Service::directory, obedient))),
              "Ferrowin is quitting; no new workers can start.");
}

// ---- watchdog -----------------------------------------------------------------------------

using Watchdog = ClientFixture;

TEST_F(Watchdog, StopsAHelperSilentForMoreThanTheTimeout) {
    const auto script = writeScript(R"({"*": [{"send": {"version": 1, "kind": "progress"}},
        {"hold": true}]})");
    const auto req = request(Service::directory, script);
    auto stream = start(req);
    // Taken before the clock moves, so that the silence is counted from the present virtual time.
    EXPECT_EQ(await(stream.next())->kind, EventKind::progress); // its last sign of life
    advance(30s); // exactly the timeout is not yet one
    // Lets the client handle the wake-ups due at 30 s, so the check below sees a decision already
    // made and not one still pending.
    settle();
    EXPECT_EQ(census().children, 1u);
    // The silence is now 35 s, beyond the timeout of 30.
    advance(5s);
    const auto result = consumeAll(std::move(stream), req.id);
    EXPECT_TRUE(result.events.empty());
    EXPECT_EQ(result.error, timeoutMessage);
    waitUntil([&] { return processGone(helperPid(script)); }, "the helper's end");
}

TEST_F(Watchdog, AHelperThatSpeaksWithinTheTimeoutRunsOn) {
    const auto script = writeScript(R"({"*": [
        {"send": {"version": 1, "kind": "batch", "items": []}}, {"read": "line"},
        {"send": {"version": 1, "kind": "batch", "items": []}}, {"read": "line"},
        {"send": {"version": 1, "kind": "batch", "items": []}}, {"read": "line"},
        {"send": {"version": 1, "kind": "complete"}}]})");
    const auto req = request(Service::directory, script);
    auto stream = start(req);
    // Three rounds of 29 s add up to 87 s, far more than the timeout, but no single silence
    // reaches 30 s. The acknowledgement lets the helper send its next frame, and that frame starts
    // the count afresh.
    for (int batch = 0; batch < 3; ++batch) {
        ASSERT_EQ(await(stream.next())->kind, EventKind::batch);
        advance(29s);
        settle();
        await(client->acknowledge(req.id));
    }
    EXPECT_EQ(await(stream.next())->kind, EventKind::complete);
    // After the final event the stream reports its regular end as an empty optional and not as an
    // error.
    EXPECT_EQ(await(stream.next()), std::nullopt);
}

TEST_F(Watchdog, AnAcknowledgementIsNoSignOfLife) {
    const auto script = writeScript(R"({"*": [
        {"send": {"version": 1, "kind": "batch", "items": []}}, {"read": "line"},
        {"hold": true}]})");
    const auto req = request(Service::directory, script);
    auto stream = start(req);
    ASSERT_EQ(await(stream.next())->kind, EventKind::batch);
    advance(20s);
    settle();
    await(client->acknowledge(req.id));
    // The helper has read the acknowledgement once this line is logged, so the exchange is
    // complete before time moves on.
    waitForLog(script, "holding");
    // 31 s have passed since the batch but only 11 since the acknowledgement. If the client's own
    // writing counted as life, no timeout would be due yet.
    advance(11s);
    auto outcome = consumeAll(std::move(stream), req.id);
    EXPECT_EQ(outcome.error, timeoutMessage);
}

TEST_F(Watchdog, NeverTimesOutAHelperThatWaitsForTheUserOrWatchesAFolder) {
    const auto conflict = R"({"*": [{"send": {"version": 1, "kind": "conflict",
        "conflict": {"source": "/a", "destination": "/b", "proposed": "b 2"}}},
        {"read": "line"}, {"hold": true}]})";
    const auto plain = R"({"*": [{"send": {"version": 1, "kind": "progress"}}, {"hold": true}]})";
    const struct {
        const char* name;
        const char* script;
        Service service;
        // Pauses the helper from the test, in the one row where neither the service nor an open
        // conflict exempts it.
        bool pause;
    } cases[] = {
        {"waiting for a conflict answer", conflict, Service::transfer, false},
        {"watching a folder", plain, Service::watch, false},
        {"paused", plain, Service::directory, true},
    };
    for (const auto& c : cases) {
        const auto script = writeScript(c.script);
        const auto req = request(c.service, script);
        auto stream = start(req);
        EXPECT_TRUE(await(stream.next())) << c.name;
        // The helper to be paused should have finished its sends and be idle. The conflict script
        // cannot reach "holding", since it waits for an answer that never comes, so for the other
        // rows the send is enough.
        waitForLog(script, c.pause ? "holding" : "send");
        if (c.pause)
            await(client->pause(req.id));
        // More than three timeouts in a row without a sign of life.
        advance(100s);
        settle();
        EXPECT_EQ(census().children, 1u) << c.name;
        if (c.pause) {
            // Time spent paused does not count once the helper runs again.
            await(client->resume(req.id));
            // Exactly the timeout, which is still allowed. If the 100 s of the pause counted, the
            // silence would be 130 s and the helper would be stopped.
            advance(30s);
            settle();
            EXPECT_EQ(census().children, 1u) << c.name;
        }
        await(client->cancelAndWait(req.id));
    }
}

// ---- budgets and archive phases -----------------------------------------------------------

using Budgets = ClientFixture;

TEST_F(Budgets, KillsAThumbnailHelperBeyondItsMemoryBudget) {
    // 545259520 bytes are 520 MiB. The allocate step writes to all of them, because untouched
    // anonymous pages would take up no physical memory.
    const auto script = writeScript(R"({"*": [{"spawn": "sleeper"}, {"allocate": 545259520},
        {"hold": true}]})");
    const auto req = request(Service::icon, script);
    auto outcome = consume(start(req), req.id);
    const pid_t pid = helperPid(script), grandchild = grandchildPid(script);
    // Logged after the allocation, so the memory is in use before the clock triggers a
    // measurement.
    waitForLog(script, "holding");
    advance(WorkerClient::resourceInterval, 2); // the watchdog and the resource loop
    wait(outcome);
    EXPECT_EQ(outcome.get().error, "The thumbnail helper exceeded its memory budget.");
    // The small sleeper has to go too: the budget stops the group and not only the process that
    // used the memory.
    waitUntil([&] { return processGone(pid) && processGone(grandchild); }, "the group's end");
}

using ArchivePhases = ClientFixture;

TEST_F(ArchivePhases, AcknowledgesEachPhaseAndKeepsTheLifecycleFromTheConsumer) {
    const auto script = writeScript(R"({"*": [
        {"send": {"version": 1, "kind": "archiveStarting"}}, {"read": "line"},
        {"send": {"version": 1, "kind": "archiveReady"}}, {"read": "line"},
        {"send": {"version": 1, "kind": "completed"}}]})");
    auto req = request(Service::transfer, script);
    // The archive job is what makes lifecycle events acceptable; the same event without such a job
    // ends the stream as unsolicited.
    req.job = Job::make(OperationKind::archive, {"/tmp/a"}, "/tmp");
    const auto outcome = consumeAll(start(req), req.id);
    // The consumer never sees the two lifecycle events, so the two acknowledgements in the log
    // must come from the client itself.
    EXPECT_EQ(outcome.kinds(), std::vector<std::string>{"completed"});
    EXPECT_EQ(outcome.error, std::nullopt);
    EXPECT_EQ(linesStartingWith(logOf(script), "read "),
              (std::vector<std::string>{"read \"{}\\n\"", "read \"{}\\n\""}));
}

TEST_F(ArchivePhases, APauseHoldsBackTheAcknowledgementUntilResume) {
    // Paused while preparing: "archiveStarting" comes from outside the stopped group, and the
    // "progress" behind it shows that the client has seen it.
    const auto script = writeScript(R"({"*": [
        {"whenStopped": [{"version": 1, "kind": "archiveStarting"},
                         {"version": 1, "kind": "progress"}]}, {"read": "line"},
        {"send": {"version": 1, "kind": "archiveReady"}}, {"read": "line"},
        {"send": {"version": 1, "kind": "completed"}}]})");
    auto req = request(Service::transfer, script);
    req.job = Job::make(OperationKind::archive, {"/tmp/a"}, "/tmp");
    auto stream = start(req);
    const pid_t pid = helperPid(script);
    // The child that will send the events has left the group by the time this is logged, so the
    // pause stops the helper and leaves that child running.
    waitForLog(script, "waiting outside the group");
    await(client->pause(req.id));
    // Events keep their order, so the client has dealt with the "archiveStarting" ahead of this
    // one, and without handing it to the consumer.
    EXPECT_EQ(await(stream.next())->kind, EventKind::progress);
    EXPECT_TRUE(processStoppedBySignal(pid));
    EXPECT_EQ(unreadInput(pid), 0); // the acknowledgement waits for the resume
    await(client->resume(req.id));
    // The resume has to deliver the held acknowledgement as well as continue the process, or the
    // helper would block in its first read and the stream would not end.
    const auto outcome = consumeAll(std::move(stream), req.id);
    EXPECT_EQ(outcome.kinds(), std::vector<std::string>{"completed"});
    EXPECT_EQ(outcome.error, std::nullopt); // "archiveReady" came in the authenticating phase
    EXPECT_EQ(linesStartingWith(logOf(script), "read ").size(), 2u);

    // Paused while authenticating: the helper runs on until "archiveReady", then stops.
    const auto second = writeScript(R"({"*": [
        {"send": {"version": 1, "kind": "archiveStarting"}}, {"read": "line"},
        {"waitFor": ")" + (folder / "go").string() +
                                    R"("},
        {"send": {"version": 1, "kind": "archiveReady"}}, {"read": "line"},
        {"send": {"version": 1, "kind": "completed"}}]})");
    auto req2 = request(Service::transfer, second);
    req2.job = Job::make(OperationKind::extract, {"/tmp/a.zip"}, "/tmp");
    auto outcome2 = consume(start(req2), req2.id);
    const pid_t pid2 = helperPid(second);
    // The first acknowledgement has been read, so the job is in its authenticating phase and the
    // helper now waits for the file.
    waitForLog(second, "read ");
    await(client->pause(req2.id));
    // Created only after the pause. The helper can log "found" only if it still runs, which shows
    // that a pause in this phase is put off and not carried out at once.
    std::ofstream(folder / "go") << "";
    waitForLog(second, "found "); // still running after the pause
    waitUntil([&] { return processStoppedBySignal(pid2); }, "the stop at archiveReady");
    // With "archiveReady" the delayed stop takes effect, and its acknowledgement is held back just
    // as in the first half.
    EXPECT_EQ(unreadInput(pid2), 0);
    await(client->resume(req2.id));
    wait(outcome2);
    EXPECT_EQ(outcome2.get().kinds(), std::vector<std::string>{"completed"});
    // One acknowledgement for each phase: the held one is sent after the resume, neither lost nor
    // repeated.
    EXPECT_EQ(linesStartingWith(logOf(second), "read ").size(), 2u);
}

TEST_F(ArchivePhases, RefusesLifecycleEventsOutOfTurn) {
    // Two wrong orders for a real archive job: "archiveReady" without a start, and a second
    // "archiveStarting" after the first was acknowledged. The read step between the two starts
    // makes sure that the first one was accepted.
    const char* orders[] = {
        R"({"send": {"version": 1, "kind": "archiveReady"}})",
        R"({"send": {"version": 1, "kind": "archiveStarting"}}, {"read": "line"},
           {"send": {"version": 1, "kind": "archiveStarting"}})",
    };
    for (const char* order : orders) {
        const auto script =
            writeScript(std::string(R"({"*": [)") + order + R"(, {"hold": true}]})");
        auto req = request(Service::transfer, script);
        req.job = Job::make(OperationKind::archive, {"/tmp/a"}, "/tmp");
        const auto outcome = consumeAll(start(req), req.id);
        EXPECT_TRUE(outcome.events.empty()) << order;
        EXPECT_EQ(outcome.error, unsolicited) << order;
    }
}

TEST_F(ArchivePhases, AHelperPausedWhileItsArchiveHelpersAuthenticateIsStillTimed) {
    const auto script = writeScript(R"({"*": [
        {"send": {"version": 1, "kind": "archiveStarting"}}, {"read": "line"}, {"hold": true}]})");
    auto req = request(Service::transfer, script);
    req.job = Job::make(OperationKind::archive, {"/tmp/a"}, "/tmp");
    auto outcome = consume(start(req), req.id);
    // The helper has read the acknowledgement, so the pause falls into the authenticating phase,
    // in which the helper is not stopped yet.
    waitForLog(script, "holding");
    await(client->pause(req.id));
    // One second beyond the timeout. An ordinary paused helper is exempt from it, but here the
    // pause is only pending, so the silence keeps counting.
    advance(31s);
    wait(outcome);
    EXPECT_EQ(outcome.get().error, timeoutMessage);
}

// ---- sanitizer reports of helpers ----------------------------------------------------------

using HelperReports = ClientFixture;

TEST_F(HelperReports, AFaultInAHelperFailsTheTestThatStartedIt) {
#ifndef FERROWIN_SANITIZED
    GTEST_SKIP() << "only the sanitized test tree hands helpers the sanitizer options";
#endif
    const auto script = writeScript(R"({"*": [{"fault": "use-after-free"}, {"hold": true}]})");
    const auto req = request(Service::directory, script);
    consumeAll(start(req), req.id);
    // Logged just before the faulty read, which shows that the script got as far as the fault and
    // did not end for another reason.
    waitForLog(script, "fault");
    // The macro expects exactly one nonfatal failure that contains this text and takes it as
    // success, so this test passes only if the check really fails on the helper's report.
    EXPECT_NONFATAL_FAILURE(sanitizerReports.check(), "heap-use-after-free");
}

} // namespace
} // namespace ferrowin::testing
