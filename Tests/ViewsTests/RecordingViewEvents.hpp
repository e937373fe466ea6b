#pragma once
// The file views' events as a test sees them: every failure text and column report, the count
// of presentation changes, and the answer to whether a paged selection may be pruned.

#include "Views/FileViewEvents.hpp"

#include <string>
#include <vector>

namespace ferrowin::testing {

class RecordingViewEvents final : public FileViewEvents {
public:
    void presentationChanged() override { ++presentationChanges; }
    void listingFailed(const std::string& message) override { errors.push_back(message); }
    void columnsChanged(const std::vector<std::string>& keys) override { columns.push_back(keys); }
    bool mayPrunePagedSelection() const override { return mayPrune; }

    int presentationChanges = 0;
    std::vector<std::string> errors;
    std::vector<std::vector<std::string>> columns;
    bool mayPrune = false;
};

} // namespace ferrowin::testing
