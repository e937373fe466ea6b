// Conflicts, progress, messages and the records of finished items: the free-name question to
// the user, the throttled progress event, the failed-system-call wording, result pairs and the
// tree fingerprint that lets an undo prove an item unchanged.

#include "Transfer/NativeTransfer.hpp"

#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/PathStatus.hpp"
#include "Publication/Checkpoint.hpp"
#include "Selection/DuplicateSelection.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/ProposedNames.hpp"
#include "Transfer/CopyRunner.hpp"
#include "Transfer/ReplacementRunner.hpp"
#include "Transfer/TransferSupport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace ferrowin {
namespace {

void feed(platform::Sha256& digest, std::string_view text) {
    digest.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// "<path below the root, with a leading slash>:<signature>" of every item below the open folder,
// in no particular order; links are never followed.
std::vector<std::string> fingerprintEntries(platform::UniqueFd root,
                                            const std::function<void()>& progress) {
    // One open folder on the path from the root to the entry being read. Popping the level closes
    // its stream, as does an exception that unwinds the stack.
    struct Level {
        std::unique_ptr<DIR, int (*)(DIR*)> listing;
        std::string relative;
    };
    std::vector<std::string> entries;
    std::vector<Level> stack;
    const auto enter = [&](platform::UniqueFd folder, std::string relative) {
        DIR* listing = ::fdopendir(folder.get());
        if (!listing)
            throw ServiceError(std::strerror(errno));
        // The stream owns the descriptor only once fdopendir has succeeded. Released earlier, it
        // would leak on failure; not released, it would be closed twice.
        folder.release();
        stack.push_back({{listing, ::closedir}, std::move(relative)});
    };
    enter(std::move(root), "");
    while (!stack.empty()) {
        // This reference points into the vector, and enter() may move the vector's storage, so
        // nothing may use it after the enter() call that ends the loop body.
        Level& top = stack.back();
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // Without the reset, a value left by an earlier call would turn a normal end into a
        // failure.
        errno = 0;
        const dirent* entry = ::readdir(top.listing.get());
        if (!entry) {
            if (errno != 0)
                throw ServiceError(std::strerror(errno));
            stack.pop_back();
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const int folder = ::dirfd(top.listing.get());
        struct stat status {};
        // An entry that vanished since it was listed fails the whole walk, because a list with a
        // gap would give a fingerprint of a tree that never was.
        if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            throw ServiceError("Folder changed while validating undo");
        // The root's own path is empty, so its entry a becomes /a, and an entry b inside that
        // becomes /a/b.
        std::string relative = top.relative + "/" + std::string(name);
        // A folder is recorded before it is entered, so an empty one still counts in the
        // fingerprint.
        entries.push_back(relative + ":" + platform::itemSignature(status));
        if (progress)
            progress();
        if (!S_ISDIR(status.st_mode))
            continue;
        // If the folder was swapped for a symbolic link since its status was read, O_NOFOLLOW
        // makes this fail instead of leading the walk out of the tree.
        platform::UniqueFd child(
            ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child)
            throw ServiceError(std::strerror(errno));
        enter(std::move(child), std::move(relative));
    }
    return entries;
}

} // namespace

std::string NativeTransfer::signature(const struct stat& status) {
    return platform::itemSignature(status);
}

std::string NativeTransfer::key(std::string_view text) {
    return Checkpoint::recordKey(text);
}

std::string NativeTransfer::posix(const std::string& path, std::string_view operation,
                                  std::optional<int> code,
                                  const std::optional<std::string>& from) const {
    // errno is taken before the message is built, since building it may make calls that change
    // errno.
    const int error = code.value_or(errno);
    return Checkpoint::systemCallFailure(job_.kind, operation, error, path, from);
}

namespace {

// Works on its arguments alone, so that the engine and the snapshot from operationParentsCheck()
// run the same checks. It returns nothing, so a failed check can reach the caller only as an
// exception.
void validateParents(const Job& job, const std::optional<std::string>& activeSource,
                     const std::optional<FilePair>& restoringPair) {
    FileSelection::validateBoundDestination(job);
    if (activeSource)
        FileSelection::validateBoundParent(*activeSource, job);
    if (restoringPair) {
        FileSelection::validateBoundParent(restoringPair->source, job);
        FileSelection::validateBoundParent(restoringPair->destination, job);
    }
}

} // namespace

void NativeTransfer::validateOperationParents() const {
    validateParents(job_, activeSource_, restoringPair_);
}

// Taken once per item: a copy of the whole job, with its items and results, would grow with the
// square of the job's size. The checks read the bound folders, and whether the job keeps items.
std::function<void()> NativeTransfer::operationParentsCheck() const {
    auto bound = std::make_shared<Job>();
    bound->kind = job_.kind;
    bound->destination = job_.destination;
    bound->destinationIdentity = job_.destinationIdentity;
    bound->parentIdentities = job_.parentIdentities;
    // The first source stands for them all: the copy's list is empty exactly when the job's is.
    if (!job_.sources.empty())
        bound->sources = {job_.sources.front()};
    // The closure owns its values and shares a job nobody can change through it, so it needs no
    // lock against the engine. It doesn't see a later change of active source or restoring pair; a
    // new item needs a new closure.
    return [bound = std::shared_ptr<const Job>(std::move(bound)), active = activeSource_,
            restoring = restoringPair_] { validateParents(*bound, active, restoring); };
}

void NativeTransfer::progress(bool force) {
    const auto now = std::chrono::steady_clock::now();
    // The min() value is tested before the subtraction, because now minus min() would overflow the
    // clock's count. Unforced calls within 150 ms of the last event are dropped, without touching
    // the speed or the time of update.
    if (!force && lastProgress_ != std::chrono::steady_clock::time_point::min() &&
        now - lastProgress_ <= std::chrono::milliseconds(150))
        return;
    lastProgress_ = now;
    // The floor of 0.01 s avoids a division by zero and wild speeds at the start: 1,000,000 bytes
    // after 0.001 s count as 100,000,000 bytes a second, not ten times that.
    const double elapsed = std::max(std::chrono::duration<double>(now - started_).count(), 0.01);
    // Only bytes beyond initialBytes_ count: 700 bytes with 200 initial ones after 5 s give 100 a
    // second. A counter that falls below its start gives 0, not a negative speed.
    job_.speed = double(std::max<std::int64_t>(job_.bytes - initialBytes_, 0)) / elapsed;
    job_.updated = transfer::now();
    emit_(progressEvent());
}

WorkerEvent NativeTransfer::progressEvent() const {
    WorkerEvent event = WorkerEvent::progress(job_);
    // The larger number wins, and only in the event: with 10 items planned, a job total of 4 is
    // reported as 10 and one of 12 as 12.
    event.job->totalItems = std::max(event.job->totalItems, planned_.items);
    event.job->totalBytes = std::max(event.job->totalBytes, planned_.bytes);
    return event;
}

// Settles on an action and a name first, from the duplicate rule, else the stored policy, else the
// user's reply, and then carries it out. The returned rename path was only seen to be free, not
// reserved, so publication must still refuse a name taken since.
std::string NativeTransfer::conflictDestination(const std::string& source,
                                                const std::string& destination, bool directory) {
    const std::string folder = Checkpoint::parentPath(destination);
    const std::string name = Checkpoint::lastComponent(destination);
    const ConflictNames::ExistsTest taken = [&](const std::string& candidate) {
        return transfer::exists(folder + "/" + candidate);
    };
    const bool duplicate = job_.duplicateItems == true;
    // A new archive's free name keeps its format's extension whole: Photos (1).tar.xz.
    std::optional<std::string> archiveExtension;
    // Photos.tar.xz ends with the format's extension, which is passed on without its first
    // character as tar.xz.
    if (job_.kind == OperationKind::archive && job_.archiveFormat &&
        name.ends_with(fileExtension(*job_.archiveFormat)))
        archiveExtension = std::string(fileExtension(*job_.archiveFormat).substr(1));
    const std::string proposed =
        duplicate ? DuplicateSelection::proposedName(name, directory, taken)
                  : ConflictNames::proposed(name, directory, archiveExtension, taken);
    std::string action;
    std::optional<std::string> chosen;
    if (duplicate) {
        action = "rename";
        chosen = proposed;
    } else if (policy_) {
        action = *policy_;
        chosen = proposed;
    } else {
        const ConflictReply reply = resolve_(Conflict{source, destination, proposed, {}});
        // Only the action is kept for later conflicts, not the name: each of those takes the name
        // proposed for its own destination.
        if (reply.applyToAll)
            policy_ = reply.action;
        action = reply.action;
        chosen = reply.name;
    }
    // The question may have stayed open for long, so the bound folders are checked again before
    // the answer is acted on.
    validateOperationParents();
    if (action == "replace")
        return replacement_->approveReplacement(source, destination);
    if (action == "rename") {
        const std::string wanted = chosen.value_or(proposed);
        // The name may be one the user typed, so it is checked before it is joined to the folder's
        // path.
        if (!ConflictNames::validFilename(wanted))
            throw ServiceError(ConflictNames::invalidFilenameMessage);
        const std::string path = folder + "/" + wanted;
        // A name typed by the user was never tested, and a proposed one may have been taken while
        // the question was open.
        if (transfer::exists(path))
            throw ServiceError("That filename is already in use");
        return path;
    }
    // An action other than replace and rename ends here, whether it came from a reply or from the
    // stored policy.
    throw ServiceError("Operation cancelled at conflict");
}

FilePair NativeTransfer::resultPair(const std::string& source, const std::string& destination,
                                    const std::optional<std::string>& fingerprint) {
    FilePair pair(source, destination);
    // Nothing below sets these four fields, so a pair built again for a committed source would
    // lose them without this copy.
    if (const auto earlier = committed().find(source); earlier != committed().end()) {
        pair.replacedExisting = earlier->second.replacedExisting;
        pair.createdFileSignature = earlier->second.createdFileSignature;
        pair.sourceParentIdentity = earlier->second.sourceParentIdentity;
        pair.destinationParentIdentity = earlier->second.destinationParentIdentity;
    }
    pair.permissionMappingOrigin = copy_->permissionOrigin(source, destination);
    pair.sourceSignature = transfer::signatureAt(source);
    struct stat status {};
    // One status serves the identities and, where no fingerprint was given, the tree walk, so that
    // both speak of the same item.
    const bool found = platform::pathStatus(destination, status) == 0;
    if (found) {
        pair.destinationIdentity = platform::identityString(status);
        pair.destinationEntryIdentity = platform::entryIdentityString(status);
    }
    try {
        const auto tick = [this] { progress(false); };
        // A fingerprint from the caller is taken as it is. If the destination wasn't found, the
        // overload taking only a path looks once more and throws if it is still missing, which
        // ends in the warning below.
        pair.destinationSignature = fingerprint ? *fingerprint
                                    : found     ? treeFingerprint(destination, status, tick)
                                                : treeFingerprint(destination, tick);
    } catch (const ServiceError&) {
        addWarning("Undo is unavailable because this item could not be fully verified: " +
                   Checkpoint::lastComponent(destination));
    }
    if (job_.kind == OperationKind::copy && pair.replacedExisting == true)
        addWarning("Undo is unavailable for a copy that replaced existing items.");
    return pair;
}

// Every folder of the tree is read through its open descriptor and every entry examined by its
// name in it, so that no path is looked up again per entry.
std::string NativeTransfer::treeFingerprint(const std::string& path,
                                            const std::function<void()>& progress) const {
    struct stat status {};
    if (platform::pathStatus(path, status) != 0)
        throw ServiceError("Item is no longer available");
    return treeFingerprint(path, status, progress);
}

std::string NativeTransfer::treeFingerprint(const std::string& path, const struct stat& status,
                                            const std::function<void()>& progress) const {
    platform::Sha256 digest;
    // The signature comes from the status alone and no file's data is read, so for anything but a
    // folder this is the digest's whole input.
    feed(digest, signature(status));
    if (S_ISDIR(status.st_mode)) {
        platform::UniqueFd root(platform::openPath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat opened {};
        if (!root || ::fstat(root.get(), &opened) != 0)
            throw ServiceError("Cannot validate folder for undo");
        // The path may have come to name another folder between the status and the open. Equal
        // device and inode tie the entries read below to the signature already fed in.
        if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
            throw ServiceError("Folder changed while validating undo");
        std::vector<std::string> entries = fingerprintEntries(std::move(root), progress);
        // readdir promises no order, and the digest depends on it, so without the sort an
        // unchanged tree could give a different fingerprint the next time.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries)
            feed(digest, entry);
    }
    return platform::lowerHex(digest.finish());
}

} // namespace ferrowin
