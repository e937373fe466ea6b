/*
 * Checks how locations handed in from outside become something to open. commandLineURLs turns a
 * whole argument list into file URLs or refuses it, fromURLs reads such URLs back into distinct
 * paths, and destination picks the folder to open for one item. A refusal comes back as a result
 * that tests false.
 */
#include "Operations/ExternalNavigation.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using Args = std::vector<std::string>;

TEST(ExternalNavigation, CommandLineAcceptanceTable) {
    struct Case {
        Args arguments;
        bool accepted;
    };
    // One bad argument refuses the whole list, as the relative path after /tmp shows. The size
    // rows bracket the limits: 32 arguments pass and 33 fail, a path of 4,001 bytes passes and one
    // of 4,097 fails, and 5 x 4,001 = 20,005 bytes pass while 17 x 4,001 = 68,017 do not. Escapes
    // are judged once decoded, so %2E%2E counts as a parent step.
    const std::vector<Case> cases{
        {{}, false},
        {Args(33, "/tmp"), false},
        {Args(32, "/tmp"), true},
        {{"/" + std::string(16384, 'a')}, false},
        {Args(5, "/" + std::string(4000, 'a')), true},
        {Args(17, "/" + std::string(4000, 'a')), false},
        {{"/" + std::string(4096, 'a')}, false},
        {{"/tmp", "relative/x"}, false},
        {{"~/Documents"}, false},
        {{"-x"}, false},
        {{"FILE:///tmp"}, false},
        {{"/tmp/a/./b"}, false},
        {{"/tmp/../etc"}, false},
        {{"//server/x"}, false},
        {{"/tmp//a", "/tmp/a/"}, true},
        {{"file:///tmp/x", "file:/tmp/x", "file://localhost/tmp/x", "file:///"}, true},
        {{"file://server/tmp/x"}, false},
        {{"file://user@localhost/tmp/x"}, false},
        {{"file://user:secret@/tmp/x"}, false},
        {{"file://localhost:80/tmp"}, false},
        {{"file:///tmp/x?"}, false},
        {{"file:///tmp/x#a"}, false},
        {{"file:tmp/x"}, false},
        {{"file:///tmp/%2E%2E/etc"}, false},
        {{"file:///tmp/%00"}, false},
        {{"file:///tmp/a b"}, false},
        {{"file:///tmp/%zz"}, false},
        {{"file:///tmp/%FF"}, false},
        {{"/tmp/a b", "/tmp/ü"}, true},
    };
    for (const auto& c : cases) {
        // front() needs a non-empty list, hence the separate label for no arguments.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front().substr(0, 40));
        const auto urls = ExternalNavigation::commandLineURLs(c.arguments);
        EXPECT_EQ(urls.has_value(), c.accepted);
        if (urls) {
            // One URL per argument, repeats included: 32 times /tmp gives 32 URLs. Duplicates are
            // dropped later, by fromURLs.
            EXPECT_EQ(urls->size(), c.arguments.size());
        }
    }
    // A path becomes a percent-encoded file URL that reads back as the same path.
    const auto urls = ExternalNavigation::commandLineURLs({"/tmp/a b%/ü"});
    ASSERT_TRUE(urls);
    // The literal % must become %25, or decoding would take it for the start of an escape; ü
    // becomes its two UTF-8 bytes.
    EXPECT_EQ(urls->front(), "file:///tmp/a%20b%25/%C3%BC");
    EXPECT_EQ(ExternalNavigation::fromURLs(*urls)->paths, (Args{"/tmp/a b%/ü"}));
}

TEST(ExternalNavigation, URLRequestsKeepEachPathOnceAndCountEveryOccurrence) {
    const auto request = ExternalNavigation::fromURLs({"file:///tmp/", "file:///tmp", "file:///"});
    ASSERT_TRUE(request);
    // The trailing slash is dropped before paths are compared, so the first two URLs are one path,
    // while the root keeps its slash.
    EXPECT_EQ(request->paths, (Args{"/tmp", "/"}));
    const std::string long4000 = "/" + std::string(3999, 'a');
    // Sixteen times 4,000 bytes make 64,000, which still passes although only one distinct path is
    // left.
    Args many(16, "file://" + long4000);
    EXPECT_TRUE(ExternalNavigation::fromURLs(many));
    many.push_back("file://" + long4000.substr(0, 2000));
    EXPECT_FALSE(ExternalNavigation::fromURLs(many)); // 66,000 bytes counted with duplicates
    EXPECT_FALSE(ExternalNavigation::fromURLs({"http://localhost/tmp"}));
}

TEST(ExternalNavigation, DestinationOfAnItem) {
    const auto item = [](std::string path, bool folder, bool link, std::optional<bool> package,
                         bool hidden) {
        FileItemFields fields;
        fields.path = std::move(path);
        fields.isDirectory = folder;
        fields.isSymlink = link;
        fields.isPackage = package;
        fields.hidden = hidden;
        return FileItem(std::move(fields));
    };
    using D = ExternalNavigation::Destination;
    EXPECT_EQ(ExternalNavigation::destination("/a/.f", item("/a/.f", true, false, false, true)),
              (D{"/a/.f", std::nullopt, false}));
    EXPECT_EQ(ExternalNavigation::destination("/a/.b", item("/a/.b", false, false, false, true)),
              (D{"/a", "/a/.b", true}));
    // A link leads to its parent folder even when it counts as a directory, so it is not entered.
    EXPECT_EQ(ExternalNavigation::destination("/a/l", item("/a/l", true, true, false, false)),
              (D{"/a", "/a/l", false}));
    EXPECT_EQ(ExternalNavigation::destination("/a/p", item("/a/p", true, false, true, false)),
              (D{"/a", "/a/p", false}));
    // An unknown package state counts as no package, so the folder itself is opened.
    EXPECT_EQ(
        ExternalNavigation::destination("/a/u", item("/a/u", true, false, std::nullopt, false)),
        (D{"/a/u", std::nullopt, false}));
    EXPECT_EQ(ExternalNavigation::destination("/f", item("/f", false, false, false, false)),
              (D{"/", "/f", false}));
    EXPECT_FALSE(ExternalNavigation::destination("/a", item("/b", false, false, false, false)));
    EXPECT_FALSE(
        ExternalNavigation::destination("/a/../b", item("/a/../b", false, false, false, false)));
}

} // namespace
} // namespace ferrowin
