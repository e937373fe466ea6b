#pragma once
// What the menus know of a browser window's selection: how many items, their summary (a
// representative, navigability and the rest), whether the summary covers the whole selection,
// and the error of a summary that failed. The context menu, the menu validation and the
// commands read it; a selection whose items are not all known yet is not complete.

#include "Projections/SelectionSummary.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ferrowin {

struct SelectionMenuPresentation {
    std::int64_t count = 0;
    std::optional<SelectionMenuSummary> summary;
    bool complete = true;
    std::optional<std::string> error;

    // The summary's representative when the facts are complete and name exactly one item.
    std::optional<FileItem> singleItem() const {
        if (!complete || count != 1 || !summary || summary->count != 1)
            return std::nullopt;
        return summary->representative;
    }
    std::optional<FileItem> representative() const {
        return summary ? summary->representative : std::nullopt;
    }
};

} // namespace ferrowin
