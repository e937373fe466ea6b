#pragma once
// The small rules every transfer step shares: the record key that names an item's records in
// the job's checkpoint folder, the "lies inside" test on path text, the job's warning list rule,
// and the wording of a failed system call.

#include "Model/Job.hpp"
#include "Model/OperationKind.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ferrowin::Checkpoint {

// 64 lower-case hexadecimal digits of the SHA-256 of the text's UTF-8 bytes.
std::string recordKey(std::string_view text);

// The path equals the folder or begins with the folder and "/" ("/" holds every absolute path).
bool inside(std::string_view path, std::string_view folder) noexcept;

// Appends the warning while the job has at most 99 and none equal to it; otherwise drops it.
void addWarning(Job& job, const std::string& text);
// Adds a warning that must be shown even to a full list, by dropping the last entry first.
void addWarningAlways(Job& job, const std::string& text);

// The kind's raw name with its first letter upper case and the rest lower ("Batchrename").
std::string kindTitle(OperationKind kind);

// "<Kind> failed while <operation>: <strerror> (errno <n>).", then "\nFrom: <from>" when given,
// then "\nItem: <item>".
std::string systemCallFailure(OperationKind kind, std::string_view operation, int code,
                              std::string_view item,
                              const std::optional<std::string>& from = std::nullopt);

// The folder that holds a path ("/" for "/a"), and the path's last component.
std::string parentPath(std::string_view path);
std::string lastComponent(std::string_view path);

} // namespace ferrowin::Checkpoint
