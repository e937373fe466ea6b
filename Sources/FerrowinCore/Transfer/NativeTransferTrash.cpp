// Moving the selection to the Trash under one plan, "trash.json", written before anything moves:
// every item is proved to be the one planned right before its move, and every moved item is
// committed with its Trash place, so a rerun after a crash moves nothing twice.

#include "Transfer/NativeTransfer.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Platform/Trash/Trash.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/CommitJournal.hpp"
#include "Publication/Synchronizer.hpp"
#include "Selection/FileSelection.hpp"
#include "Transfer/TransferSupport.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

namespace ferrowin {
namespace {

// One planned item. Both identities are compared again before the move, so an item or parent
// folder replaced under the same name is noticed.
struct TrashEntry {
    std::string path;
    std::string identity;
    std::string parentIdentity;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("path", &TrashEntry::path),
                          json::field("identity", &TrashEntry::identity),
                          json::field("parentIdentity", &TrashEntry::parentIdentity)};
    }
};

// The Trash place chosen for one item, recorded before anything is written into the Trash, so
// that a run killed anywhere in the move is finished under that name by the next one.
struct TrashIntent {
    std::string path;
    std::string trash;
    std::string name;
    std::string record;

    static constexpr auto jsonFields() {
        return std::tuple{
            json::field("path", &TrashIntent::path), json::field("trash", &TrashIntent::trash),
            json::field("name", &TrashIntent::name), json::field("record", &TrashIntent::record)};
    }
};

// Handed to the synchronizer for the two folders synchronized after a move is committed, when the
// item already lies in the Trash.
constexpr const char* trashWarning =
    "The item was moved to Trash, but the system denied folder synchronization. Persistence "
    "after a power failure could not be confirmed.";

// Items are read without following a final link, so a link is identified as itself. Parent folders
// are read with follow set, which gives the real folder behind a linked one.
std::optional<std::string> identityAt(const std::string& path, bool follow) {
    struct stat status {};
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0)
        return std::nullopt;
    return platform::identityString(status);
}

std::string parentFolder(const std::string& path) {
    return Checkpoint::parentPath(path);
}

} // namespace

// One intent file per source, named by the source's key, so a rerun finds it from the path alone.
std::string NativeTransfer::trashIntentPath(const std::string& source) const {
    return checkpointRoot_ + "/" + key(source) + ".trash.json";
}

// The intent of an earlier run of this job, when one was recorded for this source.
static std::optional<platform::TrashSlot> recordedTrashSlot(const std::string& intent,
                                                            const std::string& source) {
    if (!transfer::exists(intent))
        return std::nullopt;
    const auto bytes = AtomicReplacementCleanup::read(intent);
    const auto recorded = json::decode<TrashIntent>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The recorded path must equal the source asked for; otherwise the slot would direct the move
    // to a name chosen for another item.
    if (recorded.path != source)
        throw ServiceError("The Trash recovery plan does not match this selection");
    return platform::TrashSlot{recorded.trash, recorded.name, recorded.record};
}

// Where an earlier run of this job moved the item: the recorded Trash name, when the item there
// is the planned one and nothing is left at its original place.
std::optional<std::string> NativeTransfer::trashedEarlier(const std::string& path,
                                                          const std::string& identity) const {
    // Anything at the original path, even a different item, means this is not taken as an earlier
    // move. The caller's own identity checks then decide.
    if (identityAt(path, false))
        return std::nullopt;
    const auto slot = recordedTrashSlot(trashIntentPath(path), path);
    if (!slot)
        return std::nullopt;
    const std::string trashed = platform::trashFiles(slot->trash) + "/" + slot->name;
    struct stat moved {};
    // A missing item or a foreign one under the recorded name gives nothing instead of an error,
    // since the name alone does not prove a move.
    if (::lstat(trashed.c_str(), &moved) != 0 || platform::identityString(moved) != identity)
        return std::nullopt;
    // The item is examined at its Trash place but checked against what the job holds for its
    // original path.
    FileSelection::validateBoundInfo(moved, path, job_);
    return trashed;
}

// Each round settles a slot, makes it durable and then tries the move. A slot recorded by an
// earlier run is used first, so an interrupted move continues under the same name. Failures leave
// as ServiceError.
std::string NativeTransfer::moveToTrash(const std::string& path) {
    const std::string home =
        platform::homeTrash(platform::homeFolder(), platform::xdgFolder("XDG_DATA_HOME"));
    const std::string intent = trashIntentPath(path);
    try {
        auto slot = recordedTrashSlot(intent, path);
        for (int attempt = 0;; ++attempt) {
            if (!slot) {
                slot = platform::planTrash(path, home);
                const TrashIntent recorded{path, slot->trash, slot->name, slot->record};
                if (const int error =
                        platform::writeRecordFile(intent, json::encode(recorded, true)))
                    throw ServiceError(posix(intent, "writing the Trash plan", error));
                // The intent file and then its folder are synchronized before the Trash is
                // touched. Otherwise a power failure could lose the chosen name after the item had
                // moved, and trashedEarlier would not find it.
                synchronizer_->synchronize(intent);
                synchronizer_->synchronize(checkpointRoot_);
                step("trash-reserved");
            }
            try {
                return platform::moveToTrashAs(path, *slot, [this] { step("trash-recorded"); });
            } catch (const platform::TrashNameTaken&) {
                // Someone else took the recorded name meanwhile: the next free one.
                if (attempt == 100)
                    throw platform::TrashError("The Trash has no free name for " +
                                               Checkpoint::lastComponent(path) +
                                               ". The item has been kept.");
                // Clearing the slot makes the next round plan a new name and record it before
                // trying again.
                slot.reset();
            }
        }
    } catch (const platform::TrashError& error) {
        throw ServiceError(error.what());
    } catch (const std::system_error& error) {
        throw ServiceError(posix(path, "moving the item to the Trash", error.code().value()));
    }
}

// Works in three passes: write or reload the plan, check all entries, then move and commit them
// one by one. A rerun goes through the same passes and skips what is committed.
void NativeTransfer::trashSelection() {
    const std::string plan = checkpointRoot_ + "/trash.json";
    std::vector<TrashEntry> entries;
    struct stat planStatus {};
    if (::lstat(plan.c_str(), &planStatus) != 0) {
        const std::set<std::string> unique(job_.sources.begin(), job_.sources.end());
        // The set drops repeats: A, B, A gives 2 against 3 sources and is refused. A repeated path
        // would be gone by its second turn.
        if (job_.sources.empty() || unique.size() != job_.sources.size())
            throw ServiceError("Select unique items to move to Trash");
        for (const auto& source : job_.sources) {
            FileSelection::validateBoundSource(source, job_);
            const auto identity = identityAt(source, false);
            const auto parent = identityAt(parentFolder(source), true);
            if (!identity || !parent)
                throw ServiceError("A selected item or its parent folder is unavailable");
            // Entries keep the order of the job's sources, which the reload relies on.
            entries.push_back({source, *identity, *parent});
        }
        // The plan is written only after every source has been bound and identified, so a failure
        // above leaves no plan behind.
        if (const int error = platform::writeRecordFile(plan, json::encode(entries, true)))
            throw ServiceError(posix(plan, "writing the Trash plan", error));
        synchronizer_->synchronize(plan);
        synchronizer_->synchronize(checkpointRoot_);
        synchronizer_->synchronize(root_);
        step("trash-planned");
    } else {
        const auto bytes = AtomicReplacementCleanup::read(plan);
        entries = json::decode<std::vector<TrashEntry>>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        std::vector<std::string> paths;
        for (const auto& entry : entries)
            paths.push_back(entry.path);
        // The comparison includes order, so the same paths in another order are refused as well.
        if (paths != job_.sources)
            throw ServiceError("The Trash recovery plan does not match this selection");
    }

    // All entries are checked before the first move of this run. If the third of three items was
    // replaced, the first two stay where they are.
    for (const auto& entry : entries)
        preflightTrashEntry(entry.path, entry.identity, entry.parentIdentity);
    job_.totalItems = std::int64_t(entries.size());

    for (const auto& entry : entries) {
        if (const auto earlier = committed().find(entry.path); earlier != committed().end()) {
            // Its recorded Trash name is left over when the run stopped right after the commit.
            if (::unlink(trashIntentPath(entry.path).c_str()) == 0)
                synchronizer_->synchronize(checkpointRoot_);
            // The Trash place comes from the commit, so an item moved earlier is still reported in
            // the results and counted as done.
            job_.results.push_back(resultPair(entry.path, earlier->second.destination));
            ++job_.items;
            progress(false);
            continue;
        }
        // Moved by a killed run after it recorded the name, and not yet committed.
        std::string trashed = trashedEarlier(entry.path, entry.identity).value_or("");
        // Empty means the item has not been moved yet. A move found from an earlier run goes
        // straight on to the commit.
        if (trashed.empty()) {
            FileSelection::validateBoundSource(entry.path, job_);
            // Repeats the preflight check right before the move, because moving the earlier
            // entries may have taken long enough for this one to change.
            if (identityAt(entry.path, false) != entry.identity ||
                identityAt(parentFolder(entry.path), true) != entry.parentIdentity)
                throw ServiceError("A selected item changed before moving to Trash");
            // Only paths listed in trashSignatures are fingerprinted; the others rely on the
            // identity checks.
            if (job_.trashSignatures)
                if (const auto wanted = job_.trashSignatures->find(entry.path);
                    wanted != job_.trashSignatures->end() &&
                    treeFingerprint(entry.path) != wanted->second)
                    throw ServiceError(
                        "Cannot undo: an item changed before moving to Trash. It has been left "
                        "untouched.");
            trashed = moveToTrash(entry.path);
            if (trashed.empty())
                throw ServiceError("The item was moved to Trash, but its restore location was "
                                   "not returned. Check Trash before retrying.");
            step("trash-moved");
        }
        FilePair pair(entry.path, trashed);
        // The parent is stored in the three-part folder form, so "2049:77" becomes
        // "2049:77:16384". It comes from the plan, as the parent was before the move.
        pair.sourceParentIdentity = entry.parentIdentity + ":16384";
        struct stat holder {};
        // The Trash folder's identity stays unset when the folder cannot be read.
        if (::stat(parentFolder(trashed).c_str(), &holder) == 0 && S_ISDIR(holder.st_mode))
            pair.destinationParentIdentity = platform::identityString(holder) + ":16384";
        // The commit comes before the intent is removed. A stop between them leaves both, and the
        // next run clears the leftover. In the other order a stop would leave a moved item with no
        // trace, which preflight reports as not recorded.
        journal_->commit(pair);
        step("trash-committed");
        // A missing intent is fine, since its absence is the aim; any other failure stops the run.
        if (::unlink(trashIntentPath(entry.path).c_str()) != 0 && errno != ENOENT)
            throw ServiceError(posix(trashIntentPath(entry.path), "accessing the item"));
        synchronizer_->synchronize(checkpointRoot_);
        // Both folders changed, one gaining a name and the other losing it, so both are
        // synchronized.
        synchronizer_->synchronize(parentFolder(trashed), std::string(trashWarning));
        synchronizer_->synchronize(parentFolder(entry.path), std::string(trashWarning));
        job_.results.push_back(resultPair(entry.path, trashed));
        ++job_.items;
        progress(false);
    }
}

// Passes an entry in one of three states: committed with its Trash item unchanged, moved but not
// yet committed, or still in place as planned. Anything else throws.
void NativeTransfer::preflightTrashEntry(const std::string& path, const std::string& identity,
                                         const std::string& parentIdentity) {
    if (const auto earlier = committed().find(path); earlier != committed().end()) {
        const auto now = transfer::signatureAt(earlier->second.destination);
        // An item missing from the Trash also ends here, since it has no signature equal to the
        // recorded one.
        if (now != earlier->second.destinationSignature)
            throw ServiceError(
                "A recorded Trash item changed or disappeared. It has been left untouched.");
        return;
    }
    // Nothing more to check here: the main loop finds the same move again and commits it.
    if (trashedEarlier(path, identity))
        return;
    FileSelection::validateBoundSource(path, job_);
    const auto current = identityAt(path, false);
    if (!current)
        throw ServiceError("A selected item is no longer at its original location and its Trash "
                           "destination was not recorded. Check Trash before retrying.");
    if (*current != identity || identityAt(parentFolder(path), true) != parentIdentity)
        throw ServiceError(
            "A remaining selected item or its parent was replaced. It has been left untouched.");
    // A path absent from this map passes; a listed one must still have the identity noted for it.
    if (job_.deletionIdentities)
        if (const auto seen = job_.deletionIdentities->find(path);
            seen != job_.deletionIdentities->end() && seen->second != *current)
            throw ServiceError("An item was replaced. It has been left untouched.");
    // The fingerprint is the costliest check, as it covers the whole tree, so it comes last.
    if (job_.trashSignatures)
        if (const auto wanted = job_.trashSignatures->find(path);
            wanted != job_.trashSignatures->end() && treeFingerprint(path) != wanted->second)
            throw ServiceError(
                "Cannot undo: an item changed since the operation. It has been left untouched.");
}

// Reports a named point of the run to the observer, and does nothing when none is set.
void NativeTransfer::step(std::string_view name) const {
    if (observer_)
        observer_(name);
}

} // namespace ferrowin
