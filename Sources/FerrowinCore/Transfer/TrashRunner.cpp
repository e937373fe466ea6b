/*
 * Moves a job's selected items into the Trash so that a run stopped part way can be repeated
 * without moving anything twice. The plan, holding the identity of each item and its parent,
 * reaches the disk first, and later runs load it instead of identifying the sources afresh.
 * trashSelection checks every entry before it moves one, settles those a former run had moved, and
 * hands the others to moveBatch. A batched item gets a recorded name, a Trash record, a rename and
 * a journal commit, in that order. finishMoves does the closing part for batches, for single moves
 * and for moves a killed run left uncommitted.
 */
#include "Transfer/TrashRunner.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Platform/Trash/Trash.hpp"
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

// The identities are those seen when the plan was first written, so a rerun compares against the
// original choice and not against whatever lies at the path by then.
struct TrashRunner::Entry {
    std::string path;
    std::string identity;
    std::string parentIdentity;

    // A later run reads these keys back from trash.json, so they must keep matching plans already
    // on disk.
    static constexpr auto jsonFields() {
        return std::tuple{json::field("path", &Entry::path),
                          json::field("identity", &Entry::identity),
                          json::field("parentIdentity", &Entry::parentIdentity)};
    }
};

namespace {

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

// Handed to the synchronizer with the folder flushes that follow a commit, when the items have
// already moved.
constexpr const char* trashWarning =
    "The item was moved to Trash, but the system denied folder synchronization. Persistence "
    "after a power failure could not be confirmed.";

// Every failure of the status call gives nothing, not only a missing item. Selected items are read
// with `follow` false, since a link is itself the item to move; parent folders are read with it
// true, as the path may reach them through a link.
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

// One file for each source, named from its path inside the job's checkpoint folder, so a later run
// finds it again without an index.
std::string TrashRunner::trashIntentPath(const std::string& source) const {
    return context_.checkpointFolder() + "/" + Checkpoint::recordKey(source) + ".trash.json";
}

// The intent of an earlier run of this job, when one was recorded for this source.
static std::optional<platform::TrashSlot> recordedTrashSlot(const std::string& intent,
                                                            const std::string& source) {
    // A batch writes its intents unflushed and flushes them before the Trash is written to: an
    // empty one never reached the disk.
    struct stat written {};
    // Without a usable file the caller plans a new name. Only an empty regular file counts as
    // unwritten; anything else at the path goes on to the read below.
    if (::lstat(intent.c_str(), &written) != 0 ||
        (S_ISREG(written.st_mode) && written.st_size == 0))
        return std::nullopt;
    const auto bytes = AtomicReplacementCleanup::read(intent);
    const auto recorded = json::decode<TrashIntent>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // The file's name is only a key made from the source, so the path stored inside has to confirm
    // that the record belongs to this item.
    if (recorded.path != source)
        throw ServiceError("The Trash recovery plan does not match this selection");
    return platform::TrashSlot{recorded.trash, recorded.name, recorded.record};
}

std::optional<std::string> TrashRunner::trashedEarlier(const std::string& path,
                                                       const std::string& identity) const {
    const Job& job = context_.job();
    // With something still at the original path, the recorded name proves no move, and the
    // ordinary checks of a waiting item have to decide.
    if (identityAt(path, false))
        return std::nullopt;
    const auto slot = recordedTrashSlot(trashIntentPath(path), path);
    if (!slot)
        return std::nullopt;
    const std::string trashed = platform::trashFiles(slot->trash) + "/" + slot->name;
    struct stat moved {};
    // Another item that happens to hold the recorded name must not pass for ours, so the planned
    // identity is required here too.
    if (::lstat(trashed.c_str(), &moved) != 0 || platform::identityString(moved) != identity)
        return std::nullopt;
    // The original place is empty now, so the bound check uses the status read in the Trash, under
    // the path the job knows.
    FileSelection::validateBoundInfo(moved, path, job);
    return trashed;
}

// Moves a single item, for a batch that lost one of its names to someone else. A name recorded
// earlier is used first; a new one is planned only when there is none or it proves taken. The
// caller still has to pass the result to finishMoves, since nothing is committed here.
std::string TrashRunner::moveToTrash(const std::string& path) {
    const std::string home = platform::homeTrash();
    const std::string intent = trashIntentPath(path);
    try {
        auto slot = recordedTrashSlot(intent, path);
        // Attempts run from 0 to 100, so the item is given up when the 101st name is taken as
        // well.
        for (int attempt = 0;; ++attempt) {
            if (!slot) {
                slot = platform::planTrash(path, home);
                const TrashIntent recorded{path, slot->trash, slot->name, slot->record};
                if (const int error =
                        platform::writeRecordFile(intent, json::encode(recorded, true)))
                    throw ServiceError(context_.posix(intent, "writing the Trash plan", error));
                // First the file, then the folder that lists it: the name has to survive a power
                // failure before the Trash is written to, or the next run could not find the item.
                context_.synchronizer().synchronize(intent);
                context_.synchronizer().synchronize(context_.checkpointFolder());
                context_.step("trash-reserved");
            }
            try {
                return platform::moveToTrashAs(path, *slot,
                                               [this] { context_.step("trash-recorded"); });
            } catch (const platform::TrashNameTaken&) {
                // Someone else took the recorded name meanwhile: the next free one.
                if (attempt == 100)
                    throw platform::TrashError("The Trash has no free name for " +
                                               Checkpoint::lastComponent(path) +
                                               ". The item has been kept.");
                // An empty slot makes the next pass plan again and write its name over the
                // rejected one in the same intent file.
                slot.reset();
            }
        }
    } catch (const platform::TrashError& error) {
        throw ServiceError(error.what());
    } catch (const std::system_error& error) {
        throw ServiceError(
            context_.posix(path, "moving the item to the Trash", error.code().value()));
    }
}

void TrashRunner::trashSelection() {
    Job& job = context_.job();
    const std::string plan = context_.checkpointFolder() + "/trash.json";
    std::vector<Entry> entries;
    struct stat planStatus {};
    // The presence of the plan tells a rerun from a first run.
    if (::lstat(plan.c_str(), &planStatus) != 0) {
        // A repeated path would be gone by the time its second entry moved. Two sources that are
        // the same give a set of 1 against a list of 2 and are refused.
        const std::set<std::string> unique(job.sources.begin(), job.sources.end());
        if (job.sources.empty() || unique.size() != job.sources.size())
            throw ServiceError("Select unique items to move to Trash");
        for (const auto& source : job.sources) {
            FileSelection::validateBoundSource(source, job);
            const auto identity = identityAt(source, false);
            const auto parent = identityAt(parentFolder(source), true);
            if (!identity || !parent)
                throw ServiceError("A selected item or its parent folder is unavailable");
            entries.push_back({source, *identity, *parent});
        }
        // Written only after every source has been identified, so an unavailable item leaves no
        // partial plan behind.
        if (const int error = platform::writeRecordFile(plan, json::encode(entries, true)))
            throw ServiceError(context_.posix(plan, "writing the Trash plan", error));
        // Flushed from the file outwards. If the plan were lost after a move, a rerun would try to
        // identify items that are no longer at their sources.
        context_.synchronizer().synchronize(plan);
        context_.synchronizer().synchronize(context_.checkpointFolder());
        context_.synchronizer().synchronize(context_.checkpointRoot());
        context_.step("trash-planned");
    } else {
        const auto bytes = AtomicReplacementCleanup::read(plan);
        entries = json::decode<std::vector<Entry>>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        std::vector<std::string> paths;
        for (const auto& entry : entries)
            paths.push_back(entry.path);
        // Both the paths and their order must agree, as the results are reported in the order of
        // the selection.
        if (paths != job.sources)
            throw ServiceError("The Trash recovery plan does not match this selection");
    }

    // The whole plan is checked before the first move of this run, so an item found changed here
    // stops the run before it moves anything.
    for (const auto& entry : entries)
        preflightTrashEntry(entry.path, entry.identity, entry.parentIdentity);
    job.totalItems = std::int64_t(entries.size());

    // These point into `entries`, which must not grow or be replaced while a batch is waiting.
    std::vector<const Entry*> batch;
    const auto moveWaiting = [&] {
        moveBatch(batch);
        batch.clear();
    };
    for (const auto& entry : entries) {
        if (const auto earlier = context_.committed().find(entry.path);
            earlier != context_.committed().end()) {
            // The waiting entries come earlier in the selection, so they are moved first to keep
            // the results in its order.
            moveWaiting();
            // Its recorded Trash name is left over when the run stopped right after the commit.
            if (::unlink(trashIntentPath(entry.path).c_str()) == 0)
                context_.synchronizer().synchronize(context_.checkpointFolder());
            job.results.push_back(context_.resultPair(entry.path, earlier->second.destination));
            ++job.items;
            context_.progress(false);
            continue;
        }
        // Moved by a killed run after it recorded the name, and not yet committed.
        if (const auto trashed = trashedEarlier(entry.path, entry.identity)) {
            moveWaiting();
            // The rename is done, but the commit, the removal of the intent, the flushes and the
            // result are still owed.
            finishMoves({{entry.path, entry.parentIdentity, *trashed}});
            continue;
        }
        batch.push_back(&entry);
        // With no settled entry between them, 600 items move as batches of 256, 256 and 88, the
        // last one by the call after the loop.
        if (batch.size() == trashBatchSize)
            moveWaiting();
    }
    moveWaiting();
}

// The re-check right before an item moves: still the planned item in the planned folder, and
// for an undo still the tree the operation left.
void TrashRunner::recheck(const std::string& path, const std::string& identity,
                          const std::string& parentIdentity) {
    const Job& job = context_.job();
    FileSelection::validateBoundSource(path, job);
    // An empty optional never equals a string, so an item or parent that has vanished fails here
    // just as a replaced one does.
    if (identityAt(path, false) != identity ||
        identityAt(parentFolder(path), true) != parentIdentity)
        throw ServiceError("A selected item changed before moving to Trash");
    // Only paths listed in the map are fingerprinted; the others rest on the identity check alone.
    if (job.trashSignatures)
        if (const auto wanted = job.trashSignatures->find(path);
            wanted != job.trashSignatures->end() &&
            context_.treeFingerprint(path) != wanted->second)
            throw ServiceError("Cannot undo: an item changed before moving to Trash. It has been "
                               "left untouched.");
}

// A batch of items moves with one flush per step instead of one per item: every Trash name is
// recorded, then every .trashinfo written, each step put on stable storage whole before the
// next; then the items move one by one and are committed together, and the folders they left
// and entered are flushed once. A run killed anywhere finds each item in one of the states a
// single move passes through. An item that cannot move stops the batch: the ones moved before
// it are committed, the records of the others taken back.
void TrashRunner::moveBatch(const std::vector<const Entry*>& batch) {
    if (batch.empty())
        return;
    Synchronizer& synchronizer = context_.synchronizer();
    // Kept in step with `batch`: slots[n] is the place of batch[n] in every loop below.
    std::vector<platform::TrashSlot> slots;
    try {
        const std::string home = platform::homeTrash();
        for (const auto* entry : batch) {
            const std::string intent = trashIntentPath(entry->path);
            // A name left by an earlier run is used again, so that one source does not end up with
            // two places in the Trash.
            auto slot = recordedTrashSlot(intent, entry->path);
            if (!slot) {
                slot = platform::planTrash(entry->path, home);
                const TrashIntent recorded{entry->path, slot->trash, slot->name, slot->record};
                if (const int error =
                        platform::writeRecordFileUnflushed(intent, json::encode(recorded, true)))
                    throw ServiceError(context_.posix(intent, "writing the Trash plan", error));
            }
            slots.push_back(*slot);
        }
        // This one flush covers all the intents written unflushed above. It has to come before the
        // first Trash record, or a power failure could leave a record under a name that no later
        // run knows.
        synchronizer.synchronizeVolume(context_.checkpointFolder());
        context_.step("trash-reserved");
        // Holds each Trash once: 256 items bound for the same one need a single volume flush, not
        // 256.
        std::set<std::string> trashes;
        for (std::size_t n = 0; n < batch.size(); ++n) {
            platform::writeTrashRecord(batch[n]->path, slots[n]);
            trashes.insert(slots[n].trash);
        }
        for (const auto& trash : trashes)
            synchronizer.synchronizeVolume(trash);
    } catch (const platform::TrashNameTaken&) {
        // Someone else took a name meanwhile: the items go one by one, each to its next free name.
        for (const auto* entry : batch) {
            // moveToTrash reads back the intents written above, so only an item whose name proves
            // taken is given another.
            recheck(entry->path, entry->identity, entry->parentIdentity);
            const std::string trashed = moveToTrash(entry->path);
            context_.step("trash-moved");
            // Committed one at a time, so a failure on a later item leaves the earlier ones
            // finished.
            finishMoves({{entry->path, entry->parentIdentity, trashed}});
        }
        return;
    } catch (const platform::TrashError& error) {
        throw ServiceError(error.what());
    } catch (const std::system_error& error) {
        throw ServiceError(
            context_.posix(batch.front()->path, "writing the Trash record", error.code().value()));
    }
    context_.step("trash-recorded");
    std::vector<Moved> moved;
    // Held back until finishMoves has run: throwing at once would leave items that are already in
    // the Trash without a commit.
    std::exception_ptr failure;
    for (std::size_t n = 0; n < batch.size(); ++n) {
        const Entry& entry = *batch[n];
        try {
            recheck(entry.path, entry.identity, entry.parentIdentity);
            moved.push_back({entry.path, entry.parentIdentity,
                             platform::renameIntoTrash(entry.path, slots[n])});
            context_.step("trash-moved");
            continue;
        } catch (const platform::TrashError& error) {
            failure = std::make_exception_ptr(ServiceError(error.what()));
        } catch (const std::system_error& error) {
            failure = std::make_exception_ptr(ServiceError(
                context_.posix(entry.path, "moving the item to the Trash", error.code().value())));
        } catch (...) {
            failure = std::current_exception();
        }
        // The items left behind keep their recorded names for a later run, not their records.
        for (std::size_t rest = n; rest < batch.size(); ++rest)
            ::unlink(platform::trashInfoPath(platform::trashFiles(slots[rest].trash) + "/" +
                                             slots[rest].name)
                         ->c_str());
        break;
    }
    finishMoves(moved);
    if (failure)
        std::rethrow_exception(failure);
}

// Commits the moved items together, then flushes once each folder their records and the items
// left or entered.
void TrashRunner::finishMoves(const std::vector<Moved>& moved) {
    if (moved.empty())
        return;
    Job& job = context_.job();
    std::vector<FilePair> pairs;
    std::set<std::string> folders;
    for (const auto& item : moved) {
        FilePair pair(item.path, item.trashed);
        // This identity comes from the plan, so it names the folder the item was in before it
        // moved.
        pair.sourceParentIdentity = platform::folderIdentityString(item.parentIdentity);
        struct stat holder {};
        // When the folder in the Trash cannot be read, the pair is committed without a destination
        // parent identity.
        if (::stat(parentFolder(item.trashed).c_str(), &holder) == 0 && S_ISDIR(holder.st_mode))
            pair.destinationParentIdentity =
                platform::folderIdentityString(holder.st_dev, holder.st_ino);
        pairs.push_back(std::move(pair));
        // A set, because batches tend to share folders: 256 items from one folder to one Trash
        // leave two entries to flush.
        folders.insert(parentFolder(item.trashed));
        folders.insert(parentFolder(item.path));
    }
    // The commit comes before the intents are removed. Until then an intent is what leads a later
    // run to the moved item; afterwards the journal holds its destination.
    context_.journal().commit(std::move(pairs));
    context_.step("trash-committed");
    for (const auto& item : moved)
        if (::unlink(trashIntentPath(item.path).c_str()) != 0 && errno != ENOENT)
            throw ServiceError(context_.posix(trashIntentPath(item.path), "accessing the item"));
    context_.synchronizer().synchronize(context_.checkpointFolder());
    for (const auto& folder : folders)
        context_.synchronizer().synchronize(folder, std::string(trashWarning));
    // Counted last, so when a flush above throws, these items are not reported by this run; a
    // rerun takes them from the journal.
    for (const auto& item : moved) {
        job.results.push_back(context_.resultPair(item.path, item.trashed));
        ++job.items;
        context_.progress(false);
    }
}

// Sorts an entry into one of three states without changing anything: committed, where the item in
// the Trash must still match its recorded signature; moved but not committed, which trashedEarlier
// proves; or waiting, where the planned item must still lie in the planned folder. Whatever fits
// none of them throws.
void TrashRunner::preflightTrashEntry(const std::string& path, const std::string& identity,
                                      const std::string& parentIdentity) {
    const Job& job = context_.job();
    if (const auto earlier = context_.committed().find(path);
        earlier != context_.committed().end()) {
        const auto now = transfer::signatureAt(earlier->second.destination);
        if (now != earlier->second.destinationSignature)
            throw ServiceError(
                "A recorded Trash item changed or disappeared. It has been left untouched.");
        return;
    }
    if (trashedEarlier(path, identity))
        return;
    FileSelection::validateBoundSource(path, job);
    const auto current = identityAt(path, false);
    // Nothing proves where the item went, so the run stops instead of passing over it or guessing
    // a destination.
    if (!current)
        throw ServiceError("A selected item is no longer at its original location and its Trash "
                           "destination was not recorded. Check Trash before retrying.");
    if (*current != identity || identityAt(parentFolder(path), true) != parentIdentity)
        throw ServiceError(
            "A remaining selected item or its parent was replaced. It has been left untouched.");
    // An item replaced before the plan was written would agree with the plan; the job's own
    // identity, where it has one for the path, catches that.
    if (job.deletionIdentities)
        if (const auto seen = job.deletionIdentities->find(path);
            seen != job.deletionIdentities->end() && seen->second != *current)
            throw ServiceError("An item was replaced. It has been left untouched.");
    // Compared here before the first move and again in recheck, as earlier batches may take long
    // enough for a tree to change.
    if (job.trashSignatures)
        if (const auto wanted = job.trashSignatures->find(path);
            wanted != job.trashSignatures->end() &&
            context_.treeFingerprint(path) != wanted->second)
            throw ServiceError(
                "Cannot undo: an item changed since the operation. It has been left untouched.");
}

} // namespace ferrowin
