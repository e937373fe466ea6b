#pragma once
// Sanitizer reports of the helpers a test starts. In the sanitized test tree a test names a
// folder of its own (through the variable the child environment reads), its helpers write their
// reports there, and the fixture fails the test for every report it finds.

#include "Launch/ChildEnvironment.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ferrowin::testing {

class SanitizerReports {
public:
    // Call before any thread that could start a helper exists: it sets the variable.
    SanitizerReports() {
        std::string pattern = std::filesystem::temp_directory_path() / "ferrowin-reports-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        // Sandboxed helpers write into it under another account's rights too.
        std::filesystem::permissions(folder_, std::filesystem::perms::all);
        ::setenv(ChildEnvironment::sanitizerLogVariable, folder_.c_str(), 1);
    }
    ~SanitizerReports() {
        ::unsetenv(ChildEnvironment::sanitizerLogVariable);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SanitizerReports(const SanitizerReports&) = delete;
    SanitizerReports& operator=(const SanitizerReports&) = delete;

    // Fails the running test once for each report written since the last check, with its text,
    // and removes it.
    void check() {
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            ADD_FAILURE() << "a helper wrote a sanitizer report, " << entry.path().filename()
                          << ":\n"
                          << text.str();
            std::filesystem::remove(entry.path());
        }
    }

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

} // namespace ferrowin::testing
