// The helper's quick icon lookup through the themes' caches, on a fixture theme cached by GTK's
// own tool: the file a theme lookup would choose, and no answer wherever the caches cannot be
// trusted to tell (the caller then asks Qt's full lookup).

#include "FerrowinThumbnailWorker/IconTheme.hpp"
#include "TestFolders.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {
namespace {

using testing::TemporaryFolder;
using testing::writeFile;
using thumbnails::cachedThemeIcon;
using thumbnails::IconThemeSearch;

// "Fixture" inherits "Base"; "Fallback" is the theme every lookup ends in.
class IconTheme : public ::testing::Test {
protected:
    void SetUp() override {
        // At size 256 the fixed folders cannot match exactly, while 512x512 covers 56 to 512 and
        // scalable covers 8 to 512. At size 48 the 512x512 range starts too high, so the fixed
        // 48x48 folder holds the only exact match for "folder".
        writeTheme("Fixture", "Inherits=Base\n",
                   {{"32x32/places", "Size=32\nType=Fixed"},
                    {"48x48/places", "Size=48\nType=Fixed"},
                    {"scalable/places", "Size=16\nMinSize=8\nMaxSize=512\nType=Scalable"},
                    {"512x512/places", "Size=512\nMinSize=56\nMaxSize=512\nType=Scalable"}},
                   {"48x48/places/folder.png", "512x512/places/folder.png",
                    "scalable/places/drawn.svg", "32x32/places/small.png", "48x48/places/small.png",
                    "512x512/places/both.png", "scalable/places/both.svg"});
        writeTheme("Base", "", {{"64x64/mimetypes", "Size=64\nType=Threshold"}},
                   {"64x64/mimetypes/text-x-generic.png"});
        writeTheme("Fallback", "", {{"96x96/apps", "Size=96\nType=Fixed"}},
                   {"96x96/apps/last.png"});
    }

    // Builds index.theme from the folder sections, creates the listed files and makes the cache
    // last. A file added after that step would be missing from the cache and leave its folder
    // newer than it.
    void writeTheme(const std::string& name, const std::string& head,
                    const std::vector<std::pair<std::string, std::string>>& folders,
                    const std::vector<std::string>& files) {
        std::string index = "[Icon Theme]\nName=" + name + "\n" + head + "Directories=";
        for (std::size_t at = 0; at < folders.size(); ++at)
            index += (at ? "," : "") + folders[at].first;
        index += "\n";
        for (const auto& [folder, keys] : folders)
            index += "\n[" + folder + "]\n" + keys + "\n";
        std::filesystem::create_directories(themeFolder(name));
        writeFile(themeFolder(name) + "/index.theme", index);
        for (const auto& file : files) {
            std::filesystem::create_directories(
                std::filesystem::path(themeFolder(name) + "/" + file).parent_path());
            // Empty files are enough, because the tests compare paths and never read an icon.
            writeFile(themeFolder(name) + "/" + file, "");
        }
        cache(name);
    }

    void cache(const std::string& name) {
        // The --force option rebuilds a cache that already exists, which the later repair steps
        // rely on. The quotes keep a path with spaces one shell word.
        const std::string command =
            "gtk-update-icon-cache --force --quiet '" + themeFolder(name) + "'";
        // A fatal assertion leaves only this helper, but googletest skips the test body when it
        // fails during SetUp.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    std::string themeFolder(const std::string& name) const { return folder / "icons/" + name; }

    IconThemeSearch search() const {
        // "Base" is not named here, so it can be reached only through the Inherits line of
        // "Fixture". SetUp does not create the pixmaps folder.
        return {{folder / "icons", folder / "pixmaps"}, "Fixture", "Fallback"};
    }

    std::optional<std::string> lookup(const std::vector<std::string>& names, int size = 256) {
        return cachedThemeIcon(search(), names, size);
    }

    TemporaryFolder folder;
};

TEST_F(IconTheme, ChoosesTheFileAThemeLookupWould) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        int size;
        std::optional<std::string> file; // below the icons folder
    };
    // For "small" at 256 the distances are 224 from 32 and 208 from 48, so the 48 file wins.
    // "folder-open-remote" has to lose two parts before it matches "folder".
    const std::vector<Case> cases{
        {"the folder whose range covers the size",
         {"folder"},
         256,
         "Fixture/512x512/places/folder.png"},
        {"an exact fixed size", {"folder"}, 48, "Fixture/48x48/places/folder.png"},
        {"the nearest when none covers it", {"small"}, 256, "Fixture/48x48/places/small.png"},
        {"a PNG before a scalable file", {"both"}, 256, "Fixture/512x512/places/both.png"},
        {"the name without its last part",
         {"folder-open-remote"},
         256,
         "Fixture/512x512/places/folder.png"},
        {"a later name when the first is nowhere",
         {"nowhere", "text-x-generic"},
         256,
         "Base/64x64/mimetypes/text-x-generic.png"},
        {"the fallback theme", {"last"}, 256, "Fallback/96x96/apps/last.png"},
        {"a scalable file is left to the full lookup", {"drawn", "folder"}, 256, std::nullopt},
        {"no theme has the name", {"nowhere"}, 256, std::nullopt},
    };
    for (const auto& c : cases) {
        // The optional is spelled out because a plain string and nullopt have no common type for
        // the conditional.
        const auto expected =
            c.file ? std::optional<std::string>(folder / "icons/" + *c.file) : std::nullopt;
        EXPECT_EQ(lookup(c.names, c.size), expected) << c.what;
    }
}

// Each step breaks one thing and expects no answer. The asserted lookups after the repairs show
// that the next refusal comes from the next break alone.
TEST_F(IconTheme, GivesNoAnswerWhereTheCachesCannotTell) {
    ASSERT_TRUE(lookup({"folder"}));
    // A folder changed after its cache was made may hold icons the cache does not list.
    const std::string stale = themeFolder("Fixture") + "/icon-theme.cache";
    // The pair holds access and modification time. Setting the cache an hour back makes it older
    // than its folders without waiting for the clock.
    const struct timeval earlier[2] = {{std::time(nullptr) - 3600, 0},
                                       {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimes(stale.c_str(), earlier), 0);
    EXPECT_FALSE(lookup({"folder"})) << "a stale cache";
    cache("Fixture");
    ASSERT_TRUE(lookup({"folder"}));

    const std::string file = themeFolder("Base") + "/icon-theme.cache";
    const auto size = std::filesystem::file_size(file);
    // Cutting the file also renews its modification time, so the refusal cannot be put down to a
    // stale cache.
    std::filesystem::resize_file(file, size / 2);
    EXPECT_FALSE(lookup({"text-x-generic"})) << "a cut cache";
    std::filesystem::remove(file);
    // "Fixture" has the icon and an intact cache, yet the missing cache of "Base" still withholds
    // the answer.
    EXPECT_FALSE(lookup({"folder"})) << "an inherited theme without a cache";
    cache("Base");
    ASSERT_TRUE(lookup({"folder"}));

    // An empty folder of the theme's name is enough: a theme may be spread over several base
    // folders, and this part has no cache.
    std::filesystem::create_directories(folder / "pixmaps/Fixture");
    EXPECT_FALSE(lookup({"folder"})) << "a theme in a second folder";
}

} // namespace
} // namespace ferrowin
