#pragma once
// The merge of two sorted runs of rows, searching the longer run by galloping: a few rows merged
// into many cost a few comparisons each, however long the other run is.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ferrowin::sortedruns {

// The first element of [first, last) for which `reached` holds, for a test that is false on a
// prefix and true after it. Probes at 1, 2, 4, … steps from first, then bisects the last step, so
// the cost grows with the logarithm of the distance travelled.
template <class It, class Test>
It gallop(It first, It last, Test reached) {
    const auto length = last - first;
    std::ptrdiff_t bound = 1;
    while (bound <= length && !reached(first[bound - 1]))
        bound *= 2;
    return std::partition_point(first + bound / 2, first + std::min(bound - 1, length),
                                [&](const auto& element) { return !reached(element); });
}

// The plain merge of two sorted runs in which an update goes first only when it sorts strictly
// before the next old row, so an old row wins a tie; hands each row to `take` in merged order.
// The longer side is searched by galloping, so a few updates cost a few comparisons each however
// long the listing is, and the other way round.
template <class Row, class Before, class Take>
void mergeRuns(std::vector<Row>& old, std::vector<Row>& updates, Before before, Take take) {
    const auto takeAll = [&](auto first, auto last) {
        for (; first != last; ++first)
            take(*first);
    };
    if (updates.size() <= old.size()) {
        auto next = old.begin();
        for (Row& update : updates) {
            const auto stop =
                gallop(next, old.end(), [&](const Row& row) { return before(update, row); });
            takeAll(next, stop);
            take(update);
            next = stop;
        }
        takeAll(next, old.end());
    } else {
        auto next = updates.begin();
        for (Row& row : old) {
            const auto stop = gallop(next, updates.end(),
                                     [&](const Row& update) { return !before(update, row); });
            takeAll(next, stop);
            take(row);
            next = stop;
        }
        takeAll(next, updates.end());
    }
}

} // namespace ferrowin::sortedruns
