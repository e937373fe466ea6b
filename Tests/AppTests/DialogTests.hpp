#pragma once
// The suites of the sheets, the operations list and the places, run by the application tests'
// main.

#include "SuiteRunner.hpp"

namespace ferrowin::testing {

// Runs those of the suites that `suites` asks for.
void runDialogTests(SuiteRunner& suites);

} // namespace ferrowin::testing
