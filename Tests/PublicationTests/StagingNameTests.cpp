// The names a job stages its entries under: they stay what earlier runs wrote, since a run
// after an interruption finds its staging by them, and listings hide them.
#include "Publication/StagingName.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ferrowin {
namespace {

// Checks the names a job gives its staging entries from three sides: which spellings listings
// hide, which exact strings the builders produce, and which job a name belongs to. The first test
// spells names by hand, the second pins the builders' output, and the third feeds built names back
// into the hidden and owned checks. All three use this UUID as the job's id and only compare
// strings, so no entry is created on disk.
constexpr const char* uuid = "0F8E2A4C-1B3D-4C5E-9F60-718293A4B5C6";

TEST(StagingName, OnlyTheOperationsOwnNamesAreHidden) {
    const std::string id = uuid;
    const std::string lower = "0f8e2a4c-1b3d-4c5e-9f60-718293a4b5c6";
    const std::string key = "0123456789abcdef0123";
    struct Case {
        std::string name;
        // The expected answer of hidden(), not whether a job writes such names: the
        // .replaced.partial and .file.partial rows are false although jobs stage under both.
        bool staging;
    };
    // The near misses each break one part of the pattern: key.substr(1) leaves 19 digits instead
    // of 20, the final g is no hex digit, and the X keeps the id at 36 characters but spoils it.
    const Case cases[] = {
        {".tarnquill-" + id + "-" + key + ".partial", true},
        {".tarnquill-" + id + "-" + key + ".tree.partial", true},
        {".tarnquill-" + id + "-" + key + ".link.partial", true},
        {".tarnquill-" + id + "-" + key + ".replaced.partial", false},
        {".tarnquill-" + id + "-" + id + ".folder.partial", true},
        {".tarnquill-" + id + "-" + id + ".artifact.partial", true},
        {".tarnquill-" + id + "-" + id + ".file.partial", false},
        {".tarnquill-" + lower + "-" + lower + ".file.partial", false},
        {".tarnquill-" + id + "-archive.partial", true},
        {".tarnquill-" + id + "-archive.partial.zip", true},
        {".tarnquill-" + id + "-archive.partial.tar.xz", true},
        {".tarnquill-group-" + id + "-" + id + ".partial", true},
        {".tarnquill-notes", false},
        {".tarnquill-" + id, false},
        {".tarnquill-" + id + "-", false},
        {".tarnquill-" + id + "-" + key.substr(1) + ".partial", false},
        {".tarnquill-" + id + "-" + key + ".backup", false},
        {".tarnquill-" + id + "-" + "0123456789abcdef012g" + ".partial", false},
        {".tarnquill-" + id + "-" + id + ".other.partial", false},
        {".tarnquill-" + id + "-archive.partial.rar", false},
        {".tarnquill-group-" + id + "-" + id + ".folder.partial", false},
        {".tarnquill-group-" + id + "-" + key + ".partial", false},
        {"tarnquill-" + id + "-" + key + ".partial", false},
        {".tarnquill-" + id.substr(0, 35) + "X-" + key + ".partial", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StagingName::hidden(c.name), c.staging) << c.name;
}

// A keyed name must come out the same for the same path in every run, so a changed digest, length
// or suffix would leave earlier staging unfound.
TEST(StagingName, NamesAreThoseEarlierRunsLeft) {
    const std::string id = uuid;
    // The first 20 digits of the SHA-256 of "/src/a".
    EXPECT_EQ(StagingName::keyed(id, "/src/a", StagingName::treePartial),
              ".tarnquill-" + id + "-3213ad7c2b8047648b09.tree.partial");
    EXPECT_EQ(StagingName::prefix(id), ".tarnquill-" + id + "-");
    const std::string fresh = StagingName::unique(id, StagingName::folderPartial);
    // After the prefix come a 36-character UUID and the 15 characters of ".folder.partial": 48 +
    // 36 + 15 = 99 here.
    EXPECT_EQ(fresh.size(), StagingName::prefix(id).size() + 36 + 15);
    EXPECT_TRUE(fresh.ends_with(".folder.partial"));
    EXPECT_TRUE(StagingName::group(id).starts_with(".tarnquill-group-" + id + "-"));
    // Equal arguments must still give different names, unlike keyed(), which depends on the path.
    EXPECT_NE(StagingName::unique(id, StagingName::filePartial),
              StagingName::unique(id, StagingName::filePartial));
}

TEST(StagingName, WhatAJobStagesIsItsOwnAndHiddenUnlessTheUserMustSeeIt) {
    const std::string id = uuid;
    // Differs from the job's id in the first digit alone, so owned() has to compare the id itself.
    const std::string other = "1F8E2A4C-1B3D-4C5E-9F60-718293A4B5C6";
    struct Case {
        std::string name;
        bool hidden;
    };
    const Case cases[] = {
        {StagingName::keyed(id, "/src/a", StagingName::partial), true},
        {StagingName::keyed(id, "/src/a", StagingName::treePartial), true},
        {StagingName::keyed(id, "/src/a", StagingName::linkPartial), true},
        {StagingName::unique(id, StagingName::folderPartial), true},
        {StagingName::unique(id, StagingName::artifactPartial), true},
        {StagingName::group(id), true},
        // What an interrupted job left there stays visible.
        {StagingName::keyed(id, "/src/a", StagingName::replacedPartial), false},
        {StagingName::unique(id, StagingName::filePartial), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StagingName::hidden(c.name), c.hidden) << c.name;
        // Ownership is separate from hiding: both visible names are still owned, while a group
        // name is not, since "group-" stands where prefix(id) has the id.
        EXPECT_EQ(StagingName::owned(c.name, id), !c.name.starts_with(".tarnquill-group-"))
            << c.name;
        EXPECT_FALSE(StagingName::owned(c.name, other)) << c.name;
    }
    // Starting with the job's prefix is not enough to be owned; what follows it must fit as well.
    EXPECT_FALSE(StagingName::owned(StagingName::prefix(id), id));
    EXPECT_FALSE(StagingName::owned(StagingName::prefix(id) + "x.partial.zip", id));
}

} // namespace
} // namespace ferrowin
