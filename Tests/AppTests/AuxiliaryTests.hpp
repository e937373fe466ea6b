#pragma once
// The suites of the auxiliary windows and notices, run by the application tests' main.

#include "SuiteRunner.hpp"

namespace ferrowin::testing {

// Runs those of the suites that `suites` asks for.
void runAuxiliaryTests(SuiteRunner& suites);

} // namespace ferrowin::testing
