#pragma once
// The compact summary of the operation queue that every window shows at the bottom of its
// sidebar: whether the area shows at all, the button's title, the progress bar and one line.

#include "Model/Job.hpp"

#include <string>
#include <vector>

namespace ferrowin {

struct OperationSummary {
    bool hidden = true;
    std::string title;
    bool progressHidden = true;
    bool indeterminate = false;
    double fraction = 0;
    std::string line;

    // From the visible jobs of the queue.
    static OperationSummary of(const JobViews& visible);
};

} // namespace ferrowin
