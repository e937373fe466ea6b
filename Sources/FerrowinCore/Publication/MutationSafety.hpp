#pragma once
// The guards every job that changes existing items runs before it touches anything: no file-
// system roots or names that are not plain names, no mount roots (bind mounts included), nothing
// in the checkpoint root, and not the state database with its "-wal" and "-shm" companions.
// They only resolve paths and read status; a refusal is a ServiceError shown as it stands.
// `checkpoints` is always the checkpoint root (the folder of all job checkpoint folders).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::MutationSafety {

// The state database: TARNQUILL_APP_STATE, else "state.sqlite" beside the checkpoint root;
// resolved, or with only its folder resolved when it does not exist yet.
std::optional<std::string> statePath(const std::string& checkpoints);

// Refuses to change any of the items (the first failing one throws; missing items pass).
void validate(const std::vector<std::string>& paths, const std::string& checkpoints);

// Refuses a destination inside the checkpoint root, naming the state files, or replacing an
// existing item that the item guards refuse.
void validateDestination(const std::string& destination, const std::string& checkpoints);

// Whether `path` equals `folder` or lies inside it, on the text alone.
bool contains(std::string_view folder, std::string_view path) noexcept;

} // namespace ferrowin::MutationSafety
