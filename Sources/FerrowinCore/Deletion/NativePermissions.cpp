/*
 * Changes the mode and group of selected items and, when asked, the mode of what lies inside
 * selected folders. The whole selection passes preflight before the first change; then the items
 * are taken one by one under an anchor, the open parent folder. Folders to be walked go on a stack
 * and receive their own change after their contents. The anchor and the stack are proved again
 * before changes, so a moved or replaced folder stops the run, while a failure limited to one
 * enclosed item becomes a warning in the job.
 */
#include "Deletion/NativePermissions.hpp"

#include "Codec/Utf8.hpp"
#include "Model/PathText.hpp"
#include "Model/PermissionNames.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Publication/MutationSafety.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/Unicode.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace ferrowin::NativePermissions {
namespace {

using platform::UniqueFd;

const std::string itemChanged =
    "An item changed before its permissions could be updated. It has been left untouched.";
// These two bound the size of the job sent with each event: at most 100 warnings of up to 500
// characters.
constexpr std::size_t warningLimit = 100;
constexpr std::size_t warningCharacters = 500;
constexpr auto progressInterval = std::chrono::milliseconds(200);

[[noreturn]] void refuse(const std::string& message) {
    throw ServiceError(message);
}

std::string errorText(int error) {
    return std::strerror(error);
}

// Permission bits are left out of the comparison because this run changes them itself; device,
// inode and file type must stay.
bool sameItem(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// Names travel in messages as text; the file itself is always reached by its raw bytes.
std::string shownName(std::string_view path) {
    return text::repairedUtf8(PathText::lastComponent(path));
}

// realpath allocates the result when given a null buffer, so it is released with free. Empty when
// the path cannot be resolved.
std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

bool insideOrEqual(std::string_view path, std::string_view folder) {
    if (path == folder || folder == "/")
        return true;
    // The slash test keeps siblings apart: /data/job is inside /data, but /database is not, as its
    // sixth character is b.
    return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
           path[folder.size()] == '/';
}

// A folder inside a walked tree that is another mount: another device, or a mount root (bind
// mounts share their device).
bool mountedFolder(int parent, int folder) {
    struct statx above {
    }, below{};
    const int flags = AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT;
    // A status that cannot be read counts as a mount, so the folder is skipped and not walked.
    if (::statx(parent, "", flags, STATX_BASIC_STATS, &above) != 0 ||
        ::statx(folder, "", flags, STATX_BASIC_STATS, &below) != 0)
        return true;
    if (above.stx_dev_major != below.stx_dev_major || above.stx_dev_minor != below.stx_dev_minor)
        return true;
    // The mask says whether the system reports this attribute at all; where it does not, the
    // device comparison above decides alone.
    return (below.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
           (below.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// One folder being walked; the stream owns the folder's descriptor.
struct Frame {
    // Borrowed from the enclosing frame or the anchor, which therefore has to stay open longer
    // than this frame.
    int parent = -1;
    std::string name;
    std::unique_ptr<DIR, DirCloser> stream;
    std::string path;
    // True for items found inside a selected folder, false for the selected item. It decides
    // whether the group is changed and whether a failure is a warning or ends the run.
    bool enclosed = false;
    // The status from when the folder was entered; validateTraversal compares the folder's
    // identity with it.
    struct stat info {};

    int descriptor() const { return ::dirfd(stream.get()); }
};

// The selected item being worked on, with its parent folder held open and that folder's identity
// at the start.
struct Anchor {
    std::string path;
    UniqueFd descriptor;
    std::string identity;
};

// Works on the caller's job by reference, so the state, counts and warnings it sets are what apply
// returns.
class Run {
public:
    Run(Job& job, const std::optional<std::string>& checkpointRoot, const Emit& emit,
        const AfterChange& afterChange)
        : job_(job), emit_(emit), afterChange_(afterChange) {
        FileSelection::validateBindings(job_);
        FileSelection::validateBoundParents(job_);
        JobOutputBudget::validate(job_);
        if (!job_.permissionChange)
            refuse("Missing permission change");
        change_ = *job_.permissionChange;
        if (checkpointRoot) {
            root_ = realPath(*checkpointRoot);
            state_ = MutationSafety::statePath(*checkpointRoot);
        }
    }

    // Covers all sources before run() starts: if the third item is refused, the first two have not
    // been changed.
    void preflight() const {
        for (const auto& path : job_.sources)
            preflight(path);
    }

    void run() {
        job_.state = JobState::running;
        job_.items = 0;
        job_.warnings.clear();
        progress(true);
        for (const auto& path : job_.sources)
            changeSelected(path);
        job_.state = JobState::completed;
        job_.updated = now();
        emit_(WorkerEvent(EventKind::completed, std::nullopt, job_));
    }

private:
    static double now() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    bool protectedPath(const std::string& real) const {
        if (root_ && insideOrEqual(real, *root_))
            return true;
        // The state file is protected together with its -wal and -shm companions, which hold part
        // of the same live data.
        return state_ && (real == *state_ || real == *state_ + "-wal" || real == *state_ + "-shm");
    }

    bool holdsProtectedData(const std::string& real) const {
        const auto below = [&](const std::optional<std::string>& target) {
            // The added slash keeps /home/a from matching /home/ab. The root folder is a case of
            // its own, since "/" plus a slash would match no ordinary path.
            return target && (real == "/" || target->rfind(real + "/", 0) == 0);
        };
        return below(root_) || below(state_);
    }

    void checkRecordedIdentity(const std::string& path, const struct stat& status) const {
        // Without recorded identities, or with none for this path, there is nothing to compare and
        // the item passes.
        if (!change_.identities || change_.identities->empty())
            return;
        const auto recorded = change_.identities->find(path);
        if (recorded != change_.identities->end() &&
            recorded->second != PermissionNames::identity(status))
            refuse("This item was replaced while Properties was open. Reopen Properties before "
                   "changing it.");
    }

    void preflight(const std::string& path) const {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            refuse("Cannot read item permissions");
        FileSelection::validateBoundInfo(status, path, job_);
        checkRecordedIdentity(path, status);
        // A selected link is left for enter(), which skips it with a warning; resolving it here
        // would test its target instead.
        if (S_ISLNK(status.st_mode))
            return;
        const auto real = realPath(path);
        if (!real)
            refuse("The selected item is unavailable");
        if (protectedPath(*real))
            refuse("Ferrowin's active operation files cannot have their permissions changed "
                   "while the app is running");
        // What follows concerns folders above the protected data. They may be changed, provided
        // the owner can still pass through them.
        if (!S_ISDIR(status.st_mode) || !holdsProtectedData(*real))
            return;
        const std::uint16_t current = status.st_mode & 07777;
        const std::uint16_t mask = change_.mask.value_or(0777);
        // Bits outside the mask are kept. With current 0755, mask 0700 and mode 0600 the result is
        // 0055 | 0600 = 0655, which lacks the owner's search bit 0100 and is refused.
        const std::uint16_t mode =
            change_.mode ? std::uint16_t((current & ~mask) | (*change_.mode & mask)) : current;
        // A recursive change also gives folderMode to folders on the way down, so that mode must
        // keep the search bit as well. Without it the worker could lose access to its own files.
        const bool keepsSearch = (mode & 0100) && (!change_.recursive() ||
                                                   (change_.folderMode.value_or(current) & 0100));
        if (!keepsSearch)
            refuse("Keep owner access to folders containing Ferrowin's active recovery data");
    }

    void changeSelected(const std::string& path) {
        FileSelection::validateBoundParent(path, job_);
        const std::string folder = PathText::deletingLastComponent(path);
        // O_PATH needs no read permission on the folder, so items in a folder that can be searched
        // but not listed can still be reached.
        UniqueFd parent(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent)
            refuse("Cannot open the selected item's containing folder");
        struct stat status {};
        const auto recorded = FileSelection::selectedSourceParent(job_, path);
        if (::fstat(parent.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            (recorded && *recorded != PermissionNames::identity(status)))
            refuse("A selected item's parent folder changed");
        // Set before enter(), because validateTraversal checks nothing while there is no anchor.
        anchor_ = Anchor{path, std::move(parent), PermissionNames::identity(status)};
        enter(anchor_->descriptor.get(), std::string(PathText::lastComponent(path)), path, false);
        // Does nothing if enter() has already finished the item; it has work when a folder was put
        // on the stack.
        walk();
        anchor_.reset();
    }

    // Ends in one of three ways: the item is skipped with a warning, changed at once, or pushed as
    // a frame for walk() to empty. Everything else throws.
    void enter(int parent, const std::string& name, const std::string& path, bool enclosed) {
        validateTraversal();
        if (enclosed) {
            const auto real = realPath(path);
            // Inside a tree the protected files are passed over so that the rest can go on;
            // preflight refuses them when they are selected directly.
            if (real && protectedPath(*real))
                return warn("Skipped Ferrowin's active operation files");
        } else {
            FileSelection::validateBoundSource(path, job_);
        }
        // A handle that opens nothing: the item's type decides whether it is opened at all, so a
        // device or FIFO never is.
        const UniqueFd handle(::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // Access denied is not final, as the change by name may still succeed or give a clearer
        // error. Other errors throw.
        if (!handle) {
            const int error = errno;
            if (error != EACCES)
                refuse(shownName(path) + ": " + errorText(error));
            return changeUnopened(parent, name, path, enclosed);
        }
        struct stat status {};
        if (::fstat(handle.get(), &status) != 0)
            refuse("Cannot read item permissions");
        // O_PATH with O_NOFOLLOW opens the link itself, so its type is visible here and its target
        // is not touched.
        if (S_ISLNK(status.st_mode))
            return warn("Skipped symbolic link: " + shownName(path));
        if (!enclosed) {
            // preflight checked the same things, but by path and earlier; this repeats them on the
            // object now held open.
            FileSelection::validateBoundInfo(status, path, job_);
            checkRecordedIdentity(path, status);
        }
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            return changeUnopened(parent, name, path, enclosed);

        int error = 0;
        UniqueFd opened = reopen(handle.get(), S_ISDIR(status.st_mode), error);
        if (!opened) {
            if (error != EACCES)
                refuse(shownName(path) + ": " + errorText(error));
            return changeUnopened(parent, name, path, enclosed);
        }
        if (S_ISDIR(status.st_mode) && change_.recursive()) {
            // A selected folder that is itself a mount is walked, because the user chose it; only
            // mounts met further down are skipped.
            if (enclosed && mountedFolder(parent, opened.get()))
                return warn("Skipped mounted folder: " + shownName(path));
            std::unique_ptr<DIR, DirCloser> stream(::fdopendir(opened.get()));
            if (!stream)
                refuse("Cannot read this folder's contents");
            // The stream now owns the descriptor. Releasing it earlier would leak it when
            // fdopendir fails.
            opened.release();
            frames_.push_back(Frame{parent, name, std::move(stream), path, enclosed, status});
            return;
        }
        changeOpened(opened.get(), parent, name, path, enclosed, status);
    }

    // The same inode as the handle, opened for reading (a file that denies reading is tried
    // write-only); `error` receives the errno that decided.
    static UniqueFd reopen(int handle, bool folder, int& error) {
        const std::string self = "/proc/self/fd/" + std::to_string(handle);
        // The magic link is followed by design: it names the inode the handle holds.
        const int common = O_NONBLOCK | O_CLOEXEC;
        // O_NONBLOCK keeps the open from waiting, and O_DIRECTORY is added only for folders. Going
        // through the handle leaves no second name lookup in which the item could be exchanged.
        UniqueFd fd(::open(self.c_str(), O_RDONLY | common | (folder ? O_DIRECTORY : 0)));
        if (!fd && errno == EACCES && !folder)
            fd.reset(::open(self.c_str(), O_WRONLY | common));
        error = fd ? 0 : errno;
        return fd;
    }

    // The last check before a change: the open folders must be in place and the name must still
    // lead to the expected item.
    struct stat freshStatus(int parent, const std::string& name, const struct stat& expected) {
        validateTraversal();
        struct stat now {};
        if (::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameItem(now, expected))
            refuse(itemChanged);
        return now;
    }

    // The group is not passed down into folders, and an item that already has the wanted group
    // needs no call.
    bool wantsGroup(const struct stat& status, bool enclosed) const {
        return !enclosed && change_.group && *change_.group != status.st_gid;
    }

    // An item not opened (access denied, or not a file or folder): changed by its name in the
    // proven parent, never following a link.
    void changeUnopened(int parent, const std::string& name, const std::string& path,
                        bool enclosed) {
        // Read again by name, because the caller may have come here without having any status of
        // the item.
        struct stat status {};
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            refuse("Cannot read item permissions");
        if (!enclosed)
            FileSelection::validateBoundInfo(status, path, job_);
        if (S_ISLNK(status.st_mode))
            return;
        if (!enclosed)
            checkRecordedIdentity(path, status);
        const bool folder = S_ISDIR(status.st_mode);
        // Warns once for the folder and still changes the folder itself.
        if (folder && change_.recursive())
            warn("Contents could not be read: " + shownName(path));
        bool changed = false;
        if (wantsGroup(status, enclosed)) {
            freshStatus(parent, name, status);
            if (::fchownat(parent, name.c_str(), uid_t(-1), *change_.group, AT_SYMLINK_NOFOLLOW) !=
                0)
                refuse("Cannot change group: " + errorText(errno));
            changed = true;
        }
        if (const auto mode = change_.applying(status.st_mode & 07777, folder, enclosed)) {
            freshStatus(parent, name, status);
            if (::fchmodat(parent, name.c_str(), *mode, AT_SYMLINK_NOFOLLOW) != 0)
                refuse("Cannot change permissions: " + errorText(errno));
            changed = true;
        }
        counted(changed);
    }

    // The changes go through the open descriptor, so they reach the examined inode; the checks by
    // name prove that it is still the item in this place. The status is taken by value because it
    // is read again after a group change.
    void changeOpened(int fd, int parent, const std::string& name, const std::string& path,
                      bool enclosed, struct stat status) {
        freshStatus(parent, name, status);
        bool changed = false;
        if (wantsGroup(status, enclosed)) {
            // An owner of -1 leaves the owner as it is. The group comes before the mode because
            // changing it can clear the set-ID bits, which a later chmod can put back.
            if (::fchown(fd, uid_t(-1), *change_.group) != 0)
                refuse("Cannot change group: " + errorText(errno));
            // The new mode is worked out from the bits that remain after the group change.
            if (::fstat(fd, &status) != 0)
                refuse("Cannot read updated permissions");
            changed = true;
        }
        // An empty result leaves the mode alone, so an item may pass through here without being
        // changed or counted.
        if (const auto mode =
                change_.applying(status.st_mode & 07777, S_ISDIR(status.st_mode), enclosed)) {
            freshStatus(parent, name, status);
            if (::fchmod(fd, *mode) != 0)
                refuse("Cannot change permissions for " + shownName(path) + ": " +
                       errorText(errno));
            changed = true;
        }
        counted(changed);
    }

    void counted(bool changed) {
        // Items left as they were do not raise the count, but they still give progress a chance to
        // be sent.
        if (changed) {
            ++job_.items;
            if (afterChange_)
                afterChange_();
        }
        progress(false);
    }

    // Depth first with one entry per turn: a folder found by enterEnclosed lands on top of the
    // stack and is finished before its parent's listing continues.
    void walk() {
        while (!frames_.empty()) {
            validateTraversal();
            Frame& frame = frames_.back();
            // Lets the null result below mean the end of the folder when errno is still zero, and
            // a read error otherwise.
            errno = 0;
            if (const dirent* entry = ::readdir(frame.stream.get())) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                enterEnclosed(frame.descriptor(), name, frame.path + "/" + name);
                continue;
            }
            // An incomplete listing is no reason to stop; the folder's own change still follows.
            if (errno != 0)
                warn("Unable to read all contents of " + shownName(frame.path));
            // Comes last because a mode without the owner's search bit would shut the walk out of
            // the contents. The frame is still on the stack, so the checks inside cover this
            // folder too.
            finishFolder(frame);
            validateTraversal();
            frames_.pop_back();
        }
    }

    void enterEnclosed(int parent, const std::string& name, const std::string& path) {
        try {
            enter(parent, name, path, true);
        } catch (const std::exception& error) {
            // Sorts the failures: if the anchor or an open folder has changed, this throws again
            // and ends the run. If they are intact, the fault lay with the one item and becomes a
            // warning.
            validateTraversal();
            warn(error.what());
            progress(false);
        }
    }

    // A folder's own change, after its contents.
    void finishFolder(const Frame& frame) {
        try {
            changeOpened(frame.descriptor(), frame.parent, frame.name, frame.path, frame.enclosed,
                         frame.info);
        } catch (const std::exception& error) {
            validateTraversal();
            // For the selected folder itself the failure is the result the user asked about, so it
            // is passed on.
            if (!frame.enclosed)
                throw;
            warn(error.what());
            progress(false);
        }
    }

    void validateTraversal() {
        if (!anchor_)
            return;
        FileSelection::validateBoundParent(anchor_->path, job_);
        // The parent is read twice, through the open descriptor and by its path, and both must
        // give the anchor's identity: a folder renamed away fails by path although the descriptor
        // still works.
        struct stat opened {
        }, named{};
        const std::string folder = PathText::deletingLastComponent(anchor_->path);
        if (::fstat(anchor_->descriptor.get(), &opened) != 0 ||
            ::stat(folder.c_str(), &named) != 0 || !S_ISDIR(named.st_mode) ||
            PermissionNames::identity(opened) != anchor_->identity ||
            PermissionNames::identity(named) != anchor_->identity)
            refuse("A selected item's parent folder changed. Permission changes stopped safely.");
        for (const auto& frame : frames_) {
            struct stat own {
            }, entry{};
            // Each open folder must still be found under its name in its parent and be the one
            // entered. Comparing identities lets the mode changes of this run pass.
            if (::fstat(frame.descriptor(), &own) != 0 ||
                ::fstatat(frame.parent, frame.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(entry.st_mode) ||
                PermissionNames::identity(own) != PermissionNames::identity(frame.info) ||
                PermissionNames::identity(entry) != PermissionNames::identity(frame.info))
                refuse("A folder changed during permission changes. Changes stopped safely.");
        }
    }

    void warn(const std::string& message) {
        auto& warnings = job_.warnings;
        // A full list drops further messages, and a message already in it is not added again, so a
        // repeated cause does not use up the limit.
        if (warnings.size() >= warningLimit ||
            std::find(warnings.begin(), warnings.end(), message) != warnings.end())
            return;
        warnings.emplace_back(text::prefixCharacters(message, warningCharacters));
    }

    void progress(bool force) {
        const auto now = std::chrono::steady_clock::now();
        // After an event at 0 ms, a call at 150 ms is dropped and one at 210 ms is sent. Forced
        // calls skip the test.
        if (!force && lastProgress_ && now - *lastProgress_ <= progressInterval)
            return;
        lastProgress_ = now;
        job_.updated = Run::now();
        emit_(WorkerEvent::progress(job_));
    }

    Job& job_;
    const Emit& emit_;
    const AfterChange& afterChange_;
    PermissionChange change_;
    // Empty without a checkpoint root or when it cannot be resolved; the path tests then skip it.
    std::optional<std::string> root_;
    std::optional<std::string> state_;
    std::optional<Anchor> anchor_;
    // Declared after anchor_ and so destroyed before it, which closes the frames ahead of the
    // parent they borrow from if a throw ends the run.
    std::vector<Frame> frames_;
    std::optional<std::chrono::steady_clock::time_point> lastProgress_;
};

} // namespace

// The job is a copy that the run edits in place and that is returned at the end; on a throw the
// caller's own job is unchanged.
Job apply(Job job, const std::optional<std::string>& checkpointRoot, const Emit& emit,
          const AfterChange& afterChange) {
    Run run(job, checkpointRoot, emit, afterChange);
    run.preflight();
    run.run();
    return job;
}

} // namespace ferrowin::NativePermissions
