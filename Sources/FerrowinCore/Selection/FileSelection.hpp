#pragma once
// Identity bindings: every file operation is tied to the exact items, containing folders and
// destination folder the user saw, by "<device>:<inode>:<type>" strings recorded in its Job.
// The builders below turn listing rows into those bindings (pure, no disk access); the checks
// compare a job's bindings with the job itself and with the disk, and throw ServiceError with
// the sentence shown to the user. Run a disk check right before the change it guards.

#include "Model/FileDrop.hpp"
#include "Model/FileItem.hpp"
#include "Model/Job.hpp"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::FileSelection {

// --- identity strings and path rules ---

// At most 80 bytes, three decimal fields: device (unsigned 64-bit), inode (unsigned 64-bit),
// file type (non-zero, only S_IFMT bits).
bool validIdentity(std::string_view identity) noexcept;
// "<device>:<inode>" of a recorded identity (its first two non-empty fields).
std::string shortIdentity(std::string_view identity);
// The path without its last component; "/" for "/a" and for "/".
std::string containingFolder(std::string_view path);
// The path without trailing "/" ("/" stays "/").
std::string normalForm(std::string_view path);

// --- building bindings from what the user selected ---

struct SelectedRecord {
    std::string path;
    std::optional<std::string> entryIdentity;
    std::optional<std::string> parentIdentity;
};

struct SelectedBindings {
    IdentityMap entries; // path → entry identity
    IdentityMap parents; // containing folder → folder identity
};

// The identity unchanged when it is a valid folder identity; otherwise "The destination folder
// details are not ready. …".
std::string destinationBinding(const std::optional<std::string>& identity);
// Selected path → entry identity; every selected path must be found exactly once.
IdentityMap bindings(const std::vector<FileItem>& items, const std::vector<std::string>& paths);
// Containing folder → folder identity of the selected items.
IdentityMap sourceParentBindings(const std::vector<FileItem>& items,
                                 const std::vector<std::string>& paths);
// Both at once, for rows of any kind; `cancelled` (when given) is asked once per wanted record
// and ends the call by throwing what it throws.
SelectedBindings selectedBindings(const std::vector<SelectedRecord>& records,
                                  const std::vector<std::string>& paths,
                                  const std::function<void()>& checkCancellation = {});
SelectedBindings dragBindings(const std::vector<FileDragRecord>& records,
                              const std::vector<std::string>& paths);
SelectedBindings propertiesBindings(const std::vector<PermissionEntry>& entries);
// Containing folders of the pairs' destinations (and sources unless currentOnly); absent when
// none carries an identity.
std::optional<IdentityMap> parentBindings(const std::vector<FilePair>& pairs, bool currentOnly);
// The selected paths not inside another selected folder (links do not enclose), sorted.
std::vector<std::string> topLevel(const std::vector<FileItem>& items);

// --- recorded bindings looked up ---

// Short identity the job recorded for the item's containing folder.
std::optional<std::string> selectedSourceParent(const Job& job, std::string_view item);
// Short identity of the folder the item is published into: the destination's when it is the
// job's destination, otherwise the recorded containing folder's.
std::optional<std::string> selectedDestinationParent(const Job& job, std::string_view item);

// --- checks of a job's bindings ---

// The saved selection is complete and consistent for the job's kind.
void validateBindings(const Job& job);
// Refuses a move, Trash or delete selection holding a folder and items inside it.
void validateDestructiveSources(const Job& job);

// Every recorded containing folder still has its identity.
void validateBoundParents(const Job& job);
// Every recorded folder from the path's containing folder up to "/" still has its identity.
void validateBoundParent(std::string_view path, const Job& job);
// Ancestors as above, and a recorded source is still the same item (lstat, links not followed).
void validateBoundSource(std::string_view path, const Job& job);
// Ancestors as above, and a status the caller took matches the recorded source identity.
void validateBoundInfo(const struct stat& status, std::string_view path, const Job& job);
// The folder at the destination path still has the recorded identity (one status of the path).
void validateBoundDestination(const Job& job);
// The status is that of the recorded destination folder.
void validateDestinationInfo(const struct stat& status, const Job& job);

} // namespace ferrowin::FileSelection

namespace ferrowin::DuplicateSelection {

// The rules of a job with duplicateItems set: a copy of 1 to 10,000 distinct items into their
// own folder, bound to it; otherwise the localized "Open the containing folder and select items
// to duplicate.". Other jobs pass.
void validate(const Job& job);

} // namespace ferrowin::DuplicateSelection
