// The fixed environment of helpers.

#include "Launch/ChildEnvironment.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ferrowin {
namespace {

TEST(ChildEnvironment, IsExactlyTheSevenVariablesWhateverTheCallerHolds) {
    // Set in the process itself, while the hostile PATH and SHELL come in through the two
    // arguments, so the test covers both ways a variable could reach a helper.
    setenv("LD_PRELOAD", "/tmp/evil.so", 1);
    setenv("TARNQUILL_STATE_DIR", "/tmp/state", 1);
    const auto environment =
        ChildEnvironment::worker({{"PATH", "/evil"}, {"SHELL", "/bin/zsh"}}, {{"PATH", "/evil"}});
    unsetenv("LD_PRELOAD");
    unsetenv("TARNQUILL_STATE_DIR");

    std::vector<std::string> names;
    for (const auto& [name, value] : environment)
        names.push_back(name);
    // The vectors compare in order as well as content, so a new variable must go into this list at
    // its sorted place.
    EXPECT_EQ(names, (std::vector<std::string>{"HOME", "LANG", "LC_ALL", "LOGNAME", "PATH",
                                               "TMPDIR", "USER"}));
    EXPECT_EQ(environment.at("PATH"), "/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(environment.at("USER"), getpwuid(getuid())->pw_name);
    EXPECT_EQ(environment.at("LOGNAME"), environment.at("USER"));
    EXPECT_EQ(environment.at("LANG"), environment.at("LC_ALL"));
    EXPECT_TRUE(environment.at("LANG") == "en_US.UTF-8" || environment.at("LANG") == "C.UTF-8");
    // Neither argument names a shared folder, so worker() adds nothing to the base set. This call
    // runs after the unsetenv calls, so equality also shows that the two variables changed
    // nothing.
    EXPECT_EQ(environment, ChildEnvironment::system());
}

// The application and its helpers must agree on the folders they share; what a helper gets is
// what the application was given, an override first, and only as an absolute path.
TEST(ChildEnvironment, HelpersShareTheApplicationsFoldersAndNothingElse) {
    // XDG_STATE_HOME is the relative path that must be dropped, and LD_PRELOAD the name that must
    // not pass even with an absolute path.
    const ChildEnvironment::Environment inherited{{"XDG_DATA_HOME", "/home/a/data"},
                                                  {"XDG_CONFIG_HOME", "/home/a/config"},
                                                  {"XDG_CACHE_HOME", "/home/a/cache"},
                                                  {"XDG_STATE_HOME", "relative/state"},
                                                  {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                                  {"TARNQUILL_STATE_DIR", "/home/a/checkpoints"},
                                                  {"TARNQUILL_APP_STATE", "/home/a/state.sqlite"},
                                                  {"LD_PRELOAD", "/tmp/evil.so"},
                                                  {"TARNQUILL_TEST_SLOW_COPY", "1"}};
    // The cache folder is in both maps, so the override must win. PATH shows that an override
    // cannot replace a fixed variable.
    const auto environment = ChildEnvironment::worker(
        inherited, {{"XDG_CACHE_HOME", "/elsewhere/cache"}, {"PATH", "/evil"}});

    // Starting from system() keeps the values that depend on the machine, such as USER and TMPDIR,
    // equal on both sides.
    auto expected = ChildEnvironment::system();
    expected["XDG_DATA_HOME"] = "/home/a/data";
    expected["XDG_CONFIG_HOME"] = "/home/a/config";
    expected["XDG_CACHE_HOME"] = "/elsewhere/cache";
    expected["XDG_RUNTIME_DIR"] = "/run/user/1000";
    expected["TARNQUILL_STATE_DIR"] = "/home/a/checkpoints";
    expected["TARNQUILL_APP_STATE"] = "/home/a/state.sqlite";
#ifdef FERROWIN_SANITIZED
    expected["TARNQUILL_TEST_SLOW_COPY"] = "1"; // the test tree slows its helpers' copies
#endif
    EXPECT_EQ(environment, expected);
}

TEST(ChildEnvironment, TheGeneralWorkerGetsTheSessionBusWhenThereIsOne) {
    auto environment = ChildEnvironment::system();
    // A test run inside a desktop session may have inherited a bus address, which would spoil the
    // case without one.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ChildEnvironment::addSessionBus(environment);
    EXPECT_EQ(environment, ChildEnvironment::system());
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
    ChildEnvironment::addSessionBus(environment);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(environment.at("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
    // The seven fixed variables and the bus address.
    EXPECT_EQ(environment.size(), 8u);
}

TEST(ChildEnvironment, TheTemporaryFolderIsAPrivateFolderOfTheUser) {
    // A private folder handed down in TMPDIR would be taken before the fallback.
    const char* handed = std::getenv("TMPDIR");
    // Copied into a string because the pointer from getenv may not outlive the change to TMPDIR
    // below.
    const std::optional<std::string> saved =
        handed ? std::optional<std::string>(handed) : std::nullopt;
    unsetenv("TMPDIR");
    // A relative runtime folder is passed over, which leaves the fallback under /tmp.
    setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    const auto fallback = ChildEnvironment::system().at("TMPDIR");
    EXPECT_EQ(fallback, "/tmp/ferrowin-" + std::to_string(getuid()));
    struct stat status {};
    // The test never creates this folder, so system() must have left it in place. lstat does not
    // follow links, so a symbolic link of that name would fail the directory check.
    ASSERT_EQ(lstat(fallback.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // No bits for group or others: 0700 & 077 is 0, while 0755 & 077 is 055.
    EXPECT_EQ(status.st_mode & 077, 0u);

    // mkdtemp writes the final name into this array and creates the folder with mode 0700, so it
    // counts as private until the chmod below.
    char runtime[] = "/tmp/ferrowin-runtime-XXXXXX";
    ASSERT_TRUE(mkdtemp(runtime));
    setenv("XDG_RUNTIME_DIR", runtime, 1);
    EXPECT_EQ(ChildEnvironment::system().at("TMPDIR"), runtime);
    chmod(runtime, 0755); // open to others: not private, so not used
    EXPECT_EQ(ChildEnvironment::system().at("TMPDIR"), fallback);
    rmdir(runtime);
    unsetenv("XDG_RUNTIME_DIR");
    // Without a saved value TMPDIR stays unset, as the test found it.
    if (saved)
        setenv("TMPDIR", saved->c_str(), 1);
}

} // namespace
} // namespace ferrowin
