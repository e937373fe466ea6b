// The desktop links of the application: the default file manager switch (with an injected
// preference and through GIO's mimeapps.list), opening with the default application, and the
// limits of the external queue.
#include "App/ExternalFileNavigation.hpp"
#include "Runtime/MainExecutor.hpp"
#include "Services/DefaultFileViewer.hpp"
#include "Services/FileOpening.hpp"
#include "Services/Installation.hpp"
#include "TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ferrowin::testing {
namespace {

// Every viewer in these tests stores its backup under this domain and backup() reads it from
// there, so the two must stay the same.
constexpr const char* domain = "nl.pmorvik.tarnquill.app";
constexpr const char* self = "self.desktop";

// The system preference as a variable; writes fail while `failing` is set.
struct Preference {
    // Empty means that no default is set at all, which the viewer has to tell apart from another
    // application's entry.
    std::optional<std::string> value;
    bool failing = false;
    // Counts attempts: it goes up before `failing` is looked at, so a refused write counts too.
    int writes = 0;
    // Both functions capture `this`, so the Preference must outlive the viewer and stay at its
    // address. Assigning a new value to the same object is fine: the viewer then sees the new
    // state.
    DefaultFileViewer viewer(const UserDefaults& defaults) {
        return DefaultFileViewer(
            self, defaults, domain, [this] { return value; },
            [this](const std::optional<std::string>& v) {
                ++writes;
                // A refused write leaves `value` as it was, so a test can see that the old choice
                // survived.
                if (failing)
                    return false;
                value = v;
                return true;
            });
    }
};

// Returns the stored JSON text as it is. A missing domain and a missing key both give nullopt, so
// a test needs no separate check for either.
std::optional<std::string> backup(const UserDefaults& defaults) {
    const auto stored = defaults.persistentDomain(domain);
    if (!stored || !stored->contains(DefaultFileViewer::backupKey))
        return std::nullopt;
    return stored->at(DefaultFileViewer::backupKey);
}

TEST(DefaultFileViewerTest, SwitchingOnKeepsThePreviousChoiceAndOffPutsItBack) {
    struct Case {
        std::optional<std::string> before;
        std::string backup;
    };
    // Without a previous default the backup must say so, because switching off then has to clear
    // the preference and not write some value into it.
    for (const auto& c : {Case{std::nullopt, "{\"hadValue\":false}"},
                          Case{"org.other.Files.desktop",
                               "{\"hadValue\":true,\"value\":\"org.other.Files.desktop\"}"}}) {
        TemporaryFolder folder;
        UserDefaults defaults(folder.path());
        Preference preference{c.before};
        auto viewer = preference.viewer(defaults);
        EXPECT_FALSE(viewer.isEnabled());
        EXPECT_TRUE(viewer.setEnabled(true));
        EXPECT_TRUE(viewer.isEnabled());
        EXPECT_EQ(backup(defaults), c.backup);
        // A second switch on writes nothing and keeps the first backup.
        EXPECT_TRUE(viewer.setEnabled(true));
        // One write, from the first switch on. A second write could only come from the repeated
        // call, which must see that nothing is left to do.
        EXPECT_EQ(preference.writes, 1);
        EXPECT_TRUE(viewer.setEnabled(false));
        EXPECT_EQ(preference.value, c.before);
        EXPECT_EQ(backup(defaults), std::nullopt);
        // Off while not the default changes nothing.
        EXPECT_TRUE(viewer.setEnabled(false));
        // Two writes in all: on and off. The last call finds the preference already given back and
        // adds none.
        EXPECT_EQ(preference.writes, 2);
    }
}

TEST(DefaultFileViewerTest, AFailedWriteReportsFailureAndAnUnreadableBackupCountsAsNone) {
    TemporaryFolder folder;
    UserDefaults defaults(folder.path());
    Preference preference{"org.other.Files.desktop", true};
    auto viewer = preference.viewer(defaults);
    EXPECT_FALSE(viewer.setEnabled(true));
    EXPECT_EQ(preference.value, "org.other.Files.desktop");
    // The backup is taken before the write is tried, so it is there although the write was
    // refused.
    EXPECT_TRUE(backup(defaults));

    // The assignment also resets `failing` and `writes`, so writes succeed again. Starting from
    // `self` puts the switch on without a backup made by the viewer.
    preference = Preference{self};
    auto enabled = preference.viewer(defaults);
    // `hadValue` holds a string where the viewer writes a boolean. Switching off must still work,
    // and ends with no default, as if nothing had been set before.
    defaults.setPersistentDomain({{DefaultFileViewer::backupKey, "{\"hadValue\":\"yes\"}"}},
                                 domain);
    EXPECT_TRUE(enabled.setEnabled(false));
    EXPECT_EQ(preference.value, std::nullopt);
}

TEST(DefaultFileViewerTest, GioMakesTheWrittenDesktopFileTheFolderDefaultAndGivesItBack) {
    TemporaryFolder folder;
    const auto data = folder.path() / "data";
    const auto config = folder.path() / "config";
    // In a child: GIO reads the XDG folders once per process.
    const pid_t child = fork();
    // A failed EXPECT in the child would be recorded only in the child's copy of the test state.
    // The checks are therefore folded into `ok` and reach the parent as the exit status.
    if (child == 0) {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // This folder does not exist, so the applications and defaults installed on the machine
        // running the test cannot change the result.
        setenv("XDG_DATA_DIRS", (folder.path() / "none").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (folder.path() / "none").c_str(), 1);
        UserDefaults defaults(config / "Tarnquill");
        // No preference functions are passed here, so the viewer works on its own access to the
        // system preference.
        DefaultFileViewer viewer(DefaultFileViewer::desktopId, defaults, domain);
        bool ok = !viewer.isEnabled() && viewer.setEnabled(true) && viewer.isEnabled();
        // Reading the file itself shows that the choice was written to disk and is not just
        // remembered inside the process.
        std::ifstream mimeapps(config / "mimeapps.list");
        std::stringstream text;
        text << mimeapps.rdbuf();
        ok = ok && text.str().find(std::string("inode/directory=") +
                                   DefaultFileViewer::desktopId) != std::string::npos;
        // No installed entry can be found, so the viewer has to write a desktop file of its own
        // under the data home.
        ok = ok && std::filesystem::exists(data / "applications" / DefaultFileViewer::desktopId);
        ok = ok && viewer.setEnabled(false) && !viewer.isEnabled();
        // _exit runs no destructors, so `folder` is destroyed only in the parent, after the child
        // has finished with it.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal fails here as well, since WIFEXITED is then false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DefaultFileViewerTest, AnInstalledFerrowinIsMadeTheDefaultThroughItsInstalledEntry) {
    TemporaryFolder folder;
    const auto data = folder.path() / "data";
    const auto config = folder.path() / "config";
    const auto system = folder.path() / "usr" / "share";
    std::filesystem::create_directories(system / "applications");
    // The stream is a temporary, closed at the end of this statement, so the entry is complete on
    // disk before the child looks for it.
    std::ofstream(system / "applications" / DefaultFileViewer::desktopId)
        << "[Desktop Entry]\nType=Application\nName=Ferrowin\nExec=/bin/true %U\n"
           "MimeType=inode/directory;\n";
    const pid_t child = fork();
    if (child == 0) {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // The relative element stands first on purpose: the lookup has to pass over it and still
        // find the absolute folder behind it.
        setenv("XDG_DATA_DIRS", ("relative:" + system.string()).c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (folder.path() / "none").c_str(), 1);
        UserDefaults defaults(config / "Tarnquill");
        DefaultFileViewer viewer(DefaultFileViewer::desktopId, defaults, domain);
        bool ok = Installation::installedDesktopEntry(DefaultFileViewer::desktopId) ==
                  system / "applications" / DefaultFileViewer::desktopId;
        ok = ok && viewer.setEnabled(true) && viewer.isEnabled();
        // With an installed entry at hand nothing may be written to the user's applications
        // folder, unlike in the test before.
        ok = ok && !std::filesystem::exists(data / "applications");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(InstallationTest, OnlyABundleUnderLibFerrowinIsAnInstalledOne) {
    // The prefix before lib/ferrowin is free, as /usr and /opt/x show. The failing rows each break
    // the lib/ferrowin parent or the Ferrowin.app name, while the end of the path stays the same.
    const struct {
        const char* executable;
        bool installed;
    } cases[] = {
        {"/usr/lib/ferrowin/Ferrowin.app/Contents/MacOS/Ferrowin", true},
        {"/opt/x/lib/ferrowin/Ferrowin.app/Contents/MacOS/Ferrowin", true},
        {"/work/build/run/Ferrowin.app/Contents/MacOS/Ferrowin", false},
        {"/usr/lib/other/Ferrowin.app/Contents/MacOS/Ferrowin", false},
        {"/usr/lib/ferrowin/Other.app/Contents/MacOS/Ferrowin", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Installation::isInstalledExecutable(c.executable), c.installed) << c.executable;
    // This test runs from the build tree: the update check keeps its default there.
    EXPECT_TRUE(Installation::automaticUpdateChecksByDefault());
}

TEST(FileOpeningTest, AFailedLaunchNamesTheFileOnce) {
    std::vector<std::string> failures;
    std::string launched;
    // The launcher is injected and returns a failure text, so no application is started. The URI
    // it receives has the space encoded as %20 and the slashes kept.
    FileOpening::open(
        "/srv/some folder/report.pdf", [&](std::string text) { failures.push_back(text); },
        [&](const std::string& uri) -> std::optional<std::string> {
            launched = uri;
            return "No application is registered as handling this file";
        });
    EXPECT_EQ(launched, "file:///srv/some%20folder/report.pdf");
    // Comparing the whole vector checks the text and that it was reported just once. The message
    // names the last path component only, then gives the launcher's reason on a new line.
    EXPECT_EQ(failures, std::vector<std::string>{
                            "Unable to open “report.pdf”.\nNo application is registered as "
                            "handling this file"});
}

TEST(ExternalFileNavigationTest, RequestsAreAcceptedWholeWithinThirtyTwoOutstandingPaths) {
    ManualMainLoop main;
    std::vector<std::string> looked;
    std::vector<ExternalNavigation::Destination> shown;
    auto queue = std::make_shared<ExternalFileNavigation>(
        main.executor(),
        [&](std::string path) -> Awaitable<std::optional<FileItem>> {
            looked.push_back(path);
            FileItemFields fields;
            fields.path = path;
            fields.isDirectory = path.ends_with("folder");
            co_return FileItem(std::move(fields));
        },
        [&](const ExternalNavigation::Destination& d) { shown.push_back(d); });
    // Builds `count` file URLs numbered upwards from `from`: urls(100, 2) gives item100 and
    // item101.
    auto urls = [](int from, int count) {
        std::vector<std::string> result;
        for (int i = from; i < from + count; ++i)
            result.push_back("file:///srv/item" + std::to_string(i));
        return result;
    };
    // The limit is 32 and a request is taken whole or not at all: 33 is refused, 31 is taken, 2
    // more would make 33 and are refused, 1 more makes exactly 32. A refused request must leave no
    // paths behind, or the last one would not fit.
    EXPECT_FALSE(queue->enqueue(urls(0, 33)));
    EXPECT_TRUE(queue->enqueue(urls(0, 31)));
    EXPECT_FALSE(queue->enqueue(urls(100, 2)));
    EXPECT_TRUE(queue->enqueue(urls(100, 1)));
    EXPECT_FALSE(queue->enqueue({"file:///srv/a", "relative"}));
    main.runPending();
    EXPECT_TRUE(looked.empty()); // not ready: nothing opens before the windows exist
    queue->setReady();
    main.runPending();
    EXPECT_EQ(looked.size(), 32u);
    ASSERT_EQ(shown.size(), 32u);
    // A file is shown by opening its parent folder with the file as the selected item.
    EXPECT_EQ(shown[0], (ExternalNavigation::Destination{"/srv", "/srv/item0", false}));

    shown.clear();
    // The 32 earlier paths are done, so there is room again. The same folder given twice in one
    // request opens once. With the second argument true the folder is not opened itself but shown
    // inside its parent, /srv/a.
    EXPECT_TRUE(queue->enqueue({"file:///srv/a/folder", "file:///srv/a/folder"}));
    EXPECT_TRUE(queue->enqueue({"file:///srv/a/folder"}, true));
    main.runPending();
    EXPECT_EQ(shown,
              (std::vector<ExternalNavigation::Destination>{{"/srv/a/folder", std::nullopt, false},
                                                            {"/srv/a", "/srv/a/folder", false}}));
    queue->stop();
    // The URL is valid and the queue is empty, so only the stop can be the reason for the refusal.
    EXPECT_FALSE(queue->enqueue({"file:///srv/b"}));
}

} // namespace
} // namespace ferrowin::testing
