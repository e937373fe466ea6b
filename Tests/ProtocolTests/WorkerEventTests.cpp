/*
 * Fixes the JSON text of the events a worker sends, along with the conflict and permission records
 * that travel with them. Expected strings are compared byte for byte, so member names, member
 * order and the omission of unset members are all part of what is checked. Decoding is tested from
 * both sides: malformed text must give a JsonError, while unknown members are tolerated. The
 * remaining tests cover which kinds wait for an answer or end a request, and the wording of
 * permission descriptions.
 */
#include "Protocol/ThumbnailPixels.hpp"
#include "Protocol/WorkerEvent.hpp"
#include "RecordTesting.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

using namespace testing;

TEST(WorkerEvent, ABareEventHasItsVersionAndKindOnly) {
    EXPECT_EQ(jsonOf(WorkerEvent(EventKind::watchReady)), R"({"version":1,"kind":"watch-ready"})");
    // In turn: version missing, kind missing, version as a string, and items as an object where a
    // list is needed.
    for (const char* text :
         {R"({"kind":"complete"})", R"({"version":1})", R"({"version":"1","kind":"complete"})",
          R"({"version":1,"kind":"complete","items":{}})"})
        EXPECT_EQ(decodeOutcome<WorkerEvent>(text), "JsonError") << text;
    // A kind no parent knows is a malformed frame; members no parent knows are passed over.
    EXPECT_EQ(decodeOutcome<WorkerEvent>(R"({"version":1,"kind":"x"})"), "JsonError");
    // Decoding keeps a version other than 1 as it stands, so refusing one is left to the caller.
    EXPECT_EQ(fromJson<WorkerEvent>(R"({"version":2,"kind":"progress","novel":[1]})").version, 2);
    // A null member decodes as unset, so encoding again drops it together with the unknown one.
    EXPECT_EQ(jsonOf(fromJson<WorkerEvent>(
                  R"({"version":1,"kind":"progress","novel":[1],"message":null})")),
              R"({"version":1,"kind":"progress"})");
}

TEST(WorkerEvent, DataTravelsAsBase64AndFalseOrZeroArePresentValues) {
    // Members come out in the record's own order, not in the order of assignment: folderWritable
    // is set before retainedCopyCount but written after it. The bytes 250 and 255 bring out the +
    // of the standard base64 alphabet, and five bytes need one = of padding.
    WorkerEvent event(EventKind::directoryContext);
    event.data = Data({0, 1, 2, 250, 255});
    event.folderWritable = false;
    event.retainedCopyCount = 0;
    EXPECT_EQ(jsonOf(event), R"({"version":1,"kind":"directory-context","data":"AAEC+v8=",)"
                             R"("retainedCopyCount":0,"folderWritable":false})");
    EXPECT_EQ(roundTrip(event).data, event.data);
}

FileItem sampleItem() {
    auto item =
        FileItem::make("/a/b.txt", false, false, false, 3, 1.5, 2.5, 3.5, 1000, 100, 0644, "File");
    item.edit().entryIdentity = "1:2:32768";
    return item;
}

TEST(WorkerEvent, EveryKindSurvivesAFrameWithItsPayload) {
    // The job, properties and thumbnail are captured by reference in the table below, so they must
    // outlive the loop that runs it.
    const auto job = Job::make(OperationKind::copy, {"/a/b.txt"}, "/c");
    PropertiesDetails properties;
    // The leading nullopt leaves no key in the expected JSON. The mode is written in decimal:
    // octal 0755 is 7*64 + 5*8 + 5 = 493. The scanning member is never set here, yet it is
    // expected as false.
    properties.entries = {PermissionEntry{std::nullopt, "/a", "1:2", "1:2:16384", "1:1:16384", 0755,
                                          "u", "g", 100, true, true, false, false}};
    properties.groups = {PermissionGroup{100, "g"}};
    properties.bytes = 10;
    properties.count = 2;
    // The temporary array lives only until the end of this statement, so the result must hold its
    // own bytes.
    const auto thumbnail =
        ThumbnailPixels::encode(1, 1, std::array<std::uint8_t, 4>{1, 2, 3, 4}.data());

    struct Case {
        const char* kind;
        std::function<void(WorkerEvent&)> payload;
        std::string payloadJson; // the members after version and kind
    };
    // Each row pairs a kind's wire name with a payload setter and the text it must produce. An
    // empty items list, as in the changed row, is still written as [], unlike an unset one.
    const std::vector<Case> cases{
        {"batch", [&](auto& e) { e.items = {sampleItem()}; },
         R"("items":[)" + jsonOf(sampleItem()) + "]"},
        {"directory-context",
         [](auto& e) {
             e.folderDevice = 66306, e.folderWritable = true, e.folderIdentity = "66306:2:16384";
         },
         R"("folderDevice":66306,"folderWritable":true,"folderIdentity":"66306:2:16384")"},
        {"warning", [](auto& e) { e.message = "Skipped"; }, R"("message":"Skipped")"},
        {"metadata", [&](auto& e) { e.items = {sampleItem()}; },
         R"("items":[)" + jsonOf(sampleItem()) + "]"},
        {"watch-ready", [](auto&) {}, ""},
        {"changed", [](auto& e) { e.items = std::vector<FileItem>{}; }, R"("items":[])"},
        {"descendants-changed", [](auto&) {}, ""},
        {"folder-selection", [](auto& e) { e.folderIdentity = "1:2:16384"; },
         R"("folderIdentity":"1:2:16384")"},
        {"file-drop",
         [](auto& e) {
             e.fileDropDecision = FileDropDecision::move, e.folderIdentity = "1:2:16384";
         },
         R"("fileDropDecision":"move","folderIdentity":"1:2:16384")"},
        {"rename-preview",
         [](auto& e) {
             // The two {} members are unset and leave no key, while the issue after them is
             // written.
             e.renamePreview = {RenameEntry{"/a/x", "/a/y", "1:2", {}, {}, "Taken"}};
         },
         R"("renamePreview":[{"source":"/a/x","destination":"/a/y","identity":"1:2","issue":"Taken"}])"},
        {"properties", [&](auto& e) { e.properties = properties; },
         R"("properties":{"entries":[{"path":"/a","identity":"1:2","entryIdentity":"1:2:16384",)"
         R"("parentIdentity":"1:1:16384","mode":493,"owner":"u","group":"g","groupID":100,)"
         R"("directory":true,"editable":true,"symlink":false,"hasACL":false}],)"
         R"("groups":[{"id":100,"name":"g"}],"bytes":10,"count":2,"scanning":false})"},
        {"checksum-progress",
         [](auto& e) {
             // Digest and failure are both unset while reading is under way; the next two rows set
             // one of them each.
             e.checksum = ChecksumReply{5, 10, {}, {}};
         },
         R"("checksum":{"bytesRead":5,"totalBytes":10})"},
        {"checksum-result",
         [](auto& e) {
             e.checksum = ChecksumReply{10, 10, std::string(64, 'a'), {}};
         },
         R"("checksum":{"bytesRead":10,"totalBytes":10,"digest":")" + std::string(64, 'a') +
             R"("})"},
        {"checksum-failure",
         [](auto& e) {
             e.checksum = ChecksumReply{0, 0, {}, ChecksumFailure::changed};
         },
         R"("checksum":{"bytesRead":0,"totalBytes":0,"failure":"changed"})"},
        {"thumbnail-input",
         [](auto& e) {
             e.thumbnailInput = ThumbnailInput{"v", "r", "/a", Data::fromString("b")};
         },
         R"("thumbnailInput":{"version":"v","resourceVersion":"r","sourcePath":"/a","bookmark":"Yg=="})"},
        {"operation-locations",
         [](auto& e) {
             e.pairs = {FilePair("/a", "/b")}, e.retainedCopyCount = 1, e.message = "Some";
         },
         R"("message":"Some","pairs":[{"source":"/a","destination":"/b"}],"retainedCopyCount":1)"},
        {"archiveStarting", [](auto&) {}, ""},
        {"archiveReady", [](auto&) {}, ""},
        {"progress", [&](auto& e) { e.job = job; }, R"("job":)" + jsonOf(job)},
        {"conflict",
         [](auto& e) {
             // The expected text contains a parenthesis followed by a quote, which would end a
             // plain raw string, hence the j delimiter.
             e.conflict = Conflict{"/a/x", "/b/x", "x (1)", std::nullopt};
         },
         R"j("conflict":{"source":"/a/x","destination":"/b/x","proposed":"x (1)"})j"},
        {"completed", [&](auto& e) { e.job = job; }, R"("job":)" + jsonOf(job)},
        {"cancelled", [&](auto& e) { e.job = job; }, R"("job":)" + jsonOf(job)},
        {"complete", [](auto& e) { e.message = "No indexed results"; },
         R"("message":"No indexed results")"},
        {"applications",
         [](auto& e) {
             // Pairs are reused here to carry an application's name and its desktop file instead
             // of two file paths.
             e.pairs = {FilePair("Editor", "/usr/share/applications/editor.desktop")},
             e.message = "/d";
         },
         R"("message":"/d","pairs":[{"source":"Editor","destination":"/usr/share/applications/editor.desktop"}])"},
        {"thumbnail", [&](auto& e) { e.data = thumbnail; },
         R"("data":")" + base64Encode(thumbnail->bytes) + "\""},
        {"error", [](auto& e) { e.message = "Operation failed"; },
         R"("message":"Operation failed")"},
    };
    for (const auto& c : cases) {
        // The lookup result is dereferenced at once, so each name in the table must be a known
        // kind.
        WorkerEvent event(*eventKindNamed(c.kind));
        c.payload(event);
        // The comma is added only when there is a payload, so bare kinds match too.
        const auto expected = R"({"version":1,"kind":")" + std::string(c.kind) + '"' +
                              (c.payloadJson.empty() ? "" : "," + c.payloadJson) + "}";
        EXPECT_EQ(jsonOf(event), expected) << c.kind;
        // Encoding again after a round trip shows that decoding lost no member and added none.
        EXPECT_EQ(jsonOf(roundTrip(event)), expected) << c.kind;
    }
}

TEST(WorkerEvent, WaitsAndEndsOfTheExchange) {
    using K = EventKind;
    for (const K kind : {K::batch, K::archiveStarting, K::archiveReady})
        EXPECT_TRUE(WorkerEvents::awaitsAcknowledgement(kind)) << kind;
    // A conflict does wait, but for a reply of its own kind and not for a plain acknowledgement.
    for (const K kind : {K::conflict, K::progress, K::directoryContext})
        EXPECT_FALSE(WorkerEvents::awaitsAcknowledgement(kind)) << kind;
    EXPECT_TRUE(WorkerEvents::awaitsConflictReply(K::conflict));
    // Here complete and completed are two separate kinds, and both end a request.
    for (const K kind :
         {K::complete, K::completed, K::cancelled, K::thumbnail, K::applications, K::error})
        EXPECT_TRUE(WorkerEvents::endsRequest(kind)) << kind;
    for (const K kind : {K::batch, K::progress, K::conflict, K::warning, K::directoryContext})
        EXPECT_FALSE(WorkerEvents::endsRequest(kind)) << kind;
}

TEST(Conflict, JsonForms) {
    const Conflict name{"/a/x", "/b/x", "x (1)", std::nullopt};
    EXPECT_EQ(jsonOf(name), R"j({"source":"/a/x","destination":"/b/x","proposed":"x (1)"})j");
    // An empty proposed name is still written, because that member is required; only the optional
    // permissionDifference can be left out.
    const Conflict permissions{"/a/x", "/b/x", "", PermissionDifference{0755, 0644, true}};
    EXPECT_EQ(jsonOf(permissions),
              R"({"source":"/a/x","destination":"/b/x","proposed":"","permissionDifference":)"
              R"({"original":493,"copied":420,"symbolicLink":true}})");
    EXPECT_EQ(roundTrip(permissions), permissions);
    // 70000 is above 65535, the largest 16-bit value, and must be refused, not cut down to 4464.
    EXPECT_EQ(decodeOutcome<PermissionDifference>(R"({"original":70000,"copied":1})"), "JsonError");
    EXPECT_EQ(decodeOutcome<Conflict>(R"({"source":"/a","destination":"/b"})"), "JsonError");

    const auto reply = fromJson<ConflictReply>(R"({"action":"rename","applyToAll":false})");
    EXPECT_EQ(reply, (ConflictReply{"rename", std::nullopt, false}));
    // The action is free text to the decoder, so code acting on a reply has to handle unknown
    // values itself.
    EXPECT_EQ(
        fromJson<ConflictReply>(R"({"action":"whatever","name":null,"applyToAll":true})").action,
        "whatever");
    // Leaving out applyToAll is an error, whereas a missing name simply decodes as unset.
    EXPECT_EQ(decodeOutcome<ConflictReply>(R"({"action":"replace"})"), "JsonError");
    EXPECT_EQ(jsonOf(ConflictReply{"rename", "y", true}),
              R"({"action":"rename","name":"y","applyToAll":true})");
    EXPECT_EQ(Wire::encode(ConflictReply{"replace", std::nullopt, false}, Wire::maxFrame),
              "{\"action\":\"replace\",\"applyToAll\":false}\n");
}

TEST(PermissionDifference, Descriptions) {
    EXPECT_TRUE((PermissionDifference{0755, 0644, {}}).allowsApplyToAll());
    // The modes differ in the set-user-ID bit, not just in ordinary access bits as in the line
    // above, and that rules out applying one answer to all.
    EXPECT_FALSE((PermissionDifference{04755, 0755, {}}).allowsApplyToAll());
    // Modes are shown as four octal digits, padded with zeros, so 07 becomes 0007.
    EXPECT_EQ((PermissionDifference{07, 04755, {}}).originalDescription(), "0007");
    EXPECT_EQ((PermissionDifference{07, 04755, {}}).copiedDescription(), "4755");
    EXPECT_EQ(PermissionDifference::accessDescription(04755),
              "Owner: read, write, execute\nGroup: read, execute\nEveryone: read, execute\n"
              "Special permissions: set-user-ID");
    // With no special bits set, the fourth line is left out altogether.
    EXPECT_EQ(PermissionDifference::accessDescription(0),
              "Owner: no access\nGroup: no access\nEveryone: no access");
    // Digit by digit: 7 is 4+2+1, all three special bits; 6 is read and write for the owner; 4 is
    // read for the group; 2 is write for everyone.
    EXPECT_EQ(PermissionDifference::accessDescription(07642),
              "Owner: read, write\nGroup: read\nEveryone: write\n"
              "Special permissions: set-user-ID, set-group-ID, sticky");
}

} // namespace
} // namespace ferrowin
