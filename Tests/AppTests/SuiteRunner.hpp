#pragma once
// The main of a Qt test program with several suites: the first argument names the one suite to
// run (all of them when it is absent), the rest go to QtTest.

#include <QObject>
#include <QTest>

#include <string>
#include <vector>

namespace ferrowin::testing {

class SuiteRunner {
public:
    SuiteRunner(int argc, char** argv) : only_(argc > 1 ? argv[1] : ""), arguments_{argv[0]} {
        for (int i = 2; i < argc; ++i)
            arguments_.push_back(argv[i]);
    }

    // Runs `test` when it is the suite asked for, or every suite is.
    void run(QObject&& test, const char* name) {
        if (only_.empty() || only_ == name)
            failed_ |= QTest::qExec(&test, int(arguments_.size()), arguments_.data());
    }

    const std::string& only() const noexcept { return only_; }
    // Nonzero when a suite failed.
    int failed() const noexcept { return failed_; }

private:
    std::string only_;
    std::vector<char*> arguments_;
    int failed_ = 0;
};

} // namespace ferrowin::testing
