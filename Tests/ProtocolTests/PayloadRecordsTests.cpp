// The records that other subsystems put into requests and events: checksums, permissions,
// rename options, archive capabilities and thumbnails.

#include "Model/PermissionRecords.hpp"
#include "Model/RenameOptions.hpp"
#include "Protocol/ArchiveCapability.hpp"
#include "Protocol/ChecksumContract.hpp"
#include "Protocol/ThumbnailInput.hpp"
#include "Protocol/ThumbnailPixels.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "RecordTesting.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ferrowin {
namespace {

using namespace testing;

// The text for ChecksumFailure::invalidInput with the service name in front. Input, request and
// reply checks all refuse with it, so these tests cannot tell from the message which rule was
// broken.
const std::string invalidInput =
    "checksum: Reopen Properties for one ordinary file before calculating SHA-256.";

// A valid starting point for the cases below. An identity reads device:inode:type in decimal,
// where 32768 is the file type S_IFREG and 16384 is S_IFDIR. The version holds the size, two pairs
// of seconds and nanoseconds, the mode and the flags.
ChecksumInput checksumInput() {
    return {"66306:12:32768", "66306:2:16384", std::nullopt, {0, 1, 0, 1, 0, S_IFREG | 0644, 0}};
}

TEST(Checksum, RecordsAndFailureNames) {
    auto input = checksumInput();
    // 40960 is S_IFLNK: the entry that leads to the parent folder may itself be a symbolic link.
    // When this identity is absent the input is still valid.
    input.parentEntryIdentity = "66306:3:40960";
    // The mode is written in decimal and includes the type bits: 32768 for a regular file plus 420
    // for 0644 gives 33188.
    EXPECT_EQ(jsonOf(input),
              R"({"entryIdentity":"66306:12:32768","parentIdentity":"66306:2:16384",)"
              R"("parentEntryIdentity":"66306:3:40960","version":{"size":0,"modifiedSeconds":1,)"
              R"("modifiedNanoseconds":0,"changedSeconds":1,"changedNanoseconds":0,"mode":33188,)"
              R"("flags":0}})");
    EXPECT_EQ(roundTrip(input), input);
    // An unknown failure name is a decoding error, as is a reply without its total. Neither gets
    // as far as the reply contract.
    EXPECT_EQ(decodeOutcome<ChecksumReply>(R"({"bytesRead":1,"totalBytes":2,"failure":"gone"})"),
              "JsonError");
    EXPECT_EQ(decodeOutcome<ChecksumReply>(R"({"bytesRead":1})"), "JsonError");
    const std::vector<std::pair<ChecksumFailure, std::string>> failures{
        {ChecksumFailure::invalidInput,
         "Reopen Properties for one ordinary file before calculating SHA-256."},
        {ChecksumFailure::unavailable,
         "The file or its containing folder could not be opened for SHA-256."},
        {ChecksumFailure::changed,
         "The file or its containing folder changed. Reopen Properties to calculate SHA-256."},
        {ChecksumFailure::readFailed,
         "The file could not be read completely. No checksum was accepted."},
        {ChecksumFailure::cancelled, "Checksum calculation cancelled."}};
    for (const auto& [failure, message] : failures) {
        EXPECT_EQ(ChecksumError(failure).errorDescription(), message);
        // Names have to survive the way to text and back, because the failure travels in the reply
        // by name.
        EXPECT_EQ(json::valueNamed<ChecksumFailure>(json::nameOf(failure)), failure);
    }
    // Lookup is case-sensitive, so only the exact spelling is recognised.
    EXPECT_FALSE(json::valueNamed<ChecksumFailure>("InvalidInput"));
}

TEST(Checksum, InputValidation) {
    struct Case {
        const char* name;
        std::function<void(ChecksumInput&)> change;
        bool valid;
    };
    // Device and inode are parsed as unsigned 64-bit numbers, so 18446744073709551615 passes and
    // one more does not, while "+1" and "-0" are still read as numbers. The type is stricter, and
    // "032768" is refused although its value is right. The 128-byte identity, 2 + 119 + 7
    // characters, passes because its padded inode is simply 1. Setting mode bits above the low 16
    // leaves the file type as it was.
    const std::vector<Case> cases{
        {"as read", [](auto&) {}, true},
        {"nanoseconds of a second", [](auto& i) { i.version.modifiedNanoseconds = 1000000000; },
         false},
        {"negative nanoseconds", [](auto& i) { i.version.changedNanoseconds = -1; }, false},
        {"negative size", [](auto& i) { i.version.size = -1; }, false},
        {"a folder's mode", [](auto& i) { i.version.mode = S_IFDIR | 0755; }, false},
        {"upper mode bits are not examined", [](auto& i) { i.version.mode |= 0xABCD0000; }, true},
        {"entry identity of 129 bytes",
         [](auto& i) { i.entryIdentity = std::string(120, '1') + ":1:32768"; }, false},
        {"entry identity of 128 bytes",
         [](auto& i) { i.entryIdentity = "1:" + std::string(119, '0') + "1:32768"; }, true},
        {"a leading zero in the type", [](auto& i) { i.entryIdentity = "1:2:032768"; }, false},
        {"the folder type on the entry", [](auto& i) { i.entryIdentity = "1:2:16384"; }, false},
        {"two colons alone", [](auto& i) { i.parentIdentity = "::"; }, false},
        {"four fields", [](auto& i) { i.parentIdentity = "1:2:3:16384"; }, false},
        {"signed fields", [](auto& i) { i.parentIdentity = "+1:-0:16384"; }, true},
        {"a negative inode", [](auto& i) { i.parentIdentity = "1:-2:16384"; }, false},
        {"an inode beyond 64 bits",
         [](auto& i) { i.parentIdentity = "1:18446744073709551616:16384"; }, false},
        {"a full 64-bit device", [](auto& i) { i.parentIdentity = "18446744073709551615:2:16384"; },
         true},
        {"a parent entry that is a link", [](auto& i) { i.parentEntryIdentity = "1:3:40960"; },
         true},
        {"a parent entry that is a file", [](auto& i) { i.parentEntryIdentity = "1:3:32768"; },
         false},
        {"an empty parent entry", [](auto& i) { i.parentEntryIdentity = ""; }, false},
    };
    for (const auto& c : cases) {
        // A fresh input for each case keeps one change from leaking into the next.
        auto input = checksumInput();
        c.change(input);
        EXPECT_EQ(outcome([&] { input.validate(); }), c.valid ? "accepted" : invalidInput)
            << c.name;
    }
}

TEST(Checksum, RequestContract) {
    // Builds a request that passes apart from its path, so the same helper serves the path table
    // and the variants after it.
    const auto request = [](std::string path) {
        auto r = WorkerRequest::make(Service::checksum, std::move(path));
        r.checksumInput = checksumInput();
        return r;
    };
    // The path has to be absolute and already in normal form, without dot components, doubled
    // slashes or a trailing slash. The root is refused as well. The length limit counts the
    // leading slash: 1 + 4095 = 4096 bytes pass and 4097 do not.
    const std::vector<std::pair<std::string, bool>> paths{{"/a/b.txt", true},
                                                          {"/a/./b", false},
                                                          {"/a/../b", false},
                                                          {"/a//b", false},
                                                          {"/a/b/", false},
                                                          {"/", false},
                                                          {"a/b", false},
                                                          {std::string("/a\0b", 4), false},
                                                          {"/" + std::string(4095, 'a'), true},
                                                          {"/" + std::string(4096, 'a'), false}};
    for (const auto& [path, valid] : paths)
        EXPECT_EQ(outcome([&] { ChecksumContract::validateRequest(request(path)); }),
                  valid ? "accepted" : invalidInput)
            << path;
    // Each request from here on differs from a valid one in a single respect, so each refusal can
    // be traced to one rule.
    auto withPaths = request("/a/b");
    // The list is empty but present, and its presence alone is enough for a refusal.
    withPaths.paths = std::vector<std::string>{};
    auto withJob = request("/a/b");
    withJob.job = Job::make(OperationKind::copy, {"/a"}, "/b");
    auto withoutInput = request("/a/b");
    withoutInput.checksumInput.reset();
    auto otherService = request("/a/b");
    // The checksum input stays in place, so only the service name is wrong.
    otherService.service = Service::properties;
    auto version2 = request("/a/b");
    version2.version = 2;
    auto badInput = request("/a/b");
    // Shows that validating a request also validates the input inside it.
    badInput.checksumInput->version.size = -1;
    for (const auto* r : {&withPaths, &withJob, &withoutInput, &otherService, &version2, &badInput})
        EXPECT_EQ(outcome([&] { ChecksumContract::validateRequest(*r); }), invalidInput);
}

TEST(Checksum, ReplyContract) {
    // SHA-256 gives 32 bytes, which are 64 hexadecimal digits.
    const std::string digest(64, 'f');
    struct Case {
        const char* name;
        std::string kind;
        std::optional<ChecksumReply> reply;
        // The total the receiver already knows, or nothing when it has none to compare with.
        std::optional<std::int64_t> expected;
        bool valid;
    };
    // Progress needs 0 <= bytesRead <= totalBytes and no digest. A result needs every byte read,
    // 64 lower-case digits and no failure. Both have to agree with the expected total if there is
    // one. A failure is exempt from that comparison, so 0 of 0 passes against 11, because a file
    // that could not be opened has no total to report.
    const std::vector<Case> cases{
        {"progress", "checksum-progress", ChecksumReply{5, 10, {}, {}}, 10, true},
        {"progress of another total", "checksum-progress", ChecksumReply{5, 10, {}, {}}, 11, false},
        {"progress without an expected total", "checksum-progress", ChecksumReply{5, 10, {}, {}},
         std::nullopt, true},
        {"progress past its total", "checksum-progress", ChecksumReply{11, 10, {}, {}}, 10, false},
        {"negative progress", "checksum-progress", ChecksumReply{-1, 10, {}, {}}, 10, false},
        {"progress with a digest", "checksum-progress", ChecksumReply{5, 10, digest, {}}, 10,
         false},
        {"progress without reply", "checksum-progress", std::nullopt, 10, false},
        {"result", "checksum-result", ChecksumReply{10, 10, digest, {}}, 10, true},
        {"result short of its total", "checksum-result", ChecksumReply{9, 10, digest, {}}, 10,
         false},
        {"result with an upper-case digit", "checksum-result",
         ChecksumReply{10, 10, std::string(63, 'f') + "A", {}}, 10, false},
        {"result of 63 digits", "checksum-result", ChecksumReply{10, 10, std::string(63, 'f'), {}},
         10, false},
        {"result with a failure", "checksum-result",
         ChecksumReply{10, 10, digest, ChecksumFailure::changed}, 10, false},
        {"failure against another total", "checksum-failure",
         ChecksumReply{0, 0, {}, ChecksumFailure::changed}, 11, true},
        {"failure without failure", "checksum-failure", ChecksumReply{0, 0, {}, {}}, 11, false},
        {"failure with a digest", "checksum-failure",
         ChecksumReply{0, 0, digest, ChecksumFailure::changed}, 11, false},
        {"complete", "complete", std::nullopt, 10, true},
        {"error", "error", std::nullopt, 10, true},
        {"batch", "batch", std::nullopt, 10, false},
    };
    for (const auto& c : cases) {
        // The lookup returns an optional that is dereferenced directly, so every kind in the table
        // has to be a known event name.
        WorkerEvent event(*eventKindNamed(c.kind));
        event.checksum = c.reply;
        EXPECT_EQ(outcome([&] { ChecksumContract::validateReply(event, c.expected); }),
                  c.valid ? "accepted" : invalidInput)
            << c.name;
    }
    WorkerEvent longError(EventKind::error);
    // One byte over the limit. Removing a single character below brings the message to exactly
    // 16384, which is accepted.
    longError.message = std::string(16385, 'm');
    EXPECT_EQ(outcome([&] { ChecksumContract::validateReply(longError, 1); }), invalidInput);
    longError.message->pop_back();
    EXPECT_EQ(outcome([&] { ChecksumContract::validateReply(longError, 1); }), "accepted");
    WorkerEvent version2(EventKind::complete);
    version2.version = 2;
    EXPECT_EQ(outcome([&] { ChecksumContract::validateReply(version2, 1); }), invalidInput);
}

TEST(PermissionRecords, TotalsModesAndSpace) {
    PropertiesDetails details;
    // A negative amount adds nothing: the bytes become 10, while the count ends at 0 and not at
    // -5.
    details.include(10, -5);
    EXPECT_EQ(details.bytes, 10);
    EXPECT_EQ(details.count, 0);
    details.bytes = 7, details.count = 3;
    details.include(-1, -1);
    EXPECT_EQ(details.bytes, 7);
    EXPECT_EQ(details.count, 3);
    // Adding 1000 would pass the largest 64-bit value by 193, so the sum stops at that value and
    // is marked as a lower bound. The count is handled separately: it goes from 3 to 4 and gets no
    // such mark.
    details.bytes = 9223372036854775000;
    details.include(1000, 1);
    EXPECT_EQ(details.bytes, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(details.bytesAreLowerBound, true);
    EXPECT_FALSE(details.countIsLowerBound);
    EXPECT_EQ(details.count, 4);

    // The change is filled by position. The first two values act on the selected item itself, the
    // fourth on enclosed files and the fifth on enclosed folders.
    struct Case {
        PermissionChange change;
        std::uint16_t current;
        bool directory, enclosed;
        std::optional<std::uint16_t> result;
    };
    // Without a mask only the nine permission bits are replaced, so 04755 with 0644 keeps its
    // set-user-ID bit and gives 04644. A mask of 07777 replaces that bit too. An enclosed file
    // keeps its execute bits: 0600 with the 0111 taken from 0755 gives 0711. No result means that
    // the change does not concern this item, as when a file mode meets a folder.
    const std::vector<Case> cases{
        {{0644, {}, {}, {}, {}, {}}, 04755, false, false, 04644},
        {{0644, 07777, {}, {}, {}, {}}, 04755, false, false, 0644},
        {{{}, {}, {}, 0600, {}, {}}, 0755, false, true, 0711},
        {{{}, {}, {}, {}, 0700, {}}, 01777, true, true, 01700},
        {{0644, {}, {}, {}, {}, {}}, 0755, false, true, std::nullopt},
        {{{}, {}, {}, 0600, {}, {}}, 0755, false, false, std::nullopt},
        {{{}, {}, {}, 0600, {}, {}}, 0755, true, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.change.applying(c.current, c.directory, c.enclosed), c.result);

    const PermissionChange nothing;
    // Absent values are left out of the JSON altogether, not written as null.
    EXPECT_EQ(jsonOf(nothing), "{}");
    EXPECT_EQ(roundTrip(nothing), nothing);
    EXPECT_FALSE(nothing.recursive());
    // A mode for enclosed items is what makes a change recursive.
    EXPECT_TRUE((PermissionChange{{}, {}, {}, {}, 0700, {}}).recursive());

    // 2^40 times 2^24 is 2^64, which would wrap to 0 in 64 bits and report a full disk. The last
    // check multiplies to 2^63, just one more than the largest signed value, and has to be capped
    // too.
    EXPECT_EQ(VolumeSpace::bytes(1ull << 40, 1ull << 24), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(VolumeSpace::bytes(1000, 4096), 4096000);
    EXPECT_EQ(VolumeSpace::bytes(1ull << 31, 1ull << 32), std::numeric_limits<std::int64_t>::max());

    // The closing brace is left off so that each check can end the object with or without hasACL.
    const std::string entry = R"({"path":"/a","identity":"1:2","mode":420,"owner":"u","group":"g",)"
                              R"("groupID":5,"directory":false,"editable":true,"symlink":false)";
    EXPECT_EQ(decodeOutcome<PermissionEntry>(entry + "}"), "JsonError"); // no hasACL
    // The optional entryIdentity may be missing, and encoding the record again must not add it.
    const auto decoded = fromJson<PermissionEntry>(entry + R"(,"hasACL":true})");
    EXPECT_FALSE(decoded.entryIdentity);
    EXPECT_EQ(jsonOf(decoded), entry + R"(,"hasACL":true})");
}

// A selection read in parts: the entries of all, the totals summed, what only one item has
// (an application shared by all, a link target) kept only where it still holds.
TEST(PermissionRecords, DetailsOfASelectionReadInParts) {
    // Every part gets the same group, application and link target, so the tests below change only
    // the field whose merging they examine.
    const auto part = [](std::vector<std::string> paths, std::int64_t bytes, std::int64_t count) {
        PropertiesDetails details;
        for (auto& path : paths) {
            PermissionEntry entry;
            entry.path = std::move(path);
            details.entries.push_back(std::move(entry));
        }
        details.bytes = bytes, details.count = count;
        details.groups = {{5, "staff"}};
        details.defaultApplication = "/usr/share/applications/editor.desktop";
        details.linkTarget = "/elsewhere";
        return details;
    };
    auto first = part({"/a/1", "/a/2"}, 10, 2), second = part({"/a/3"}, 5, 1);
    // Free space is set on the first part and the warning on the second, to show that a value held
    // by one part survives in the total whichever part it is.
    first.freeBytes = 100;
    second.groups.push_back({6, "users"});
    second.warning = "Some items could not be read.";
    auto total = PropertiesDetails::combined({first, second});
    EXPECT_EQ(total.entries.size(), 3u);
    EXPECT_EQ(total.entries.back().path, "/a/3");
    EXPECT_EQ(total.bytes, 15);
    EXPECT_EQ(total.count, 3);
    // The group both parts list appears once, followed by the one that only the second part has.
    EXPECT_EQ(total.groups, (std::vector<PermissionGroup>{{5, "staff"}, {6, "users"}}));
    EXPECT_EQ(total.defaultApplication, first.defaultApplication);
    // Dropped although both parts name the same target, because a link target describes a single
    // item and not a selection.
    EXPECT_FALSE(total.linkTarget);
    EXPECT_EQ(total.warning, second.warning);
    EXPECT_EQ(total.freeBytes, 100);
    EXPECT_FALSE(total.bytesAreLowerBound);

    // With two different applications there is none that opens the whole selection, so the total
    // names none.
    second.defaultApplication = "/usr/share/applications/viewer.desktop";
    second.countIsLowerBound = true;
    // Adding the 10 bytes of the first part would overflow, so the sum is capped and marked as a
    // lower bound, although neither part was marked for bytes.
    second.bytes = std::numeric_limits<std::int64_t>::max();
    total = PropertiesDetails::combined({first, second});
    EXPECT_FALSE(total.defaultApplication);
    EXPECT_EQ(total.countIsLowerBound, true);
    EXPECT_EQ(total.bytes, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(total.bytesAreLowerBound, true);
    // A part not yet sized leaves the total unknown.
    second.bytes = -1;
    // -1 stands for a size not known yet. It must not be added as a number, or the total would
    // come out as a plausible 9.
    EXPECT_EQ(PropertiesDetails::combined({first, second}).bytes, -1);
    // A single part passes through unchanged and even keeps its link target.
    EXPECT_EQ(PropertiesDetails::combined({first}), first);
}

TEST(RenameOptions, LenientFormWithNonNegativeTrims) {
    EXPECT_EQ(fromJson<RenameOptions>("{}"), RenameOptions());
    // Missing and null fields take their defaults. A negative trim becomes 0, while a step of 0
    // and 40 digits are kept as they are, so code that uses these options cannot rely on decoding
    // to limit them.
    const auto decoded =
        fromJson<RenameOptions>(R"({"trimStart":-3,"step":0,"digits":40,"find":null})");
    EXPECT_EQ(decoded.trimStart, 0);
    EXPECT_EQ(decoded.step, 0);
    EXPECT_EQ(decoded.digits, 40);
    RenameOptions options;
    // The trim is also raised to 0 when written, so a negative value set in memory does not reach
    // the receiver. The start may be negative and is written as -5.
    options.trimEnd = -1;
    options.start = -5;
    EXPECT_EQ(
        jsonOf(options),
        R"({"template":"{name}","find":"","replacement":"","replace":false,"ignoreCase":false,)"
        R"("preserveExtension":true,"nameCase":"unchanged","trimStart":0,"trimEnd":0,)"
        R"("prefix":"","suffix":"","start":-5,"step":1,"digits":2})");
    // An empty override is a value of its own and has to be written. An absent one is left out, as
    // the full text above shows.
    options.extensionOverride = "";
    EXPECT_NE(jsonOf(options).find(R"("extensionOverride":"")"), std::string::npos);
    // Lenient decoding covers missing fields only. An unknown name, here one with the wrong
    // capital, and a value of the wrong type are still errors.
    EXPECT_EQ(decodeOutcome<RenameOptions>(R"({"nameCase":"TitleCase"})"), "JsonError");
    EXPECT_EQ(fromJson<RenameOptions>(R"({"nameCase":"titleCase"})").nameCase,
              RenameNameCase::titleCase);
    EXPECT_EQ(decodeOutcome<RenameOptions>(R"({"replace":"yes"})"), "JsonError");
}

TEST(RenameOptions, ExtensionOverride) {
    // One leading dot is ignored, and what follows must not be empty or contain an empty part. An
    // entirely empty override is valid, but a lone dot is not. The length allows for the shortest
    // filename that can carry the extension: "x." and 253 bytes make 255, so 254 bytes are too
    // many, with or without a dot in front.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {std::nullopt, true},
        {"", true},
        {"jpg", true},
        {".jpg", true},
        {".", false},
        {"..jpg", false},
        {"tar.gz", true},
        {"tar..gz", false},
        {"jpg.", false},
        {"a/b", false},
        {"a\\b", false},
        {std::string(253, 'a'), true},
        {std::string(254, 'a'), false},
        {"." + std::string(254, 'a'), false},
        {[] {
             std::string s;
             for (int i = 0; i < 127; ++i)
                 s += "\u00e9";
             return s;
         }(),
         false}, // 127 units in 254 bytes: with "x." too many bytes
    };
    for (const auto& [extension, valid] : cases) {
        RenameOptions options;
        options.extensionOverride = extension;
        EXPECT_EQ(options.validExtensionOverride(), valid) << extension.value_or("(absent)");
    }
    // Only a single dot is removed, so "..png" keeps its second one. An absent override stays
    // absent and does not become empty.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> normalized{
        {".png", "png"},
        {"png", "png"},
        {".", ""},
        {"..png", ".png"},
        {std::nullopt, std::nullopt}};
    for (const auto& [extension, result] : normalized) {
        RenameOptions options;
        options.extensionOverride = extension;
        EXPECT_EQ(options.normalizedExtensionOverride(), result);
    }
}

TEST(RenameEntry, Form) {
    // Source and destination may be equal: the record itself does not demand that the name
    // changes.
    const RenameEntry entry{"/a/x", "/a/x", "1:2", {}, {}, {}};
    EXPECT_EQ(jsonOf(entry), R"({"source":"/a/x","destination":"/a/x","identity":"1:2"})");
    // The identity is required, whereas the issue may be missing and then stays unset.
    EXPECT_EQ(decodeOutcome<RenameEntry>(R"({"source":"/a","destination":"/b"})"), "JsonError");
    EXPECT_FALSE(
        fromJson<RenameEntry>(R"({"source":"/a","destination":"/b","identity":"1:2"})").issue);
}

TEST(ArchiveCapability, ValidatesItsRole) {
    const auto bookmark = [](std::size_t n) { return Data(std::vector<std::uint8_t>(n, 7)); };
    using K = ArchiveCapability::Kind;
    struct Case {
        const char* name;
        ArchiveCapability capability;
        // The role is passed to validate and is not part of the capability, so the same record may
        // be valid in one role and invalid in the other.
        bool output;
        bool valid;
    };
    // One valid capability for each role. The cases derive from these two and change a single
    // property, or two where a link also has to lose its bookmark.
    const ArchiveCapability input{"/a/x", K::file, "1:2", "v", bookmark(1), false};
    const ArchiveCapability output{"/b", K::directory, "1:3", "v", bookmark(1), true};
    // Takes the capability by value, so the two originals stay intact for all cases.
    const auto changed = [](ArchiveCapability c, auto&& change) {
        change(c);
        return c;
    };
    // The output has to be a writable folder with a bookmark, and an input must not be writable. A
    // file needs a bookmark of 1 to 32768 bytes, while a symbolic link must not have one. The path
    // has to start with a slash, so a tilde is not expanded but refused.
    const std::vector<Case> cases{
        {"an input", input, false, true},
        {"the output", output, true, true},
        {"a writable input", changed(input, [](auto& c) { c.writable = true; }), false, false},
        {"a read-only output", changed(output, [](auto& c) { c.writable = false; }), true, false},
        {"an output file", changed(output, [](auto& c) { c.kind = K::file; }), true, false},
        {"an output without bookmark", changed(output, [](auto& c) { c.bookmark.reset(); }), true,
         false},
        {"a link with a bookmark", changed(input, [](auto& c) { c.kind = K::symbolicLink; }), false,
         false},
        {"a link without one",
         changed(input, [](auto& c) { c.kind = K::symbolicLink, c.bookmark.reset(); }), false,
         true},
        {"a file without bookmark", changed(input, [](auto& c) { c.bookmark.reset(); }), false,
         false},
        {"an empty bookmark", changed(input, [&](auto& c) { c.bookmark = bookmark(0); }), false,
         false},
        {"a bookmark of 32768", changed(input, [&](auto& c) { c.bookmark = bookmark(32768); }),
         false, true},
        {"a bookmark of 32769", changed(input, [&](auto& c) { c.bookmark = bookmark(32769); }),
         false, false},
        {"an empty identity", changed(input, [](auto& c) { c.identity = ""; }), false, false},
        {"an identity of 256 bytes",
         changed(input,
                 [](auto& c) {
                     // Fills the string with the first byte of é, and the loop then puts the
                     // second byte at each odd position. The result is 128 valid characters in 256
                     // bytes, exactly the limit that the next case exceeds by one.
                     c.identity = std::string(256, '\xC3');
                     for (auto i = 1u; i < 256; i += 2)
                         c.identity[i] = '\xA9';
                 }),
         false, true},
        {"an identity of 257 bytes",
         changed(input, [](auto& c) { c.identity = std::string(257, '1'); }), false, false},
        {"a version of 1024",
         changed(input, [](auto& c) { c.resourceVersion = std::string(1024, 'v'); }), false, true},
        {"a version of 1025",
         changed(input, [](auto& c) { c.resourceVersion = std::string(1025, 'v'); }), false, false},
        {"the root", changed(output, [](auto& c) { c.path = "/"; }), true, true},
        {"a tilde path", changed(input, [](auto& c) { c.path = "~/x"; }), false, false},
        {"a NUL", changed(input, [](auto& c) { c.path = std::string("/a\0", 3); }), false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { c.capability.validate(c.output); }),
                  c.valid ? "accepted" : "The archive file capability is invalid.")
            << c.name;
    // Without a bookmark the key is missing from the JSON, and the kind is written by its name.
    EXPECT_EQ(
        jsonOf(changed(input, [](auto& c) { c.kind = K::symbolicLink, c.bookmark.reset(); })),
        R"({"path":"/a/x","kind":"symbolicLink","identity":"1:2","resourceVersion":"v","writable":false})");
    EXPECT_EQ(roundTrip(output), output);
}

TEST(ArchiveLaunchIdentity, HashListsOfOneToEightTwentyByteHashes) {
    // Builds count hashes of size bytes each, so a case can break the number of hashes and their
    // length independently.
    const auto hashes = [](std::size_t count, std::size_t size) {
        return std::vector<Data>(count, Data(std::vector<std::uint8_t>(size, 1)));
    };
    const std::string invalid = "The worker identity policy is invalid. Rebuild Ferrowin.";
    EXPECT_EQ(outcome([&] { ArchiveLaunchIdentity::make(hashes(8, 20), hashes(1, 20)); }),
              "accepted");
    // Each pair breaks one list only: too many helper hashes, no runner hash, a helper hash one
    // byte short and a runner hash of 32 bytes. Both lists are therefore checked, and for length
    // as well as number.
    for (const auto& [helper, runner] :
         std::vector<std::pair<std::vector<Data>, std::vector<Data>>>{
             {hashes(9, 20), hashes(1, 20)},
             {hashes(1, 20), hashes(0, 20)},
             {hashes(1, 19), hashes(1, 20)},
             {hashes(1, 20), hashes(1, 32)}})
        EXPECT_EQ(outcome([&] { ArchiveLaunchIdentity::make(helper, runner); }), invalid);
    // Decoding accepts empty lists, so a decoded identity still has to be validated before use. A
    // missing list, by contrast, already fails while decoding.
    const auto decoded = fromJson<ArchiveLaunchIdentity>(R"({"helper":[],"runner":[]})");
    EXPECT_EQ(outcome([&] { decoded.validate(); }), invalid);
    EXPECT_EQ(decodeOutcome<ArchiveLaunchIdentity>(R"({"helper":[]})"), "JsonError");
}

// Only for sizes that encode accepts, because its optional result is dereferenced unchecked. The
// cast makes the whole product a size_t calculation.
std::vector<std::uint8_t> frameBytes(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4, 9);
    return ThumbnailPixels::encode(width, height, pixels.data())->bytes;
}

TEST(ThumbnailPixels, FrameLayoutAndDecoding) {
    const std::vector<std::uint8_t> onePixel{1, 2, 3, 4};
    const auto frame = ThumbnailPixels::encode(1, 1, onePixel.data());
    ASSERT_TRUE(frame);
    // Eight fixed bytes come first, then width and height as 32-bit numbers with the low byte
    // first, then four bytes per pixel. The header is thus 16 bytes and this frame 20.
    EXPECT_EQ(frame->bytes,
              (std::vector<std::uint8_t>{'T', 'Q', 'R', 'G', 'B', 'A', '0', '1', 1, 0,
                                         0,   0,   1,   0,   0,   0,   1,   2,   3, 4}));
    const auto decoded = ThumbnailPixels::decode(*frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 1);
    EXPECT_EQ(decoded->frame(), *frame);
    EXPECT_EQ(decoded->pixels()[3], 4);

    // 2048 x 2048 x 4 is 0x1000000 bytes, and the header adds 0x10.
    const auto largest = frameBytes(2048, 2048);
    EXPECT_EQ(largest.size(), 0x1000010u);
    EXPECT_TRUE(ThumbnailPixels::decode(Data(largest)));
    EXPECT_FALSE(ThumbnailPixels::encode(2049, 1, largest.data()));
    EXPECT_FALSE(ThumbnailPixels::encode(1, 0, largest.data()));

    // Writes a header with no check on the dimensions, which encode would refuse. The shifts 0, 8,
    // 16 and 24 put out the low byte first.
    const auto header = [](std::uint32_t width, std::uint32_t height) {
        std::vector<std::uint8_t> bytes{'T', 'Q', 'R', 'G', 'B', 'A', '0', '1'};
        for (auto value : {width, height})
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        return bytes;
    };
    // A 2 x 3 frame takes 16 + 24 = 40 bytes. The length has to match exactly, so both 41 and 39
    // are refused.
    auto longer = frameBytes(2, 3);
    longer.push_back(0);
    auto shorter = frameBytes(2, 3);
    shorter.pop_back();
    auto lowerMagic = frameBytes(2, 3);
    lowerMagic[1] = 'q';
    // The length agrees with the header here, so the width of 2049 is the only reason left to
    // refuse it.
    auto wide = header(2049, 1);
    wide.resize(16 + 2049 * 4);
    // A width of 0 calls for no pixels, so the 16 header bytes have the right length and only the
    // dimension is wrong.
    auto zero = header(0, 1);
    // Read with the high byte first, these bytes would mean 2048, and the length is chosen to fit
    // that reading. A decoder that used the wrong byte order would accept this frame.
    auto bigEndian = header(0x00080000, 1); // the bytes 00 00 08 00: 524288
    bigEndian.resize(16 + 4 * 2048);
    for (const auto& bytes :
         {std::vector<std::uint8_t>(15, 'T'), std::vector<std::uint8_t>(0x1000011, 0), longer,
          shorter, lowerMagic, wide, zero, bigEndian})
        EXPECT_FALSE(ThumbnailPixels::valid(Data(bytes))) << bytes.size();
    // The counterpart, with the same length and the width in the right byte order, is accepted.
    auto littleEndian = header(2048, 1);
    littleEndian.resize(16 + 4 * 2048);
    EXPECT_TRUE(ThumbnailPixels::valid(Data(littleEndian)));
}

TEST(ThumbnailWorkerContract, ServicesAndReplies) {
    EXPECT_TRUE(ThumbnailWorkerContract::handles(Service::thumbnail));
    EXPECT_TRUE(ThumbnailWorkerContract::handles(Service::icon));
    EXPECT_FALSE(ThumbnailWorkerContract::handles(Service::thumbnailInput));
    // Data is written to JSON as base64, four characters for three bytes. The largest frame of
    // 16777232 bytes becomes 22369644 characters, which leaves room for the rest of the event.
    // Raising the pixel limit would require raising this one.
    EXPECT_EQ(ThumbnailWorkerContract::maximumReplyFrameBytes, 25165824);

    // A one-pixel frame that lacks its last byte, so the header is fine but the length is not.
    auto cut = frameBytes(1, 1);
    cut.pop_back();
    struct Case {
        WorkerEvent event;
        std::string expected;
    };
    const auto event = [](const char* kind, std::optional<Data> data,
                          std::optional<std::string> message) {
        WorkerEvent e(*eventKindNamed(kind));
        e.data = std::move(data);
        e.message = std::move(message);
        return e;
    };
    // A thumbnail event needs a frame that decodes, while an error may come without a message.
    // Kinds that belong to other services are refused even though they are known event names.
    const std::vector<Case> cases{
        {event("thumbnail", Data(frameBytes(1, 1)), {}), "accepted"},
        {event("thumbnail", Data(cut), {}), "The file icon is unavailable"},
        {event("thumbnail", {}, {}), "The file icon is unavailable"},
        {event("error", {}, {}), "accepted"},
        {event("error", {}, std::string(16384, 'm')), "accepted"},
        {event("error", {}, std::string(16385, 'm')),
         "Worker exceeded receiver capacity; refresh or retry"},
        {event("error", {},
               [] {
                   // 16384 characters but 32768 bytes. The refusal shows that the limit counts
                   // bytes.
                   std::string s;
                   for (int i = 0; i < 16384; ++i)
                       s += "\u00e9";
                   return s;
               }()),
         "Worker exceeded receiver capacity; refresh or retry"},
        {event("progress", {}, {}), "Unknown service"},
        {event("complete", {}, {}), "Unknown service"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { ThumbnailWorkerContract::validateReply(c.event); }), c.expected)
            << c.event.kind;

    EXPECT_EQ(outcome([] {
                  ThumbnailWorkerContract::validateRequest(
                      WorkerRequest::make(Service::directory, "/a"));
              }),
              "Unknown service");
    // The service is one that is handled, so it is the empty path that causes the refusal, and the
    // message names the service.
    EXPECT_EQ(outcome([] {
                  ThumbnailWorkerContract::validateRequest(WorkerRequest::make(Service::icon, ""));
              }),
              "icon requires an explicit absolute file location.");
    EXPECT_EQ(outcome([] {
                  ThumbnailWorkerContract::validateRequest(
                      WorkerRequest::make(Service::icon, "/a"));
              }),
              "accepted");
}

TEST(ThumbnailInput, Bounds) {
    const ThumbnailInput valid{"v", "r", "/a/b.png", Data::fromString("bookmark")};
    // The bookmark is binary data and is written as base64: its 8 bytes become 12 characters, the
    // last one padding.
    EXPECT_EQ(
        jsonOf(valid),
        R"({"version":"v","resourceVersion":"r","sourcePath":"/a/b.png","bookmark":"Ym9va21hcms="})");
    EXPECT_EQ(roundTrip(valid), valid);
    // Works on a copy, so the valid input can be reused for each case.
    const auto changed = [&](auto&& change) {
        auto input = valid;
        change(input);
        return input;
    };
    const std::string invalid = "The thumbnail input capability is invalid.";
    // The bookmark may hold 1 to 0x8000 bytes and the version 1 to 16384. The path that fails for
    // its length has 4097 bytes with its slash. All these refusals share one message, so each case
    // changes a single field.
    const std::vector<std::pair<ThumbnailInput, bool>> cases{
        {valid, true},
        {changed([](auto& i) { i.bookmark = Data(); }), false},
        {changed([](auto& i) { i.bookmark = Data(std::vector<std::uint8_t>(0x8000, 1)); }), true},
        {changed([](auto& i) { i.bookmark = Data(std::vector<std::uint8_t>(0x8001, 1)); }), false},
        {changed([](auto& i) { i.sourcePath = "a/b.png"; }), false},
        {changed([](auto& i) { i.sourcePath = std::string("/a\0", 3); }), false},
        {changed([](auto& i) { i.sourcePath = "/" + std::string(4096, 'a'); }), false},
        {changed([](auto& i) { i.version = std::string(16385, 'v'); }), false},
        {changed([](auto& i) { i.version = std::string(16384, 'v'); }), true},
        {changed([](auto& i) { i.version = ""; }), false},
        {changed([](auto& i) { i.resourceVersion = std::string(1025, 'r'); }), false},
    };
    for (const auto& [input, ok] : cases)
        EXPECT_EQ(outcome([&] { input.validate(); }), ok ? "accepted" : invalid);
    // A missing field is found while decoding, before validate could be called. An empty one, as
    // in the cases above, is for validate to refuse.
    for (const char* missing : {R"({"version":"v","resourceVersion":"r","sourcePath":"/a"})",
                                R"({"resourceVersion":"r","sourcePath":"/a","bookmark":"Yg=="})"})
        EXPECT_EQ(decodeOutcome<ThumbnailInput>(missing), "JsonError");
}

} // namespace
} // namespace ferrowin
