#pragma once
// The runner's whole order: the archive tool with its arguments, or a bounded in-process
// extraction; and the one place that turns a task header and its inputs into that order.

#include "Archive/ArchiveExpansionLimits.hpp"
#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

struct ArchiveCapability;
struct ArchiveTaskHeader;

struct ArchiveRunnerPlan {
    // There is no ditto on Linux: a single item is zipped like several.
    enum class Tool { tar, zip };

    std::int64_t version = 1;
    Tool tool = Tool::tar;
    std::vector<std::string> arguments;
    std::optional<ArchiveExtractionPlan> extraction;

    static constexpr std::size_t maximumArguments = 0x20000;
    static constexpr std::size_t maximumArgumentBytes = 0x100000;

    // The executable behind a tool: libarchive's bsdtar for "tar", Info-ZIP for "zip".
    static const char* path(Tool tool);
    static const char* name(Tool tool);

    void validate() const;

    static constexpr auto jsonFields() {
        using P = ArchiveRunnerPlan;
        using json::field;
        return std::tuple{field("version", &P::version), field("tool", &P::tool),
                          field("arguments", &P::arguments), field("extraction", &P::extraction)};
    }
    bool operator==(const ArchiveRunnerPlan&) const = default;
};

constexpr auto jsonNames(ArchiveRunnerPlan::Tool) {
    using T = ArchiveRunnerPlan::Tool;
    return std::array{std::pair{T::tar, std::string_view("tar")},
                      std::pair{T::zip, std::string_view("zip")}};
}

namespace ArchiveToolPlan {

// Names are passed as "./name", so that neither "-" nor a leading "@" is read as an option or
// an archive to include. Touches no file.
ArchiveRunnerPlan make(const ArchiveTaskHeader& header,
                       const std::vector<ArchiveCapability>& inputs);

} // namespace ArchiveToolPlan

} // namespace ferrowin
