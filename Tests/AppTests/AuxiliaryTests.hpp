#pragma once
// The suites of the auxiliary windows and notices, run by the application tests' main.

#include <string>
#include <vector>

namespace ferrowin::testing {

// Runs the suite named `only`, or every one when it is empty; nonzero when one failed.
int runAuxiliaryTests(const std::string& only, std::vector<char*>& arguments);

} // namespace ferrowin::testing
