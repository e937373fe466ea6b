#pragma once
// The guards every job that changes existing items runs before it touches anything: no file-
// system roots or names that are not plain names, no mount roots (bind mounts included), nothing
// in the checkpoint root, and not the state database with its "-wal" and "-shm" companions.
// They only resolve paths and read status; a refusal is a ServiceError shown as it stands.
// `checkpoints` is always the checkpoint root (the folder of all job checkpoint folders).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::MutationSafety {

// The state database: TARNQUILL_APP_STATE, else "state.sqlite" beside the checkpoint root;
// resolved, or with only its folder resolved when it does not exist yet.
std::optional<std::string> statePath(const std::string& checkpoints);

// The guards with the checkpoint root and the state database resolved once for a job: the
// application's own locations do not move while it runs, and resolving them again for every item
// cost a readlink per path component. While either does not resolve, each call tries again.
// Items and destinations are resolved at every call.
class Guard {
public:
    explicit Guard(std::string checkpoints) : root_(std::move(checkpoints)) {}

    // Refuses to change any of the items (the first failing one throws; missing items pass).
    void validate(const std::vector<std::string>& paths);
    // Refuses a destination inside the checkpoint root, naming the state files, or replacing an
    // existing item that the item guards refuse.
    void validateDestination(const std::string& destination);

private:
    void resolve();
    void validateItem(const std::string& path) const;

    std::string root_;
    std::optional<std::string> checkpoints_; // resolved
    std::optional<std::string> state_;
};

// The same guards for one call.
void validate(const std::vector<std::string>& paths, const std::string& checkpoints);
void validateDestination(const std::string& destination, const std::string& checkpoints);

// Whether `path` equals `folder` or lies inside it, on the text alone.
bool contains(std::string_view folder, std::string_view path) noexcept;

} // namespace ferrowin::MutationSafety
