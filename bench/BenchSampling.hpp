#pragma once
// Ours against a reference, sampled so that a busy moment of a shared machine moves neither the
// figure nor hides in it: each sample repeats a side until it lasts at least 50 ms (a single
// run of a few microseconds is mostly timer and cache noise), the two sides' samples alternate
// in rounds (the side that goes first swaps every round, so a slow drift of the machine's load
// favours neither), and the figure is the median of the rounds' ratios, printed with the lowest
// and the highest.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::bench {

// One side of a comparison. `run` is timed whole; `prepare`, when set, runs untimed before
// every run (for work that must find neither side's leftovers). Work whose timed part lies
// inside a larger run sets `selfTimed` instead of `run`: it returns the seconds that count.
struct Side {
    std::function<void()> run;
    std::function<void()> prepare = {};
    std::function<double()> selfTimed = {};
};

struct Sampling {
    int rounds = 15;
    double sampleSeconds = 0.05;
};

// Medians of the seconds of one run of each side, and the median, lowest and highest of the
// rounds' ratios (ours over the reference).
struct Comparison {
    double ours = 0;
    double reference = 0;
    double ratio = 0;
    double lowest = 0;
    double highest = 0;
    int rounds = 0;
};

namespace sampling {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Seconds of `runs` runs of the side, its preparations untimed.
inline double timeRuns(const Side& side, int runs) {
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        if (side.prepare)
            side.prepare();
        if (side.selfTimed) {
            total += side.selfTimed();
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        side.run();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return total;
}

// How many runs make one sample of at least `seconds`; the runs that find it out also warm the
// caches, so that no sample pays for a first run.
inline int runsPerSample(const Side& side, double seconds) {
    for (int runs = 1;;) {
        const double took = timeRuns(side, runs);
        if (took >= seconds)
            return runs;
        const double wanted = took > 0 ? std::ceil(seconds / (took / runs) * 1.2) : runs * 10.0;
        runs = int(std::clamp(wanted, 2.0 * runs, 100.0 * runs));
    }
}

} // namespace sampling

inline Comparison compare(const Side& ours, const Side& reference, Sampling plan = {}) {
    const int oursRuns = sampling::runsPerSample(ours, plan.sampleSeconds);
    const int referenceRuns = sampling::runsPerSample(reference, plan.sampleSeconds);
    std::vector<double> oursTimes, referenceTimes, ratios;
    for (int round = 0; round < plan.rounds; ++round) {
        double oursTime = 0, referenceTime = 0;
        if (round % 2 == 0) {
            oursTime = sampling::timeRuns(ours, oursRuns) / oursRuns;
            referenceTime = sampling::timeRuns(reference, referenceRuns) / referenceRuns;
        } else {
            referenceTime = sampling::timeRuns(reference, referenceRuns) / referenceRuns;
            oursTime = sampling::timeRuns(ours, oursRuns) / oursRuns;
        }
        oursTimes.push_back(oursTime);
        referenceTimes.push_back(referenceTime);
        ratios.push_back(oursTime / referenceTime);
    }
    Comparison result;
    result.ours = sampling::median(oursTimes);
    result.reference = sampling::median(referenceTimes);
    result.ratio = sampling::median(ratios);
    result.lowest = *std::min_element(ratios.begin(), ratios.end());
    result.highest = *std::max_element(ratios.begin(), ratios.end());
    result.rounds = plan.rounds;
    return result;
}

// A detail line: "label: ours S s, reference S s, ratio R (median of N, lowest L, highest H)".
inline void printComparison(std::string_view label, const Comparison& c) {
    std::printf("%.*s: ours %.6f s, reference %.6f s, ratio %.3f (median of %d, lowest %.3f, "
                "highest %.3f)\n",
                int(label.size()), label.data(), c.ours, c.reference, c.ratio, c.rounds, c.lowest,
                c.highest);
}

// The last line of every benchmark.
inline void printRatio(std::string_view name, double ours, double reference) {
    std::printf("%.*s: ratio %.3f\n", int(name.size()), name.data(), ours / reference);
    std::fflush(stdout);
}

// The last two lines: the figure's spread, then "NAME: ratio R" with its median.
inline void printResult(std::string_view name, const Comparison& c) {
    std::printf("%.*s: median ratio %.3f of %d samples, lowest %.3f, highest %.3f\n",
                int(name.size()), name.data(), c.ratio, c.rounds, c.lowest, c.highest);
    printRatio(name, c.ratio, 1.0);
}

// For a benchmark of several cases: a detail line for each, and the worst case's figure as the
// last two lines.
class WorstRatio {
public:
    void add(std::string_view label, const Comparison& comparison) {
        printComparison(label, comparison);
        if (comparison.ratio > worst_.ratio)
            worst_ = comparison;
    }
    void print(std::string_view name) const { printResult(name, worst_); }

private:
    Comparison worst_;
};

} // namespace ferrowin::bench
