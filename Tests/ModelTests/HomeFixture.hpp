#pragma once
// Sets $HOME for the length of a test, so that titles, breadcrumbs and repairs see a known home
// folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ferrowin::testing {

class WithHome : public ::testing::Test {
protected:
    static constexpr const char* home = "/Users/me";

    void SetUp() override {
        if (const char* old = std::getenv("HOME"))
            saved_ = old;
        ::setenv("HOME", home, 1);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("HOME", saved_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

} // namespace ferrowin::testing
