// The capture of a helper's standard error, with real child processes writing into it.

#include "Archive/ArchiveDiagnostics.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace ferrowin {
namespace {

// A child that writes `bytes` to the capture's descriptor as its standard error and exits.
void childWriting(const ArchiveDiagnostics& capture, const std::string& bytes) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(capture.writeDescriptor(), STDERR_FILENO);
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t wrote = ::write(STDERR_FILENO, bytes.data() + at, bytes.size() - at);
            if (wrote <= 0)
                ::_exit(1);
            at += std::size_t(wrote);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer blocked or failed";
}

TEST(ArchiveDiagnostics, KeepsTheFirst64KiBAndSaysWhenMoreCame) {
    struct Case {
        std::size_t bytes;
        bool truncated;
    };
    for (const Case c :
         {Case{0, false}, Case{65536, false}, Case{65537, true}, Case{10 * 1024 * 1024, true}}) {
        ArchiveDiagnostics capture;
        std::string bytes(c.bytes, 'e');
        if (!bytes.empty())
            bytes.front() = 'f';
        childWriting(capture, bytes);
        const auto result = capture.finish();
        EXPECT_EQ(result.data, bytes.substr(0, 65536)) << c.bytes;
        EXPECT_EQ(result.truncated, c.truncated) << c.bytes;
        EXPECT_FALSE(result.readError) << c.bytes;
        EXPECT_EQ(capture.finish(), result) << c.bytes;
    }
}

// A process the child left behind may hold standard error open for as long as it runs:
// finishing takes what is there and does not wait for it.
TEST(ArchiveDiagnostics, FinishingDoesNotWaitForAWriterThatKeepsThePipeOpen) {
    ArchiveDiagnostics capture;
    int written[2];
    int release[2];
    ASSERT_EQ(::pipe2(written, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(release[1]);
        const char line[] = "still running\n";
        char done = 0;
        if (::write(capture.writeDescriptor(), line, sizeof line - 1) < 0 ||
            ::write(written[1], &done, 1) != 1)
            ::_exit(1);
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    ::close(written[1]);
    ::close(release[0]);
    char signal = 0;
    ASSERT_EQ(::read(written[0], &signal, 1), 1);
    capture.closeWriteDescriptor();

    const auto result = capture.finish();
    EXPECT_EQ(result.data, "still running\n");
    EXPECT_FALSE(result.truncated);
    ::close(release[1]);
    ::close(written[0]);
    ::waitpid(holder, nullptr, 0);
}

TEST(ArchiveDiagnostics, TheTextRepairsWhatIsNotUtf8) {
    ArchiveDiagnostics capture;
    childWriting(capture, "tar: tree/\xff\xfe: Couldn't open \xc3\xa9t\xc3");
    EXPECT_EQ(capture.finish().text(),
              "tar: tree/\xEF\xBF\xBD\xEF\xBF\xBD: Couldn't open \xc3\xa9t\xEF\xBF\xBD");
}

} // namespace
} // namespace ferrowin
