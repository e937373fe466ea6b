// The tree copy into staging: an item is built under a hidden name in the folder that will hold
// it and published without overwriting; a later run of the same job skips what an earlier one
// committed, reuses a staging folder and continues a staged file from its proved length.
//
// Inside a folder's staging tree, which nobody sees until it is published whole, items are
// written at their final names and made durable together: one syncfs of the volume before the
// tree is published puts every staged item on stable storage before the rename that publishes
// it, where flushing and publishing each item would cost several flushes per item. A new run
// walks such a tree again and continues each item only as far as it is proved equal to its
// source. For the same reason the copied-data witnesses of a move's staging tree are appended
// as they are taken and flushed once before the tree is published: until it is committed
// nothing relies on them, and a new run takes them again.

#include "Transfer/CopyRunner.hpp"
#include "Publication/StagingName.hpp"
#include "Transfer/PipelinedSha256.hpp"
#include "Transfer/Sha256PieceProof.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Copy/ItemCopy.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Platform/FileSystem/VolumeWriteback.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/CommitJournal.hpp"
#include "Publication/Synchronizer.hpp"
#include "Selection/FileSelection.hpp"
#include "Transfer/TransferFileSystem.hpp"
#include "Transfer/TransferSupport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace ferrowin {

struct CopyRunner::CopyFrame {
    std::string source;
    std::string destination; // where the folder finally lives
    std::string working;     // the folder being filled
    bool root = false;
    // The folder being filled, held open: its items are created by their names in it.
    platform::UniqueFd workingFolder{};
    std::unique_ptr<DIR, int (*)(DIR*)> enumerator{nullptr, ::closedir};
};

namespace {

std::optional<std::string> readMarker(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// `path` names the item in the refusal.
void removeItem(int folder, const std::string& name, const std::string& path) {
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (::unlinkat(folder, name.c_str(), 0) != 0)
        throw ServiceError(std::string("Cannot remove the earlier staging item: ") +
                           std::strerror(errno) + "\nItem: " + path);
}

void removeItem(const std::string& path) {
    removeItem(AT_FDCWD, path, path);
}

// A staged file an earlier run left for writing again. One whose metadata was already copied
// has its source's mode, which may shut out its owner (0444): the owner gets read and write back
// for the copy to go on, and the metadata copy gives it that mode again. A file of another owner
// is left as it is, and the open's own failure stands.
platform::UniqueFd reopenStaged(int folder, const std::string& name) {
    platform::UniqueFd output(
        ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output || errno != EACCES)
        return output;
    const auto refused = [] {
        errno = EACCES;
        return platform::UniqueFd();
    };
    const platform::UniqueFd held(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!held || ::fstat(held.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IRUSR | S_IWUSR)) == (S_IRUSR | S_IWUSR))
        return refused();
    // Such a descriptor takes no fchmod; its link in /proc names the very inode it holds.
    const std::string self = "/proc/self/fd/" + std::to_string(held.get());
    if (::chmod(self.c_str(), (status.st_mode & 07777) | S_IRUSR | S_IWUSR) != 0)
        return refused();
    output = platform::UniqueFd(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (output && (::fstat(output.get(), &opened) != 0 || opened.st_dev != status.st_dev ||
                   opened.st_ino != status.st_ino))
        return refused();
    return output;
}

} // namespace

// A folder an earlier run staged once filled has its source's mode, which may shut out its
// owner (0555, 0500): the owner gets the reading, writing and searching back that the folder
// was made with, so that a later run can go on inside it or remove it, and the metadata copy
// gives it its mode again. A folder of another owner is left as it is.
void CopyRunner::openUpStagedFolder(int held) {
    struct stat status {};
    if (::fstat(held, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & S_IRWXU) == S_IRWXU)
        return;
    // A descriptor opened only to name the folder takes no fchmod; its link in /proc names the
    // very inode it holds.
    const std::string self = "/proc/self/fd/" + std::to_string(held);
    ::chmod(self.c_str(), (status.st_mode & 07777) | S_IRWXU);
}

namespace {

// Hashes again the prefix an earlier run staged, from the source, so that the witness covers
// the whole file.
void hashPrefix(int fd, const std::string& source, off_t length, PipelinedSha256& hash) {
    constexpr off_t chunk = platform::copyChunkBytes;
    std::vector<std::uint8_t> buffer(std::size_t(std::min<off_t>(length, chunk)));
    for (off_t offset = 0; offset < length;) {
        const std::size_t want = std::size_t(std::min<off_t>(length - offset, chunk));
        const ssize_t read = ::pread(fd, buffer.data(), want, offset);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            throw ServiceError("Source disappeared or changed while copying: " + source);
        hash.update({buffer.data(), std::size_t(read)});
        offset += read;
    }
}

// The test switch's pause after each piece, 5 ms unless the test names another (microseconds).
std::chrono::microseconds slowCopyDelay() {
    const char* text = std::getenv("TARNQUILL_TEST_DELAY_US");
    if (!text || !*text)
        return std::chrono::microseconds(5000);
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || *text == '-' || value > 0xffffffffUL)
        return std::chrono::microseconds(5000);
    return std::chrono::microseconds(value);
}

} // namespace

CopyRunner::CopyRunner(TransferJobContext& context)
    : context_(context), job_(context.job()), checkpointRoot_(context.checkpointFolder()),
      retainedStagingWarnings_(context.retainedStagingWarnings()),
      retainedStagingCount_(context.retainedStagingCount()) {
    const char* slow = std::getenv("TARNQUILL_TEST_SLOW_COPY");
    slowCopy_ = slow && std::string_view(slow) == "1";
    if (slowCopy_)
        slowCopyDelay_ = slowCopyDelay();
}

void CopyRunner::pace() const {
    if (slowCopy_)
        std::this_thread::sleep_for(slowCopyDelay_);
}

std::string CopyRunner::stagingName(const std::string& source, const std::string& destination,
                                    std::string_view suffix) const {
    return Checkpoint::parentPath(destination) + "/" +
           StagingName::keyed(job_.id.text(), source, suffix);
}

bool CopyRunner::fitsPathLimit(const std::string& source, const std::string& destination) const {
    return destination.size() < PATH_MAX &&
           stagingName(source, destination, StagingName::treePartial).size() < PATH_MAX;
}

void CopyRunner::copyTree(const std::string& source, const std::string& destination,
                          const struct stat* proved) {
    // Witnesses of a failed walk are dropped unflushed: the next run takes them again. Those of
    // a walk whose publication waits for its batch are flushed with the batch.
    struct DeferWitnessFlush {
        CopyRunner& engine;
        bool walked = false;
        explicit DeferWitnessFlush(CopyRunner& owner) : engine(owner) {
            engine.witnessFlushDeferred_ = true;
            engine.walkWitnesses_.clear();
        }
        ~DeferWitnessFlush() {
            engine.witnessFlushDeferred_ = false;
            if (!walked)
                for (const auto& source : engine.walkWitnesses_)
                    engine.pendingWitnesses_.erase(source);
            engine.walkWitnesses_.clear();
            if (engine.pendingWitnesses_.empty())
                engine.pendingWitnessJournal_.reset();
        }
    } deferral(*this);
    std::vector<CopyFrame> stack;
    stagedLinks_.clear();
    enter(source, destination, true, stack, {AT_FDCWD, source}, AT_FDCWD, proved);
    // The tree is flushed whole before it is published; meanwhile the volume writes back what
    // the walk staged, so that the flush finds little left. A tree staged sooner needs no help.
    std::optional<platform::VolumeWriteback> writeback;
    if (!stack.empty())
        writeback.emplace(stack.front().working.c_str(), std::chrono::milliseconds(50),
                          std::chrono::milliseconds(50));
    while (!stack.empty()) {
        CopyFrame& top = stack.back();
        errno = 0;
        const dirent* entry = ::readdir(top.enumerator.get());
        if (!entry) {
            if (errno != 0)
                throw ServiceError(context_.posix(top.source, "reading the folder"));
            if (top.root)
                writeback.reset();
            finishFrame(top);
            stack.pop_back();
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string child = top.source + "/" + std::string(name);
        const std::string target = top.working + "/" + std::string(name);
        const std::string published = top.destination + "/" + std::string(name);
        if (text::isValidUtf8(name)) { // a name that is not is left out, not refused
            // The staged path is the longer one; the refusal names the published one.
            refuseLongPath(published);
            refuseLongPath(target, published);
        }
        enter(child, target, false, stack, {::dirfd(top.enumerator.get()), std::string(name)},
              top.workingFolder.get());
    }
    if (!deferred_)
        flushDataWitnesses();
    deferral.walked = true;
}

void CopyRunner::finishFrame(CopyFrame& frame) {
    frame.enumerator.reset();
    recordNonregularWitness(frame.source);
    metadata(frame.source, frame.working, frame.destination);
    if (frame.root) {
        platform::UniqueFd tree(
            ::open(frame.working.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!tree || ::syncfs(tree.get()) != 0)
            throw ServiceError(context_.posix(frame.working, "synchronizing the staged tree"));
        context_.publish(frame.source, frame.working, frame.destination, false, true);
    }
    ++job_.items;
    context_.progress(false);
}

// An item below the root that cannot be copied stays where it is: reported by path with its own
// error (a name that cannot be written by its folder), while the rest of the tree goes on.
void CopyRunner::leaveOut(const std::string& text) {
    context_.addWarning(text);
    context_.progress(false);
}

// A path the system cannot name stops the item before any of it is published; what was staged
// stays for the cancellation run to prove and remove.
void CopyRunner::refuseLongPath(const std::string& path, const std::string& item) const {
    if (path.size() >= PATH_MAX)
        throw ServiceError(transfer::unpublishedLongPath(item.empty() ? path : item));
}

std::string CopyRunner::pastVerb() const {
    return job_.kind == OperationKind::copy ? "copied" : "moved";
}

void CopyRunner::enter(const std::string& source, const std::string& destination, bool root,
                       std::vector<CopyFrame>& stack, const Anchor& anchor, int stagingFolder,
                       const struct stat* proved) {
    if (!proved)
        context_.validateOperationParents();
    if (root && !proved)
        FileSelection::validateBoundSource(source, job_);
    else if (!root && !text::isValidUtf8(anchor.name))
        return leaveOut("An item whose name is not valid UTF-8 was not " + pastVerb() +
                        ". It stays in its folder: " + Checkpoint::parentPath(source));
    refuseLongPath(source);
    refuseLongPath(destination);
    ++job_.totalItems;
    struct stat status {};
    if (proved)
        status = *proved;
    else if (::fstatat(anchor.folder, anchor.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw ServiceError(context_.posix(source, "accessing the item"));
    // Inside a staging tree an item is staged at its name there; the user gets it at the same
    // name in its folder's destination.
    const std::string shown = root ? destination : stack.back().destination + "/" + anchor.name;

    const auto earlier = context_.committed().find(source);
    if (earlier != context_.committed().end() && earlier->second.destination == destination &&
        earlier->second.destinationSignature &&
        earlier->second.sourceSignature == platform::itemSignature(status) &&
        transfer::signatureAt(destination) == earlier->second.destinationSignature) {
        ++job_.items;
        if (S_ISREG(status.st_mode)) {
            job_.bytes += status.st_size;
            job_.totalBytes += status.st_size;
        }
        return;
    }
    // Below the root the folder that receives the item is the staging folder held open; one
    // removed meanwhile has no links left.
    // A bound destination folder the caller proved is not read again.
    const bool parentProved = proved && job_.destinationIdentity &&
                              Checkpoint::parentPath(destination) == job_.destination;
    struct stat parent {};
    if (stagingFolder == AT_FDCWD
            ? !parentProved && ::stat(Checkpoint::parentPath(destination).c_str(), &parent) != 0
            : ::fstat(stagingFolder, &parent) != 0 || parent.st_nlink == 0)
        throw ServiceError("Destination folder is no longer available");

    if (S_ISDIR(status.st_mode)) {
        // Opened first: a folder that may not be read is left out before anything is made.
        const int folder = ::openat(anchor.folder, anchor.name.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) {
            const int error = errno;
            if (!root && (error == EACCES || error == EPERM))
                return leaveOut(context_.posix(source, "reading the folder", error));
            throw ServiceError(context_.posix(source, "reading the folder", error));
        }
        CopyFrame frame{source, shown, destination, root};
        frame.enumerator.reset(::fdopendir(folder));
        if (!frame.enumerator) {
            const int error = errno;
            ::close(folder);
            throw ServiceError(context_.posix(source, "reading the folder", error));
        }
        const std::string working =
            root ? stagingName(source, destination, StagingName::treePartial) : destination;
        frame.working = working;
        struct stat existing {};
        const bool reused = ::lstat(working.c_str(), &existing) == 0;
        if (!reused && ::mkdir(working.c_str(), 0700) != 0)
            throw ServiceError(context_.posix(working, "creating the staging folder"));
        frame.workingFolder = platform::UniqueFd(
            ::open(working.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!frame.workingFolder || ::fstat(frame.workingFolder.get(), &existing) != 0 ||
            !S_ISDIR(existing.st_mode))
            throw ServiceError("The copy staging folder changed. It has been left untouched.");
        if (reused)
            openUpStagedFolder(frame.workingFolder.get());
        stack.push_back(std::move(frame));
        return;
    }
    const std::string staging =
        root ? stagingName(source, destination, StagingName::partial) : destination;
    const Anchor stagingAnchor =
        stagingFolder == AT_FDCWD ? Anchor{AT_FDCWD, staging} : Anchor{stagingFolder, anchor.name};
    // A copied or moved tree keeps its hard links, as cp -a does: a further name of a file
    // already copied into this staging tree becomes a link to that copy. (An undo's copy back
    // copies each name, so that its cancellation can prove each one a duplicate on its own.)
    const bool linked = (job_.kind == OperationKind::copy || job_.kind == OperationKind::move) &&
                        !root && S_ISREG(status.st_mode) && status.st_nlink > 1;
    const auto inode = std::pair(status.st_dev, status.st_ino);
    if (linked)
        if (const auto first = stagedLinks_.find(inode); first != stagedLinks_.end())
            if (linkStaged(source, staging, status, anchor, first->second)) {
                job_.totalBytes += status.st_size;
                job_.bytes += status.st_size;
                ++job_.items;
                context_.progress(false);
                return;
            }
    if (S_ISLNK(status.st_mode)) {
        copySymbolicLink(source, shown, staging, root, anchor);
    } else if (S_ISREG(status.st_mode)) {
        if (!copyRegular(source, shown, staging, status, root, anchor, stagingAnchor, proved))
            return;
        if (linked)
            stagedLinks_.emplace(inode, StagedLink{staging, source});
    } else if (root) {
        throw ServiceError("Unsupported special file: " + source);
    } else {
        return leaveOut("Unsupported special file: " + source + "\nIt was not " + pastVerb() + ".");
    }
    ++job_.items;
    context_.progress(false);
}

// A further name of a file staged under `first`: linked to that copy. A move witnesses the
// name with the data its first name was hashed to while copied, once the name is proved to be
// that same unchanged file; its removal proves each name against the copy on its own. False
// where the volume refuses the link: the name is then copied like any file.
bool CopyRunner::linkStaged(const std::string& source, const std::string& staging,
                            const struct stat& status, const Anchor& anchor,
                            const StagedLink& first) {
    std::optional<CopiedDataWitness> witness;
    if (const auto entry = proofEntry(source)) {
        const auto firstEntry = proofEntry(first.source);
        const auto recorded = [&]() -> const CopiedDataWitness* {
            for (const auto* witnesses : {&pendingWitnesses_, &dataWitnesses_})
                if (const auto found = witnesses->find(firstEntry->path); found != witnesses->end())
                    return &found->second;
            return nullptr;
        }();
        struct stat now {};
        if (!recorded || !recorded->data || recorded->signature != entry->signature ||
            ::fstatat(anchor.folder, anchor.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_dev != status.st_dev || now.st_ino != status.st_ino ||
            TransferSourceRemoval::signature(now) != entry->signature)
            throw ServiceError("The source version differs from its copied-data plan: " + source);
        witness = *recorded;
        witness->source = entry->path;
    }
    removeItem(staging);
    if (::link(first.copy.c_str(), staging.c_str()) != 0)
        return false;
    if (witness)
        saveDataWitness(*witness);
    return true;
}

void CopyRunner::copySymbolicLink(const std::string& source, const std::string& destination,
                                  const std::string& staging, bool publishing,
                                  const Anchor& anchor) {
    removeItem(staging);
    std::string target(PATH_MAX, '\0');
    const ssize_t length =
        ::readlinkat(anchor.folder, anchor.name.c_str(), target.data(), target.size());
    if (length < 0)
        throw ServiceError(context_.posix(source, "reading the link"));
    target.resize(std::size_t(length));
    if (::symlink(target.c_str(), staging.c_str()) != 0)
        throw ServiceError(context_.posix(staging, "creating the link", std::nullopt, source));
    recordNonregularWitness(source);
    metadata(source, staging, destination);
    if (publishing)
        publish(source, staging, destination);
}

void CopyRunner::publish(const std::string& source, const std::string& staging,
                         const std::string& destination) {
    if (deferred_)
        deferred_->push_back({source, staging, destination});
    else
        context_.publish(source, staging, destination, false);
}

bool CopyRunner::copyRegular(const std::string& source, const std::string& destination,
                             const std::string& staging, const struct stat& seen, bool publishing,
                             const Anchor& anchor, const Anchor& target, bool proved) {
    platform::UniqueFd input(
        context_.fileSystem().openCopySource(anchor.folder, anchor.name.c_str()));
    if (!input) {
        const int error = errno;
        if (!publishing && (error == EACCES || error == EPERM)) {
            leaveOut(context_.posix(source, "opening the source for reading", error));
            return false;
        }
        throw ServiceError(context_.posix(source, "opening the source for reading", error));
    }
    if (!proved)
        context_.validateOperationParents();
    struct stat opened {};
    if (::fstat(input.get(), &opened) != 0)
        throw ServiceError(context_.posix(source, "reading the opened source metadata"));
    if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        throw ServiceError("Source was replaced before copying; it has been left untouched: " +
                           source);
    const std::string version = platform::itemSignature(opened);
    // A move that proves its originals witnesses what it reads: the bytes as they are copied,
    // the attributes and metadata before and after.
    const auto entry = proofEntry(source);
    std::map<std::string, CopiedDataWitness::Digest> attributes;
    CopiedDataWitness::Metadata preserved;
    std::optional<PipelinedSha256> hash;
    if (entry) {
        attributes =
            CopiedDataWitness::attributeDigests(source, input.get(), context_.witnessProgress());
        preserved =
            CopiedDataWitness::preservedMetadata(source, input.get(), context_.witnessProgress());
        struct stat again {};
        if (::fstat(input.get(), &again) != 0 ||
            TransferSourceRemoval::signature(again) != entry->signature)
            throw ServiceError("The source version differs from its copied-data plan: " + source);
        hash.emplace(opened.st_size, Sha256PieceProof::cutEvery(opened.st_size));
    }
    // The status the last re-check read through the descriptor also serves the metadata copy.
    std::optional<platform::ItemStatus> checked;
    const auto validateSource = [&] {
        struct stat named {};
        checked = platform::itemStatus(source, input.get());
        if (!checked ||
            ::fstatat(anchor.folder, anchor.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(checked->status.st_mode) || !S_ISREG(named.st_mode) ||
            platform::itemSignature(checked->status) != version ||
            platform::itemSignature(named) != version)
            throw ServiceError("Source changed during copy; partial retained for a safe restart: " +
                               source);
    };

    // A staged item of its own carries a marker naming the source version it was copied from;
    // inside a staging tree the proof of the prefix alone decides. Nobody else can reach into a
    // staging tree before it is published, so its files are created with the source's
    // permissions (the owner always reading and writing, for a later run that continues them),
    // where a file of its own stays private until its metadata is copied.
    const mode_t creationMode = publishing ? 0600 : (seen.st_mode & 0777) | 0600;
    const auto createStaging = [&] {
        return platform::UniqueFd(::openat(target.folder, target.name.c_str(),
                                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                           creationMode));
    };
    platform::UniqueFd output;
    struct stat earlier {};
    bool linked = false;
    if (publishing) {
        const std::string marker = checkpointRoot_ + "/" + Checkpoint::recordKey(source) + ".json";
        bool stagedBefore = ::lstat(staging.c_str(), &earlier) == 0;
        // A staged name with further links is a link to an earlier item's copy: written to, it
        // would change that copy.
        if (stagedBefore && (earlier.st_nlink > 1 || readMarker(marker) != version)) {
            removeItem(staging);
            stagedBefore = false;
        }
        linked = !deferred_ && linkEarlierCopy(staging, version, marker);
        if (!linked) {
            // A link that failed took the staged name with it.
            stagedBefore = stagedBefore && ::lstat(staging.c_str(), &earlier) == 0;
            if (const int error = deferred_ ? platform::writeRecordFileUnflushed(marker, version)
                                            : platform::writeRecordFile(marker, version))
                throw ServiceError(
                    context_.posix(marker, "writing the partial-copy marker", error));
            if (!stagedBefore)
                output = createStaging();
        }
    } else {
        // Inside a staging tree the exclusive creation is the test for an earlier item, which
        // a fresh tree never holds.
        output = createStaging();
        if (!output && errno == EEXIST &&
            ::fstatat(target.folder, target.name.c_str(), &earlier, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(earlier.st_mode)) {
            removeItem(target.folder, target.name, staging);
            output = createStaging();
        }
    }
    job_.totalBytes += opened.st_size;

    bool cloned = false;
    const bool created = bool(output);
    // A volume that refused one clone refuses the others: the run stops asking.
    if (created && !slowCopy_ && !cloneRefused_.contains(seen.st_dev)) {
        cloned = platform::cloneData(input.get(), output.get());
        if (!cloned)
            cloneRefused_.insert(seen.st_dev);
    }
    std::optional<CopiedDataWitness::Digest> data;
    if (cloned || linked) {
        job_.bytes += opened.st_size;
        validateSource();
        if (entry)
            data = CopiedDataWitness::file(input.get(), opened.st_size, context_.witnessProgress());
    } else {
        if (!output)
            output = reopenStaged(target.folder, target.name);
        if (!output)
            throw ServiceError(
                context_.posix(staging, "opening the temporary destination for writing"));
        // A file this run created exclusively is empty; only a reopened one is examined.
        struct stat staged {};
        if (!created && ::fstat(output.get(), &staged) != 0)
            throw ServiceError(context_.posix(staging, "accessing the item"));
        platform::StreamCopy stream(input.get(), output.get());
        off_t offset = std::min(staged.st_size, opened.st_size);
        // A staged prefix continues only as far as it is proved equal to the source: a crash
        // can leave a length whose blocks never reached the disk and read back as zeros.
        if (offset > 0) {
            const off_t proved = stream.equalPrefix(offset);
            if (proved < 0)
                throw ServiceError(context_.posix(source, "accessing the item"));
            offset = proved;
        }
        if (offset != staged.st_size && ::ftruncate(output.get(), offset) != 0)
            throw ServiceError(context_.posix(staging, "accessing the item"));
        job_.bytes += offset;
        context_.countResumedBytes(offset);
        if (hash)
            hashPrefix(input.get(), source, offset, *hash);
        bool holes = false;
        // A file with as many blocks as bytes has no hole to look for.
        const bool sparse = opened.st_blocks * 512 < opened.st_size;
        while (offset < opened.st_size) {
            // A hole stays a hole: nothing is written over it, the witness hashes its zeros and
            // the copy's length is set at the end. The data after it is found with SEEK_DATA;
            // a volume without it reports all data.
            off_t data = sparse ? ::lseek(input.get(), offset, SEEK_DATA) : offset;
            if (data < 0)
                data = errno == ENXIO ? opened.st_size : offset;
            if (data > offset) {
                const off_t end = std::min<off_t>(data, opened.st_size);
                holes = true;
                if (hash)
                    for (off_t at = offset; at < end;) {
                        const std::size_t zeros =
                            std::size_t(std::min<off_t>(platform::copyChunkBytes, end - at));
                        std::fill_n(hash->lend(zeros).data(), zeros, std::uint8_t(0));
                        hash->submit(zeros);
                        at += off_t(zeros);
                    }
                job_.bytes += end - offset;
                offset = end;
                context_.progress(false);
                continue;
            }
            off_t hole = sparse ? ::lseek(input.get(), offset, SEEK_HOLE) : opened.st_size;
            if (hole <= offset)
                hole = opened.st_size;
            const std::size_t want = std::size_t(std::min<off_t>(
                platform::copyChunkBytes, std::min<off_t>(hole, opened.st_size) - offset));
            const auto failed = [&](const platform::StreamCopy::Chunk& chunk) {
                if (chunk.error != 0)
                    throw ServiceError(
                        chunk.readSide
                            ? context_.posix(source, "reading copied data", chunk.error)
                            : context_.posix(staging, "writing copied data", chunk.error, source));
            };
            platform::StreamCopy::Chunk chunk;
            if (hash) {
                // A witnessed chunk is read into a buffer the hasher takes over as it is, as soon
                // as it is read: a write that waits for the receiving volume no longer holds the
                // hasher up. The buffer stays as it was read until the next one is lent.
                const auto buffer = hash->lend(want);
                chunk = stream.readInto(offset, buffer);
                failed(chunk);
                if (chunk.bytes == 0)
                    throw ServiceError("Source disappeared or changed while copying: " + source);
                hash->submit(std::size_t(chunk.bytes));
                failed(stream.writeFrom(offset, buffer.first(std::size_t(chunk.bytes))));
            } else {
                chunk = stream.copy(offset, want);
                failed(chunk);
                if (chunk.bytes == 0)
                    throw ServiceError("Source disappeared or changed while copying: " + source);
            }
            offset += chunk.bytes;
            job_.bytes += chunk.bytes;
            context_.progress(false);
            if (slowCopy_)
                std::this_thread::sleep_for(slowCopyDelay_);
        }
        if (holes && ::ftruncate(output.get(), opened.st_size) != 0)
            throw ServiceError(
                context_.posix(staging, "writing copied data", std::nullopt, source));
        validateSource();
        if (publishing && !deferred_ &&
            context_.synchronizer().synchronizeDescriptor(staging, output.get()) != 0)
            throw ServiceError(
                context_.posix(staging, "synchronizing copied data", std::nullopt, source));
        if (hash) {
            data = CopiedDataWitness::digest(hash->finish(), offset);
            data->cuts = hash->cuts();
        }
    }
    if (entry) {
        const auto now =
            CopiedDataWitness::attributeDigests(source, input.get(), context_.witnessProgress());
        if (now != attributes)
            throw ServiceError("Source extended data changed during copying: " + source);
        if (!(CopiedDataWitness::preservedMetadata(source, input.get(),
                                                   context_.witnessProgress()) == preserved))
            throw ServiceError("Source owner, group, ACL or flags changed during copying: " +
                               source);
        validateSource();
        saveDataWitness(CopiedDataWitness{entry->path, entry->signature, data, std::nullopt,
                                          attributes, preserved});
    }
    // A link shares the metadata the earlier copy was given from this very file.
    if (!linked)
        metadata(source, staging, destination, input.get(), output.get(), &*checked);
    validateSource();
    if (publishing)
        publish(source, staging, destination);
    return true;
}

// The offered copy is the same file at the same version, still as it was published: the link is
// made by name and then proved to hold that copy, so a copy replaced meanwhile is not linked.
bool CopyRunner::linkEarlierCopy(const std::string& staging, const std::string& version,
                                 const std::string& marker) {
    if (!earlierCopy_ || earlierCopy_->sourceSignature != version ||
        transfer::signatureAt(earlierCopy_->destination) != earlierCopy_->destinationSignature)
        return false;
    // Without its marker a later run never continues the staged name as a partial copy.
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
        throw ServiceError(context_.posix(marker, "accessing the item"));
    removeItem(staging);
    if (::link(earlierCopy_->destination.c_str(), staging.c_str()) != 0)
        return false;
    if (transfer::signatureAt(staging) == earlierCopy_->destinationSignature)
        return true;
    removeItem(staging);
    return false;
}

// The immutable and append-only flags of copies published just now, set as their last step.
void CopyRunner::lockPublished(const std::string& from, const std::string& to) {
    for (auto item = lockedCopies_.begin(); item != lockedCopies_.end();) {
        if (item->first != from && !Checkpoint::inside(item->first, from)) {
            ++item;
            continue;
        }
        const std::string published = to + item->first.substr(from.size());
        if (const int error = platform::setLockingFlags(published, item->second))
            recordMetadataWarning("Some metadata could not be preserved while setting the "
                                  "immutable or append-only flag.\nCopied item: " +
                                  published + "\n" + std::strerror(error) + " (errno " +
                                  std::to_string(error) + ")");
        item = lockedCopies_.erase(item);
    }
}

void CopyRunner::recordMetadataWarning(const std::string& text) {
    job_.metadataWarningCount = job_.metadataWarningCount.value_or(0) + 1;
    context_.addWarning(text);
}

// Each side is examined once before the copy of its metadata and the copy once more after it:
// one status read serves the permission check and the preserved-metadata check alike.
void CopyRunner::metadata(const std::string& source, const std::string& copied,
                          const std::string& shown, int sourceFd, int copiedFd,
                          const platform::ItemStatus* sourceStatus) {
    const std::string items =
        "\nSource: " + source + "\nCopied item: " + (shown.empty() ? copied : shown);
    const auto original =
        sourceStatus ? std::optional(*sourceStatus) : platform::itemStatus(source, sourceFd);
    const auto expected = original ? platform::preservedMetadata(source, sourceFd, *original)
                                   : std::optional<platform::PreservedMetadata>();
    if (!expected)
        recordMetadataWarning("Could not verify source ownership, ACL and flag metadata." + items +
                              "\n" + std::strerror(errno));
    const auto current = original ? platform::itemStatus(copied, copiedFd) : std::nullopt;
    const auto failures =
        current ? platform::copyMetadata(source, copied, *original, *current, sourceFd, copiedFd,
                                         expected ? &*expected : nullptr)
                : platform::copyMetadata(source, copied, sourceFd, copiedFd);
    for (const auto& failure : failures)
        recordMetadataWarning("Some metadata could not be preserved while " + failure.operation +
                              "." + items + "\n" + std::strerror(failure.error) + " (errno " +
                              std::to_string(failure.error) + ")");
    const auto copy = platform::itemStatus(copied, copiedFd);
    if (original && !S_ISLNK(original->status.st_mode) && copy &&
        (copy->status.st_mode & 07777) != (original->status.st_mode & 07777))
        recordMetadataWarning("Copied permissions differ from the source after metadata "
                              "preservation." +
                              items);
    if (!expected)
        return;
    const auto actual = copy ? platform::preservedMetadata(copied, copiedFd, *copy)
                             : std::optional<platform::PreservedMetadata>();
    if (!actual) {
        recordMetadataWarning("Could not verify copied ownership, ACL and flag metadata." + items +
                              "\n" + std::strerror(errno));
        return;
    }
    // The flags that would stop the publication come once the copy is in place.
    auto wanted = *expected;
    if (const auto locking = wanted.flags & platform::lockingFlags) {
        lockedCopies_[copied] = locking;
        wanted.flags &= ~platform::lockingFlags;
    }
    const auto differences = wanted.differences(*actual);
    if (differences.empty())
        return;
    std::string text = "Copied metadata differs from the source after preservation." + items;
    for (const auto& difference : differences)
        text += "\n" + difference;
    recordMetadataWarning(text);
}

} // namespace ferrowin
