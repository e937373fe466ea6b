// The SHA-256 of exactly the file version Properties saw, end to end: the input comes from a
// "properties" request, the digest from a "checksum" request to the bundle's worker.

#include "BundleClient.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "TestFolders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace ferrowin {
namespace {

using testing::Client;
using ::testing::ElementsAre;
using testing::Listing;
using testing::makeFolder;
using testing::TemporaryFolder;
using testing::writeFile;

// Each byte becomes exactly two lower-case digits, so a 32-byte digest gives 64 characters. The
// buffer holds the two digits and the zero that snprintf appends. The padding in the format
// matters: byte 10 has to come out as "0a", since a bare "a" would shift the digits after it.
std::string hex(const platform::Sha256Digest& digest) {
    std::string text;
    char pair[3];
    for (const auto byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The expected digest is computed here, in the test process, from the bytes in memory, so it does
// not depend on how the worker reads the file. The span takes its length from the string, so zero
// bytes inside the contents count too.
std::string sha256Of(const std::string& contents) {
    return hex(platform::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size())));
}

class Checksum : public ::testing::Test {
protected:
    Client client;
    TemporaryFolder folder;

    // The input Properties hands out for the file, as the window would send it on.
    ChecksumInput seen(const std::string& path) {
        // This request names its file in the list of paths and leaves the single path empty. The
        // checksum request below does the reverse.
        WorkerRequest request = WorkerRequest::make(Service::properties, "");
        request.paths = std::vector{path};
        const auto listing = client.run(request);
        // The checks run left to right, so the first event is touched only when there is one. A
        // missing input ends the test with an exception here, before a checksum could be asked for
        // with made-up values.
        if (listing.failure || listing.events.empty() || !listing.events[0].properties)
            throw std::runtime_error("no properties for " + path);
        return listing.events[0].properties->entries.at(0).checksumInput.value();
    }

    // Path and input are separate arguments so that a test can pair an input with a file altered
    // since, or with another spelling of its path.
    Listing checksum(const std::string& path, const ChecksumInput& input) {
        WorkerRequest request = WorkerRequest::make(Service::checksum, path);
        request.checksumInput = input;
        return client.run(request);
    }
};

TEST_F(Checksum, TheDigestOfTheSeenVersionFollowsItsProgress) {
    // Four chunks and a half: the last read of the file is short, then one of zero bytes.
    std::string contents;
    // Counting lines make the chunks differ from one another, so a chunk skipped, repeated or
    // swapped would change the digest. The loop stops at the first line that reaches 1,049,576
    // bytes and may overshoot by a few, which is why the total is taken from the string.
    for (int i = 0; contents.size() < 4 * 262144 + 1000; ++i)
        contents += std::to_string(i) + "\n";
    const std::string file = folder / "data.bin";
    writeFile(file, contents);
    const auto listing = checksum(file, seen(file));
    ASSERT_FALSE(listing.failure) << *listing.failure;

    const auto kinds = listing.kinds();
    // One progress event, the result and "complete" are the least a success can send. The check
    // also guards the index arithmetic that follows, where size minus two would wrap around.
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds[kinds.size() - 2], "checksum-result");
    EXPECT_EQ(kinds.back(), "complete");
    const auto total = std::int64_t(contents.size());
    // Starting below zero lets the first report of 0 bytes pass. Equal neighbours are allowed;
    // only a step back fails.
    std::int64_t last = -1;
    // Leaves out the last two events, the result and "complete": of seven events it visits 0 to 4.
    // Adding to i avoids an unsigned subtraction.
    for (std::size_t i = 0; i + 2 < listing.events.size(); ++i) {
        const auto& event = listing.events[i];
        ASSERT_EQ(event.kind, EventKind::checksumProgress);
        EXPECT_EQ(event.checksum->totalBytes, total);
        EXPECT_FALSE(event.checksum->digest);
        EXPECT_GE(event.checksum->bytesRead, last);
        last = event.checksum->bytesRead;
    }
    EXPECT_EQ(listing.events[0].checksum->bytesRead, 0);
    const auto& result = *listing.events[kinds.size() - 2].checksum;
    EXPECT_EQ(result, (ChecksumReply{total, total, sha256Of(contents), std::nullopt}));
}

TEST_F(Checksum, AnEmptyFileHasTheDigestOfNoBytes) {
    const std::string file = folder / "empty";
    writeFile(file);
    const auto listing = checksum(file, seen(file));
    // With nothing to read there is still one progress event, so the result sits at index 1.
    ASSERT_THAT(listing.kinds(), ElementsAre("checksum-progress", "checksum-result", "complete"));
    EXPECT_EQ(listing.events[1].checksum->digest, sha256Of(""));
}

TEST_F(Checksum, AFileThatChangedAfterItWasSeenIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> change;
        ChecksumFailure failure;
    };
    // Each change leaves the path spelled the same. The link case points back at the very file
    // that was seen, moved aside, and is still refused. In the last case the file has to go first,
    // because rmdir removes only empty folders; nothing is left to open, hence the other failure.
    const Case cases[] = {
        {"modification time",
         [](const std::string& p) {
             const timespec times[2] = {{0, UTIME_OMIT}, {1000, 5}};
             ::utimensat(AT_FDCWD, p.c_str(), times, 0);
         },
         ChecksumFailure::changed},
        {"permissions", [](const std::string& p) { ::chmod(p.c_str(), 0600); },
         ChecksumFailure::changed},
        {"appended", [](const std::string& p) { writeFile(p, "contents and more"); },
         ChecksumFailure::changed},
        {"replaced by an equal file",
         [](const std::string& p) {
             // Taken from the old file before it is replaced, so its times and permissions can be
             // copied to the new one.
             struct stat s {};
             ::stat(p.c_str(), &s);
             // Built beside the old file while that still exists, so the two cannot share an inode
             // number. Contents, size, permissions and modification time end up equal; the file's
             // identity is what remains to tell them apart.
             writeFile(p + ".new", "contents");
             const timespec times[2] = {s.st_atim, s.st_mtim};
             ::utimensat(AT_FDCWD, (p + ".new").c_str(), times, 0);
             ::chmod((p + ".new").c_str(), s.st_mode & 07777);
             ::rename((p + ".new").c_str(), p.c_str());
         },
         ChecksumFailure::changed},
        {"replaced by a link",
         [](const std::string& p) {
             ::rename(p.c_str(), (p + ".moved").c_str());
             ::symlink((p + ".moved").c_str(), p.c_str());
         },
         ChecksumFailure::changed},
        {"folder gone",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::rmdir(p.substr(0, p.rfind('/')).c_str());
         },
         ChecksumFailure::unavailable},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A folder for each case, "0", "1" and so on, keeps leftovers such as the moved file out
        // of the next case and lets the last one delete its own.
        const std::string dir = folder / std::to_string(n++);
        makeFolder(dir);
        const std::string file = dir + "/file";
        writeFile(file, "contents");
        // The input has to be taken before the change; taken after it, the file would simply
        // match.
        const auto input = seen(file);
        c.change(file);
        const auto listing = checksum(file, input);
        // A refusal is an ordinary reply and not a failed request: no progress goes out, and the
        // byte counts stay zero.
        ASSERT_FALSE(listing.failure) << c.what << ": " << *listing.failure;
        ASSERT_THAT(listing.kinds(), ElementsAre("checksum-failure", "complete")) << c.what;
        EXPECT_EQ(listing.events[0].checksum, (ChecksumReply{0, 0, std::nullopt, c.failure}))
            << c.what;
    }
}

TEST_F(Checksum, AParentReachedThroughALinkCountsOnlyWithTheLinkRecorded) {
    makeFolder(folder / "real");
    makeFolder(folder / "other");
    writeFile(folder / "real/file", "linked");
    writeFile(folder / "other/file", "linked");
    ASSERT_EQ(::symlink("real", (folder / "alias").c_str()), 0);
    const std::string path = folder / "alias/file";
    const auto input = seen(path);
    ASSERT_TRUE(input.parentEntryIdentity);
    EXPECT_THAT(*input.parentEntryIdentity, ::testing::EndsWith(":40960"));
    const auto passes = checksum(path, input);
    EXPECT_EQ(passes.kinds().at(passes.kinds().size() - 2), "checksum-result");

    // Only the link's record is dropped and the rest of the input still matches, so the refusal
    // can come from nothing else.
    auto withoutLink = input;
    withoutLink.parentEntryIdentity.reset();
    EXPECT_EQ(checksum(path, withoutLink).events.at(0).checksum->failure, ChecksumFailure::changed);

    ::unlink((folder / "alias").c_str());
    // The same path now leads to a file with equal contents in another folder. The old link had to
    // be removed first, since symlink does not overwrite.
    ASSERT_EQ(::symlink("other", (folder / "alias").c_str()), 0);
    EXPECT_EQ(checksum(path, input).events.at(0).checksum->failure, ChecksumFailure::changed);
}

TEST_F(Checksum, AMalformedRequestIsRefusedBeforeAnyFileIsOpened) {
    const std::string file = folder / "file";
    writeFile(file, "x");
    const auto input = seen(file);
    const std::string refusal = checksumFailureMessage(ChecksumFailure::invalidInput);
    // A trailing slash, a "." part, a ".." part and the bare root. The input itself is a valid
    // one, so the path alone causes the refusal.
    for (const std::string& path :
         {file + "/", folder / "./file", folder / "x/../file", std::string("/")}) {
        const auto listing = checksum(path, input);
        // The refusal may arrive as the client's failure or as the last event's message; both are
        // accepted. The last event is read only after the list is known not to be empty.
        const std::string message = listing.failure ? *listing.failure
                                    : listing.events.empty()
                                        ? std::string()
                                        : listing.events.back().message.value_or("");
        EXPECT_EQ(message, refusal) << path;
    }
}

} // namespace
} // namespace ferrowin
