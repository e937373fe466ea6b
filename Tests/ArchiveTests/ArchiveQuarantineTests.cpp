// The origin marker of an archive carried over to what is extracted from it, on real files.

#include "Archive/ArchiveQuarantineInheritance.hpp"
#include "Model/VersionStrings.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace ferrowin {
namespace {

using platform::UniqueFd;

// The two extended attributes whose values make up the marker; its byte count is the sum of the
// value lengths, without the names.
constexpr const char* origin = "user.xdg.origin.url";
constexpr const char* referrer = "user.xdg.referrer.url";

// An empty result means the step threw nothing, so comparing with the expected message also fails
// when no refusal came.
std::string refusalOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// "(none)" keeps a missing attribute apart from one that is present but empty. A value over 512
// bytes also reads as "(none)", because getxattr then fails.
std::string attribute(const std::string& path, const char* name) {
    char value[512] = {};
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "(none)" : std::string(value, std::size_t(size));
}

class Quarantine : public ::testing::Test {
protected:
    // Must stay declared first: the initializers of the two paths below write files through it.
    testing::TemporaryFolder folder;
    std::string archive = folder.write("download.tar", "archive bytes");
    std::string output = folder.write("contents/member.txt", "member");

    UniqueFd opened(const std::string& path, int flags = O_RDONLY) const {
        // O_NONBLOCK lets a pipe without a writer open at once instead of hanging the test.
        // O_NOFOLLOW makes a link fail to open unless O_PATH is given, which yields the link
        // itself.
        return UniqueFd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    }
    void mark(const char* name, const std::string& value) const {
        // A failed assertion here only leaves this helper; the calling test runs on.
        ASSERT_EQ(::setxattr(archive.c_str(), name, value.data(), value.size(), 0), 0);
    }
    // Reads the status anew on each call. Setting an attribute updates the file's change time, so
    // take the version after the marks.
    std::string version() const {
        struct statx status {};
        ::statx(AT_FDCWD, archive.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &status);
        return metadataVersion(status);
    }
};

TEST_F(Quarantine, EveryOutputGetsTheArchivesOriginAndReportsItsBytes) {
    mark(origin, "https://example.org/download.tar");
    mark(referrer, "https://example.org/");
    const auto source = opened(archive);
    const ArchiveQuarantineInheritance marker(source.get(), version());
    EXPECT_EQ(marker.markerBytes(), 32 + 20);

    // A read-only member, a folder and a link, as the archive made them.
    ::chmod(output.c_str(), 0444);
    // Linux checks the file's mode before setting a user attribute, so 0444 stands in the way for
    // an ordinary user; the mode must still be the same afterwards.
    EXPECT_EQ(marker.apply(opened(output).get()), 52);
    EXPECT_EQ(attribute(output, origin), "https://example.org/download.tar");
    EXPECT_EQ(attribute(output, referrer), "https://example.org/");
    struct stat status {};
    ::stat(output.c_str(), &status);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    EXPECT_EQ(marker.apply(opened(folder.path() / "contents", O_RDONLY | O_DIRECTORY).get()), 52);
    const std::string link = folder.path() / "contents/link";
    ASSERT_EQ(::symlink("member.txt", link.c_str()), 0);
    // Linux allows user attributes on regular files and folders but not on links, so a link counts
    // 0 bytes and is no error.
    EXPECT_EQ(marker.apply(opened(link, O_PATH).get()), 0);

    EXPECT_EQ(refusalOf([&] { marker.apply(source.get()); }),
              "Archive quarantine cannot be applied to the input archive itself.");
    const std::string pipe = folder.path() / "contents/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(refusalOf([&] { marker.apply(opened(pipe).get()); }),
              "Archive quarantine requires an opened supported output object.");
}

TEST_F(Quarantine, AnArchiveWithoutAMarkerTouchesNoOutput) {
    const auto source = opened(archive);
    const ArchiveQuarantineInheritance marker(source.get(), std::nullopt);
    EXPECT_EQ(marker.markerBytes(), 0);
    // With nothing to carry over, even the archive itself is accepted as output, which a marked
    // archive refuses.
    EXPECT_EQ(marker.apply(source.get()), 0);
    EXPECT_EQ(marker.apply(opened(output).get()), 0);
    EXPECT_EQ(attribute(output, origin), "(none)");
}

TEST_F(Quarantine, AnEmptyMarkerAChangedArchiveAndAnotherFileAreRefused) {
    const auto source = opened(archive);
    // The archive has no marker yet, so a version that does not match is refused regardless of
    // one.
    EXPECT_EQ(refusalOf([&] { ArchiveQuarantineInheritance(source.get(), "0:0"); }),
              "The archive changed before reading its quarantine metadata.");
    EXPECT_EQ(
        refusalOf([&] { ArchiveQuarantineInheritance(opened(folder.path(), O_RDONLY).get(), {}); }),
        "Archive quarantine requires an opened ordinary file.");

    mark(origin, "https://example.org/download.tar");
    const ArchiveQuarantineInheritance marker(source.get(), version());
    // The archive written to after the marker was read: no output takes it any more.
    ASSERT_EQ(::truncate(archive.c_str(), 3), 0);
    // The file shrank from 13 bytes to 3, so its status no longer fits the version taken at
    // construction.
    EXPECT_EQ(refusalOf([&] { marker.apply(opened(output).get()); }),
              "The archive changed while inheriting quarantine. Items have been kept.");
    EXPECT_EQ(attribute(output, origin), "(none)");

    // The origin still has its value: one empty attribute is enough to refuse the whole marker.
    // Passing no version keeps the earlier truncation from being the reason.
    mark(referrer, "");
    EXPECT_EQ(refusalOf([&] { ArchiveQuarantineInheritance(source.get(), std::nullopt); }),
              "The archive quarantine marker is empty.");
}

} // namespace
} // namespace ferrowin
