#pragma once
// The one reader of file locations offered by the clipboard or a drag: a bounded, ordered,
// duplicate-free list of absolute local paths, or a refusal of the whole content. The desktop's
// formats are read: "x-special/gnome-copied-files" (an operation line, then one URI a line) or
// else "text/uri-list" (one URI a line, "#" lines are comments).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace ferrowin::FilePasteboardIntake {

struct Limits {
    std::int64_t items = 10'000;
    std::int64_t itemBytes = 32'768;
    std::int64_t pathBytes = 4'096;
    std::int64_t totalBytes = 4 * 1024 * 1024;
    static constexpr Limits standard() { return {}; }
};

enum class Refusal { tooLarge, malformed, changed };
// The refusal's sentence, localized.
std::string description(Refusal refusal);

// A refusal thrown.
struct Refused {
    Refusal reason;
    std::string text() const { return description(reason); }
};

struct Selection {
    std::vector<std::string> paths;
    std::int64_t boardCount = 0;
};

// The platform-free core: `representation(i)` gives the bytes of item i (none: malformed), and
// `unchanged()` tells whether the source is still the one being read. Throws Refused.
std::vector<std::string>
decode(std::int64_t itemCount, const Limits& limits,
       const std::function<std::optional<std::string>(std::int64_t)>& representation,
       const std::function<bool()>& unchanged);

// The URIs one item each, in the offered order: the gnome list's, else the uri list's; an empty
// list for content with neither. `cut` tells whether the gnome list names "cut".
std::vector<std::string> offeredItems(const QMimeData& data, bool* cut = nullptr);

// The URIs of a drop: "text/uri-list", which every drag source writes, else the gnome list.
std::vector<std::string> droppedItems(const QMimeData& data);

// Whether the content offers either list. Asks only its formats: another application's data is
// fetched from it at each read, and a read may come back empty while it is slow to answer.
bool offersFiles(const QMimeData& data);

// Reads clipboard or drag content whose change count was `count`; `current` gives the count now.
Selection read(const QMimeData& data, const Limits& limits, std::int64_t count,
               const std::function<std::int64_t()>& current);

} // namespace ferrowin::FilePasteboardIntake
