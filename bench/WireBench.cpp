// Wire encode and decode of a frame of 256 records of about 30 members each, each as a ratio to
// simdjson's own parse of the same bytes.

#include "WireRoundTrip.hpp"

#include "Codec/Uuid.hpp"
#include "Protocol/Wire.hpp"

#include <simdjson.h>

#include <cstdio>

namespace {

using namespace ferrowin;

// Builds a batch of made-up file records and hands it to the shared round-trip timing. sampleFrame
// fills the rows and main passes the finished frame on, while the jsonFields tables pair each JSON
// key with the member it belongs to. Apart from the random ids, every value is a constant or
// follows from the row index, so two runs measure records of the same make-up.
struct Row {
    std::string path, name, kind, typeIdentifier, owner, group, entryIdentity, folderIdentity,
        parentIdentity, metadataVersion;
    // Stays unset in most rows; sampleFrame gives it a value in every tenth one.
    std::optional<std::string> linkTarget;
    std::int64_t size = 0, allocated = 0;
    std::uint32_t permissions = 0, ownerId = 0, groupId = 0;
    double modified = 0, created = 0, accessed = 0, changed = 0;
    bool directory = false, package = false, symbolicLink = false, hidden = false, deletable = true,
         detailsComplete = true, thumbnailable = false;
    Uuid id;
    std::vector<std::string> tags;

    // Key and member pointer are paired by hand, so a new or renamed member needs its entry here
    // too. The order is that of this tuple and not of the declarations: id comes first here
    // although it is declared near the end.
    static constexpr auto jsonFields() {
        using json::field;
        return std::tuple{field("id", &Row::id),
                          field("path", &Row::path),
                          field("name", &Row::name),
                          field("kind", &Row::kind),
                          field("typeIdentifier", &Row::typeIdentifier),
                          field("linkTarget", &Row::linkTarget),
                          field("size", &Row::size),
                          field("allocated", &Row::allocated),
                          field("permissions", &Row::permissions),
                          field("ownerId", &Row::ownerId),
                          field("groupId", &Row::groupId),
                          field("owner", &Row::owner),
                          field("group", &Row::group),
                          field("modified", &Row::modified),
                          field("created", &Row::created),
                          field("accessed", &Row::accessed),
                          field("changed", &Row::changed),
                          field("directory", &Row::directory),
                          field("package", &Row::package),
                          field("symbolicLink", &Row::symbolicLink),
                          field("hidden", &Row::hidden),
                          field("deletable", &Row::deletable),
                          field("detailsComplete", &Row::detailsComplete),
                          field("thumbnailable", &Row::thumbnailable),
                          field("entryIdentity", &Row::entryIdentity),
                          field("folderIdentity", &Row::folderIdentity),
                          field("parentIdentity", &Row::parentIdentity),
                          field("metadataVersion", &Row::metadataVersion),
                          field("tags", &Row::tags)};
    }
};

// sampleFrame leaves version and kind at these defaults and only fills items.
struct Frame {
    int version = 1;
    std::string kind = "batch";
    std::vector<Row> items;
    static constexpr auto jsonFields() {
        return std::tuple{json::field("version", &Frame::version),
                          json::field("kind", &Frame::kind), json::field("items", &Frame::items)};
    }
};

Frame sampleFrame() {
    Frame frame;
    for (int i = 0; i < 256; ++i) {
        Row r;
        r.id = Uuid::random();
        // Indexes divisible by 3 take the text variant, which makes 86 text rows and 170 PDF rows.
        // The dash in the text name is not ASCII, so those names and paths carry multi-byte
        // characters.
        r.name = "Quarterly report " + std::to_string(i) + (i % 3 ? ".pdf" : " — draft.txt");
        r.path = "/home/user/Documents/Projects/Ferrowin/" + r.name;
        r.kind = i % 3 ? "PDF document" : "Plain text document";
        r.typeIdentifier = i % 3 ? "application/pdf" : "text/plain";
        // Rows 0, 10, up to 250 become links, 26 in all; row 30 is both a link and a text row.
        if (i % 10 == 0)
            r.linkTarget = "../elsewhere/" + r.name;
        r.size = 1000 + i * 7919;
        // Rounds up to whole blocks of 4096 by integer division: row 1 has size 8919, (8919 +
        // 4095) / 4096 is 3, and 3 * 4096 gives 12288.
        r.allocated = (r.size + 4095) / 4096 * 4096;
        r.permissions = 0644;
        r.ownerId = r.groupId = 1000;
        r.owner = r.group = "user";
        // The steps are quarters of a second, so the doubles have a fraction: row 1 is modified at
        // 1700000013.25 and created at 1699996412.75.
        r.modified = 1.7e9 + i * 13.25;
        r.created = r.modified - 3600.5;
        r.accessed = r.modified + 60;
        r.changed = r.modified + 1;
        r.entryIdentity = "66306:" + std::to_string(1234567 + i) + ":32768";
        r.folderIdentity = "66306:1234000:16384";
        r.parentIdentity = "66306:1233000:16384";
        // Needs size and modified to be set already. std::to_string prints a double with six
        // decimals, so row 1 reads "8919:1700000013.250000:0".
        r.metadataVersion = std::to_string(r.size) + ":" + std::to_string(r.modified) + ":0";
        r.tags = {"work", "2026"};
        frame.items.push_back(std::move(r));
    }
    return frame;
}

} // namespace

int main() {
    const Frame frame = sampleFrame();
    ferrowin::bench::wireRoundTrip("wire", frame);
}
