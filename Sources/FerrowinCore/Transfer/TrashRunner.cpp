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
namespace {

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

constexpr const char* trashWarning =
    "The item was moved to Trash, but the system denied folder synchronization. Persistence "
    "after a power failure could not be confirmed.";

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

std::string TrashRunner::trashIntentPath(const std::string& source) const {
    return context_.checkpointFolder() + "/" + Checkpoint::recordKey(source) + ".trash.json";
}

// The intent of an earlier run of this job, when one was recorded for this source.
static std::optional<platform::TrashSlot> recordedTrashSlot(const std::string& intent,
                                                            const std::string& source) {
    if (!transfer::exists(intent))
        return std::nullopt;
    const auto bytes = AtomicReplacementCleanup::read(intent);
    const auto recorded = json::decode<TrashIntent>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (recorded.path != source)
        throw ServiceError("The Trash recovery plan does not match this selection");
    return platform::TrashSlot{recorded.trash, recorded.name, recorded.record};
}

std::optional<std::string> TrashRunner::trashedEarlier(const std::string& path,
                                                       const std::string& identity) const {
    const Job& job = context_.job();
    if (identityAt(path, false))
        return std::nullopt;
    const auto slot = recordedTrashSlot(trashIntentPath(path), path);
    if (!slot)
        return std::nullopt;
    const std::string trashed = platform::trashFiles(slot->trash) + "/" + slot->name;
    struct stat moved {};
    if (::lstat(trashed.c_str(), &moved) != 0 || platform::identityString(moved) != identity)
        return std::nullopt;
    FileSelection::validateBoundInfo(moved, path, job);
    return trashed;
}

std::string TrashRunner::moveToTrash(const std::string& path) {
    const std::string home = platform::homeTrash();
    const std::string intent = trashIntentPath(path);
    try {
        auto slot = recordedTrashSlot(intent, path);
        for (int attempt = 0;; ++attempt) {
            if (!slot) {
                slot = platform::planTrash(path, home);
                const TrashIntent recorded{path, slot->trash, slot->name, slot->record};
                if (const int error =
                        platform::writeRecordFile(intent, json::encode(recorded, true)))
                    throw ServiceError(context_.posix(intent, "writing the Trash plan", error));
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
    std::vector<TrashEntry> entries;
    struct stat planStatus {};
    if (::lstat(plan.c_str(), &planStatus) != 0) {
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
        if (const int error = platform::writeRecordFile(plan, json::encode(entries, true)))
            throw ServiceError(context_.posix(plan, "writing the Trash plan", error));
        context_.synchronizer().synchronize(plan);
        context_.synchronizer().synchronize(context_.checkpointFolder());
        context_.synchronizer().synchronize(context_.checkpointRoot());
        context_.step("trash-planned");
    } else {
        const auto bytes = AtomicReplacementCleanup::read(plan);
        entries = json::decode<std::vector<TrashEntry>>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        std::vector<std::string> paths;
        for (const auto& entry : entries)
            paths.push_back(entry.path);
        if (paths != job.sources)
            throw ServiceError("The Trash recovery plan does not match this selection");
    }

    for (const auto& entry : entries)
        preflightTrashEntry(entry.path, entry.identity, entry.parentIdentity);
    job.totalItems = std::int64_t(entries.size());

    for (const auto& entry : entries) {
        if (const auto earlier = context_.committed().find(entry.path);
            earlier != context_.committed().end()) {
            // Its recorded Trash name is left over when the run stopped right after the commit.
            if (::unlink(trashIntentPath(entry.path).c_str()) == 0)
                context_.synchronizer().synchronize(context_.checkpointFolder());
            job.results.push_back(context_.resultPair(entry.path, earlier->second.destination));
            ++job.items;
            context_.progress(false);
            continue;
        }
        // Moved by a killed run after it recorded the name, and not yet committed.
        std::string trashed = trashedEarlier(entry.path, entry.identity).value_or("");
        if (trashed.empty()) {
            FileSelection::validateBoundSource(entry.path, job);
            if (identityAt(entry.path, false) != entry.identity ||
                identityAt(parentFolder(entry.path), true) != entry.parentIdentity)
                throw ServiceError("A selected item changed before moving to Trash");
            if (job.trashSignatures)
                if (const auto wanted = job.trashSignatures->find(entry.path);
                    wanted != job.trashSignatures->end() &&
                    context_.treeFingerprint(entry.path) != wanted->second)
                    throw ServiceError(
                        "Cannot undo: an item changed before moving to Trash. It has been left "
                        "untouched.");
            trashed = moveToTrash(entry.path);
            if (trashed.empty())
                throw ServiceError("The item was moved to Trash, but its restore location was "
                                   "not returned. Check Trash before retrying.");
            context_.step("trash-moved");
        }
        FilePair pair(entry.path, trashed);
        pair.sourceParentIdentity = platform::folderIdentityString(entry.parentIdentity);
        struct stat holder {};
        if (::stat(parentFolder(trashed).c_str(), &holder) == 0 && S_ISDIR(holder.st_mode))
            pair.destinationParentIdentity =
                platform::folderIdentityString(holder.st_dev, holder.st_ino);
        context_.journal().commit(pair);
        context_.step("trash-committed");
        if (::unlink(trashIntentPath(entry.path).c_str()) != 0 && errno != ENOENT)
            throw ServiceError(context_.posix(trashIntentPath(entry.path), "accessing the item"));
        context_.synchronizer().synchronize(context_.checkpointFolder());
        context_.synchronizer().synchronize(parentFolder(trashed), std::string(trashWarning));
        context_.synchronizer().synchronize(parentFolder(entry.path), std::string(trashWarning));
        job.results.push_back(context_.resultPair(entry.path, trashed));
        ++job.items;
        context_.progress(false);
    }
}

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
    if (!current)
        throw ServiceError("A selected item is no longer at its original location and its Trash "
                           "destination was not recorded. Check Trash before retrying.");
    if (*current != identity || identityAt(parentFolder(path), true) != parentIdentity)
        throw ServiceError(
            "A remaining selected item or its parent was replaced. It has been left untouched.");
    if (job.deletionIdentities)
        if (const auto seen = job.deletionIdentities->find(path);
            seen != job.deletionIdentities->end() && seen->second != *current)
            throw ServiceError("An item was replaced. It has been left untouched.");
    if (job.trashSignatures)
        if (const auto wanted = job.trashSignatures->find(path);
            wanted != job.trashSignatures->end() &&
            context_.treeFingerprint(path) != wanted->second)
            throw ServiceError(
                "Cannot undo: an item changed since the operation. It has been left untouched.");
}

} // namespace ferrowin
