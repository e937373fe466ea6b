// ferrowin-probe against the general worker of the test tree's bundle.
#include "Codec/JsonCodec.hpp"
#include "Protocol/Conflict.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A status of -1 stands for a probe that did not exit by itself, such as one ended by a signal.
struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the probe through the shell, so the arguments may contain redirections. popen hands back
// only standard output; standard error therefore goes to a temporary file. Its name depends on the
// process id alone, so two calls must not overlap within one process.
ProbeRun probe(const std::string& arguments) {
    const auto errors = std::filesystem::temp_directory_path() /
                        ("ferrowin-probe-" + std::to_string(getpid()) + ".err");
    const std::string command =
        std::string(FERROWIN_PROBE) + " " + arguments + " 2>" + errors.string();
    ProbeRun run;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    // Reads up to end of file before pclose, so that a probe with much output is not left blocked
    // on a full pipe.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited for the command, when the messages are complete.
    std::ifstream in(errors);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    std::filesystem::remove(errors);
    return run;
}

TEST(Probe, PrintsTheWorkersEventsAndFailsWhenTheyEndInAnError) {
    const auto request = std::filesystem::temp_directory_path() /
                         ("ferrowin-probe-" + std::to_string(getpid()) + ".json");
    // The temporary stream closes at the end of the statement, so the request is fully written
    // before the probe opens it. Later cases overwrite the same file.
    std::ofstream(request)
        << R"({"version":1,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","service":"search",)"
        << R"("path":"/","search":{"query":"","nameMatch":"contains","everywhere":false,)"
        << R"("contents":false,"category":"Any","fileExtension":"tar.gz"},"size":128})"
        << "\n";
    // Only the worker checks a search's extension, so the error is its own.
    const std::string refusal = "Enter one valid file extension without a path or list.";
    const ProbeRun served = probe(request.string());
    // The worker's error shows up twice: as the unchanged event on standard output and as its bare
    // message on standard error.
    EXPECT_EQ(served.out, "{\"version\":1,\"kind\":\"error\",\"message\":\"" + refusal + "\"}\n");
    EXPECT_EQ(served.err, refusal + "\n");
    EXPECT_EQ(served.status, 1);

    // A dash makes the probe take the request from standard input, which the shell connects to the
    // same file. The output must not depend on that choice.
    const ProbeRun fromInput = probe("- < " + request.string());
    EXPECT_EQ(fromInput.out, served.out);

    // A service no helper serves, like a frame without members, is refused before any helper
    // is started.
    std::ofstream(request) << R"({"version":1,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                           << R"("service":"nonesuch","path":"","search":{"query":"",)"
                           << R"("nameMatch":"contains","everywhere":false,"contents":false,)"
                           << R"("category":"Any"},"size":128})"
                           << "\n";
    const ProbeRun unknown = probe(request.string());
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "Unknown service\n");
    // Status 2 marks a request refused up front, while an error event from a running worker gives
    // 1.
    EXPECT_EQ(unknown.status, 2);

    std::ofstream(request) << "{}\n";
    const ProbeRun refused = probe(request.string());
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.status, 2);
    // Some message must be given, but its wording is left open here.
    EXPECT_NE(refused.err, "");
    // Calling the probe without a request ends with the same status as a refused one.
    EXPECT_EQ(probe("").status, 2);
    std::filesystem::remove(request);
}

} // namespace

namespace {

// A copy job whose conflict is answered from the replies file.
TEST(Probe, RunsATransferAndAnswersItsConflictFromTheRepliesFile) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("ferrowin-probe-transfer-" + std::to_string(getpid()));
    // The source and the destination folder each get a file named a.txt with different contents.
    // Copying one onto the other raises the conflict, and the contents later tell which file was
    // written.
    std::filesystem::create_directories(folder / "into");
    std::ofstream(folder / "a.txt") << "new";
    std::ofstream(folder / "into/a.txt") << "old";
    const ferrowin::Job job = ferrowin::Job::make(
        ferrowin::OperationKind::copy, {(folder / "a.txt").string()}, (folder / "into").string());
    std::ofstream(folder / "request.json")
        << ferrowin::json::encode(
               ferrowin::WorkerRequest::make(ferrowin::Service::transfer, "", job), true)
        << "\n";
    // The reply asks for the new name b.txt, so the copy can finish beside the existing file.
    std::ofstream(folder / "replies.json")
        << ferrowin::json::encode(ferrowin::ConflictReply{"rename", "b.txt", false}, true) << "\n";
    ::setenv("TARNQUILL_STATE_DIR", (folder / "checkpoints").c_str(), 1);
    // The probe inherits the variable set just above, which points into this test's own folder. It
    // is unset after the run so that later tests in the process do not see it.
    const ProbeRun served = probe("--replies " + (folder / "replies.json").string() + " " +
                                  (folder / "request.json").string());
    ::unsetenv("TARNQUILL_STATE_DIR");
    EXPECT_EQ(served.status, 0) << served.err;
    // Both events are needed: completion alone would not show that the conflict was raised and
    // answered.
    EXPECT_NE(served.out.find("\"kind\":\"conflict\""), std::string::npos);
    EXPECT_NE(served.out.find("\"kind\":\"completed\""), std::string::npos);
    // The source's text under the replied name shows that the reply was applied.
    std::ifstream copied(folder / "into/b.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "new");
    std::filesystem::remove_all(folder);
}

} // namespace
