// The removal walk: each planned item in plan order, a folder emptied depth-first through open
// descriptors. Right before every removal the name is proved to be the object examined a moment
// earlier, every folder on the way still the one opened, the containing folder the planned one,
// and the object recorded in the contents record. What fails a check stays; the run stops.

#include "Deletion/NativeDeletionRun.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Selection/FileSelection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ferrowin::deletion {
namespace {

constexpr const char* changedBeforeRemoval =
    "An item changed before removal. It has been left untouched.";

} // namespace

// Called after a removal has succeeded, so a throwing callback leaves the item gone and counted. A
// removed Trash record is not counted.
void DeletionRun::counted() {
    ++job_.items;
    progress(false);
    if (afterRemoval_)
        afterRemoval_();
}

void DeletionRun::removeEntry(const Entry& entry) {
    const std::string name = Checkpoint::lastComponent(entry.path);
    struct stat planned {};
    if (::lstat(entry.path.c_str(), &planned) != 0) {
        if (errno != ENOENT)
            throw ServiceError(failure(name, errno));
        // The item went in an earlier run or by other means; its Trash record may still be there,
        // so it is handled before leaving.
        removeTrashRecord(entry);
        return;
    }
    const platform::UniqueFd folder = parent(entry.path);
    // The names checked and removed below are resolved against this descriptor, so renaming the
    // parent cannot lead the removal into another folder.
    const int P = folder.get();
    ItemStatus holder;
    if (statusOf(P, holder) != 0 || holder.identity() != entry.parentIdentity)
        throw ServiceError("A selected item's parent folder changed");
    traversal_ = TraversalRoot{entry.path, P, entry.parentIdentity};
    // Runs on return and on throw. It is declared after folder and so is destroyed before it: the
    // frames, which borrow P, are gone before P closes, and the next entry starts with an empty
    // stack.
    struct Clear {
        std::optional<TraversalRoot>& root;
        std::vector<Frame>& stack;
        ~Clear() {
            stack.clear();
            root.reset();
        }
    } clear{traversal_, stack_};
    validateTraversal();

    ItemStatus first;
    if (const int error = statusAt(P, name.c_str(), first); error == 0) {
        if (first.identity() != entry.identity)
            throw ServiceError("A selected item changed. Deletion stopped safely.");
        FileSelection::validateBoundInfo(first.info, entry.path, job_);
        validateEmptyFile(first, entry.path);
        if (job_.removeEmptyFolder == true) {
            if (!first.folder())
                throw ServiceError("The created folder was replaced. It has been left untouched.");
            validateTraversal();
            ItemStatus again;
            if (statusAt(P, name.c_str(), again) != 0 || again.identity() != first.identity())
                throw ServiceError(changedBeforeRemoval);
            // No search for contents is needed: the system refuses to remove a folder that holds
            // anything, and nothing in it is touched.
            if (::unlinkat(P, name.c_str(), AT_REMOVEDIR) != 0)
                throw ServiceError(failure(name, errno));
            counted();
        } else {
            validateRecorded(entry.path, first);
            if (first.folder()) {
                enterFolder(P, name, entry.path, first);
                emptyStack();
            } else {
                validateTraversal();
                // The second look narrows the time between check and removal, since unlinkat takes
                // a name and not an open object.
                ItemStatus again;
                if (statusAt(P, name.c_str(), again) != 0 || again.identity() != first.identity())
                    throw ServiceError(changedBeforeRemoval);
                // Identity alone would miss an edit, which keeps the inode but changes the size or
                // signature of a file recorded as empty.
                validateEmptyFile(again, entry.path);
                validateRecorded(entry.path, again);
                if (::unlinkat(P, name.c_str(), 0) != 0)
                    throw ServiceError(failure(name, errno));
                counted();
            }
        }
    } else if (error != ENOENT) {
        // ENOENT is passed over: the item disappeared after the first lstat, and what remains is
        // to sync the parent and handle the Trash record.
        throw ServiceError(failure(name, error));
    }
    // The item's removal reaches the disk before its Trash record goes, so a power loss cannot
    // bring the item back without the record.
    if (::fsync(P) != 0)
        throw ServiceError(failure("Parent folder", errno));
    removeTrashRecord(entry);
}

// Only the record the plan saw: one made since for a new item of that name stays.
void DeletionRun::removeTrashRecord(const Entry& entry) {
    if (!entry.trashRecord || !entry.trashRecordIdentity)
        return;
    const platform::UniqueFd info = parent(*entry.trashRecord);
    const std::string name = Checkpoint::lastComponent(*entry.trashRecord);
    ItemStatus record;
    if (const int error = statusAt(info.get(), name.c_str(), record)) {
        if (error == ENOENT)
            return;
        throw ServiceError(failure(name, error));
    }
    // Plans of older runs hold the record's "<device>:<inode>" alone.
    const bool born = platform::signatureFields(*entry.trashRecordIdentity).size() > 2;
    // A record that differs is left without an error, so the deletion goes on.
    if ((born ? record.contents() : record.identity()) != *entry.trashRecordIdentity)
        return;
    if (::unlinkat(info.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        throw ServiceError(failure(name, errno));
    if (::fsync(info.get()) != 0)
        throw ServiceError(failure("Trash", errno));
}

void DeletionRun::enterFolder(int container, const std::string& name, const std::string& path,
                              const ItemStatus& status) {
    ItemStatus holder;
    // Checked before the folder is opened. A failed status of the container counts as a mount, so
    // doubt ends in refusal.
    if (statusOf(container, holder) != 0 || crossesMount(status, holder))
        throw ServiceError("Mounted folders cannot be deleted recursively: " + path);
    // O_NOFOLLOW and O_DIRECTORY make the open fail if a link or file has taken the name; the
    // identity check after it catches another folder.
    platform::UniqueFd fd(::openat(container, name.c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw ServiceError(failure(name, errno));
    ItemStatus opened;
    if (statusOf(fd.get(), opened) != 0 || opened.identity() != status.identity())
        throw ServiceError("A folder changed while it was being deleted");
    DIR* stream = ::fdopendir(fd.get());
    if (!stream)
        throw ServiceError(failure(name, errno));
    Frame frame;
    frame.parent = container;
    // From here the stream closes the descriptor. Letting fd go only after fdopendir has succeeded
    // avoids both a leak on failure and a second close.
    frame.descriptor = fd.release();
    frame.stream.reset(stream);
    frame.name = name;
    frame.identity = status.identity();
    frame.path = path;
    stack_.push_back(std::move(frame));
}

// Takes one entry per turn from the deepest open folder. For a folder a holding x and b, with y
// inside b, one possible order is x, y, b, a: a folder goes when its own listing has ended, which
// makes four counted removals.
void DeletionRun::emptyStack() {
    while (!stack_.empty()) {
        validateTraversal();
        Frame& top = stack_.back();
        // readdir returns null both at the end and on an error; errno tells them apart only if it
        // was zero before the call.
        errno = 0;
        const dirent* entry = ::readdir(top.stream.get());
        if (!entry) {
            if (errno != 0 || ::fsync(top.descriptor) != 0)
                throw ServiceError(failure(top.name, errno));
            validateTraversal();
            ItemStatus now;
            if (statusAt(top.parent, top.name.c_str(), now) != 0 || now.identity() != top.identity)
                throw ServiceError(changedBeforeRemoval);
            // The folder itself must be in the record too, not just what was found in it.
            validateRecorded(top.path, now);
            // Fails if something was added after the listing ended, so an unexpected new entry is
            // kept and the run stops. The frame is popped afterwards because the call still needs
            // its name and parent.
            if (::unlinkat(top.parent, top.name.c_str(), AT_REMOVEDIR) != 0)
                throw ServiceError(failure(top.name, errno));
            stack_.pop_back();
            counted();
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        removeFromTop(top, name);
    }
}

void DeletionRun::removeFromTop(Frame& top, const std::string& name) {
    const std::string path = top.path + "/" + name;
    ItemStatus first;
    if (const int error = statusAt(top.descriptor, name.c_str(), first)) {
        // An entry that disappeared between listing and status is skipped and not counted.
        if (error == ENOENT)
            return;
        throw ServiceError(failure(name, error));
    }
    // Comes before the folder test, so an unrecorded folder is not even opened.
    validateRecorded(path, first);
    if (first.folder()) {
        const int container = top.descriptor;
        // Pushes a frame, which may move the vector's elements and leave top dangling; top must
        // not be used after this call.
        enterFolder(container, name, path, first);
        return;
    }
    validateTraversal();
    ItemStatus again;
    if (statusAt(top.descriptor, name.c_str(), again) != 0 || again.identity() != first.identity())
        throw ServiceError(changedBeforeRemoval);
    validateRecorded(path, again);
    if (::unlinkat(top.descriptor, name.c_str(), 0) != 0)
        throw ServiceError(failure(name, errno));
    counted();
}

void DeletionRun::validateTraversal() {
    if (!traversal_)
        return;
    FileSelection::validateBoundParent(traversal_->path, job_);
    ItemStatus held, named;
    // The open descriptor shows which folder is being worked in, and the path shows that the
    // folder still stands where the user selected it. Both must give the planned identity.
    if (statusOf(traversal_->descriptor, held) != 0 ||
        statusAt(AT_FDCWD, Checkpoint::parentPath(traversal_->path).c_str(), named, true) != 0 ||
        !named.folder() || held.identity() != traversal_->identity ||
        named.identity() != traversal_->identity)
        throw ServiceError("A selected item's parent folder changed. Deletion stopped safely.");
    // Proves the open chain from the outermost folder inwards, by descriptor and by name. With
    // three open folders that is six status reads at each call.
    for (const Frame& frame : stack_) {
        ItemStatus own, seen;
        if (statusOf(frame.descriptor, own) != 0 ||
            statusAt(frame.parent, frame.name.c_str(), seen) != 0 || !seen.folder() ||
            own.identity() != frame.identity || seen.identity() != frame.identity)
            throw ServiceError(
                "A folder changed while it was being deleted. Deletion stopped safely.");
    }
}

void DeletionRun::validateRecorded(const std::string& path, const ItemStatus& status) {
    if (!manifest_)
        return;
    // A selected item has no recorded parent folder to be looked up in. A selected file passes
    // here because its proof is the identity in the plan; a selected folder is checked as a
    // directory.
    if (roots_.contains(path)) {
        if (status.folder())
            manifest_->validateDirectory(path, status);
        return;
    }
    manifest_->validateChild(Checkpoint::parentPath(path), Checkpoint::lastComponent(path), status);
}

void DeletionRun::validateEmptyFile(const ItemStatus& status, const std::string& path) const {
    if (!job_.emptyFileSignatures)
        return;
    const auto recorded = job_.emptyFileSignatures->find(path);
    if (recorded == job_.emptyFileSignatures->end())
        return;
    // Type, size and signature must all agree. A file that received one byte fails on the size.
    if (!S_ISREG(status.info.st_mode) || status.info.st_size != 0 ||
        TransferSourceRemoval::signature(status.info) != recorded->second)
        throw ServiceError(
            L("The created file was edited or replaced. It has been left untouched."));
}

} // namespace ferrowin::deletion
