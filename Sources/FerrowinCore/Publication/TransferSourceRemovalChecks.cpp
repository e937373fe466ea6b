// Stable snapshots, the unchanged-source proof and the verified removal of recorded items: a
// move relies on its snapshot only when two captures in a row agreed, acts on it only while the
// tree still matches it, and removes nothing it did not record, deepest first, each item proved
// through its open folder right before its unlink.

#include "Publication/TransferSourceRemoval.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/DeferredCloses.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/ProofsAhead.hpp"
#include "Publication/ProvedUnlinks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

namespace ferrowin {
namespace {

using Entry = TransferSourceRemoval::Entry;

constexpr const char* replacedWhileRefreshing =
    "The move source was replaced while refreshing its metadata. Originals have been kept.";

bool sameShape(const TransferSourceRemoval& capture, const std::map<std::string, Entry>& first) {
    if (capture.entries.size() != first.size())
        return false;
    for (const auto& entry : capture.entries) {
        const auto at = first.find(entry.path);
        if (at == first.end() || at->second.identity != entry.identity ||
            at->second.parentIdentity != entry.parentIdentity ||
            at->second.directory != entry.directory)
            return false;
    }
    return true;
}

bool sameSignatures(const TransferSourceRemoval& current, const TransferSourceRemoval& previous) {
    std::map<std::string_view, std::string_view> signatures;
    for (const auto& entry : previous.entries)
        signatures[entry.path] = entry.signature;
    return std::all_of(current.entries.begin(), current.entries.end(), [&](const Entry& entry) {
        const auto at = signatures.find(entry.path);
        return at != signatures.end() && at->second == entry.signature;
    });
}

std::string changedFields(const std::string& recorded, const std::string& found) {
    const auto a = platform::signatureFields(recorded), b = platform::signatureFields(found);
    if (a.size() != 8 || b.size() != 8)
        return "The recorded version changed.";
    const std::pair<const char*, std::pair<int, int>> groups[] = {{"File identity", {0, 2}},
                                                                  {"Type or permissions", {2, 3}},
                                                                  {"Size", {3, 4}},
                                                                  {"Modification time", {4, 6}},
                                                                  {"Metadata change time", {6, 8}}};
    std::string names;
    for (const auto& [name, range] : groups)
        if (!std::equal(a.begin() + range.first, a.begin() + range.second, b.begin() + range.first))
            names += (names.empty() ? "" : ", ") + std::string(name);
    return names.empty() ? "The recorded version changed." : "Changed fields: " + names + ".";
}

bool onNetworkVolume(const TransferSourceRemoval::VolumeIsLocal& volumeIsLocal, int fd) {
    bool local = false;
    if (volumeIsLocal && volumeIsLocal(fd, local) != 0)
        throw ServiceError("Cannot inspect the move source volume");
    return !local;
}

// The proof that the open folder and the name in it are still the recorded folder and item.
void checkAnchor(const Entry& entry, int folder, const std::string& name) {
    struct stat opened {
    }, named{}, item{};
    const auto mode = platform::signatureFields(entry.signature);
    const bool anchored =
        ::fstat(folder, &opened) == 0 && platform::identityString(opened) == entry.parentIdentity &&
        ::stat(Checkpoint::parentPath(entry.path).c_str(), &named) == 0 &&
        platform::identityString(named) == entry.parentIdentity &&
        ::fstatat(folder, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 &&
        platform::identityString(item) == entry.identity &&
        S_ISDIR(item.st_mode) == entry.directory && mode.size() >= 3 &&
        mode[2] == std::to_string(item.st_mode) &&
        (entry.directory || TransferSourceRemoval::signature(item) == entry.signature);
    if (!anchored)
        throw ServiceError("An original changed before move cleanup. It has been kept: " +
                           entry.path);
}

// The folder of the entries a pass is at, kept open while they follow one another. The anchor
// check of every entry still proves that this descriptor and the parent path name the recorded
// folder, so a kept descriptor proves exactly what a fresh one would.
struct OpenFolder {
    std::string path;
    platform::UniqueFd fd;
    std::optional<bool> local; // whether the folder's volume is local, once asked
    TransferSourceRemoval::VolumeIsLocal volumeIsLocal;

    int at(const std::string& parent) {
        if (fd && path == parent)
            return fd.get();
        fd.reset();
        local.reset();
        fd = platform::UniqueFd(
            ::open(parent.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            throw ServiceError("Cannot open the original's parent while finishing the move: " +
                               parent);
        path = parent;
        return fd.get();
    }

    // After at(): a volume whose type is not known to be local counts as not local.
    bool onLocalVolume() {
        bool found = false;
        if (!local)
            local = volumeIsLocal && volumeIsLocal(fd.get(), found) == 0 && found;
        return *local;
    }
};

// Locates one entry, opens its folder (or keeps it open), proves the anchor and runs the action;
// an entry that is already gone is skipped.
template <typename Action>
void inspect(const Entry& entry, OpenFolder& open, const Action& action) {
    struct stat status {};
    if (::lstat(entry.path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return;
        throw ServiceError("Cannot inspect an original while finishing the move: " + entry.path);
    }
    const int folder = open.at(Checkpoint::parentPath(entry.path));
    const std::string name = Checkpoint::lastComponent(entry.path);
    checkAnchor(entry, folder, name);
    action(folder, name);
}

// The last proof of an item's anchor and its unlink through the open folder.
void unlinkProved(const Entry& entry, int folder, const std::string& name) {
    checkAnchor(entry, folder, name);
    if (::unlinkat(folder, name.c_str(), entry.directory ? AT_REMOVEDIR : 0) == 0)
        return;
    const int error = errno;
    if (entry.directory && (error == ENOTEMPTY || error == EEXIST))
        throw ServiceError("The original folder contains later items that were not copied. They "
                           "have been kept: " +
                           entry.path);
    throw ServiceError(
        "Move failed while removing the copied original: " + std::string(std::strerror(error)) +
        " (errno " + std::to_string(error) + ")\n" + entry.path);
}

// Deepest first; what the record keeps (and the folders that hold it) is left out.
std::vector<Entry> removalOrder(const TransferSourceRemoval& record) {
    std::vector<Entry> order;
    for (const auto& entry : record.entries)
        if (!record.keeps(entry))
            order.push_back(entry);
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        return a.depth != b.depth ? a.depth > b.depth : a.path < b.path;
    });
    return order;
}

} // namespace

TransferSourceRemoval
TransferSourceRemoval::prepare(const std::string& source, const std::string& destination,
                               const VolumeIsLocal& volumeIsLocal, const CaptureOperation& capture,
                               const Refresh& refresh, const Progress& progress) {
    const auto take = [&] {
        return capture ? capture(source, destination)
                       : TransferSourceRemoval::capture(source, destination, true);
    };
    const TransferSourceRemoval first = take();
    std::map<std::string, Entry> shape;
    for (const auto& entry : first.entries)
        shape[entry.path] = entry;
    bool refreshed = true;
    if (refresh)
        refresh(first);
    else
        refreshed = first.refreshNetworkSources(volumeIsLocal, progress);
    TransferSourceRemoval previous = first;
    int attempts = 3;
    if (refreshed) {
        previous = take();
        if (!sameShape(previous, shape))
            throw ServiceError(replacedWhileRefreshing);
        attempts = 2;
    }
    for (int attempt = 1;; ++attempt) {
        TransferSourceRemoval current = take();
        if (!sameShape(current, shape))
            throw ServiceError(replacedWhileRefreshing);
        if (sameSignatures(current, previous))
            return current;
        if (attempt >= attempts)
            throw ServiceError("The move source keeps changing while preparing its snapshot. "
                               "Originals have been kept; retry when the source is stable.");
        previous = std::move(current);
    }
}

bool TransferSourceRemoval::refreshNetworkSources(const VolumeIsLocal& volumeIsLocal,
                                                  const Progress& progress,
                                                  const Flush& flush) const {
    bool flushed = false;
    for (const auto& entry : entries) {
        if (progress)
            progress();
        const std::string& path = entry.path;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 ||
            platform::identityString(status) != entry.identity)
            throw ServiceError("A move source was replaced while refreshing its data: " + path);
        if (!S_ISREG(status.st_mode))
            continue;
        platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            throw ServiceError("Cannot open move source for data synchronization: " + path);
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            platform::identityString(opened) != entry.identity)
            throw ServiceError("A move source was replaced while opening it for synchronization: " +
                               path);
        if (onNetworkVolume(volumeIsLocal, fd.get())) {
            for (;;) {
                if ((flush ? flush(fd.get()) : ::fsync(fd.get())) == 0)
                    break;
                if (errno == EINTR)
                    continue;
                const int error = errno;
                throw ServiceError("Transfer failed while synchronizing pending source data: " +
                                   std::string(std::strerror(error)) + " (errno " +
                                   std::to_string(error) + ").\nItem: " + path);
            }
            flushed = true;
        }
        struct stat after {
        }, named{};
        if (::fstat(fd.get(), &after) != 0 || ::lstat(path.c_str(), &named) != 0 ||
            platform::identityString(after) != entry.identity ||
            platform::identityString(named) != entry.identity)
            throw ServiceError("A move source was replaced during synchronization: " + path);
        if (::close(fd.release()) != 0)
            throw ServiceError("Cannot close synchronized move source: " + path);
    }
    return flushed;
}

void TransferSourceRemoval::validateUnchanged(const Progress& progress) const {
    if (const auto change = firstChange(progress))
        throw ServiceError("Move stopped because the original source changed after copying. "
                           "The copied destination and remaining originals have been "
                           "kept.\nOriginal: " +
                           change->item + "\nCopied item: " + destination + "\n" + change->detail);
}

std::optional<TransferSourceRemoval::Change>
TransferSourceRemoval::firstChange(const Progress& progress) const {
    const TransferSourceRemoval current =
        capture(source, destination, true, progress, {}, keptItems.has_value());
    std::map<std::string_view, std::string_view> recorded;
    for (const auto& entry : entries)
        recorded[entry.path] = entry.signature;
    if (current.entries.size() == entries.size() && sameSignatures(current, *this))
        return std::nullopt;
    std::string item, detail;
    for (const auto& entry : current.entries) {
        const auto at = recorded.find(entry.path);
        if (at == recorded.end()) {
            item = entry.path;
            detail = "This item was added after the source snapshot.";
            break;
        }
        if (at->second != entry.signature) {
            item = entry.path;
            detail = changedFields(std::string(at->second), entry.signature);
            break;
        }
    }
    if (item.empty()) {
        std::map<std::string_view, bool> present;
        for (const auto& entry : current.entries)
            present[entry.path] = true;
        for (const auto& entry : entries)
            if (!present.contains(entry.path)) {
                item = entry.path;
                detail = "This recorded item disappeared after the source snapshot.";
                break;
            }
    }
    return Change{item, detail};
}

void TransferSourceRemoval::remove(const PathStep& synchronize, const EntryStep& beforeRemoval,
                                   const EntryStep& beforePreflight,
                                   const Progress& afterRemoval) const {
    OpenFolder folders;
    for (const auto& entry : entries)
        inspect(entry, folders, [&](int, const std::string&) {
            if (beforePreflight)
                beforePreflight(entry);
        });
    for (const auto& entry : removalOrder(*this))
        inspect(entry, folders, [&](int folder, const std::string& name) {
            if (entry.directory && synchronize)
                synchronize(entry.path);
            if (beforeRemoval)
                beforeRemoval(entry);
            unlinkProved(entry, folder, name);
            if (afterRemoval)
                afterRemoval();
        });
    if (synchronize)
        synchronize(Checkpoint::parentPath(source));
}

void TransferSourceRemoval::removeAsProved(const PathStep& synchronize, const Proof& prove,
                                           const VolumeIsLocal& volumeIsLocal,
                                           const Progress& afterRemoval) const {
    // The whole proof is the first step; the second only hands its result over.
    removeAsProvedAhead(
        synchronize,
        [&prove](const Entry& entry) {
            return ProofRest([proved = prove(entry)] { return proved; });
        },
        volumeIsLocal, afterRemoval, 0);
}

void TransferSourceRemoval::removeAsProvedAhead(
    const PathStep& synchronize, const StagedProof& prove, const VolumeIsLocal& volumeIsLocal,
    const Progress& afterRemoval, std::optional<std::size_t> threads, const Progress& checked,
    platform::DeferredCloses* batchCloses) const {
    OpenFolder folders;
    for (const auto& entry : entries) {
        inspect(entry, folders, [](int, const std::string&) {});
        if (checked)
            checked();
    }
    // The threads overlap one item's proof, unlink and freed blocks with the next item's: a
    // removal of one file, a loose source of a move, runs every step here and starts none.
    const auto files = static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [](const Entry& entry) { return !entry.directory; }));
    const bool alone = files <= 1;
    // The thread's own folder: each descriptor is used by one thread only.
    OpenFolder unlinkFolders;
    unlinkFolders.volumeIsLocal = volumeIsLocal;
    // On a local volume a file the thread unlinks is held open across its unlink, so that the
    // wait for its blocks to be freed comes at its last close, beside the next unlinks; the
    // removal ends once every one is closed. Elsewhere an open file's unlink can leave a name
    // of its own behind until the close (NFS, FUSE), so the file is not held.
    platform::DeferredCloses ownCloses(alone ? 0 : platform::DeferredCloses::defaultThreads);
    platform::DeferredCloses& freed = batchCloses ? *batchCloses : ownCloses;
    const bool hold = !alone || batchCloses;
    ProvedUnlinks unlinks(
        [&unlinkFolders, &freed, hold](const ProvedUnlinks::Item& item) {
            bool removed = false;
            inspect(item.entry, unlinkFolders, [&](int folder, const std::string& name) {
                platform::UniqueFd held(
                    hold && unlinkFolders.onLocalVolume()
                        ? ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                        : -1);
                item.stillProved();
                unlinkProved(item.entry, folder, name);
                removed = true;
                freed.close(std::move(held));
            });
            return removed;
        },
        !alone);
    const auto settle = [&] {
        for (std::size_t removed = unlinks.takeRemoved(); removed > 0; --removed)
            if (afterRemoval)
                afterRemoval();
    };
    // Proved again and removed here, once everything before it in removal order is gone.
    const auto removeHere = [&](const Entry& entry) {
        inspect(entry, folders, [&](int folder, const std::string& name) {
            if (entry.directory && synchronize)
                synchronize(entry.path);
            prove(entry)();
            unlinkProved(entry, folder, name);
            if (afterRemoval)
                afterRemoval();
        });
    };
    // The item the thread could not unlink is proved again here; those after it keep their
    // proofs and go back to the thread.
    const auto catchUp = [&] {
        for (auto back = unlinks.finish(); !back.empty(); back = unlinks.finish()) {
            settle();
            removeHere(back.front().entry);
            for (auto item = back.begin() + 1; item != back.end(); ++item)
                unlinks.push(std::move(*item));
        }
        settle();
    };
    ProofsAhead ahead(
        std::min(threads.value_or(ProofsAhead::sparedThreads()), files > 0 ? files - 1 : 0));
    // Proofs done, in removal order: a failure stops the removal, an item whose proof keeps
    // nothing is removed here once everything before it is gone, the others go to the thread.
    const auto take = [&](std::vector<ProofsAhead::Result> results) {
        for (auto& result : results) {
            if (result.failure)
                std::rethrow_exception(result.failure);
            if (!result.proved) {
                catchUp();
                removeHere(result.entry);
            } else {
                unlinks.push({std::move(result.entry), std::move(result.proved)});
            }
            settle();
        }
    };
    try {
        for (const auto& entry : removalOrder(*this)) {
            if (entry.directory) {
                take(ahead.takeAll());
                catchUp();
                removeHere(entry);
                continue;
            }
            ProofRest rest;
            try {
                inspect(entry, folders, [&](int, const std::string&) { rest = prove(entry); });
            } catch (...) {
                // The proofs under way come first: what they proved still goes, and an earlier
                // failure is the one reported.
                take(ahead.takeAll());
                throw;
            }
            if (rest)
                ahead.push(entry, std::move(rest));
            take(ahead.takeDone());
        }
        take(ahead.takeAll());
        catchUp();
        ownCloses.wait();
    } catch (...) {
        // What was proved before the failure still goes, and is counted; what the thread hands
        // back stays. The failure that stopped the removal is the one reported.
        unlinks.finish();
        try {
            settle();
        } catch (...) {
        }
        throw;
    }
    if (synchronize)
        synchronize(Checkpoint::parentPath(source));
}

} // namespace ferrowin
