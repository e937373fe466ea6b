#pragma once
// Work on a large listing split into parts that run on threads of their own: the keys and the
// sort of a snapshot's rows, the hashes of its index.

#include "Platform/Process/AllowedProcessors.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace ferrowin::listingparts {

using platform::allowedProcessors;

// Parts of at least perPart items each, at most `most` and no more than the processors this
// thread may run on; 1 for small work.
inline std::size_t partsFor(std::size_t items, std::size_t perPart, std::size_t most = 8) {
    if (items < 2 * perPart)
        return 1;
    return std::clamp<std::size_t>(items / perPart, 1, std::min(allowedProcessors(), most));
}

// The first item of part `part` of `parts` over `items`; part == parts gives the end.
inline std::size_t partStart(std::size_t items, std::size_t parts, std::size_t part) {
    return items * part / parts;
}

// Runs work(part) for every part, part 0 on this thread, and rethrows the first error once all
// have ended.
template <class Work>
void inParts(std::size_t parts, const Work& work) {
    std::vector<std::exception_ptr> errors(parts);
    const auto guarded = [&](std::size_t part) {
        try {
            work(part);
        } catch (...) {
            errors[part] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(parts - 1);
        for (std::size_t part = 1; part < parts; ++part)
            threads.emplace_back(guarded, part);
        guarded(0);
    }
    for (const auto& error : errors)
        if (error)
            std::rethrow_exception(error);
}

} // namespace ferrowin::listingparts
