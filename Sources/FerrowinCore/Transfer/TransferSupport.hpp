#pragma once
// Small helpers the engine's steps share: existence and versions by path, resolved paths, the
// time stamp of events, and the refusals of what this engine does not carry out yet.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::transfer {

inline constexpr const char* unavailable =
    "This operation is not available yet. Nothing has been changed.";

// Something is at the path (a final link not followed).
bool exists(const std::string& path) noexcept;
// The item signature at the path, a final link not followed; nothing when nothing is there.
std::optional<std::string> signatureAt(const std::string& path);
// The path with its links resolved; a missing last component is kept as it is.
std::string resolved(const std::string& path);
// Seconds since 1970.
double now();
// The refusal of an item one of whose paths passes the system's limit, named by `item`, the path
// the user knows it by; nothing of it has been published.
std::string unpublishedLongPath(const std::string& item);
// The space the staged entries of the job `owner` take in `folder`, counted through descriptors;
// 0 when there are none.
std::int64_t stagedSpace(const std::string& folder, std::string_view owner);
// What a stopped copy tells the user of the space its staged data keeps for the next run.
std::string keptSpaceNote(std::int64_t bytes, const std::string& folder);

} // namespace ferrowin::transfer
