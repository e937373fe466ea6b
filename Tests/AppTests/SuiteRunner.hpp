#pragma once
// The main of a Qt test program with several suites: the first argument names the one suite to
// run (all of them when it is absent), the rest go to QtTest. A program that finds no localized
// tables beside it runs nothing and fails: its windows would show raw keys.

#include "Model/Localization.hpp"

#include <QObject>
#include <QTest>

#include <cstdio>
#include <string>
#include <vector>

namespace ferrowin::testing {

class SuiteRunner {
public:
    SuiteRunner(int argc, char** argv) : only_(argc > 1 ? argv[1] : ""), arguments_{argv[0]} {
        for (int i = 2; i < argc; ++i)
            arguments_.push_back(argv[i]);
        if (Localization::bundle().strings().empty()) {
            std::fprintf(stderr,
                         "FAIL: no localized tables beside %s (the build copies %s next to "
                         "every test program)\n",
                         argv[0], std::string(Localization::coreBundleName).c_str());
            failed_ = 1;
        }
    }

    // Runs `test` when it is the suite asked for, or every suite is.
    void run(QObject&& test, const char* name) {
        if (!tablesMissing() && (only_.empty() || only_ == name))
            failed_ |= QTest::qExec(&test, int(arguments_.size()), arguments_.data());
    }

    const std::string& only() const noexcept { return only_; }
    // Nonzero when a suite failed.
    int failed() const noexcept { return failed_; }

private:
    bool tablesMissing() const { return Localization::bundle().strings().empty(); }

    std::string only_;
    std::vector<char*> arguments_;
    int failed_ = 0;
};

} // namespace ferrowin::testing
