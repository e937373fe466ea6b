// The copy-time witness against the items it proves: a copy may carry more "user." attributes
// than its original but none fewer, permission bits only as approved, and a permission change
// alone never reads as an ACL difference; a digest read earlier counts only for the version it
// was read under; an original that grew, or whose owner changed, after it was witnessed is
// refused by the uncached re-read.

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Transfer/CopiedDataWitness.hpp"
#include "Transfer/PipelinedSha256.hpp"
#include "Transfer/Sha256PieceProof.hpp"
#include "TransferFixture.hpp"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <span>
#include <tuple>

namespace ferrowin {
namespace {

using ::testing::HasSubstr;
using namespace testing;

TransferSourceRemoval::Entry entryOf(const std::string& path) {
    return TransferSourceRemoval::capture(path, path, false).entries.front();
}

struct CopyCase {
    const char* name;
    std::function<void(const std::string& copy)> change;
    bool exact;
    std::optional<std::uint16_t> approved;
    const char* refusal; // empty: accepted
};

// A file with holes is recorded by its data alone; its digest still changes with any byte that
// is not zero, and not with zeros written where a hole was.
TEST(CopiedDataWitness, AFileWithHolesIsRecordedByItsDataAndStillProvedByEveryByte) {
    TemporaryFolder folder;
    const std::string path = folder / "sparse.img";
    writeFile(path, "");
    constexpr off_t size = off_t(64) << 20;
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    const auto writeAt = [&](off_t offset, std::string_view bytes) {
        const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), offset), ssize_t(bytes.size()));
    };
    writeAt(size / 2 + 5, "data");
    const auto recordOf = [&](const std::optional<std::string>& form = std::nullopt,
                              bool record = true) {
        const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        return record ? CopiedDataWitness::fileRecord(fd.get(), size, {})
                      : CopiedDataWitness::file(fd.get(), size, {},
                                                CopiedDataWitness::Hashing::sequential, form);
    };
    const auto recorded = recordOf();
    ASSERT_EQ(recorded.form, std::optional<std::string>("sparse"));
    EXPECT_EQ(recordOf(recorded.form, false), recorded);
    // Not the digest of every byte, which a record without a form means.
    EXPECT_NE(recordOf(std::nullopt, false).sha256, recorded.sha256);

    writeAt(4096, std::string(4096, '\0'));
    EXPECT_EQ(recordOf(recorded.form, false), recorded);
    writeAt(8 << 20, "x");
    EXPECT_NE(recordOf(recorded.form, false), recorded);

    // A file without holes keeps the digest of every byte.
    writePattern(folder / "dense.bin", 3 * 1048576 + 5, 1);
    const platform::UniqueFd dense(::open((folder / "dense.bin").c_str(), O_RDONLY | O_CLOEXEC));
    const auto whole = CopiedDataWitness::fileRecord(dense.get(), 3 * 1048576 + 5, {});
    EXPECT_EQ(whole.form, std::nullopt);
    EXPECT_EQ(whole, CopiedDataWitness::file(dense.get(), 3 * 1048576 + 5, {}));
}

TEST(CopiedDataWitness, ProvesACopyWithinWhatItRecorded) {
    const std::vector<CopyCase> cases{
        {"equal", {}, false, std::nullopt, ""},
        {"extra attribute",
         [](const std::string& c) { ::setxattr(c.c_str(), "user.x", "1", 1, 0); }, false,
         std::nullopt, ""},
        {"extra attribute, exact",
         [](const std::string& c) { ::setxattr(c.c_str(), "user.x", "1", 1, 0); }, true,
         std::nullopt, "Copied extended data is missing or changed: "},
        {"missing attribute", [](const std::string& c) { ::removexattr(c.c_str(), "user.k"); },
         false, std::nullopt, "Copied extended data is missing or changed: "},
        {"other mode", [](const std::string& c) { ::chmod(c.c_str(), 0600); }, false, std::nullopt,
         "The copied item's permissions differ from the saved original: "},
        {"other mode, approved", [](const std::string& c) { ::chmod(c.c_str(), 0600); }, false,
         std::uint16_t(0600), ""},
        {"other bytes", [](const std::string& c) { writeFile(c, "DATA"); }, false, std::nullopt,
         "Copied file bytes differ from the copy-time proof: "},
        {"other owner", [](const std::string& c) { (void)::chown(c.c_str(), 65534, 65534); }, false,
         std::nullopt, "Copied metadata differs from its original proof: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another owner needs root.
        if (std::string_view(c.name) == "other owner" && ::geteuid() != 0)
            continue;
        TemporaryFolder folder;
        const std::string original = folder / "original", copy = folder / "copy";
        writeFile(original, "data");
        ::chmod(original.c_str(), 0644);
        ASSERT_EQ(::setxattr(original.c_str(), "user.k", "v", 1, 0), 0);
        const auto entry = entryOf(original);
        const auto witness = CopiedDataWitness::capture(entry, {});
        writeFile(copy, "data");
        ::chmod(copy.c_str(), 0644);
        ASSERT_EQ(::setxattr(copy.c_str(), "user.k", "v", 1, 0), 0);
        if (c.change)
            c.change(copy);
        try {
            witness.verify(copy, entry, c.exact, c.approved, {});
            EXPECT_STREQ(c.refusal, "");
        } catch (const ServiceError& refusal) {
            EXPECT_NE(std::string(c.refusal), "") << refusal.message();
            EXPECT_THAT(refusal.message(), HasSubstr(c.refusal));
        }
    }
}

TEST(CopiedDataWitness, AModeChangeLeavesTheAclDigestAlone) {
    TemporaryFolder folder;
    const std::string item = folder / "item";
    writeFile(item, "x");
    acl_t acl = acl_from_text("u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--");
    ASSERT_EQ(acl_set_file(item.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    const auto before = CopiedDataWitness::preservedMetadata(item, -1, {});
    EXPECT_GT(before.acl.bytes, 0);
    ::chmod(item.c_str(), 0600);
    EXPECT_EQ(CopiedDataWitness::preservedMetadata(item, -1, {}).acl, before.acl);
    acl = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
    ASSERT_EQ(acl_set_file(item.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    EXPECT_NE(CopiedDataWitness::preservedMetadata(item, -1, {}).acl, before.acl);
}

// A digest read earlier stands in for reading the copy only while the copy is still at the
// version it was read under.
TEST(CopiedDataWitness, TakesAnEarlierDigestOnlyForTheVersionItWasReadUnder) {
    struct Case {
        const char* name;
        bool rewrite;         // the copy gets other bytes of the same length after the read
        bool digestOfTheCopy; // the digest handed over is the one of the bytes read, else other
        const char* refusal;  // empty: accepted
    };
    const std::vector<Case> cases{
        {"unchanged", false, true, ""},
        {"the digest handed over is the proof", false, false,
         "Copied file bytes differ from the copy-time proof: "},
        {"rewritten after the read", true, true,
         "Copied file bytes differ from the copy-time proof: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string original = folder / "original", copy = folder / "copy";
        writeFile(original, "data");
        const auto entry = entryOf(original);
        const auto witness = CopiedDataWitness::capture(entry, {});
        writeFile(copy, "data");
        ::chmod(copy.c_str(), statusOf(original).st_mode & 07777);
        const CopiedDataWitness::ReadData read{
            TransferSourceRemoval::signature(statusOf(copy)),
            c.digestOfTheCopy ? *witness.data : CopiedDataWitness::Digest{4, std::string(64, '0')}};
        if (c.rewrite)
            writeFile(copy, "DATA");
        try {
            witness.verify(copy, entry, false, std::nullopt, {}, read);
            EXPECT_STREQ(c.refusal, "");
        } catch (const ServiceError& refusal) {
            EXPECT_NE(std::string(c.refusal), "") << refusal.message();
            EXPECT_THAT(refusal.message(), HasSubstr(c.refusal));
        }
    }
}

// The digest a copy is witnessed with, whether the stream is hashed in place or on the
// hasher's thread, its pieces copied or lent (a lent piece still as it was handed over, until the
// next is lent): pieces of uneven lengths, in order, and a stream left unfinished.
TEST(PipelinedSha256, GivesTheDigestOfTheWholeStreamInOrder) {
    std::vector<std::uint8_t> stream(std::size_t(21) << 20);
    std::mt19937 random(7);
    for (auto& byte : stream)
        byte = std::uint8_t(random());
    for (const std::size_t length : {std::size_t(0), std::size_t(1000), stream.size()}) {
        SCOPED_TRACE(length);
        const std::span<const std::uint8_t> whole(stream.data(), length);
        // Pieces handed over as copies, and pieces filled in buffers the hasher lends.
        for (const bool lent : {false, true}) {
            SCOPED_TRACE(lent);
            PipelinedSha256 hash{std::int64_t(length)};
            for (std::size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 3 + 1) {
                const auto bytes = whole.subspan(at, std::min(piece, length - at));
                if (!lent) {
                    hash.update(bytes);
                    continue;
                }
                // A buffer larger than the piece: only the submitted bytes count.
                const auto buffer = hash.lend(bytes.size() + 7);
                std::copy(bytes.begin(), bytes.end(), buffer.begin());
                std::fill(buffer.begin() + std::ptrdiff_t(bytes.size()), buffer.end(), 0xA5);
                hash.submit(bytes.size());
                // The copy writes the piece out from the buffer while it is hashed.
                ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin()));
            }
            EXPECT_EQ(hash.finish(), platform::sha256(whole));
        }
    }
    PipelinedSha256 abandoned{std::int64_t(stream.size())};
    abandoned.update(stream);
}

// A copy proved in pieces against the chaining values its hash recorded (in place or on the
// hasher's thread alike): the whole file's digest when every piece agrees, on the calling thread
// alone or beside others, and in one piece without recorded values; never that digest when one
// byte of the first, a middle or the last piece changed, or when a recorded value is not the
// stream's. The
// values stay in memory: a digest read back has none and still equals the one written.
TEST(Sha256PieceProof, ProvesTheRecordedDigestOnlyWhenEveryPieceReachesItsValue) {
    TemporaryFolder folder;
    const std::string path = folder / "copy.bin";
    const std::size_t length = (std::size_t(9) << 20) + 100;
    writePattern(path, length, 9);
    const std::string text = readFile(path);
    const std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t*>(text.data()),
                                               text.size());
    const std::int64_t every = Sha256PieceProof::cutEvery(std::int64_t(length));
    ASSERT_EQ(every, std::int64_t(2) << 20);
    std::vector<platform::Sha256State> cuts;
    for (const std::int64_t expected : {std::int64_t(0), std::int64_t(length)}) {
        PipelinedSha256 hash{expected, every};
        for (std::size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 3 + 1)
            hash.update(stream.subspan(at, std::min(piece, length - at)));
        EXPECT_EQ(hash.finish(), platform::sha256(stream));
        EXPECT_EQ(hash.cuts().size(), 4u);
        if (!cuts.empty()) {
            EXPECT_EQ(hash.cuts(), cuts);
        }
        cuts = hash.cuts();
    }
    const platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const auto proved = [&](std::vector<platform::Sha256State> values, std::size_t threads = 2) {
        return Sha256PieceProof(fd.get(), std::int64_t(length), std::move(values), threads)
            .finish();
    };
    const auto digest = platform::sha256(stream);
    EXPECT_EQ(proved(cuts, 0), digest);
    EXPECT_EQ(proved(cuts, 2), digest);
    EXPECT_EQ(proved({}), digest);
    for (const std::size_t at : {std::size_t(100), std::size_t(5) << 20, length - 1}) {
        SCOPED_TRACE(at);
        const char changed = char(text[at] ^ 1);
        ASSERT_EQ(::pwrite(fd.get(), &changed, 1, off_t(at)), 1);
        // A middle piece misses its value; the last one reaches another digest.
        EXPECT_NE(proved(cuts), std::optional(digest));
        ASSERT_EQ(::pwrite(fd.get(), &text[at], 1, off_t(at)), 1);
    }
    auto wrong = cuts;
    wrong[1].words[0] ^= 1;
    EXPECT_EQ(proved(wrong), std::nullopt);
    EXPECT_EQ(proved({cuts[1], cuts[0], cuts[2], cuts[3]}), std::nullopt);
    EXPECT_EQ(proved(cuts), digest);

    // Compared with a second file in the same pass: the digest only when every byte agrees; a
    // byte changed in the first, a middle or the last piece of either file, or a compared file
    // that ends early, stops the proof and says why.
    const std::string other = folder / "original.bin";
    writeFile(other, text);
    const platform::UniqueFd otherFd(::open(other.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(otherFd);
    const auto compared = [&](std::size_t threads) {
        Sha256PieceProof proof(fd.get(), std::int64_t(length), cuts, threads, otherFd.get());
        const auto found = proof.finish();
        return std::tuple{found, proof.differed(), proof.unreadable()};
    };
    EXPECT_EQ(compared(0), std::tuple(std::optional(digest), false, false));
    EXPECT_EQ(compared(2), std::tuple(std::optional(digest), false, false));
    for (const int changedFd : {fd.get(), otherFd.get()})
        for (const std::size_t at : {std::size_t(100), std::size_t(5) << 20, length - 1}) {
            SCOPED_TRACE(at);
            const char changed = char(text[at] ^ 1);
            ASSERT_EQ(::pwrite(changedFd, &changed, 1, off_t(at)), 1);
            EXPECT_EQ(compared(2),
                      std::tuple(std::optional<platform::Sha256Digest>(), true, false));
            ASSERT_EQ(::pwrite(changedFd, &text[at], 1, off_t(at)), 1);
        }
    ASSERT_EQ(::ftruncate(otherFd.get(), off_t(length - 1)), 0);
    EXPECT_EQ(compared(2), std::tuple(std::optional<platform::Sha256Digest>(), false, true));

    auto witnessed = CopiedDataWitness::digest(digest, std::int64_t(length));
    witnessed.cuts = cuts;
    const auto readBack = json::decode<CopiedDataWitness::Digest>(json::encode(witnessed));
    EXPECT_TRUE(readBack.cuts.empty());
    EXPECT_EQ(readBack, witnessed);
}

TEST(CopiedDataWitness, RefusesAnOriginalThatChangedAfterCopying) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> cases{
        {"The opened original file changed before data verification: ",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "!", 1), 1);
             ::close(fd);
         }},
        {"Original metadata changed after copying: ",
         [](const std::string& path) { (void)::chown(path.c_str(), 65534, 0); }},
        {"Original extended data changed after copying: ",
         [](const std::string& path) { ::setxattr(path.c_str(), "user.k", "w", 1, 0); }},
    };
    for (const auto& [message, change] : cases) {
        SCOPED_TRACE(message);
        // Giving a file to another owner needs root.
        if (std::string_view(message).starts_with("Original metadata") && ::geteuid() != 0)
            continue;
        TemporaryFolder folder;
        const std::string original = folder / "original";
        writePattern(original, 1048576 + 9);
        ASSERT_EQ(::setxattr(original.c_str(), "user.k", "v", 1, 0), 0);
        const auto entry = entryOf(original);
        const auto witness = CopiedDataWitness::capture(entry, {});
        EXPECT_NO_THROW(witness.verifyOriginalFile(entry, entryOf(original), {}, {}));
        change(original);
        // The present entry as the removal takes it: the version now, so only content and
        // metadata can tell.
        try {
            witness.verifyOriginalFile(entry, entryOf(original), {}, {});
            ADD_FAILURE() << "accepted";
        } catch (const ServiceError& refusal) {
            EXPECT_THAT(refusal.message(), HasSubstr(message));
        }
    }
}

} // namespace
} // namespace ferrowin
