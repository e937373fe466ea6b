#pragma once
// Timing helpers shared by the benchmarks. Every benchmark measures ours and a reference in the
// same run and ends with one line "NAME: ratio R", R being our time over the reference's.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

namespace ferrowin::bench {

// Best wall-clock seconds of `repetitions` runs of fn: the least disturbed measurement.
template <class F>
double timeBest(F&& fn, int repetitions) {
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// The same, with prepare() run untimed before each run and its result handed to fn: for work
// that must not find what an earlier run left behind (such as keys kept with the items).
template <class P, class F>
double timeBestPrepared(P&& prepare, F&& fn, int repetitions) {
    double best = 1e300;
    for (int i = 0; i < repetitions; ++i) {
        auto prepared = prepare();
        const auto start = std::chrono::steady_clock::now();
        fn(prepared);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// A detail line: "label: ours S s, reference S s, ratio R".
inline void printDetail(std::string_view label, double ours, double reference) {
    std::printf("%.*s: ours %.6f s, reference %.6f s, ratio %.3f\n", int(label.size()), label.data(),
                ours, reference, ours / reference);
}

// The last line of every benchmark.
inline void printRatio(std::string_view name, double ours, double reference) {
    std::printf("%.*s: ratio %.3f\n", int(name.size()), name.data(), ours / reference);
    std::fflush(stdout);
}

// Keeps the optimiser from dropping work whose result is otherwise unused.
template <class T>
inline void keep(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

} // namespace ferrowin::bench
