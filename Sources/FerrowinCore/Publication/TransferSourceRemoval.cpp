/*
 * Records what a move source consists of, so that its originals can later be matched against that
 * record before they are removed. The capture reads the source once, appends an entry for it and,
 * for a recursive move, walks the folder in pre-order, appending each item before its children.
 * Anything that changes, cannot be proved or exceeds a limit ends the capture with an exception,
 * so a record is returned only when complete; with leaveOut, certain items go to keptItems instead
 * of failing. A record read back is checked for shape by validateRecord, which does not look at
 * the disk.
 */
#include "Publication/TransferSourceRemoval.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/MountPoint.hpp"
#include "Publication/Checkpoint.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace ferrowin {
namespace {

constexpr const char* changedWhilePreparing =
    "The move source changed while preparing its cleanup.";

// A symbolic link can be opened itself only with O_PATH; O_NOFOLLOW alone would fail on it. For
// other types O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since its status
// was read.
int defaultOpen(const std::string& path, unsigned type) {
    const int flags = S_ISLNK(type) ? O_PATH | O_NOFOLLOW | O_CLOEXEC
                                    : O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    return ::open(path.c_str(), flags);
}

// Counts the non-empty pieces between slashes: "" gives 0, "a/b" gives 2, and "a//b/" also gives
// 2. Capture and validateRecord both use it, so recorded and recomputed depths agree.
std::int64_t depthOf(std::string_view relative) {
    std::int64_t depth = 0;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const auto slash = relative.find('/', start);
        const auto piece = relative.substr(start, slash - start);
        if (!piece.empty())
            ++depth;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return depth;
}

// Fills one record during a single capture. It holds references to the record and the callbacks,
// so it must not outlive them, and its running size estimate covers the source and everything
// walked below it.
class Capture {
public:
    Capture(TransferSourceRemoval& record, const TransferSourceRemoval::Progress& progress,
            const TransferSourceRemoval::OpenSource& open, bool leaveOut)
        : record_(record), progress_(progress), open_(open), leaveOut_(leaveOut) {
        // Set even if nothing is left out in the end; leftOut dereferences it without a check,
        // which is valid only with leaveOut.
        if (leaveOut)
            record_.keptItems.emplace();
    }

    // `found`: the item's status read a moment ago by the caller, which stands for this
    // moment's read.
    void append(const std::string& path, std::int64_t depth, const struct stat* found = nullptr) {
        if (progress_)
            progress_();
        struct stat status {};
        // PATH_MAX counts the terminating null, so a path of exactly that many bytes is already
        // too long.
        if (path.size() >= PATH_MAX)
            throw TransferSourceRemoval::LongPath(
                "This path is longer than the system allows (" + std::to_string(PATH_MAX) +
                    " bytes). It has been left as it is.\nItem: " + path,
                path);
        if (found)
            status = *found;
        else if (platform::volumeStatus(path, status) != 0)
            throw ServiceError(changedWhilePreparing);
        const std::string parent = Checkpoint::parentPath(path);
        struct stat parentStatus {};
        // stat follows links, so the identity recorded is that of the folder the parent path leads
        // to.
        if (::stat(parent.c_str(), &parentStatus) != 0)
            throw ServiceError(changedWhilePreparing);
        // The returned status is the one read last, after the open, and the identity and signature
        // below are taken from it. Folders are not opened here; the walk opens them when it lists
        // them.
        if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))
            status = proveNamed(path, status);
        // Depth 0 is exempt, so the source itself may be a mount point while a mount anywhere
        // below it stops the move.
        if (S_ISDIR(status.st_mode) && depth > 0 && crossesMount(path, parent))
            throw ServiceError("Mounted folders cannot be removed as part of a move.");
        // A rough size of the entry in the written record: a path of 100 bytes counts as 2 * 100 +
        // 256 = 456. The sum is tested before the entry is added, so a huge tree is refused during
        // the walk and not when the record is written.
        estimate_ += 2 * std::int64_t(path.size()) + 256;
        if (estimate_ > TransferSourceRemoval::recordLimit)
            throw ServiceError("This move exceeds the source-cleanup recovery limit. Copy it in "
                               "smaller selections before removing the originals.");
        record_.entries.push_back(
            {path, platform::identityString(status), platform::identityString(parentStatus),
             TransferSourceRemoval::signature(status), S_ISDIR(status.st_mode), depth});
        // Sizes are added per name, so a file with two hard links inside the source counts twice.
        if (S_ISREG(status.st_mode))
            addBytes(status.st_size);
    }

    // Pre-order walk of the resolved folder; entries keep the caller's spelling of the source.
    void walk(const std::string& resolvedFolder, const std::string& recordedFolder,
              const std::string& relative) {
        // The disk is listed through the resolved path, while recordedFolder and relative only
        // build the spelling that goes into entries and messages.
        std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(resolvedFolder.c_str()), ::closedir);
        if (!folder) {
            const int error = errno;
            if (relative.empty())
                throw ServiceError("Cannot prepare the move source cleanup.");
            // Only a folder that is gone has changed; one that cannot be read says why.
            if (error != ENOENT && error != ENOTDIR)
                throw ServiceError("A folder of the move source cannot be read while preparing "
                                   "its cleanup: " +
                                   std::string(std::strerror(error)) +
                                   ". Originals have been kept.\nFolder: " + recordedFolder + "/" +
                                   relative);
            throw ServiceError(changedWhilePreparing);
        }
        // The names are gathered first and the folder closed before any child is visited, so a
        // deep tree holds one directory stream open at a time.
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(folder.get())) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
            // readdir returns null both at the end and on failure, and only errno tells them
            // apart. It is cleared again here because storing the name may have changed it.
            errno = 0;
        }
        if (errno != 0)
            throw ServiceError(changedWhilePreparing);
        folder.reset();
        for (const auto& name : names) {
            const std::string childRelative = relative.empty() ? name : relative + "/" + name;
            const std::string recorded = recordedFolder + "/" + childRelative;
            // Tested before append, so an item left out gets no entry and, if it is a folder, is
            // not walked.
            if (leaveOut_ && leftOut(recorded, resolvedFolder + "/" + name, name))
                continue;
            append(recorded, depthOf(childRelative));
            // append has just pushed this child, so the last entry is its own; the recursion adds
            // the children directly behind it.
            if (record_.entries.back().directory)
                walk(resolvedFolder + "/" + name, recordedFolder, childRelative);
        }
    }

private:
    // A name that cannot be written in a record keeps its folder; a special file, and a file or
    // folder this process may not read, is kept itself.
    bool leftOut(const std::string& recorded, const std::string& resolved,
                 const std::string& name) {
        auto& kept = *record_.keptItems;
        if (!text::isValidUtf8(name)) {
            const std::string folder = Checkpoint::parentPath(recorded);
            // Only the last kept path is compared, so a run of unwritable names in one folder adds
            // that folder once. It can appear again after another kept item, which does no harm to
            // keeps.
            if (kept.empty() || kept.back() != folder)
                kept.push_back(folder);
            return true;
        }
        struct stat status {};
        // A link is judged by append, not here, and an item that has vanished is passed on so that
        // append reports the change.
        if (::lstat(resolved.c_str(), &status) != 0 || S_ISLNK(status.st_mode))
            return false;
        if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) {
            // The open is only a probe for read permission, and the descriptor closes at the end
            // of the block. Failures other than EACCES and EPERM return false, so that append or
            // the walk meets them and decides.
            const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC |
                              (S_ISDIR(status.st_mode) ? O_DIRECTORY : 0);
            platform::UniqueFd fd(::open(resolved.c_str(), flags));
            if (fd || (errno != EACCES && errno != EPERM))
                return false;
        }
        kept.push_back(recorded);
        return true;
    }

    // Ties the name to one object by three reads: the status given, the opened descriptor and the
    // name once more. Type and identity must agree each time, so a file swapped in between under
    // the same name is noticed. Size and times are not compared; the last status simply replaces
    // the first.
    struct stat proveNamed(const std::string& path, const struct stat& status) {
        const std::string replaced =
            "The move source was replaced or unavailable while preparing cleanup: " + path;
        platform::UniqueFd fd(open_ ? open_(path, status.st_mode & S_IFMT)
                                    : defaultOpen(path, status.st_mode & S_IFMT));
        if (!fd) {
            const int error = errno;
            throw ServiceError("Cannot open the move source while preparing cleanup: " + path +
                               "\n" + std::strerror(error) + " (errno " + std::to_string(error) +
                               ")");
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 ||
            (opened.st_mode & S_IFMT) != (status.st_mode & S_IFMT) ||
            platform::identityString(opened) != platform::identityString(status))
            throw ServiceError(replaced);
        // release() gives up ownership first, so the descriptor is closed once and a failing close
        // can be reported.
        if (::close(fd.release()) != 0)
            throw ServiceError(replaced);
        struct stat again {};
        if (::lstat(path.c_str(), &again) != 0 ||
            (again.st_mode & S_IFMT) != (status.st_mode & S_IFMT) ||
            platform::identityString(again) != platform::identityString(opened))
            throw ServiceError(replaced);
        return again;
    }

    static bool crossesMount(const std::string& path, const std::string& parent) {
        platform::MountStatus item, folder;
        if (platform::mountStatus(path, false, item) != 0 ||
            platform::mountStatus(parent, true, folder) != 0)
            throw ServiceError(changedWhilePreparing);
        return platform::isMountBoundary(item, folder);
    }

    // The total stays unset until the first regular file, so a source without files is distinct
    // from one whose files are empty, which gives 0. A sum beyond 64 bits throws.
    void addBytes(std::int64_t size) {
        const std::int64_t counted = size < 0 ? 0 : size;
        if (!record_.copiedBytes) {
            record_.copiedBytes = counted;
            return;
        }
        if (__builtin_add_overflow(*record_.copiedBytes, counted, &*record_.copiedBytes))
            throw ServiceError(
                "This move exceeds the supported byte total. Originals have been kept.");
    }

    TransferSourceRemoval& record_;
    const TransferSourceRemoval::Progress& progress_;
    const TransferSourceRemoval::OpenSource& open_;
    bool leaveOut_ = false;
    std::int64_t estimate_ = 0;
};

} // namespace

std::string TransferSourceRemoval::signature(const struct stat& status) {
    return platform::versionSignature(status);
}

// The source itself is not offered to leftOut, so even with leaveOut an unreadable source file
// fails the capture. Without recursive, a folder yields a single entry and its contents are not
// looked at.
TransferSourceRemoval TransferSourceRemoval::capture(const std::string& source,
                                                     const std::string& destination, bool recursive,
                                                     const Progress& progress,
                                                     const OpenSource& openSource, bool leaveOut) {
    TransferSourceRemoval record;
    record.source = source;
    record.destination = destination;
    // One read of the source tells whether it is there and stands for its entry's status.
    struct stat status {};
    if (platform::volumeStatus(source, status) != 0)
        throw ServiceError("The move source is unavailable.");
    Capture capture(record, progress, openSource, leaveOut);
    capture.append(source, 0, &status);
    if (recursive && S_ISDIR(status.st_mode)) {
        // Resolving first lets the walk list the real folder even when the path to the source runs
        // through links.
        char resolved[PATH_MAX];
        if (::realpath(source.c_str(), resolved) == nullptr)
            throw ServiceError("Cannot resolve the move source.");
        capture.walk(resolved, source, "");
    }
    return record;
}

// An entry is kept when it is a kept item or a folder above one, since a folder that still holds
// something cannot be removed. With "/a/b/c" kept, "/a" and "/a/b" are kept too, while "/a/b/d" is
// not.
bool TransferSourceRemoval::keeps(const Entry& entry) const {
    if (!keptItems)
        return false;
    return std::any_of(keptItems->begin(), keptItems->end(), [&](const std::string& kept) {
        return kept == entry.path || Checkpoint::inside(kept, entry.path);
    });
}

void TransferSourceRemoval::validateRecord(const std::string& expectedSource,
                                           const std::string& expectedDestination) const {
    const auto invalid = [] {
        throw ServiceError(
            "The move cleanup recovery record is invalid. Originals have been kept.");
    };
    // The source must be the first entry, as capture writes it; entries.empty() is tested before
    // front() is used.
    if (source != expectedSource || destination != expectedDestination || entries.empty() ||
        entries.front().path != source)
        invalid();
    // The views point into the entries, which do not change here; a smaller set than the list
    // means a path occurs twice.
    std::set<std::string_view> paths;
    for (const auto& entry : entries)
        paths.insert(entry.path);
    if (paths.size() != entries.size())
        invalid();
    for (const auto& entry : entries) {
        std::string_view relative;
        if (entry.path != source) {
            // The added slash keeps a sibling from passing as a child: with source "/a/b", the
            // path "/a/bc" is refused.
            if (!entry.path.starts_with(source + "/"))
                invalid();
            relative = std::string_view(entry.path).substr(source.size() + 1);
        }
        std::size_t start = 0;
        while (!relative.empty()) {
            const auto slash = relative.find('/', start);
            const auto piece = relative.substr(start, slash - start);
            // A ".." piece would pass the prefix test and still lead out of the source, as in
            // "/a/b/../c".
            if (piece == "." || piece == "..")
                invalid();
            if (slash == std::string_view::npos)
                break;
            start = slash + 1;
        }
        // For source "/a/b", the entry "/a/b/c/d" has the relative path "c/d" and must carry depth
        // 2; the source itself must carry 0.
        if (depthOf(relative) != entry.depth)
            invalid();
    }
}

} // namespace ferrowin
