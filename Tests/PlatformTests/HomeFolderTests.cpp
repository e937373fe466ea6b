/*
 * Checks when homeFolder() takes HOME and when it falls back to the user's password entry, with
 * the process's own HOME put back afterwards.
 */
#include "Platform/UserFolders/HomeFolder.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ferrowin::platform {
namespace {

class HomeVariable : public testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME"))
            saved_ = home;
    }
    void TearDown() override {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }
    // Stays empty when HOME was unset, so that TearDown removes the variable instead of leaving an
    // empty one.
    std::optional<std::string> saved_;
};

TEST_F(HomeVariable, AnAbsoluteHomeWinsOtherwiseThePasswordEntry) {
    setenv("HOME", "/tmp/elsewhere", 1);
    EXPECT_EQ(homeFolder(), "/tmp/elsewhere");

    const std::string entry = getpwuid(getuid())->pw_dir;
    // An empty or relative HOME counts as none.
    for (const char* ignored : {"", "relative/home"}) {
        setenv("HOME", ignored, 1);
        EXPECT_EQ(homeFolder(), entry) << ignored;
    }
    unsetenv("HOME");
    EXPECT_EQ(homeFolder(), entry);
}

} // namespace
} // namespace ferrowin::platform
