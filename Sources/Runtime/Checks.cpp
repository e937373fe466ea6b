#include "Runtime/Checks.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace ferrowin::checks {
namespace {

// Static initialisation of a program's own libraries runs on its main thread, before main().
const std::thread::id mainThread = std::this_thread::get_id();

} // namespace

void failed(const char* condition, const char* why, std::source_location where) noexcept {
    std::fprintf(stderr, "%s:%u: %s: check failed: %s (%s)\n", where.file_name(), where.line(),
                 where.function_name(), condition, why);
    std::abort();
}

bool onMainThread() noexcept {
    return std::this_thread::get_id() == mainThread;
}

} // namespace ferrowin::checks
