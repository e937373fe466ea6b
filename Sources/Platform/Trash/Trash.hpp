#pragma once
// The user's Trash as the freedesktop Trash specification places it, shared with every other
// file manager of the desktop. The home Trash is $XDG_DATA_HOME/Trash (XDG_DATA_HOME defaulting
// to <home>/.local/share); an item on another volume goes to that volume's Trash,
// $topdir/.Trash/$uid when $topdir/.Trash is a sticky folder that is not a link, else
// $topdir/.Trash-$uid, made 0700. Trashed items live in a Trash's "files" folder, their records
// (<name>.trashinfo) in "info". An item is renamed into a Trash, never copied across volumes.

#include "Platform/Descriptors/UniqueFd.hpp"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::platform {

// The home Trash of the given home folder. xdgDataHome is the XDG_DATA_HOME value, used only
// when it is an absolute path (relative values are ignored, as for every XDG variable).
std::string homeTrash(const std::string& home, const std::optional<std::string>& xdgDataHome);
// The home Trash of this process's user: of homeFolder() and $XDG_DATA_HOME.
std::string homeTrash();

// The folder that holds the trashed items of a Trash.
std::string trashFiles(const std::string& trash);

// A Trash that cannot take an item; the message is shown as it stands.
class TrashError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where an item goes: the Trash folder, and the top folder its Path is relative to (empty for
// the home Trash, whose Paths are absolute).
struct TrashPlace {
    std::string trash;
    std::string topFolder;
};

// The Trash for the item at `path` (its folder must exist): the home Trash when the item is on
// the home Trash's mount, else its volume's Trash: ".Trash/<uid>" under a sticky ".Trash" that is
// no link, or else ".Trash-<uid>", created 0700. Throws TrashError when the volume's Trash folders
// are unsafe or cannot be made.
TrashPlace trashFor(const std::string& path, const std::string& homeTrash);

// Moves the item to its Trash: writes "<name>.trashinfo" exclusively and flushes it and its
// folder, then renames the item into "files" without replacing anything, and flushes both
// folders. A taken name gets ".2", ".3" … before its extension. Returns the item's path in the
// Trash. Throws TrashError, or std::system_error naming the failed step; a failed rename removes
// the record again.
std::string moveToTrash(const std::string& path, const std::string& homeTrash);

// The two halves of moveToTrash, for a caller that records the chosen name before anything is
// written, so that a move interrupted anywhere is found again and finished under that name.
// The Trash of an item, the name it takes in "files" and the text of its "<name>.trashinfo".
struct TrashSlot {
    std::string trash;
    std::string name;
    std::string record;
};
// The item's Trash (made when missing) and its first name free in both "files" and "info".
TrashSlot planTrash(const std::string& path, const std::string& homeTrash);
// A name or record of the slot that someone else holds.
class TrashNameTaken : public TrashError {
public:
    using TrashError::TrashError;
};
// Moves the item into the slot as moveToTrash does; an existing "<name>.trashinfo" is taken
// over only when it is a file of this user holding exactly the slot's record (what an
// interrupted move into the same slot wrote). `recorded` runs once the record is durable,
// before the rename. Throws TrashNameTaken when the slot is held by anything else.
std::string moveToTrashAs(const std::string& path, const TrashSlot& slot,
                          const std::function<void()>& recorded = {});
// moveToTrashAs in two steps, for a caller that moves many items with one flush of their Trash
// between the steps. writeTrashRecord writes the slot's record (or takes over the identical one)
// without flushing it; once the caller has put the records on stable storage, renameIntoTrash
// renames the item into "files" without replacing anything and flushes no folder (the caller
// flushes "files" and the item's former folder). A failed rename takes the record back.
void writeTrashRecord(const std::string& path, const TrashSlot& slot);
std::string renameIntoTrash(const std::string& path, const TrashSlot& slot);

// The record of a trashed item's place, "<trash>/info/<name>.trashinfo", when `trashedPath` is
// an item directly inside a Trash's "files" folder.
std::optional<std::string> trashInfoPath(const std::string& trashedPath);
// The same record, only when that "files" folder is the home Trash's or a volume Trash's: a
// folder that merely happens to be called "files" has no records.
std::optional<std::string> trashRecordPath(const std::string& trashedPath,
                                           const std::string& homeTrash);

// Removes the records of items put back from their Trash, each Trash's "files" and "info" folders
// opened once for all its items, so that a put-back of many items looks no path up again per
// item. A record whose item name holds an item again belongs to that item and stays.
class TrashRecordRemoval {
public:
    // The "info" folder that lost the record of `trashedPath`, for the caller to flush; absent
    // when the path is no item of a "files" folder, its name holds an item, or its record is no
    // regular file. A failed removal throws std::system_error naming the record.
    std::optional<std::string> remove(const std::string& trashedPath);

private:
    struct Folders {
        UniqueFd files, info;
    };
    std::map<std::string, Folders> opened_; // by Trash folder
};

// The .trashinfo text of an item: Path percent-encoded (relative to topFolder unless empty),
// DeletionDate in local time.
std::string trashInfo(const std::string& path, const std::string& topFolder, long long seconds);
// Percent-encoding of a path: every byte but letters, digits, "-_.~/" as %XX.
std::string encodeTrashPath(std::string_view path);

// What a trashed item's record says: where it was, and when it was trashed (seconds since
// 1970, read in local time; absent when the record holds no readable date).
struct TrashRecord {
    std::string originalPath;
    std::optional<double> deletionDate;
};
// The record "<name>.trashinfo" in the Trash's "info" folder, open as `infoFolder`; a relative
// Path is read against `topFolder` (the volume's top folder; empty for the home Trash). Absent
// when there is no such regular file of at most 64 KiB or it names no absolute path.
std::optional<TrashRecord> readTrashRecord(int infoFolder, std::string_view name,
                                           const std::string& topFolder);
// The top folder a volume Trash's relative Paths start from: the folder above
// "$topdir/.Trash/$uid" or "$topdir/.Trash-$uid"; empty for any other Trash.
std::string trashTopFolder(const std::string& trash);

// The "files" folders of the volume Trashes that exist on the given mounted volumes, for this
// user, in the volumes' order.
std::vector<std::string> volumeTrashFiles(const std::vector<std::string>& volumes);
// The Trash folders this user may have on the given volumes, "$topdir/.Trash/$uid" and
// "$topdir/.Trash-$uid", other than `homeTrash`: named from the volumes alone, without touching
// them, for a caller that must not wait on a volume that does not answer.
std::vector<std::string> volumeTrashCandidates(const std::vector<std::string>& volumes,
                                               const std::string& homeTrash);

} // namespace ferrowin::platform
