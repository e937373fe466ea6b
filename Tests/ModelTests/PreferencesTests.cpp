/*
 * Checks the stored form of preferences and bookmarks, the repair of preference values, the
 * decision whether an item may have a thumbnail, and the rule for bookmark names. Decoding
 * preferences is strict about types and spelling, whereas SessionRestore::preferences takes
 * decoded values that are out of range and mends them. The thumbnail cases start from one eligible
 * image and change a few fields, so a row shows which condition decides.
 */
#include "Codec/JsonCodec.hpp"
#include "Model/Preferences.hpp"
#include "Model/ServiceError.hpp"
#include "Session/Bookmark.hpp"
#include "Session/SessionRestore.hpp"

#include <gtest/gtest.h>

namespace ferrowin {
namespace {

constexpr std::int64_t MiB = 1048576;

// With a small size and a local place this item passes under the default preferences, so a refusal
// comes from what a case changes.
FileItem image(std::int64_t size,
               std::optional<ThumbnailLocation> where = ThumbnailLocation::local) {
    FileItemFields f;
    f.path = "/p/image.png";
    f.name = "image.png";
    f.size = size;
    f.metadataComplete = true;
    f.thumbnailEligible = true;
    f.thumbnailLocation = where;
    return FileItem(f);
}

// The item is taken by value, so the caller's copy stays as it was and can serve as the base for
// further variants.
FileItem edited(FileItem item, const std::function<void(FileItemFields&)>& change) {
    change(item.edit());
    return item;
}

TEST(Preferences, DefaultsAndJson) {
    const Preferences defaults;
    // The exact text fixes the key order and shows that unset optional fields are left out.
    const auto text = json::encode(defaults, false);
    EXPECT_EQ(
        text,
        R"({"defaultView":"grid","foldersFirst":true,"sort":"name","showHidden":false,"thumbnails":true,"singleClick":false,"detailedDates":false,"concurrency":4,"gridCaption":"type","zoom":80,"columns":["name","size","type","modified"]})");
    EXPECT_EQ(json::decode<Preferences>(text), defaults);
    EXPECT_THROW(json::decode<Preferences>("{}"), json::JsonError);
    const auto without = json::decode<Preferences>(text);
    EXPECT_FALSE(without.automaticUpdateChecks); // absent: checks stay on

    // Fills in optional fields that the default text leaves out, so that the round trip covers
    // them too.
    Preferences all;
    all.localThumbnails = false;
    all.externalThumbnails = true;
    all.networkThumbnails = true;
    all.thumbnailLimitMB = 100;
    all.expandableFolders = true;
    all.showCreateLinks = true;
    all.automaticUpdateChecks = false;
    all.archiveFormat = ArchiveFormat::tarXZ;
    EXPECT_EQ(json::decode<Preferences>(json::encode(all)), all);

    // The first text of a pair must occur in the default JSON exactly as written: if it is not
    // found, replace throws out_of_range and the test stops there. The pairs show that names are
    // matched with their case and that a number in quotes is no number.
    for (const auto& [from, to] : {std::pair{R"("sort":"name")", R"("sort":"Name")"},
                                   std::pair{R"("defaultView":"grid")", R"("defaultView":"icons")"},
                                   std::pair{R"("zoom":80)", R"("zoom":"80")"}}) {
        std::string bad = text;
        bad.replace(bad.find(from), std::string_view(from).size(), to);
        EXPECT_THROW(json::decode<Preferences>(bad), json::JsonError) << to;
    }
    std::string badFormat = text;
    // The inserted piece starts with a comma and goes in front of another, so the JSON stays well
    // formed and the error can come only from the unknown format.
    badFormat.insert(badFormat.find(R"(,"concurrency")"), R"(,"archiveFormat":"rar")");
    EXPECT_THROW(json::decode<Preferences>(badFormat), json::JsonError);
}

TEST(Preferences, Repair) {
    // Concurrency is held between 1 and 4, so 9 becomes 4 and -5 becomes 1. The thumbnail limit is
    // not held to a range: 50 lies between the accepted 1 and 1024 and still becomes 10, and an
    // absent limit stays absent. An unknown caption, even one with a trailing space, becomes
    // "type".
    struct Case {
        std::int64_t concurrency;
        std::optional<std::int64_t> limit;
        std::string caption;
        std::int64_t repairedConcurrency;
        std::optional<std::int64_t> repairedLimit;
        std::string repairedCaption;
    } cases[] = {
        {0, 50, "type", 1, 10, "type"},     {9, std::nullopt, "Type", 4, std::nullopt, "type"},
        {2, 1024, "none", 2, 1024, "none"}, {3, 1, "modified", 3, 1, "modified"},
        {-5, 0, "size ", 1, 10, "type"},
    };
    for (const auto& c : cases) {
        Preferences p;
        p.concurrency = c.concurrency;
        p.thumbnailLimitMB = c.limit;
        p.gridCaption = c.caption;
        // These values are the same in all rows: the zoom is cut to 160, the unknown column gives
        // way to "name", and singleClick must come through untouched.
        p.zoom = 1000;
        p.columns = {"bogus"};
        p.singleClick = true;
        const auto r = SessionRestore::preferences(p);
        EXPECT_EQ(r.concurrency, c.repairedConcurrency);
        EXPECT_EQ(r.thumbnailLimitMB, c.repairedLimit);
        EXPECT_EQ(r.gridCaption, c.repairedCaption);
        EXPECT_EQ(r.zoom, 160);
        EXPECT_EQ(r.columns, std::vector<std::string>{"name"});
        EXPECT_TRUE(r.singleClick);
        // Repaired preferences must pass through a second repair unchanged.
        EXPECT_EQ(SessionRestore::preferences(r), r);
    }
}

TEST(Preferences, AllowsThumbnail) {
    const Preferences defaults;
    Preferences network;
    network.networkThumbnails = true;
    // These limits are used without repair, so the check itself has to hold them between 1 and
    // 1024.
    Preferences limit0, limit5000, off, noLocal;
    limit0.thumbnailLimitMB = 0;
    limit5000.thumbnailLimitMB = 5000;
    off.thumbnails = false;
    noLocal.localThumbnails = false;

    const auto folder = edited(image(10), [](auto& f) { f.isDirectory = true; });
    // Built from the folder, so it is a directory as well; the package flag is what makes the
    // difference between refused and allowed.
    const auto package = edited(folder, [](auto& f) { f.isPackage = true; });
    const auto link = edited(image(10), [](auto& f) { f.isSymlink = true; });
    // A link needs a thumbnail size and a non-empty version of its own; the size of the link item
    // is not enough.
    const auto linkWithSize = edited(link, [](auto& f) {
        f.thumbnailSize = 100;
        f.thumbnailVersion = "v";
    });
    const auto linkEmptyVersion = edited(linkWithSize, [](auto& f) { f.thumbnailVersion = ""; });

    // The default limit is 10 MiB and includes its end: 10 * 1048576 = 10485760 bytes pass and
    // 10485761 do not. When a thumbnail size is given it counts in place of the file size, so a 50
    // MiB item with a thumbnail size of 5 is allowed.
    struct Case {
        const Preferences* preferences;
        FileItem item;
        bool allowed;
        const char* what;
    } cases[] = {
        {&defaults, image(5 * MiB), true, "local 5 MiB image"},
        {&defaults, image(10 * MiB), true, "exactly the limit"},
        {&defaults, image(10 * MiB + 1), false, "one byte over"},
        {&defaults, image(-1), false, "negative size"},
        {&defaults, image(5 * MiB, ThumbnailLocation::network), false, "network by default"},
        {&network, image(5 * MiB, ThumbnailLocation::network), true, "network switched on"},
        {&defaults, image(5 * MiB, ThumbnailLocation::external), true, "external"},
        {&defaults, image(5, std::nullopt), false, "no location"},
        {&network, image(5, std::nullopt), false, "no location, network on"},
        {&limit0, image(MiB), true, "limit 0 behaves as 1"},
        {&limit0, image(MiB + 1), false, "limit 0 behaves as 1"},
        {&limit5000, image(1024 * MiB), true, "limit 5000 behaves as 1024"},
        {&limit5000, image(1024 * MiB + 1), false, "limit 5000 behaves as 1024"},
        {&off, image(5), false, "master switch off"},
        {&noLocal, image(5), false, "local off"},
        {&defaults, folder, false, "plain folder"},
        {&defaults, package, true, "package"},
        {&defaults, link, false, "link without its own size"},
        {&defaults, linkWithSize, true, "link with size and version"},
        {&defaults, linkEmptyVersion, false, "link with an empty version"},
        {&defaults, edited(image(5), [](auto& f) { f.metadataComplete = false; }), false,
         "details incomplete"},
        {&defaults, edited(image(5), [](auto& f) { f.metadataComplete.reset(); }), true,
         "details state absent"},
        {&defaults, edited(image(5), [](auto& f) { f.thumbnailEligible = false; }), false,
         "not eligible"},
        {&defaults, edited(image(50 * MiB), [](auto& f) { f.thumbnailSize = 5; }), true,
         "thumbnail size counts"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.preferences->allowsThumbnail(c.item), c.allowed) << c.what;
}

TEST(Bookmark, Rename) {
    // Four emoji held together by three zero-width joiners, which count as one character. With the
    // "a" that makes 2 characters a round, 128 * 2 = 256 in all, although the string takes 128 *
    // 26 = 3328 bytes. A limit on bytes or code points would refuse it.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    std::string emoji256;
    for (int i = 0; i < 128; ++i)
        emoji256 += family + "a";
    // Line breaks at the ends are trimmed away, but one inside the name is refused, and so are the
    // Unicode line separator and a zero byte. A name that is empty after trimming is refused too.
    struct Case {
        std::string given;
        std::optional<std::string> stored; // absent: refused
    } cases[] = {
        {"  Projects \n", "Projects"},
        {"\nTrimmed both ends\r\n", "Trimmed both ends"},
        {std::string(256, 'b'), std::string(256, 'b')},
        {std::string(257, 'b'), std::nullopt},
        {emoji256, emoji256},
        {emoji256 + "x", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"two\nlines", std::nullopt},
        {"line\u2028separator", std::nullopt},
        {std::string("nul\0inside", 10), std::nullopt},
    };
    for (const auto& c : cases) {
        auto bookmark = Bookmark::make("/p", "Old");
        if (c.stored) {
            bookmark.rename(c.given);
            EXPECT_EQ(bookmark.name, *c.stored);
        } else {
            try {
                bookmark.rename(c.given);
                // Reached only if the rename was accepted, which is the failure here.
                ADD_FAILURE() << c.given;
            } catch (const ServiceError& error) {
                EXPECT_EQ(error.message(),
                          "Enter a bookmark name of up to 256 characters on one line.");
            }
            // A refused rename must leave the old name in place.
            EXPECT_EQ(bookmark.name, "Old");
        }
    }
}

TEST(Bookmark, JsonKeepsStoredValues) {
    const auto bookmark = Bookmark::make("/Users/me/Work", "Work");
    const auto text = json::encode(bookmark, false);
    // The id is new in each run, so the expected text is put together from the bookmark itself.
    EXPECT_EQ(text,
              R"({"id":")" + bookmark.id.text() + R"(","path":"/Users/me/Work","name":"Work"})");
    EXPECT_EQ(json::decode<Bookmark>(text), bookmark);
    // Decoding does not apply the rename rule: a name of 300 characters and a relative path are
    // kept as stored.
    const auto longName = json::decode<Bookmark>(
        R"({"id":"9B2E4F1A-0C3D-4E5F-8A7B-6C5D4E3F2A1B","path":"gone","name":")" +
        std::string(300, 'n') + R"("})");
    EXPECT_EQ(longName.name.size(), 300u);
    // A missing id is an error and is not replaced by a new one.
    EXPECT_THROW(json::decode<Bookmark>(R"({"path":"/p","name":"n"})"), json::JsonError);
    // The id does not depend on path or name, so two bookmarks for the same folder remain
    // distinct.
    EXPECT_NE(Bookmark::make("/p", "n").id, Bookmark::make("/p", "n").id);
}

} // namespace
} // namespace ferrowin
