// The copy-time witness against the items it proves: a copy may carry more "user." attributes
// than its original but none fewer, permission bits only as approved, and a permission change
// alone never reads as an ACL difference; a digest read earlier counts only for the version it
// was read under; an original that grew, or whose owner changed, after it was witnessed is
// refused by the uncached re-read.

#include "TransferFixture.hpp"
#include "Crypto/Crypto.hpp"
#include "Transfer/CopiedDataWitness.hpp"
#include "Transfer/PipelinedSha256.hpp"

#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <span>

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

TEST(CopiedDataWitness, ProvesACopyWithinWhatItRecorded) {
    const std::vector<CopyCase> cases{
        {"equal", {}, false, std::nullopt, ""},
        {"extra attribute", [](const std::string& c) { ::setxattr(c.c_str(), "user.x", "1", 1, 0); },
         false, std::nullopt, ""},
        {"extra attribute, exact",
         [](const std::string& c) { ::setxattr(c.c_str(), "user.x", "1", 1, 0); }, true,
         std::nullopt, "Copied extended data is missing or changed: "},
        {"missing attribute", [](const std::string& c) { ::removexattr(c.c_str(), "user.k"); },
         false, std::nullopt, "Copied extended data is missing or changed: "},
        {"other mode", [](const std::string& c) { ::chmod(c.c_str(), 0600); }, false,
         std::nullopt, "The copied item's permissions differ from the saved original: "},
        {"other mode, approved", [](const std::string& c) { ::chmod(c.c_str(), 0600); }, false,
         std::uint16_t(0600), ""},
        {"other bytes", [](const std::string& c) { writeFile(c, "DATA"); }, false, std::nullopt,
         "Copied file bytes differ from the copy-time proof: "},
        {"other owner", [](const std::string& c) { (void)::chown(c.c_str(), 65534, 65534); }, false,
         std::nullopt, "Copied metadata differs from its original proof: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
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
// hasher's thread: pieces of uneven lengths, in order, and a stream left unfinished.
TEST(PipelinedSha256, GivesTheDigestOfTheWholeStreamInOrder) {
    std::vector<std::uint8_t> stream(std::size_t(21) << 20);
    std::mt19937 random(7);
    for (auto& byte : stream)
        byte = std::uint8_t(random());
    for (const std::size_t length : {std::size_t(0), std::size_t(1000), stream.size()}) {
        SCOPED_TRACE(length);
        const std::span<const std::uint8_t> whole(stream.data(), length);
        PipelinedSha256 hash{std::int64_t(length)};
        for (std::size_t at = 0, piece = 1; at < length; at += piece, piece = piece * 3 + 1)
            hash.update(whole.subspan(at, std::min(piece, length - at)));
        EXPECT_EQ(hash.finish(), platform::sha256(whole));
    }
    PipelinedSha256 abandoned{std::int64_t(stream.size())};
    abandoned.update(stream);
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
