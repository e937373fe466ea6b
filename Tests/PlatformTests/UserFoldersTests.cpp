/*
 * Checks how folder names and the desktop's user-dirs.dirs file lead to paths, and which folder is
 * chosen for temporary files. The fixture points HOME and XDG_CONFIG_HOME into a temporary folder,
 * so the lookups read the test's own files and not those of the user running it.
 */
#include "Platform/UserFolders/TemporaryFolder.hpp"
#include "Platform/UserFolders/UserFolders.hpp"

#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace ferrowin::platform {
namespace {

class UserFolders : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* value = std::getenv(name))
                saved_.emplace_back(name, value);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    }
    void TearDown() override {
        // Both are removed first, so a variable that was unset before the test ends up unset
        // again.
        unsetenv("HOME");
        unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }

    ::ferrowin::testing::TemporaryFolder folder;
    // Must stay declared after folder, because members are initialised in order and this one reads
    // its path.
    std::string home = folder.path().string();
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(UserFolders, TheMacFolderNamesBecomeTheDesktopsUserFolders) {
    // Without user-dirs.dirs, the English defaults below the home folder.
    EXPECT_EQ(userFolderNamed("Documents"), home + "/Documents");
    EXPECT_EQ(userFolderNamed("Movies"), home + "/Videos");
    EXPECT_EQ(userFolderNamed("Applications"), "/usr/share/applications");
    EXPECT_EQ(userFolderNamed("Library"), std::nullopt);
    EXPECT_EQ(userFolderNamed("documents"), std::nullopt);

    folder.write("config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                          "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                          "XDG_DOWNLOAD_DIR=\"/data/T\\\"el\\\\\"\n"
                                          "XDG_DOCUMENTS_DIR=\"$HOME/\"\n"
                                          "XDG_MUSIC_DIR=relative\n"
                                          "XDG_PICTURES_DIR=\"Images\"\n"
                                          "XDG_VIDEOS_DIR=\"$HOME/Vidéos/\"\n");
    EXPECT_EQ(userFolder(UserFolder::desktop), home + "/Bureau");
    EXPECT_EQ(userFolder(UserFolder::downloads), "/data/T\"el\\");
    EXPECT_EQ(userFolder(UserFolder::documents), home + "/Documents"); // the home: switched off
    EXPECT_EQ(userFolder(UserFolder::music), home + "/Music");         // unquoted: not read
    EXPECT_EQ(userFolder(UserFolder::pictures), home + "/Pictures");   // relative: not read
    // The slash at the end of the configured path is dropped.
    EXPECT_EQ(userFolderNamed("Movies"), home + "/Vidéos");
    // The file has no line for this folder, so the default stands.
    EXPECT_EQ(userFolder(UserFolder::publicShare), home + "/Public");
}

// A helper started with TMPDIR set to its parent's private folder and no runtime folder uses
// that folder: the fallback below /tmp may be out of its reach.
TEST_F(UserFolders, AHelperUsesThePrivateFolderItWasHanded) {
    const std::string handed = home + "/private";
    ASSERT_EQ(::mkdir(handed.c_str(), 0700), 0);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied because changing the environment may invalidate the pointer from getenv; later the
    // pointer is only tested for null.
    const std::string savedRuntime = runtime ? runtime : "";
    const char* temporary = std::getenv("TMPDIR");
    const std::string savedTemporary = temporary ? temporary : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", handed.c_str(), 1);
    EXPECT_EQ(userTemporaryFolder(), handed);
    ::chmod(handed.c_str(), 0755); // open to others: not private, not taken
    // Same path, but mode 0755 instead of 0700 is enough to have it refused.
    EXPECT_NE(userTemporaryFolder(), handed);
    if (runtime)
        setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    if (temporary)
        setenv("TMPDIR", savedTemporary.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

} // namespace
} // namespace ferrowin::platform
