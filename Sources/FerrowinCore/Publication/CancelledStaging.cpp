/*
 * Proves that what a cancelled transfer left in staging still exists at the original source, then
 * has it removed. prepare walks the recorded entries that remain, compares each with its
 * counterpart and records the proved originals in a Plan; remove checks that plan again before
 * handing over to the staging record's own removal. Entries carry the identity, parent and
 * signature seen when they were recorded, and these are compared with the disk around the slower
 * content checks. Any doubt throws, so an unproved item stops the work.
 */
#include "Publication/CancelledStaging.hpp"

#include "Platform/Copy/ItemCopy.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/Checkpoint.hpp"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

namespace ferrowin::CancelledStaging {
namespace {

using Entry = TransferSourceRemoval::Entry;

constexpr std::size_t chunkBytes = 1048576;

// Uses lstat, so a symbolic link is described itself and not the item it points to.
struct stat info(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw Refusal(path, "The recorded item is unavailable");
    return status;
}

// Gives a raw descriptor, or -1, which the caller must own. O_NOFOLLOW refuses a link put in the
// file's place, and O_NONBLOCK keeps a pipe put there from blocking the open.
int openNoFollow(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
}

std::string version(const struct stat& status) {
    return TransferSourceRemoval::signature(status);
}

// Only the "user." namespace belongs to an item's content; the others follow the mode bits and
// the volume's policy.
// `fd`, when not negative, is held open on the item at `path` and is read in its place.
std::set<std::string> attributeNames(const std::string& path, int fd = -1) {
    const auto list = [&](char* buffer, std::size_t length) {
        return fd < 0 ? ::llistxattr(path.c_str(), buffer, length)
                      : ::flistxattr(fd, buffer, length);
    };
    // A null buffer of length 0 asks for the size of the list: "user.a" and "user.b", each with
    // its ending zero byte, take 14 bytes.
    const ssize_t size = list(nullptr, 0);
    // A volume without extended attributes has none to compare, so this is an empty set and not a
    // failure.
    if (size < 0 && (errno == ENOTSUP || errno == EOPNOTSUPP))
        return {};
    if (size < 0 || size > 65536)
        throw Refusal(path, "Cannot safely verify the extended-attribute names");
    if (size == 0)
        return {};
    std::vector<char> buffer(std::size_t(size), '\0');
    // The list must still have the size just asked for and end in a zero byte; otherwise names
    // were added or removed between the two calls.
    if (list(buffer.data(), buffer.size()) != size || buffer.back() != '\0')
        throw Refusal(path, "Extended attributes changed during verification");
    auto names = platform::userAttributeNames({buffer.data(), buffer.size()});
    if (!names)
        throw Refusal(path, "Extended-attribute names are invalid");
    return std::move(*names);
}

// `held`, when not negative, is a descriptor the caller opened on the entry's path and keeps
// open: the file it names cannot give its identity to another while it is open, so the path
// naming that identity and the version read through the descriptor after it prove what a
// descriptor opened afresh would, without the second look a fresh one needs. Gives the status
// it proved.
struct stat validateThrough(const Entry& entry, int held) {
    const std::string& path = entry.path;
    struct stat status = info(path);
    if (S_ISREG(status.st_mode) && held >= 0) {
        struct stat opened {};
        if (::fstat(held, &opened) != 0 || !S_ISREG(opened.st_mode) ||
            platform::identityString(opened) != platform::identityString(status))
            throw Refusal(path, "The opened file or its pathname changed");
        // From here the descriptor's status counts, not the one read by path, so the signature
        // below is that of the very file whose bytes the caller compares.
        status = opened;
    } else if (S_ISREG(status.st_mode)) {
        platform::UniqueFd fresh(openNoFollow(path));
        if (!fresh)
            throw Refusal(path, "Cannot verify the recorded file version");
        struct stat opened {
        }, again{};
        if (::fstat(fresh.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            platform::identityString(opened) != platform::identityString(status))
            throw Refusal(path, "The opened file or its pathname changed");
        // Looking the path up again after the open shows that it still names the opened file, and
        // the second fstat shows that the file kept its version during that look.
        const struct stat named = info(path);
        if (platform::identityString(named) != platform::identityString(opened) ||
            ::fstat(fresh.get(), &again) != 0 || version(again) != version(opened))
            throw Refusal(path, "The opened file or its pathname changed");
        status = again;
    }
    struct stat parent {};
    const auto fields = platform::signatureFields(entry.signature);
    // The mode is the third field of the signature. A signature with fewer fields leaves this
    // empty, which matches no real mode, so a malformed record is refused.
    const auto mode = fields.size() > 2 ? fields[2] : std::string();
    // A directory is held to its identity, parent, type and mode, but not to its whole signature,
    // because adding or removing children changes its times. Files and links must match the full
    // signature. The parent is read with stat, so a parent reached through a link is judged by the
    // folder it leads to.
    if (::stat(Checkpoint::parentPath(path).c_str(), &parent) != 0 ||
        platform::identityString(parent) != entry.parentIdentity ||
        platform::identityString(status) != entry.identity ||
        S_ISDIR(status.st_mode) != entry.directory || mode != std::to_string(status.st_mode) ||
        (!entry.directory && version(status) != entry.signature))
        throw Refusal(path, "The recorded item or its parent changed");
    return status;
}

// Fills the whole length or gives false, both on an error and when the file ends early. pread
// takes its own offset, so the descriptor's position is neither used nor moved.
bool readAll(int fd, char* buffer, std::size_t length, off_t offset) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t read = ::pread(fd, buffer + done, length - done, offset + off_t(done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        done += std::size_t(read);
    }
    return true;
}

// The plain comparison: both files read in turn, piece by piece.
void compareStagedBytes(int a, int b, const Entry& staged, off_t size, const Progress& progress,
                        const Bytes& compared) {
    // No larger than the file: a small file does not pay for clearing two whole chunks.
    const std::size_t buffer = std::size_t(std::min<off_t>(size, off_t(chunkBytes)));
    std::vector<char> one(buffer), two(buffer);
    // The size is the staged file's, so of a longer original only the matching beginning is read.
    // 2500000 bytes go in pieces of 1048576, 1048576 and 402848; an empty file passes without a
    // read.
    for (off_t offset = 0; offset < size;) {
        const std::size_t want = std::size_t(std::min<off_t>(size - offset, chunkBytes));
        if (!readAll(a, one.data(), want, offset) || !readAll(b, two.data(), want, offset))
            throw Refusal(staged.path, "Cannot finish verifying staging/original bytes");
        if (std::memcmp(one.data(), two.data(), want) != 0)
            throw Refusal(
                staged.path,
                "Staging contains bytes that are no longer present at the original source");
        // Called after the piece has proved equal, with the original's copy of it. The buffer is
        // filled again for the next piece.
        if (compared)
            compared({reinterpret_cast<const std::uint8_t*>(two.data()), want});
        offset += off_t(want);
        if (progress)
            progress();
    }
}

// Both files as the byte comparison held them open, at their recorded versions before and after
// it; that the entries still name them is proved by the attribute comparison that follows.
struct HeldFiles {
    platform::UniqueFd staged;
    platform::UniqueFd original;
};

// Opens both files, proves their versions, compares the bytes and proves the versions again. The
// descriptors are handed back open so that equalAttributes can go on with the same two files.
HeldFiles equalBytes(const Entry& staged, const Entry& original, bool allowPrefix,
                     const Progress& progress, const Bytes& compared, const CompareBytes& compare) {
    platform::UniqueFd a(openNoFollow(staged.path));
    if (!a)
        throw Refusal(staged.path, "Cannot verify staging bytes");
    platform::UniqueFd b(openNoFollow(original.path));
    if (!b)
        throw Refusal(original.path, "Cannot verify original bytes");
    struct stat sa {
    }, sb{};
    const auto check = [&] {
        if (::fstat(a.get(), &sa) != 0 || ::fstat(b.get(), &sb) != 0 || !S_ISREG(sa.st_mode) ||
            !S_ISREG(sb.st_mode) || version(sa) != staged.signature ||
            version(sb) != original.signature ||
            (allowPrefix ? sb.st_size < sa.st_size : sb.st_size != sa.st_size))
            throw Refusal(staged.path,
                          "The staging/original bytes changed or have different lengths");
    };
    check();
    // The check above ties the descriptors to the recorded versions; these two calls tie the
    // recorded paths to the same descriptors.
    validateThrough(staged, a.get());
    validateThrough(original, b.get());
    // A comparison supplied by the caller replaces the plain one, and then neither progress nor
    // compared is called from here.
    if (compare) {
        const auto outcome = compare(a.get(), b.get(), std::int64_t(sa.st_size));
        if (outcome == Comparison::unreadable)
            throw Refusal(staged.path, "Cannot finish verifying staging/original bytes");
        if (outcome == Comparison::different)
            throw Refusal(
                staged.path,
                "Staging contains bytes that are no longer present at the original source");
    } else {
        compareStagedBytes(a.get(), b.get(), staged, sa.st_size, progress, compared);
    }
    // Run again because either file could have been written to while its bytes were being
    // compared.
    check();
    return {std::move(a), std::move(b)};
}

// `held`: both files as the byte comparison left them, open and validated before it, so that the
// opening validation would only repeat it; their attributes are read through those descriptors
// and their closing validation proves the paths still name them, at their recorded versions.
void equalAttributes(const Entry& staged, const Entry& original, const Progress& progress,
                     const HeldFiles* held = nullptr) {
    // A descriptor of -1 makes the helpers below work by path without following links, which is
    // how directories and symbolic links are read.
    const int stagedFd = held ? held->staged.get() : -1;
    const int originalFd = held ? held->original.get() : -1;
    if (!held) {
        validate(staged);
        validate(original);
    }
    const auto read = [](const Entry& entry, int fd, const std::string& name, char* buffer,
                         std::size_t length) {
        return fd < 0 ? ::lgetxattr(entry.path.c_str(), name.c_str(), buffer, length)
                      : ::fgetxattr(fd, name.c_str(), buffer, length);
    };
    // The names come from the staged item alone. An attribute found only on the original does not
    // matter, since it is staging that will be removed and everything staging holds must exist
    // elsewhere.
    const auto names = attributeNames(staged.path, stagedFd);
    std::vector<char> one, two;
    for (const auto& name : names) {
        const ssize_t a = read(staged, stagedFd, name, nullptr, 0);
        const ssize_t b = read(original, originalFd, name, nullptr, 0);
        // A size of -1 on either side covers an attribute missing from the original. Sizes are
        // compared before any memory is taken, and a value may be at most 1 MiB.
        if (a < 0 || b < 0 || a != b || std::size_t(a) > chunkBytes)
            throw Refusal(
                staged.path,
                "An extended attribute is missing, different or too large to verify safely");
        // Two empty values are already equal, and a read with length 0 would just ask for the size
        // again.
        if (a == 0)
            continue;
        one.resize(std::size_t(a));
        two.resize(std::size_t(a));
        if (read(staged, stagedFd, name, one.data(), one.size()) != a ||
            read(original, originalFd, name, two.data(), two.size()) != a || one != two)
            throw Refusal(
                staged.path,
                "Staging contains extended-attribute data that differs from the original");
        if (progress)
            progress();
    }
    // The name list is read a second time so that an attribute added to staging during the loop
    // cannot go uncompared.
    if (attributeNames(staged.path, stagedFd) != names)
        throw Refusal(staged.path, "Extended attributes changed during verification");
    validateThrough(staged, stagedFd);
    validateThrough(original, originalFd);
}

// Swaps the staging root for the original root: with staging at "/s/new" and the original at
// "/d/a", "/s/new/x" becomes "/d/a/x" and the root itself becomes "/d/a". The path must lie at or
// under staging.source.
std::string counterpartOf(const std::string& path, const TransferSourceRemoval& staging,
                          const std::string& original) {
    return original + path.substr(staging.source.size());
}

} // namespace

void validate(const Entry& entry) {
    validateThrough(entry, -1);
}

// Asks for the size of each value and drops the answer; what counts is that every attribute can be
// read.
void observeAttributes(const std::string& path) {
    for (const auto& name : attributeNames(path))
        if (::lgetxattr(path.c_str(), name.c_str(), nullptr, 0) < 0)
            throw Refusal(path, "Cannot inspect an extended attribute before snapshot selection");
}

// Gives the recorded entries that still exist, in recorded order, each validated. It also refuses
// a tree holding anything the record does not list, so that a stranger's file is not taken for
// staging.
std::vector<Entry> remaining(const TransferSourceRemoval& staging) {
    struct stat root {};
    // A missing root means that nothing is left to handle, so the result is empty and not an
    // error.
    if (::lstat(staging.source.c_str(), &root) != 0) {
        if (errno == ENOENT)
            return {};
        throw Refusal(staging.source, "Cannot inspect the recorded staging tree");
    }
    if (staging.entries.empty() || staging.entries.front().path != staging.source)
        throw ServiceError("The cancelled staging ownership record is invalid");
    validate(staging.entries.front());
    std::set<std::string_view> recorded;
    for (const auto& entry : staging.entries)
        recorded.insert(entry.path);
    if (S_ISDIR(root.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> real(
            ::realpath(staging.source.c_str(), nullptr), &std::free);
        if (!real)
            throw Refusal(staging.source, "Cannot resolve the recorded staging tree");
        // The walk gives resolved paths while the record keeps the spelling it was made with. If
        // "/link/s" resolves to "/data/s", the item "/data/s/x" is looked up as "/link/s/x".
        const std::string prefix = std::string(real.get()) + "/";
        std::error_code error;
        std::filesystem::recursive_directory_iterator walk(real.get(), error);
        if (error)
            throw Refusal(staging.source, "Cannot inspect the recorded staging tree");
        for (; walk != std::filesystem::recursive_directory_iterator(); walk.increment(error)) {
            const std::string item = walk->path().string();
            if (!item.starts_with(prefix) ||
                !recorded.contains(staging.source + "/" + item.substr(prefix.size())))
                throw Refusal(item, "This item has no staging ownership record");
        }
        // A failed increment also turns the iterator into the end iterator, so this test is what
        // tells a broken walk from a finished one.
        if (error)
            throw ServiceError(error.message());
    }
    std::vector<Entry> result;
    for (const auto& entry : staging.entries) {
        struct stat status {};
        if (::lstat(entry.path.c_str(), &status) != 0) {
            // An entry that has gone is skipped, which lets a removal that stopped halfway be
            // taken up again.
            if (errno == ENOENT)
                continue;
            throw Refusal(entry.path, "Cannot inspect recorded staging");
        }
        validate(entry);
        result.push_back(entry);
    }
    return result;
}

// Proves one staged item against one counterpart and returns the counterpart's entry, to be
// validated again later. Files are compared by bytes, links by target and directories by type; all
// of them then have their attributes compared. A directory's children are separate entries with
// their own calls.
Entry verifyDuplicate(const Entry& staged, const std::string& counterpart, bool allowPrefix,
                      const TransferSourceRemoval::VolumeIsLocal& volumes, const Progress& progress,
                      const Bytes& compared, const CompareBytes& compare) {
    // An item compared with itself would always match, and removing it would then destroy the sole
    // copy.
    if (counterpart == staged.path)
        throw ServiceError("A copied original needs a separate destination");
    // The status the validation proved is the staged item's at this moment.
    const struct stat mine = validateThrough(staged, -1);
    const struct stat theirs = info(counterpart);
    if ((mine.st_mode & S_IFMT) != (theirs.st_mode & S_IFMT))
        throw Refusal(counterpart, "The original source has a different item type");
    Entry original;
    if (S_ISDIR(mine.st_mode)) {
        struct stat parent {};
        if (::stat(Checkpoint::parentPath(counterpart).c_str(), &parent) != 0)
            throw Refusal(counterpart, "The original parent is unavailable");
        // A directory's entry is put together from the two statuses just read.
        original = {counterpart,
                    platform::identityString(theirs),
                    platform::identityString(parent),
                    version(theirs),
                    true,
                    0};
    } else {
        // The probe comes before the first capture, so that every capture follows it; the
        // standard refresh then tells whether anything was flushed, and a counterpart on a local
        // volume is settled by two captures that agree.
        observeAttributes(counterpart);
        const auto snapshot = TransferSourceRemoval::prepare(
            counterpart, staged.path, volumes,
            [](const std::string& source, const std::string& destination) {
                return TransferSourceRemoval::capture(source, destination, false);
            },
            {}, progress);
        if (snapshot.entries.empty())
            throw Refusal(counterpart, "The original source is unavailable");
        // The entry for the counterpart itself comes first in the snapshot.
        original = snapshot.entries.front();
    }
    // The attribute comparison that follows the byte comparison at once reads through the
    // descriptors it holds, and its closing validation covers both.
    std::optional<HeldFiles> held;
    if (S_ISREG(mine.st_mode)) {
        held = equalBytes(staged, original, allowPrefix, progress, compared, compare);
    } else if (S_ISLNK(mine.st_mode)) {
        std::error_code one, two;
        // The target texts are compared without being followed, so a link whose target is missing
        // can still be verified.
        const auto a = std::filesystem::read_symlink(staged.path, one);
        const auto b = std::filesystem::read_symlink(counterpart, two);
        if (one || two)
            throw ServiceError((one ? one : two).message() + "\nItem: " + staged.path);
        if (a != b)
            throw Refusal(staged.path, "The staging link differs from the original source");
    } else if (!S_ISDIR(mine.st_mode)) {
        throw Refusal(staged.path, "Special staging items require manual review");
    }
    // The attribute comparison ends by validating both entries, the last proof of the duplicate.
    equalAttributes(staged, original, progress, held ? &*held : nullptr);
    return original;
}

// Removes nothing: the result is a plan that maps each remaining staged path to its proved
// original. The first item that cannot be proved throws, and then there is no plan at all.
Plan prepare(const TransferSourceRemoval& staging, const std::string& original, bool allowPrefix,
             const TransferSourceRemoval::VolumeIsLocal& volumes, const Progress& progress) {
    staging.validateRecord(staging.source, staging.destination);
    if (original == staging.source)
        throw ServiceError("Staging requires a separate original counterpart");
    Plan plan{staging, original, {}};
    for (const auto& entry : remaining(staging)) {
        if (progress)
            progress();
        plan.originals[entry.path] = verifyDuplicate(
            entry, counterpartOf(entry.path, staging, original), allowPrefix, volumes, progress);
    }
    return plan;
}

void remove(const Plan& plan, const Synchronize& synchronize, const Progress& progress,
            const Progress& afterRemoval) {
    const auto& staging = plan.staging;
    staging.validateRecord(staging.source, staging.destination);
    std::set<std::string_view> recorded;
    for (const auto& entry : staging.entries)
        recorded.insert(entry.path);
    // The plan is not taken on trust: each key must be a recorded staging path and each original
    // must sit at the place counterpartOf gives. For staging root "/s/new" and original "/d/a",
    // the key "/s/new/x" paired with "/d/b/x" is refused.
    bool consistent = plan.original != staging.source;
    for (const auto& [path, entry] : plan.originals)
        consistent = consistent && recorded.contains(path) &&
                     counterpartOf(path, staging, plan.original) == entry.path;
    if (!consistent)
        throw ServiceError("The cancelled staging original-source record is invalid");
    // Every remaining item is checked before the removal starts, so a missing or changed original
    // is found while the staging tree is still whole.
    for (const auto& entry : remaining(staging)) {
        const auto at = plan.originals.find(entry.path);
        if (at == plan.originals.end())
            throw Refusal(entry.path, "No verified original counterpart was recorded");
        validate(at->second);
        if (progress)
            progress();
    }
    staging.remove(
        synchronize,
        [&](const Entry& entry) {
            const auto at = plan.originals.find(entry.path);
            if (at == plan.originals.end())
                throw Refusal(entry.path, "No original counterpart was recorded");
            // The original is checked again for this entry, because time has passed since the pass
            // above. Bytes are not compared a second time; that proof rests on both files still
            // having their recorded signatures.
            validate(at->second);
            equalAttributes(entry, at->second, progress);
        },
        {}, afterRemoval);
}

} // namespace ferrowin::CancelledStaging
