#pragma once
// The status line's text: the number of items shown and, with a selection, its count and the
// total size of its files ("At least" while a size is missing or the sum overflowed).

#include "Projections/SelectionSummary.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin {

// A byte count the way the desktop's file manager writes it (decimal units).
std::string fileByteCount(std::int64_t bytes);

std::string countStatus(std::int64_t items, std::int64_t selected,
                        const std::optional<SelectedFileSizeSummary>& size);

// A notice or failure of several lines as the one line the status bar has room for.
std::string statusLine(std::string_view text);

} // namespace ferrowin
