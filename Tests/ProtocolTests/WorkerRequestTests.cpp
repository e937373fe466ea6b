/*
 * Checks a WorkerRequest from two sides: the JSON text it is written to and read from, and the
 * answer validateLocations gives about it. The JSON tests compare whole strings, so member order,
 * defaults and absent members all count, and they produce bad input by editing a good text. The
 * validation test builds requests with helpers, collects them in a table and compares the text
 * from outcome, which is either the word accepted or the refusal message. Decoding settles shape
 * and service, while version and locations wait for validation, so a request that decodes may
 * still be refused.
 */
#include "Protocol/WorkerRequest.hpp"
#include "RecordTesting.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ferrowin {
namespace {

using namespace testing;

// Optional criteria such as modifiedAfter or fileExtension are left out of a fresh request, not
// written as null. The text is compared byte for byte, so a changed default or member order has to
// be made here too.
constexpr const char* defaultSearch =
    R"({"query":"","nameMatch":"contains","everywhere":false,"contents":false,"category":"Any"})";

TEST(WorkerRequest, NewRequestWritesOnlyItsRequiredMembers) {
    const auto request = WorkerRequest::make(Service::trash, "");
    EXPECT_EQ(jsonOf(request), R"({"version":1,"id":")" + request.id.text() +
                                   R"(","service":"trash","path":"","search":)" + defaultSearch +
                                   R"(,"size":128})");
    // Same arguments again: the ids must differ, yet once the id is copied over both requests
    // write the same text. The id is therefore the only written member that may vary between two
    // calls of make.
    const auto again = WorkerRequest::make(Service::trash, "");
    EXPECT_NE(again.id, request.id);
    auto sameId = again;
    sameId.id = request.id;
    EXPECT_EQ(jsonOf(sameId), jsonOf(request));
}

TEST(WorkerRequest, EveryMemberIsWrittenInOrderAndReadBack) {
    // One text serves as both input and expected output, so a member that is dropped, reordered or
    // printed in another number format makes the comparison fail. The fractions 1.5 and 64.5 are
    // exact in binary, which lets them come back digit for digit.
    const std::string text =
        R"({"version":1,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","service":"transfer",)"
        R"("path":"","paths":["/a"],"basicMetadata":true,"lowPriority":false,)"
        R"("checksumInput":{"entryIdentity":"1:2:32768","parentIdentity":"1:1:16384",)"
        R"("version":{"size":3,"modifiedSeconds":4,"modifiedNanoseconds":5,"changedSeconds":6,)"
        R"("changedNanoseconds":7,"mode":33188,"flags":0}},"expectedThumbnailVersion":"v",)"
        R"("thumbnailInput":{"version":"v","resourceVersion":"r","sourcePath":"/a","bookmark":"Ym0="},)"
        R"("archiveIdentity":{"helper":["AAAAAAAAAAAAAAAAAAAAAAAAAAA="],"runner":[]},)"
        R"("renameOptions":{"template":"{name}","find":"","replacement":"","replace":false,)"
        R"("ignoreCase":false,"preserveExtension":true,"nameCase":"unchanged","trimStart":0,)"
        R"("trimEnd":0,"prefix":"","suffix":"","start":1,"step":1,"digits":2},)"
        R"("search":{"query":"q","nameMatch":"exactName","everywhere":true,"contents":true,)"
        R"("category":"Image","modifiedAfter":1.5,"fileExtension":"txt"},)"
        R"("job":{"id":"9B2E4F1A-0C3D-4E5F-8A7B-6C5D4E3F2A1B","kind":"copy","state":"queued",)"
        R"("sources":["/a"],"destination":"/b","bytes":0,"totalBytes":0,"items":0,"totalItems":0,)"
        R"("speed":0,"warnings":[],"created":1.5,"updated":1.5,"results":[],"forceCopyMove":false},)"
        R"("size":64.5})";
    const auto request = fromJson<WorkerRequest>(text);
    EXPECT_EQ(jsonOf(request), text);
    EXPECT_EQ(jsonOf(roundTrip(request)), text);
    // In a frame every slash is escaped.
    EXPECT_NE(Wire::encode(request, Wire::maxFrame).find(R"("sources":["\/a"])"),
              std::string::npos);
}

TEST(WorkerRequest, DecodingNeedsItsRequiredMembersOnly) {
    const auto request = jsonOf(WorkerRequest::make(Service::directory, "/a"));
    // Cuts one member out and keeps the rest valid JSON, so that decoding fails because the member
    // is missing and not because of a stray comma. Removing version turns {"version":1,"id":...
    // into {"id":...
    const auto without = [&](const std::string& member) {
        auto text = request;
        const auto at = text.find("\"" + member + "\":");
        // The search value is an object with commas of its own, so its end is the first closing
        // brace; this holds as long as the default search has no nested object. The other values
        // stop at the next comma or brace and must not contain either.
        auto end = member == "search" ? text.find('}', at) + 1 : text.find_first_of(",}", at);
        if (text[end] == ',')
            ++end;
        text.erase(at, end - at);
        // Size is the last member and has no comma after it, so cutting it leaves ,} at the end,
        // and the orphaned comma is second to last. After the other cuts that place holds the last
        // digit of the size, and nothing is removed.
        if (text[text.size() - 2] == ',')
            text.erase(text.size() - 2, 1);
        return text;
    };
    for (const char* member : {"version", "id", "service", "path", "search", "size"})
        EXPECT_EQ(decodeOutcome<WorkerRequest>(without(member)), "JsonError") << member;

    auto version2 = request;
    version2.replace(version2.find("\"version\":1"), 11, "\"version\":2");
    // A foreign version decodes and keeps its number. The refusal comes from validateLocations, so
    // a caller can still read the rest of the request, its id included, before turning it down.
    const auto decoded = fromJson<WorkerRequest>(version2);
    EXPECT_EQ(decoded.version, 2);
    EXPECT_EQ(outcome([&] { decoded.validateLocations(); }), "Unsupported protocol version");

    // A service no helper serves is refused as such, in any case but its own.
    for (const char* name : {"frobnicate", "Directory"}) {
        auto unknown = request;
        // The search includes the quotes, so the eleven characters replaced are the whole service
        // value. Here the refusal comes from fromJson itself, before any validation, unlike the
        // one for the version.
        unknown.replace(unknown.find("\"directory\""), 11, std::string("\"") + name + "\"");
        EXPECT_EQ(outcome([&] { (void)fromJson<WorkerRequest>(unknown); }), "Unknown service")
            << name;
    }

    auto nullPaths = request;
    nullPaths.insert(nullPaths.find(",\"search\""), R"(,"paths":null)");
    const auto withNull = fromJson<WorkerRequest>(nullPaths);
    EXPECT_FALSE(withNull.paths);
    // An empty selection would be refused for directory, as the table below shows, so being
    // accepted proves that null was read as no selection and not as an empty list.
    EXPECT_EQ(outcome([&] { withNull.validateLocations(); }), "accepted");
}

// ---- validation ---------------------------------------------------------------------------

WorkerRequest request(Service service, std::string path = "/a",
                      std::optional<std::vector<std::string>> paths = std::nullopt) {
    // The default nullopt stands for no selection at all, which validation tells apart from an
    // empty vector: directory with /a passes without a selection and is refused with an empty one.
    auto r = WorkerRequest::make(service, std::move(path));
    r.paths = std::move(paths);
    return r;
}

// Makes distinct absolute paths, /p/0 up to /p/ followed by count - 1, so a row about the number
// of items does not trip over the duplicate or location rules.
std::vector<std::string> numbered(std::size_t count) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i)
        paths.push_back("/p/" + std::to_string(i));
    return paths;
}

// The values are given by position, so they depend on the order of the fields. The mode S_IFREG |
// 0644 marks an ordinary file, the kind of item the checksum message asks for.
ChecksumInput validChecksumInput() {
    return {"66306:12:32768", "66306:2:16384", std::nullopt, {3, 1, 0, 1, 0, S_IFREG | 0644, 0}};
}

ThumbnailInput validThumbnailInput() {
    return {"v", "r", "/a", Data::fromString("bookmark")};
}

// Takes the request by value, edits that copy and hands it back, so a table row can set a member
// that request has no parameter for and still be one expression.
template <class F>
WorkerRequest with(WorkerRequest r, F&& change) {
    change(r);
    return r;
}

// One slash and 4095 letters make 4096 bytes, the longest path accepted. The single name in it is
// longer than Linux file systems commonly allow, so accepting it shows that the text is judged and
// no file is looked up.
const std::string longest = "/" + std::string(4095, 'a');
// Built from longest during static initialization, which runs from top to bottom here, so it has
// to stay below it.
const std::string tooLong = longest + "a";

// The numbered groups follow the order in which the rules are expected to apply. The order shows
// where a request breaks two of them: version 0 with a relative path must answer with the version
// message. Moving a check inside validateLocations may therefore change which message a caller
// sees.
TEST(RequestValidation, EveryRuleInOrder) {
    struct Case {
        const char* name;
        WorkerRequest request;
        std::string expected;
    };
    // A valid job shared by the rows. The lambdas capture it by reference but assign it to r.job
    // as a copy, so a row that spoils sources or results leaves the next row a good one.
    const auto job = Job::make(OperationKind::copy, {"/a/x"}, "/b");
    // Limits are tested on both sides: 10000 dropped items pass and 10001 fail, likewise 256 and
    // 257 for metadata-batch and 512 and 513 for applications. The NUL row passes the length 4
    // explicitly, because a string built from the bare literal would end at /a and be accepted.
    // Dots matter only when . or .. is a whole name, so /a/..b/.c/... passes while /a/../a does
    // not.
    const std::vector<Case> cases{
        // 1. version first
        {"version 0 with a bad path",
         with(request(Service::directory, "relative"), [](auto& r) { r.version = 0; }),
         "Unsupported protocol version"},
        // 2. a given path is a location
        {"relative path", request(Service::directory, "a/b"),
         "directory requires an explicit absolute file location."},
        {"path with NUL", request(Service::directory, std::string("/a\0b", 4)),
         "directory requires an explicit absolute file location."},
        {"path of 4097 bytes", request(Service::directory, tooLong),
         "directory requires an explicit absolute file location."},
        {"path of 4096 bytes", request(Service::directory, longest), "accepted"},
        {"path through ..", request(Service::directory, "/a/../a"),
         "directory requires an explicit absolute file location."},
        {"path through .", request(Service::directory, "/a/./b"),
         "directory requires an explicit absolute file location."},
        {"names that only start with dots", request(Service::directory, "/a/..b/.c/..."),
         "accepted"},
        // 3. jobs only where they belong
        {"job on a listing", with(request(Service::directory), [&](auto& r) { r.job = job; }),
         "A file operation cannot be attached to directory."},
        // 4. checksum inputs only for checksums
        {"checksum input on properties",
         with(request(Service::properties),
              [](auto& r) { r.checksumInput = validChecksumInput(); }),
         "checksum: Reopen Properties for one ordinary file before calculating SHA-256."},
        // 5. thumbnail inputs only for thumbnails, and valid
        {"thumbnail input on icon",
         with(request(Service::icon), [](auto& r) { r.thumbnailInput = validThumbnailInput(); }),
         "A thumbnail input cannot be attached to this service."},
        {"invalid thumbnail input",
         with(request(Service::thumbnail), [](auto& r) { r.thumbnailInput = ThumbnailInput{}; }),
         "The thumbnail input capability is invalid."},
        {"thumbnail with input",
         with(request(Service::thumbnail),
              [](auto& r) { r.thumbnailInput = validThumbnailInput(); }),
         "accepted"},
        // 6. by service
        {"checksum",
         with(request(Service::checksum, "/a/f"),
              [](auto& r) { r.checksumInput = validChecksumInput(); }),
         "accepted"},
        {"checksum with an empty selection",
         with(request(Service::checksum, "/a/f", std::vector<std::string>{}),
              [](auto& r) { r.checksumInput = validChecksumInput(); }),
         "checksum: Reopen Properties for one ordinary file before calculating SHA-256."},
        {"checksum with a job",
         with(request(Service::checksum, "/a/f"),
              [&](auto& r) { r.checksumInput = validChecksumInput(), r.job = job; }),
         "A file operation cannot be attached to checksum."},
        {"checksum without input", request(Service::checksum, "/a/f"),
         "checksum: Reopen Properties for one ordinary file before calculating SHA-256."},
        {"directory without path", request(Service::directory, ""),
         "directory requires an explicit absolute file location."},
        {"directory with an empty selection",
         request(Service::directory, "/a", std::vector<std::string>{}),
         "directory accepts one explicit file location, not a separate selection."},
        {"folder-selection", request(Service::folderSelection), "accepted"},
        {"icon without a thumbnail size rule",
         with(request(Service::icon), [](auto& r) { r.size = 0; }), "accepted"},
        {"file-drop without destination", request(Service::fileDrop, "", numbered(1)),
         "file-drop requires an explicit absolute file location."},
        {"file-drop of 10001", request(Service::fileDrop, "/d", numbered(10001)),
         "file-drop requires a complete selection of valid absolute file locations (up to 10000 "
         "items)."},
        {"file-drop of 10000", request(Service::fileDrop, "/d", numbered(10000)), "accepted"},
        {"metadata-batch of 257", request(Service::metadataBatch, "", numbered(257)),
         "Invalid file details selection."},
        {"metadata-batch with a duplicate",
         request(Service::metadataBatch, "", std::vector<std::string>{"/a", "/a"}),
         "Invalid file details selection."},
        {"metadata-batch without paths", request(Service::metadataBatch, ""),
         "Invalid file details selection."},
        {"metadata-batch of 256", request(Service::metadataBatch, "", numbered(256)), "accepted"},
        {"selection-snapshot with a relative path",
         request(Service::selectionSnapshot, "", std::vector<std::string>{"/a", "b"}),
         "selection-snapshot requires a complete selection of valid absolute file locations (up "
         "to 10000 items)."},
        {"rename-preview of 10001", request(Service::renamePreview, "", numbered(10001)),
         "rename-preview requires a complete selection of valid absolute file locations (up to "
         "10000 items)."},
        {"properties without anything", request(Service::properties, ""),
         "Select an item to read its properties."},
        {"properties with an empty selection",
         request(Service::properties, "", std::vector<std::string>{}),
         "Select an item to read its properties."},
        {"properties with a duplicate",
         request(Service::properties, "", std::vector<std::string>{"/a", "/a"}),
         "Select each item only once to read its properties."},
        {"properties of the path alone", request(Service::properties, "/a"), "accepted"},
        {"properties with the path outside the selection",
         request(Service::properties, "/c", std::vector<std::string>{"/a", "/b"}),
         "The primary location does not belong to the properties selection."},
        {"properties of 10001", request(Service::properties, "", numbered(10001)),
         "properties requires a complete selection of valid absolute file locations (up to 10000 "
         "items)."},
        {"applications of 513", request(Service::applications, "", numbered(513)),
         "applications requires a complete selection of valid absolute file locations (up to 512 "
         "items)."},
        {"applications of 512", request(Service::applications, "/p/3", numbered(512)), "accepted"},
        {"spotlight everywhere without a folder",
         with(request(Service::spotlight, ""), [](auto& r) { r.search.everywhere = true; }),
         "accepted"},
        {"spotlight everywhere with a selection",
         with(request(Service::spotlight, "", numbered(1)),
              [](auto& r) { r.search.everywhere = true; }),
         "Indexed search accepts an explicit folder or the Everywhere scope."},
        {"spotlight without a folder", request(Service::spotlight, ""),
         "spotlight requires an explicit absolute file location."},
        {"trash with a folder", request(Service::trash, "/a"),
         "trash uses its named system location and does not accept a different folder."},
        {"volumes with a selection", request(Service::volumes, "", numbered(1)),
         "volumes uses its named system location and does not accept a different folder."},
        {"recent", request(Service::recent, ""), "accepted"},
        {"transfer without a job", request(Service::transfer, ""),
         "transfer requires one recorded operation without alternate locations."},
        {"transfer with a path",
         with(request(Service::transfer, "/a"), [&](auto& r) { r.job = job; }),
         "transfer requires one recorded operation without alternate locations."},
        {"transfer", with(request(Service::transfer, ""), [&](auto& r) { r.job = job; }),
         "accepted"},
        {"transfer of a job that fails its budget",
         with(request(Service::transfer, ""),
              [&](auto& r) {
                  // The job has to be assigned first, since r.job is empty until then and the
                  // second half reaches into it; the comma operator guarantees that order. Naming
                  // /a/x twice then breaks a rule of the job itself, not of the request around it.
                  r.job = job, r.job->sources = {"/a/x", "/a/x"};
              }),
         "Select each item only once for this operation"},
        {"transfer of a source through ..",
         with(request(Service::transfer, ""),
              [&](auto& r) { r.job = job, r.job->sources = {"/a/canary/../canary/keep.txt"}; }),
         "The operation history contains an invalid file location."},
        {"transfer to a destination ending in .",
         with(request(Service::transfer, ""),
              [&](auto& r) { r.job = job, r.job->destination = "/b/."; }),
         "The operation history contains an invalid file location."},
        {"operation-locations with a relative result",
         with(request(Service::operationLocations, ""),
              [&](auto& r) { r.job = job, r.job->results = {FilePair("", "b/x")}; }),
         "The operation history contains an invalid file location."},
        {"operation-locations with an empty source",
         with(request(Service::operationLocations, ""),
              [&](auto& r) { r.job = job, r.job->results = {FilePair("", "/b/x")}; }),
         "accepted"},
        // 7. search criteria, for searches only
        {"modification range",
         with(request(Service::search),
              [](auto& r) { r.search.modifiedAfter = 5, r.search.modifiedBefore = 4; }),
         "Invalid search modification date range."},
        {"creation range",
         with(request(Service::spotlight), [](auto& r) { r.search.createdAfter = 253402300800.0; }),
         "Invalid search creation date range."},
        {"access range",
         with(request(Service::search), [](auto& r) { r.search.accessedBefore = NAN; }),
         "Invalid search access date range."},
        {"size range",
         with(request(Service::search), [](auto& r) { r.search.minimumSizeBytes = -1; }),
         "Invalid search file size range."},
        // The file extension is the searching worker's to check (WorkerProcess tests).
        {"extension",
         with(request(Service::search), [](auto& r) { r.search.fileExtension = "tar.gz"; }),
         "accepted"},
        // 8. rename options
        {"rename override",
         with(request(Service::renamePreview, "", numbered(1)),
              [](auto& r) {
                  // As with the job, the options must exist before a member is set. The message is
                  // about the extension, so it is the override .. that fails.
                  r.renameOptions = RenameOptions(), r.renameOptions->extensionOverride = "..";
              }),
         "Enter a valid, shorter file extension"},
        // 9. thumbnail parameters
        {"thumbnail size 0", with(request(Service::thumbnail), [](auto& r) { r.size = 0; }),
         "The thumbnail request has an invalid size or source version."},
        {"thumbnail size 1025",
         with(request(Service::thumbnailInput), [](auto& r) { r.size = 1025; }),
         "The thumbnail request has an invalid size or source version."},
        {"thumbnail size NaN", with(request(Service::thumbnail), [](auto& r) { r.size = NAN; }),
         "The thumbnail request has an invalid size or source version."},
        {"thumbnail size 1024", with(request(Service::thumbnail), [](auto& r) { r.size = 1024; }),
         "accepted"},
        {"thumbnail version of 16385 bytes",
         with(request(Service::thumbnailInput),
              [](auto& r) { r.expectedThumbnailVersion = std::string(16385, 'v'); }),
         "The thumbnail request has an invalid size or source version."},
        {"thumbnail version of 16384 bytes",
         with(request(Service::thumbnailInput),
              [](auto& r) { r.expectedThumbnailVersion = std::string(16384, 'v'); }),
         "accepted"},
    };
    // EXPECT_EQ does not end the test, so one run reports each row that fails, and the name tells
    // apart rows that share a message.
    for (const auto& c : cases)
        EXPECT_EQ(outcome([&] { c.request.validateLocations(); }), c.expected) << c.name;
}

} // namespace
} // namespace ferrowin
