#pragma once
// The items and bytes of a whole job, counted before it starts. The engine's own totals grow as
// it enters each item; progress reports these instead until the engine's pass them, so that the
// user reads how much of the whole is done from the first event on.

#include <cstdint>
#include <functional>
#include <string>

namespace ferrowin {

struct PlannedTotals {
    std::int64_t items = 0;
    std::int64_t bytes = 0;

    // Adds the item at `path` (a final link not followed) and, for a folder, everything below
    // it: one item per entry, the size of each regular file. What cannot be read is left out;
    // `tick` is called every so many entries.
    void addTree(const std::string& path, const std::function<void()>& tick);
    // Adds the one item at `path`, without what a folder holds.
    void addItem(const std::string& path);
};

} // namespace ferrowin
