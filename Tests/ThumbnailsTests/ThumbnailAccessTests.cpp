// The helper's guard of its one file, run in forked children because confinement cannot be
// undone: the broker's input opens only while the file is unchanged, and once it is open no
// other file can be read.

#include "ConfinementProbe.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Sandbox/Sandbox.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "TestFolders.hpp"
#include "ThumbnailSources/PreviewText.hpp"
#include "ThumbnailSources/ThumbnailAccess.hpp"
#include "ThumbnailSources/ThumbnailInputBroker.hpp"
#include "ThumbnailSources/ThumbnailResourcePolicy.hpp"
#include "ThumbnailSources/ThumbnailSource.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace ferrowin {
namespace {

using testing::TemporaryFolder;
using testing::writeFile;

// Runs `body` confined in a child; its text (empty for success) comes back through a pipe.
std::string inConfinedChild(const std::function<std::string()>& body) {
    int pipe[2];
    // Both ends are made before the fork so that parent and child share them.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        std::string result;
        try {
            // Confining inside the try block turns a failure to confine into the returned text as
            // well, just like an exception from the body.
            ThumbnailIsolation::confine();
            result = body();
        } catch (const std::exception& error) {
            result = error.what();
        }
        (void)!::write(pipe[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    // The parent's write end is closed by now, so the read loop ends when the child exits. Reading
    // comes before waitpid, so a child with much to write cannot block on a full pipe while the
    // parent waits for it.
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// Prepares the input in the unconfined test process, as the broker does for the helper. No input
// becomes an exception, so the tests can use the value directly. The empty function fills the
// broker's callback, which another test uses to change the file midway.
ThumbnailInput prepared(const std::string& path) {
    const auto input =
        ThumbnailInputBroker::prepare(WorkerRequest::make(Service::thumbnailInput, path), [] {});
    if (!input)
        throw std::runtime_error("no input for " + path);
    return *input;
}

class ThumbnailAccessTest : public ::testing::Test {
protected:
    // Declared first because the two paths below are initialised from it.
    TemporaryFolder folder;
    std::string image = folder / "photo.png";
    std::string other = folder / "other.png";

    void SetUp() override {
        writeFile(image, "png bytes");
        writeFile(other, "other bytes");
    }
};

TEST_F(ThumbnailAccessTest, OpensItsInputAndRefusesToReadASecondFile) {
    // Prepared before the fork, so the child finds it in its copy of the memory.
    const ThumbnailInput input = prepared(image);
    EXPECT_EQ(inConfinedChild([&]() -> std::string {
                  ThumbnailAccess access(input, image);
                  if (::open(access.path().c_str(), O_RDONLY | O_CLOEXEC) < 0)
                      return "input refused";
                  if (::open(other.c_str(), O_RDONLY | O_CLOEXEC) >= 0)
                      return "second file read";
                  // Only EACCES counts as a refusal; a missing file would fail with ENOENT and
                  // prove nothing about the confinement.
                  if (errno != EACCES)
                      return std::strerror(errno);
                  // The shared MIME data has to stay readable after reading is narrowed. The test
                  // needs that file installed on the system.
                  if (::open("/usr/share/mime/mime.cache", O_RDONLY | O_CLOEXEC) < 0)
                      return "MIME data refused";
                  return {};
              }),
              "");
}

TEST_F(ThumbnailAccessTest, AFileChangedAfterItWasPreparedIsRefused) {
    const ThumbnailInput input = prepared(image);
    // The new content is 18 bytes long instead of 9, so the size differs even where the file times
    // are too coarse to show the change.
    writeFile(image, "png bytes, changed");
    EXPECT_EQ(inConfinedChild([&]() -> std::string {
                  // The constructor itself is expected to throw. inConfinedChild hands the message
                  // back as its text, and "opened" would appear only if nothing was thrown.
                  ThumbnailAccess access(input, image);
                  return "opened";
              }),
              "The thumbnail input changed before decoding.");
}

TEST_F(ThumbnailAccessTest, ABookmarkForAnotherPathIsRefused) {
    ThumbnailInput input = prepared(image);
    // The input now names one file while the access below asks for another, and the two must
    // agree.
    input.sourcePath = other;
    EXPECT_EQ(inConfinedChild([&]() -> std::string {
                  ThumbnailAccess access(input, image);
                  return "opened";
              }),
              "The thumbnail input changed or is no longer accessible.");
}

TEST_F(ThumbnailAccessTest, AnUnconfinedProcessIsNotIsolated) {
    const ThumbnailInput input = prepared(image);
    EXPECT_THROW(
        {
            try {
                // This runs in the test process itself, which was never confined, so the
                // constructor has to refuse before any file is opened for it.
                ThumbnailAccess access(input, image);
            } catch (const std::exception& error) {
                // EXPECT_THROW checks only the type, so the message is compared here and the
                // exception is thrown on for the outer check.
                EXPECT_STREQ(error.what(),
                             "The thumbnail helper is not isolated. Rebuild Ferrowin.");
                throw;
            }
        },
        std::exception);
}

// The preview's text: any regular file, read once reading is narrowed to it; the system's
// secrets and the user's other files stay shut.
TEST_F(ThumbnailAccessTest, TheTextOfAFileIsReadOnlyFromThatFile) {
    const std::string notes = folder / "notes";
    writeFile(notes, "The first line\n");
    // The same file is refused as a thumbnail input and accepted by the preview service below, so
    // the requested service decides what may be prepared.
    EXPECT_THROW(prepared(notes), std::runtime_error) << "a thumbnail is made of images only";
    const auto input =
        ThumbnailInputBroker::prepare(WorkerRequest::make(Service::previewTextInput, notes), [] {});
    ASSERT_TRUE(input);
    EXPECT_EQ(inConfinedChild([&]() -> std::string {
                  // The third argument selects the preview's rule for sources in place of the
                  // default one, matching the service that prepared the input.
                  ThumbnailAccess access(*input, notes, previewSource);
                  const int fd = ::open(access.path().c_str(), O_RDONLY | O_CLOEXEC);
                  if (fd < 0)
                      return "input refused";
                  // The limit of 64 is above the text's 15 bytes, so the whole file is expected
                  // back.
                  if (previewText(fd, 64) != "The first line\n")
                      return "text not read";
                  // An ordinary user cannot read /etc/shadow anyway, but /etc/passwd is readable
                  // by everyone, so EACCES there can come only from the confinement.
                  for (const std::string& path :
                       {other, std::string("/etc/shadow"), std::string("/etc/passwd")})
                      if (::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES)
                          return path + " read";
                  return {};
              }),
              "");
}

// Text is what holds no NUL and reads as UTF-8; a character cut at the limit is left out rather
// than turning the whole beginning into no text.
TEST(PreviewText, IsTheBeginningOfAFileThatHoldsText) {
    TemporaryFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t limit;
        std::optional<std::string> text;
    };
    // In "cut in a character" the limit of 3 leaves a, b and 0xC3, and that lone first byte is
    // dropped, giving "ab"; a limit of 4 keeps the whole character. The NUL case passes its
    // length, since a plain literal would end at the NUL. The space after \xFF ends the escape,
    // which would otherwise take in the b. An empty file counts as text, not as no answer.
    const std::vector<Case> cases{
        {"short", "plain text", 64, "plain text"},
        {"empty", "", 64, ""},
        {"cut", "abcdef", 4, "abcd"},
        {"cut in a character", "ab\xC3\xA9", 3, "ab"},
        {"cut in a four-byte character", "a\xF0\x9F\x98\x80", 3, "a"},
        {"whole character at the limit", "ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"NUL byte", std::string("a\0b", 3), 64, std::nullopt},
        {"invalid", "a\xFF b", 64, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string path = folder / "file";
        writeFile(path, c.bytes);
        // A fresh descriptor for every case starts reading at offset 0.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(previewText(fd, c.limit), c.text) << c.name;
        ::close(fd);
    }
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    // Without O_NONBLOCK this open would wait for a writer that never comes, and the test would
    // hang.
    const int fifo = ::open((folder / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Something other than a regular file is an error, unlike a file without text, which gives an
    // empty optional.
    EXPECT_THROW(previewText(fifo, 64), ServiceError);
    ::close(fifo);
}

// The helper's filter refuses what a decoder tricked into running code would try: sockets (also
// through io_uring), tracing, BPF, name spaces, mounts, kexec, new processes, signals to other
// processes and truncation; threads still start.
TEST(ThumbnailConfinement, RefusesEveryCallOfTheTableAndKeepsThreads) {
    TemporaryFolder folder;
    const std::string scratch = folder / "scratch";
    writeFile(scratch, "scratch bytes");
    // The confinement is passed as a function instead of being called here, because it could not
    // be undone in the test process.
    testing::expectEveryCallRefused([] { ThumbnailIsolation::confine(); }, scratch);
    EXPECT_EQ(testing::inChild([] { ThumbnailIsolation::confine(); }, testing::threadStarts), "");
}

// A kernel whose Landlock cannot refuse truncation (version 2, Debian 12's) still refuses it:
// the filter refuses truncate, and ftruncate of a descriptor opened before the confinement.
TEST(ThumbnailConfinement, RefusesTruncationWhereLandlockCannot) {
    TemporaryFolder folder;
    const std::string other = folder / "other";
    writeFile(other, "other bytes");
    // The first function is empty because the body has to confine itself at a chosen point, after
    // opening the file.
    EXPECT_EQ(testing::inChild([] {},
                               [&]() -> std::string {
                                   // Landlock ties the right to truncate to the moment a file is
                                   // opened, so it does not restrict this earlier descriptor.
                                   // Refusing ftruncate on it is left to the filter.
                                   const int open = ::open(other.c_str(), O_RDWR | O_CLOEXEC);
                                   // Has to come before confine, which then builds its rules for
                                   // the older version.
                                   platform::limitLandlockVersion(2);
                                   ThumbnailIsolation::confine();
                                   if (!ThumbnailIsolation::requireSandbox())
                                       return "not confined";
                                   // Landlock refuses with EACCES, so EPERM shows that the answer
                                   // came from the filter.
                                   if (::truncate(other.c_str(), 1) == 0 || errno != EPERM)
                                       return "truncate: " + std::string(std::strerror(errno));
                                   if (::ftruncate(open, 1) == 0 || errno != EPERM)
                                       return "ftruncate: " + std::string(std::strerror(errno));
                                   return {};
                               }),
              "");
    // Checked from the parent once the child is gone: the file still has its 11 bytes.
    EXPECT_EQ(std::filesystem::file_size(other), std::string("other bytes").size());
}

// The address space is bounded before the confinement, which refuses to change it again, and the
// helper joins no process group but its own.
TEST(ThumbnailConfinement, KeepsItsAddressSpaceLimitAndItsGroup) {
    EXPECT_EQ(testing::inChild([] {},
                               []() -> std::string {
                                   // Remembered before the child leaves it, so that the attempt to
                                   // return can name a group that really exists.
                                   const pid_t outer = ::getpgrp();
                                   ThumbnailResourcePolicy::limitAddressSpace();
                                   rlimit value{};
                                   ::getrlimit(RLIMIT_AS, &value);
                                   // The hard limit is the one that matters, because a process may
                                   // raise its soft limit up to it.
                                   if (value.rlim_max == RLIM_INFINITY)
                                       return "no address space limit";
                                   // Makes the child the leader of a new group while this is still
                                   // unrestricted.
                                   if (::setpgid(0, 0) != 0)
                                       return "no group of its own";
                                   ThumbnailIsolation::confine();
                                   // Setting the values just read would normally succeed, so the
                                   // refusal comes from the confinement and not from an invalid
                                   // limit.
                                   if (::setrlimit(RLIMIT_AS, &value) == 0 || errno != EPERM)
                                       return "setrlimit(RLIMIT_AS) allowed";
                                   // The third argument makes this a change and not a query; it is
                                   // the other route to the same limit.
                                   if (::prlimit(0, RLIMIT_AS, &value, nullptr) == 0)
                                       return "prlimit(RLIMIT_AS) allowed";
                                   if (::setpgid(0, outer) == 0 || errno != EPERM)
                                       return "joined another group";
                                   // Asking for its own group again changes nothing and must stay
                                   // allowed, so the refusal above depends on the group named.
                                   if (::setpgid(0, 0) != 0)
                                       return "its own group refused";
                                   return {};
                               }),
              "");
}

// The helper keeps no capability; a helper of an application run as root also loses the
// bounding set, so that nothing it executes could gain one back.
TEST(ThumbnailConfinement, DropsEveryCapability) {
    // The child confines itself first and then returns its capability lines as text, which the
    // checks below search.
    const std::string lines =
        testing::inChild([] { ThumbnailIsolation::confine(); }, testing::capabilityLines);
    // Each set is a 64-bit mask printed as 16 hexadecimal digits, so all zeros means that no
    // capability is left.
    EXPECT_NE(lines.find("CapEff:\t0000000000000000"), std::string::npos) << lines;
    EXPECT_NE(lines.find("CapPrm:\t0000000000000000"), std::string::npos) << lines;
    EXPECT_NE(lines.find("CapAmb:\t0000000000000000"), std::string::npos) << lines;
    // The checks above still count for an ordinary user; only the one for the bounding set is
    // skipped.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the bounding set can be emptied only by root";
    EXPECT_NE(lines.find("CapBnd:\t0000000000000000"), std::string::npos) << lines;
}

TEST(ThumbnailInputBroker, PreparesOnlyTheVersionAndFileItExpects) {
    TemporaryFolder folder;
    const std::string image = folder / "photo.jpg";
    writeFile(image, "jpeg bytes");
    // The version is taken from the same function a caller would use, so the request carries
    // exactly what the broker should find.
    const auto source = thumbnailSource(image);
    ASSERT_TRUE(source);
    auto request = WorkerRequest::make(Service::thumbnailInput, image);
    request.expectedThumbnailVersion = source->version;
    const auto input = ThumbnailInputBroker::prepare(request, [] {});
    ASSERT_TRUE(input);
    EXPECT_EQ(input->version, source->version);
    EXPECT_EQ(input->sourcePath, image);

    // One added character is enough for a refusal, so the versions must match in full and not just
    // at the beginning.
    request.expectedThumbnailVersion = source->version + "0";
    EXPECT_FALSE(ThumbnailInputBroker::prepare(request, [] {}));
    // Without an expected version, the next refusal can come only from the change made during
    // preparation.
    request.expectedThumbnailVersion.reset();
    // The callback rewrites the file while the broker is at work. The empty result shows that the
    // broker compares the file again after calling it.
    EXPECT_FALSE(ThumbnailInputBroker::prepare(request, [&] { writeFile(image, "changed"); }));

    const std::string link = folder / "link.jpg";
    ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
    const auto linked =
        ThumbnailInputBroker::prepare(WorkerRequest::make(Service::thumbnailInput, link), [] {});
    ASSERT_TRUE(linked);
    // The link is resolved, so the helper is given the target's path. The version still records
    // that a link was followed, through its "=>".
    EXPECT_EQ(linked->sourcePath, image);
    EXPECT_NE(linked->version.find("=>"), std::string::npos);

    // The file exists and is readable, so the refusal is about its kind: text is no source for a
    // thumbnail.
    writeFile(folder / "notes.txt", "text");
    EXPECT_FALSE(ThumbnailInputBroker::prepare(
        WorkerRequest::make(Service::thumbnailInput, folder / "notes.txt"), [] {}));
}

} // namespace
} // namespace ferrowin
