#pragma once
// Checks of what the code relies on but the compiler cannot see: an invariant of a record, the
// thread a class must be used on. In a tree built without NDEBUG (every Debug tree: the test
// trees, sanitized and thread-sanitized) a failed check stops the program with the condition,
// the place and why it must hold; in the optimised trees a check compiles to nothing and never
// evaluates its condition.

#include <source_location>

namespace ferrowin::checks {

// Prints the failed check and aborts.
[[noreturn]] void failed(const char* condition, const char* why,
                         std::source_location where = std::source_location::current()) noexcept;

// Whether the calling thread is the process's main thread: the one that ran the program's static
// initialisation, where main() and so the application's event loop and every test body run.
bool onMainThread() noexcept;

} // namespace ferrowin::checks

#ifndef NDEBUG
#define FERROWIN_CHECK(condition, why)                                                             \
    ((condition) ? void() : ::ferrowin::checks::failed(#condition, why))
#else
#define FERROWIN_CHECK(condition, why) ((void)sizeof(!(condition)))
#endif

// For the classes whose header says "main thread only".
#define FERROWIN_CHECK_MAIN_THREAD()                                                               \
    FERROWIN_CHECK(::ferrowin::checks::onMainThread(), "used on the main thread only")
