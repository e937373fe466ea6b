// The proofs between chunks, which only callbacks inside one computation can reach: a file that
// grows, shrinks or is swapped while it is read, and a cancellation.

#include "Deletion/FileChecksum.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace ferrowin {
namespace {

// The fixture writes a file of three chunks, and each test computes its checksum through callbacks
// that act on the file or a flag from inside the computation. The expected identities and version
// are taken just before the computation starts, so a change made by a callback differs from them
// and must end in an error rather than a digest.
class FileChecksumTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    // Initialised from folder, which therefore has to be declared first.
    std::string path = (folder.path() / "file").string();

    void SetUp() override {
        std::ofstream(path, std::ios::binary) << std::string(3 * FileChecksum::chunkBytes, 'x');
    }

    ChecksumInput input() const {
        struct statx file {
        }, parent{};
        platform::fileStatus(path, false, file);
        platform::fileStatus(folder.path().string(), false, parent);
        return {FileChecksum::typedIdentity(file), FileChecksum::typedIdentity(parent),
                std::nullopt, FileChecksum::version(file)};
    }

    // The failure of a computation whose boundary callback acts after the first chunk.
    std::optional<ChecksumFailure> failureWhen(const std::function<void()>& afterFirstChunk,
                                               const FileChecksum::Cancelled& cancelled = {}) {
        try {
            FileChecksum::calculate(
                path, input(), cancelled, [](const ChecksumReply&) {},
                [&](std::int64_t bytes) {
                    // The callback is also called with 0 before the first chunk and with 2 and 3
                    // chunks later, so the equality picks one moment, with two chunks still
                    // unread.
                    if (bytes == std::int64_t(FileChecksum::chunkBytes))
                        afterFirstChunk();
                });
        } catch (const ChecksumError& error) {
            return error.failure();
        }
        // An empty result means the computation completed, which fails the comparison with an
        // expected failure.
        return std::nullopt;
    }
};

TEST_F(FileChecksumTest, AnUntouchedFileHashesToItsEndInChunks) {
    std::vector<std::int64_t> boundaries;
    std::vector<ChecksumReply> progress;
    const auto reply = FileChecksum::calculate(
        path, input(), {}, [&](const ChecksumReply& r) { progress.push_back(r); },
        [&](std::int64_t bytes) { boundaries.push_back(bytes); });
    const std::int64_t chunk = FileChecksum::chunkBytes;
    // Three chunks give four calls, one before reading and one after each chunk.
    EXPECT_EQ(boundaries, (std::vector<std::int64_t>{0, chunk, 2 * chunk, 3 * chunk}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0], (ChecksumReply{0, 3 * chunk, std::nullopt, std::nullopt}));
    EXPECT_EQ(reply.bytesRead, 3 * chunk);
    EXPECT_EQ(reply.digest->size(), 64u);
}

TEST_F(FileChecksumTest, AChangeWhileReadingEndsWithChangedAndNoDigest) {
    // The replacement has the same size and bytes as the original, so comparing those alone would
    // not reveal it.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"appended", [&] { std::ofstream(path, std::ios::app) << "more"; }},
        {"truncated", [&] { ::truncate(path.c_str(), 10); }},
        {"mode", [&] { ::chmod(path.c_str(), 0600); }},
        {"replaced",
         [&] {
             std::ofstream(path + ".new") << std::string(3 * FileChecksum::chunkBytes, 'x');
             ::rename((path + ".new").c_str(), path.c_str());
         }},
    };
    for (const auto& [what, change] : cases) {
        // Opening the file for writing empties and refills it; otherwise the truncated case would
        // leave 10 bytes for the cases after it.
        SetUp();
        EXPECT_EQ(failureWhen(change), ChecksumFailure::changed) << what;
    }
}

TEST_F(FileChecksumTest, ACancelAfterTheFirstChunkEndsWithCancelled) {
    bool cancel = false;
    // The flag is still false when the computation starts, so it has to be asked for again between
    // chunks.
    EXPECT_EQ(failureWhen([&] { cancel = true; }, [&] { return cancel; }),
              ChecksumFailure::cancelled);
}

TEST_F(FileChecksumTest, AnErrorOfTheProgressCallbackPassesOnUnchanged) {
    EXPECT_THROW(FileChecksum::calculate(
                     path, input(), {},
                     [](const ChecksumReply&) { throw std::runtime_error("write failed"); },
                     [](std::int64_t) {}),
                 std::runtime_error);
}

} // namespace
} // namespace ferrowin
