/*
 * Moves finished items to their destination names so that an interruption at any step can be
 * settled later. A record with both ends and the item's signature reaches the disk before any name
 * changes; then come the rename, the flush of the parent folders, the journal commit and, last,
 * the removal of the record. publish() takes one item and turns to a hard link or an exclusive
 * copy where exclusive rename is unsupported, while publishBatch() shares flushes and one commit
 * among many items and leaves the rest to publish(). recover() compares signatures with leftover
 * records and either completes them through the same finish() or drops them.
 */
#include "Publication/StagedPublication.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Selection/FileSelection.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

namespace ferrowin {
namespace {

// recordPath() appends this, readRecord() strips it to get the key, and recover() finds leftover
// records by it, so records written under another suffix would no longer be found.
constexpr std::string_view recordSuffix = ".publication.json";
// The names of a batch's records share one file per group, so the records' blocks are freed once
// a group when the names go: a volume that discards what it frees makes every free wait for the
// device, under load longer than the rest of a small file's publication.
constexpr std::size_t sharedRecordNames = 64;

// Records hold a parent's identity in its short form, while the journal's pairs take the string
// made here; finish() and publishBatch() convert as they build a pair.
std::string folderIdentity(const std::string& shortIdentity) {
    return platform::folderIdentityString(shortIdentity);
}

// The signature of the item a pinned folder holds at `name`; nothing when it cannot be read.
std::optional<std::string> signatureIn(int folder, const std::string& name) {
    // AT_SYMLINK_NOFOLLOW makes a symbolic link count as the item itself, so its target never
    // stands in for it in a comparison.
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return platform::itemSignature(status);
}

} // namespace

StagedPublication::StagedPublication(Job& job, std::string checkpointFolder,
                                     Synchronizer& synchronizer, CommitJournal& journal,
                                     Operations operations, Replacements replacements)
    : job_(job), checkpointFolder_(std::move(checkpointFolder)), synchronizer_(synchronizer),
      journal_(journal), operations_(std::move(operations)), replacements_(std::move(replacements)),
      guard_(synchronizer.stateFolder()) {}

// The path depends on the source alone, so a retry for the same source writes to the same record
// even when its destination differs.
std::string StagedPublication::recordPath(const std::string& source) const {
    return checkpointFolder_ + "/" + Checkpoint::recordKey(source) + std::string(recordSuffix);
}

// A record file holds either one object or, when a batch shared it among hard links, an array. The
// first character that is not white space decides: '[' means an array, from which the entry
// belonging to this file name is picked.
PublicationRecord StagedPublication::readRecord(const std::string& path) {
    const auto bytes = AtomicReplacementCleanup::read(path);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || text[start] != '[')
        return json::decode<PublicationRecord>(text);
    const std::string name = Checkpoint::lastComponent(path);
    // The suffix has 17 characters, so "1a.publication.json" gives the key "1a". A name without
    // the suffix gives an empty key.
    const std::string key =
        name.ends_with(recordSuffix) ? name.substr(0, name.size() - recordSuffix.size()) : "";
    // Each name of a shared file shows the same array, so the entry is found by computing every
    // source's key again and comparing it with the key in the name.
    for (auto& record : json::decode<std::vector<PublicationRecord>>(text))
        if (Checkpoint::recordKey(record.source) == key)
            return std::move(record);
    // Taking another item's entry would finish or drop the wrong publication, so a missing entry
    // stops the caller with the file still in place.
    throw ServiceError("The publication record holds no entry for its own item: " + path);
}

// The caller owes whatever flush it skips here: after RecordFlush::bytes the folder's entry, after
// RecordFlush::none the contents as well. Either must happen before a name is changed on the
// strength of the record.
void StagedPublication::writeRecord(const PublicationRecord& record, const std::string& path,
                                    RecordFlush flush) {
    const std::string text = json::encode(record, true);
    if (const int error = flush == RecordFlush::whole ? platform::writeRecordFile(path, text)
                          : flush == RecordFlush::bytes
                              ? platform::writeRecordFileEntryUnflushed(path, text)
                              : platform::writeRecordFileUnflushed(path, text))
        throw ServiceError(Checkpoint::systemCallFailure(
            job_.kind, "writing the publication record", error, path));
}

// Unflushed, like every record of a batch. A volume that refuses the hard link gets the item's own
// file.
void StagedPublication::writeBatchRecords(const std::vector<BatchItem>& items) {
    // With 129 items the groups are 0 to 63, 64 to 127 and item 128 alone; a group of one is
    // written as a plain object, without an array or links.
    for (std::size_t first = 0; first < items.size(); first += sharedRecordNames) {
        const std::size_t end = std::min(items.size(), first + sharedRecordNames);
        const std::string& shared = items[first].path;
        if (end - first == 1) {
            writeRecord(items[first].record, shared, RecordFlush::none);
            continue;
        }
        std::vector<PublicationRecord> group;
        group.reserve(end - first);
        for (std::size_t n = first; n < end; ++n)
            group.push_back(items[n].record);
        // The first item's path receives the whole group, and the other items' paths become
        // further names of that same file.
        if (const int error = platform::writeRecordFileUnflushed(shared, json::encode(group, true)))
            throw ServiceError(Checkpoint::systemCallFailure(
                job_.kind, "writing the publication record", error, shared));
        // The link also fails when a record from an earlier attempt already stands at the path;
        // that item's record is then written separately as well.
        for (std::size_t n = first + 1; n < end; ++n)
            if (::link(shared.c_str(), items[n].path.c_str()) != 0)
                writeRecord(items[n].record, items[n].path, RecordFlush::none);
    }
}

// A record that is already gone counts as removed, so the call can be repeated. The folder is
// flushed either way, to keep a removed record from coming back after a crash.
void StagedPublication::removeRecord(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw ServiceError(Checkpoint::systemCallFailure(
            job_.kind, "removing the publication record", errno, path));
    synchronizer_.synchronize(checkpointFolder_);
}

// The proof of a destination that was never swapped out speaks for nothing once its record is
// gone; the next attempt captures its own.
void StagedPublication::discardProof(const PublicationRecord& record) {
    // Best effort: the result of the unlink is ignored, since a leftover proof file does not
    // change how the publication ends.
    if (record.replacedDataFile)
        ::unlink((checkpointFolder_ + "/" + *record.replacedDataFile).c_str());
}

// Reports a step that has just been passed. A hook that throws stops the publication at that
// point, with the disk as the step left it.
void StagedPublication::step(std::string_view name) const {
    if (operations_.stepHook)
        operations_.stepHook(name);
}

void StagedPublication::validateOperationParents() const {
    if (operations_.validateOperationParents)
        operations_.validateOperationParents();
}

// Callers read errno right after a nonzero result, so a supplied rename must report its failures
// in the same way.
int StagedPublication::renameItem(const PublicationParents& pins, platform::RenameMode mode) const {
    return operations_.rename
               ? operations_.rename(pins.sourceFD(), pins.sourceName().c_str(),
                                    pins.destinationFD(), pins.destinationName().c_str(), mode)
               : pins.rename(mode);
}

// Pins the folders against the identities saved in the record rather than those found now, so a
// folder swapped in at the same path after an interruption is not taken for the recorded one.
PublicationParents StagedPublication::parents(const PublicationRecord& record) const {
    if (!record.sourceParentIdentity || !record.destinationParentIdentity)
        throw ServiceError("This older interrupted publication has no recorded parent "
                           "identities. Existing items have been kept for review.\nFrom: " +
                           record.from + "\nTo: " + record.destination);
    return PublicationParents(record.from, record.destination, record.sourceParentIdentity,
                              record.destinationParentIdentity);
}

// True only for a path the user's restore job lists as a source itself; a staged item's path does
// not match unless it is listed too.
bool StagedPublication::restoredSource(const std::string& path) const {
    return job_.kind == OperationKind::restore &&
           std::find(job_.sources.begin(), job_.sources.end(), path) != job_.sources.end();
}

void StagedPublication::synchronizePublishedSourceParent(const std::string& path) {
    const std::string folder = Checkpoint::parentPath(path);
    if (restoredSource(path))
        synchronizer_.synchronize(folder, std::string(restoreWarning));
    else
        synchronizer_.synchronize(folder);
}

// The folders a rename changed, each flushed once, side by side where both are flushed alike.
void StagedPublication::synchronizePublishedParents(const PublicationRecord& record) {
    const std::string destination = Checkpoint::parentPath(record.destination);
    const std::string source = Checkpoint::parentPath(record.from);
    // A rename within one folder changes a single directory, so one flush covers both names.
    if (source == destination) {
        synchronizer_.synchronize(destination);
    } else if (restoredSource(record.from)) {
        // The source folder is flushed by its own call here because restoreWarning goes with it,
        // which the joint flush has no place for.
        synchronizer_.synchronize(destination);
        synchronizePublishedSourceParent(record.from);
    } else {
        synchronizer_.synchronizeTogether({destination, source});
    }
}

// What stands at the destination, read through its pinned folder: the whole path may pass the
// system's limit where the folder's own does not.
std::optional<std::string> StagedPublication::publishedSignature(const PublicationParents& pins) {
    const auto published = pins.inspectDestination();
    if (!published)
        return std::nullopt;
    return platform::itemSignature(*published);
}

// Returns true once the item is committed. The branches that return false themselves need
// allowCrossVolume, and they leave both names as they were and the record removed, so the caller
// can take another way. The results of the fallback and of publishExclusively are passed on
// unchanged.
bool StagedPublication::publish(const std::string& source, const std::string& from,
                                const std::string& to, bool allowCrossVolume, bool flushed) {
    // When the two paths are equal the selected item itself is moved; otherwise `from` is a staged
    // item standing in for `source`. This decides whether the item needs a flush and which
    // fallbacks are open to it.
    const bool ownSource = from == source;
    const bool checkSource = ownSource || job_.kind == OperationKind::link;
    validateOperationParents();
    if (checkSource)
        FileSelection::validateBoundSource(source, job_);
    guard_.validateDestination(to);
    // Both parent folders are pinned before the item is examined, so the later checks and the
    // rename refer to these folders even if their paths come to lead elsewhere.
    PublicationParents pins(from, to, FileSelection::selectedSourceParent(job_, from),
                            FileSelection::selectedDestinationParent(job_, to));
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0)
        throw ServiceError(
            Checkpoint::systemCallFailure(job_.kind, "accessing the item", errno, from));
    const std::string signature = platform::itemSignature(status);
    const bool approved = replacements_.approved && replacements_.approved(to);
    if (approved) {
        if (replacements_.validateBaseline)
            replacements_.validateBaseline(to);
        const auto version =
            replacements_.approvalVersion ? replacements_.approvalVersion(to) : std::nullopt;
        struct stat existing {};
        // Approval covers the version that was seen, so a destination that has vanished or changed
        // since is refused. Without a recorded version only the baseline check, if there is one,
        // applies.
        if (version && (::lstat(to.c_str(), &existing) != 0 ||
                        TransferSourceRemoval::signature(existing) != *version))
            throw ServiceError(
                "The approved previous destination changed. It has been left untouched: " + to);
    }
    // Stays empty when nothing stands at the destination, even if a replacement was approved; the
    // item is then published with the rename that refuses to overwrite.
    const auto replaced = platform::itemSignatureAt(to);
    if (replaced && !approved)
        throw ServiceError(
            "Destination appeared during copy. Retry to choose how to resolve the conflict.");
    // A staged item's contents must be on disk before its name changes, or a crash could leave the
    // destination name on incomplete data. The batch passes `flushed` when its volume flush has
    // covered this.
    if (!ownSource && !flushed)
        synchronizer_.synchronize(from);

    PublicationRecord record;
    record.source = source;
    record.from = from;
    record.destination = to;
    record.signature = signature;
    record.replacedSignature = replaced;
    record.sourceParentIdentity = pins.sourceIdentity();
    record.destinationParentIdentity = pins.destinationIdentity();
    if (replaced) {
        if (!replacements_.captureData)
            record.replacedDataWarning =
                "The previous destination was not readable when replacement was approved.";
        else
            try {
                // File and hash are what later allow finish() to remove the swapped-out item. A
                // failed capture does not stop the publication: it leaves a warning of at most 500
                // characters, and finish() then keeps the previous item.
                std::tie(record.replacedDataFile, record.replacedDataHash) =
                    replacements_.captureData(to, source);
            } catch (const std::exception& error) {
                record.replacedDataWarning = std::string(error.what()).substr(0, 500);
            }
    }
    const std::string path = recordPath(source);
    writeRecord(record, path, RecordFlush::bytes);
    // The record's folder entry was left unflushed by the write, so this must come before the
    // rename; otherwise a crash could leave a changed name that recover() knows nothing about.
    synchronizer_.synchronizeTogether({checkpointFolder_, synchronizer_.stateFolder()});
    step("recorded");

    // The capture and the flushes take time, so both items are compared again with what the record
    // says. This pass goes by path; the one below repeats it through the pinned folders, which the
    // rename uses.
    if (platform::itemSignatureAt(from) != signature || platform::itemSignatureAt(to) != replaced)
        throw ServiceError("An item changed before publication. Retry to resolve the conflict.");
    if (checkSource)
        FileSelection::validateBoundSource(source, job_);
    pins.validate();
    const auto anchoredDestination = pins.inspectDestination();
    if (platform::itemSignature(pins.inspectSource()) != signature ||
        anchoredDestination.has_value() != replaced.has_value() ||
        (anchoredDestination && platform::itemSignature(*anchoredDestination) != *replaced))
        throw ServiceError(Checkpoint::kindTitle(job_.kind) +
                           " failed while publishing safely: an anchored item changed. Existing "
                           "items have been kept.\nFrom: " +
                           from + "\nTo: " + to);

    // An exchange swaps the two names, so the previous destination survives at `from` until
    // finish() deals with it. Without a previous item the rename must fail if something has
    // appeared at the destination meanwhile.
    const auto mode = replaced ? platform::RenameMode::exchange : platform::RenameMode::noReplace;
    if (renameItem(pins, mode) == 0)
        return complete(record, path, pins);
    // Saved at once, because removing the record and the other calls below may overwrite errno.
    const int error = errno;
    if (allowCrossVolume && error == EXDEV) {
        removeRecord(path);
        discardProof(record);
        return false;
    }
    if (replaced) {
        // The record stays when this throws. recover() will find the recorded signature still at
        // `from` and not at the destination, and drop the record together with its proof.
        if (!platform::exclusiveUnsupported(error) || !replacements_.fallback)
            throw ServiceError(Checkpoint::systemCallFailure(
                job_.kind, "replacing the destination safely (atomic swap)", error, to, from));
        removeRecord(path);
        if (allowCrossVolume && ownSource) {
            discardProof(record);
            return false;
        }
        // The proof file is not discarded on this way, since the record handed over still names
        // it.
        return replacements_.fallback(record);
    }
    const auto exclusiveFailure = [&] {
        return ServiceError(Checkpoint::systemCallFailure(
            job_.kind, "publishing without overwriting (exclusive rename)", error, to, from));
    };
    if (!platform::exclusiveUnsupported(error))
        throw exclusiveFailure();
    struct stat item {};
    // Only regular files go by way of a hard link; folders cannot have one and continue below.
    if (::lstat(from.c_str(), &item) == 0 && S_ISREG(item.st_mode))
        return linkFallback(record, path, pins, ownSource, allowCrossVolume, error);
    if (ownSource && allowCrossVolume) {
        removeRecord(path);
        return false;
    }
    // An own source is not handed to the exclusive copy; without permission to cross volumes it
    // stays where it is and the failure is reported.
    if (ownSource)
        throw exclusiveFailure();
    return handOver(source, from, to, path, error);
}

// Publishes by giving the file its destination name first and removing the old one in finish().
// Like an exclusive rename, link() fails when the destination exists, and for a moment both names
// show the same file.
bool StagedPublication::linkFallback(PublicationRecord& record, const std::string& path,
                                     const PublicationParents& pins, bool ownSource,
                                     bool allowCrossVolume, int renameError) {
    record.linkedSource = true;
    // The mark must be in the record before the link is made: it tells finish(), also after an
    // interruption, that the original name is still to be removed.
    writeRecord(record, path);
    // Writing the record again took time, so the proof is repeated. The destination must be empty
    // here, since replacements never reach this function.
    pins.validate();
    if (platform::itemSignature(pins.inspectSource()) != record.signature ||
        pins.inspectDestination())
        throw ServiceError(Checkpoint::kindTitle(job_.kind) +
                           " failed while publishing without overwriting (exclusive link): an "
                           "anchored item changed. Existing items have been kept.\nFrom: " +
                           record.from + "\nTo: " + record.destination);
    const int result = operations_.link
                           ? operations_.link(pins.sourceFD(), pins.sourceName().c_str(),
                                              pins.destinationFD(), pins.destinationName().c_str())
                           : pins.link();
    if (result == 0)
        return complete(record, path, pins);
    const int error = errno;
    // Volumes without hard links (FAT, many FUSE file systems) answer EPERM; so does a link the
    // kernel's hard-link protection refuses. Either way the exclusive copy can still publish.
    if (platform::exclusiveUnsupported(error) || error == EPERM) {
        if (ownSource && allowCrossVolume) {
            removeRecord(path);
            return false;
        }
        if (!ownSource)
            return handOver(record.source, record.from, record.destination, path, error);
    }
    // The message carries both failures, that of the link and the earlier one of the rename.
    throw ServiceError(
        Checkpoint::systemCallFailure(job_.kind,
                                      "publishing the file without overwriting (exclusive link)",
                                      error, record.destination, record.from) +
        "\nExclusive rename was also unsupported (errno " + std::to_string(renameError) + ").");
}

bool StagedPublication::handOver(const std::string& source, const std::string& from,
                                 const std::string& to, const std::string& path, int error) {
    if (!operations_.publishExclusively)
        throw ServiceError(Checkpoint::systemCallFailure(
            job_.kind, "publishing without overwriting (exclusive rename)", error, to, from));
    // The record describes a rename that will not take place, so it goes before publishExclusively
    // takes over.
    removeRecord(path);
    validateOperationParents();
    Checkpoint::addWarningAlways(job_, publishWarning);
    return operations_.publishExclusively(source, from, to);
}

// Runs once the names have changed. The parent folders are flushed before finish() commits, so the
// journal does not speak of a name that a crash could still undo.
bool StagedPublication::complete(const PublicationRecord& record, const std::string& path,
                                 const PublicationParents& pins) {
    step(record.linkedSource == true ? "linked" : "changed");
    pins.validate();
    synchronizePublishedParents(record);
    step("published");
    finish(record, path);
    return true;
}

// An item of a batch between the same two folders as the one before it shares that one's pins:
// its folders are opened and proved against the bound identities once, not for every item.
PublicationParents StagedPublication::batchPins(const std::vector<BatchItem>& prepared,
                                                const Item& item) const {
    // Only the previous item is compared. Items going from a to b, a to b, c to b and a to b open
    // folders three times: the second shares with the first, the fourth cannot share with the
    // third.
    if (!prepared.empty()) {
        const PublicationParents& last = prepared.back().pins;
        if (Checkpoint::parentPath(item.from) == last.sourceParent() &&
            Checkpoint::parentPath(item.to) == last.destinationParent())
            return last.besides(item.from, item.to);
    }
    return PublicationParents(item.from, item.to,
                              FileSelection::selectedSourceParent(job_, item.from),
                              FileSelection::selectedDestinationParent(job_, item.to));
}

// Works in passes over all items: prepare, write and flush the records, rename, flush the folders,
// commit, remove the records. The result has one entry per item, in the order given.
std::vector<bool> StagedPublication::publishBatch(const std::vector<Item>& items,
                                                  bool allowCrossVolume) {
    std::vector<BatchItem> prepared;
    // Starting with the checkpoint folder ensures the records are flushed even when every item is
    // its own source and adds no folder here.
    std::set<std::string> volumes{checkpointFolder_};
    // The bound folders are proved once for the records, which are written together; each item's
    // own names are read through the folders pinned for the batch.
    if (!items.empty())
        validateOperationParents();
    std::size_t next = 0;
    for (; next < items.size(); ++next) {
        const Item& item = items[next];
        // An approved replacement needs the proof and the swap that only publish() performs. It
        // ends the batch, and it and all items after it are published singly to keep the order.
        if (replacements_.approved && replacements_.approved(item.to))
            break;
        const bool checkSource = item.from == item.source || job_.kind == OperationKind::link;
        if (checkSource)
            FileSelection::validateBoundSource(item.source, job_);
        guard_.validateDestination(item.to);
        PublicationParents pins = batchPins(prepared, item);
        struct stat status {};
        if (::fstatat(pins.sourceFD(), pins.sourceName().c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
            0)
            throw ServiceError(
                Checkpoint::systemCallFailure(job_.kind, "accessing the item", errno, item.from));
        // No record of this batch has been written yet, so a failure while preparing leaves
        // nothing for recover() to settle.
        if (signatureIn(pins.destinationFD(), pins.destinationName()))
            throw ServiceError(
                "Destination appeared during copy. Retry to choose how to resolve the conflict.");
        PublicationRecord record;
        record.source = item.source;
        record.from = item.from;
        record.destination = item.to;
        record.signature = platform::itemSignature(status);
        record.sourceParentIdentity = pins.sourceIdentity();
        record.destinationParentIdentity = pins.destinationIdentity();
        const std::string path = recordPath(item.source);
        // Only staged items hold newly written data that must be on disk before the rename; an own
        // source merely changes its name.
        if (item.from != item.source)
            volumes.insert(Checkpoint::parentPath(item.from));
        prepared.push_back({std::move(record), path, std::move(pins)});
    }
    writeBatchRecords(prepared);
    // The records and the staged items reach stable storage before anything changes: one flush
    // of each volume they lie on.
    std::set<dev_t> flushed;
    for (const auto& volume : volumes) {
        struct stat folder {};
        // Two folders on one device need a single flush: if staging and checkpoint folder share a
        // device, the second is skipped. A folder that cannot be read is still passed on to be
        // flushed.
        if (::stat(volume.c_str(), &folder) == 0 && !flushed.insert(folder.st_dev).second)
            continue;
        synchronizer_.synchronizeVolume(volume);
    }
    for (std::size_t n = 0; n < prepared.size(); ++n)
        step("recorded");

    // Each change is preceded by its own proof: the pinned folders still at their paths, and
    // both names read through them.
    std::size_t renamed = 0;
    for (; renamed < prepared.size(); ++renamed) {
        const BatchItem& item = prepared[renamed];
        const PublicationRecord& record = item.record;
        if (record.from == record.source || job_.kind == OperationKind::link)
            FileSelection::validateBoundSource(record.source, job_);
        item.pins.validate();
        // When this throws, the items renamed before it are not yet committed; their records are
        // on disk, and recover() completes them.
        if (signatureIn(item.pins.sourceFD(), item.pins.sourceName()) != record.signature ||
            signatureIn(item.pins.destinationFD(), item.pins.destinationName()))
            throw ServiceError(
                "An item changed before publication. Retry to resolve the conflict.");
        // The first failure ends the renaming without a look at errno. The items renamed so far
        // are completed below, and publish() tries this one again and chooses its fallback.
        if (renameItem(item.pins, platform::RenameMode::noReplace) != 0)
            break;
        step("changed");
    }

    // The folders are flushed once and the pairs committed in one append: the proofs before each
    // are taken once per pair of pinned folders and once per bound folder, the published names
    // once each.
    const auto validateFolders = [&] {
        for (std::size_t n = 0; n < renamed; ++n)
            if (n == 0 || !prepared[n].pins.sharesFolders(prepared[n - 1].pins))
                prepared[n].pins.validate();
    };
    validateFolders();
    std::set<std::string> folders;
    for (std::size_t n = 0; n < renamed; ++n)
        folders.insert(Checkpoint::parentPath(prepared[n].record.destination));
    for (const auto& folder : folders)
        synchronizer_.synchronize(folder);
    std::set<std::string> left;
    for (std::size_t n = 0; n < renamed; ++n) {
        const PublicationRecord& record = prepared[n].record;
        const std::string from = Checkpoint::parentPath(record.from);
        // A source folder that is also a destination was flushed above, and several items leaving
        // one folder need only one flush.
        if (!folders.contains(from) && left.insert(from).second)
            synchronizePublishedSourceParent(record.from);
        step("published");
    }
    std::set<std::string> sourceFolders;
    for (std::size_t n = 0; n < renamed; ++n) {
        const std::string& source = prepared[n].record.source;
        if (sourceFolders.insert(FileSelection::containingFolder(source)).second)
            FileSelection::validateBoundParent(source, job_);
    }
    if (renamed > 0)
        validateOperationParents();
    // Proved a second time because the flushes in between took time; the commit must rest on
    // folders that are still in place.
    validateFolders();
    std::vector<FilePair> pairs;
    for (std::size_t n = 0; n < renamed; ++n) {
        const BatchItem& item = prepared[n];
        const PublicationRecord& record = item.record;
        if (signatureIn(item.pins.destinationFD(), item.pins.destinationName()) != record.signature)
            throw ServiceError(
                "The published item changed after interruption. Recovery stopped safely.");
        FilePair pair(record.source, record.destination);
        pair.replacedExisting = false;
        // For a staged item the recorded source parent is the staging folder, not the folder of
        // `source`, so its identity is left out of the pair.
        if (record.from == record.source && record.sourceParentIdentity)
            pair.sourceParentIdentity = folderIdentity(*record.sourceParentIdentity);
        if (record.destinationParentIdentity)
            pair.destinationParentIdentity = folderIdentity(*record.destinationParentIdentity);
        pairs.push_back(std::move(pair));
    }
    // No record is removed before this commit. An interruption in between leaves the records, from
    // which recover() can finish each item.
    journal_.commit(std::move(pairs));
    for (std::size_t n = 0; n < renamed; ++n) {
        step("committed");
        if (::unlink(prepared[n].path.c_str()) != 0 && errno != ENOENT)
            throw ServiceError(Checkpoint::systemCallFailure(
                job_.kind, "removing the publication record", errno, prepared[n].path));
    }
    // One flush covers all the removals above, where removeRecord() would flush for each.
    if (renamed > 0)
        synchronizer_.synchronize(checkpointFolder_);

    // The rest one by one: publish() writes each record again and settles the rename's failure;
    // the staged items the batch flushed are not flushed again.
    std::vector<bool> published(renamed, true);
    // With 10 items, 8 prepared and the third rename failing, renamed is 2 and next is 8: items 2
    // to 7 are published singly as already flushed, items 8 and 9 with their own flush. When every
    // rename succeeds, the rest starts at next.
    const std::size_t rest = renamed < prepared.size() ? renamed : next;
    prepared.clear();
    for (std::size_t n = rest; n < items.size(); ++n)
        published.push_back(
            publish(items[n].source, items[n].from, items[n].to, allowCrossVolume, n < next));
    return published;
}

// Called after a swap, so record.from is where the previous destination now lies. It is kept and
// reported to the user instead of being removed without proof.
void StagedPublication::keepPrevious(const PublicationRecord& record) {
    std::string warning =
        "The previous destination could not be fully verified and was kept for review: " +
        record.from;
    if (record.replacedDataWarning)
        warning += "\n" + *record.replacedDataWarning;
    Checkpoint::addWarning(job_, warning);
    if (!job_.retainedCopies)
        job_.retainedCopies.emplace();
    auto& retained = *job_.retainedCopies;
    const bool listed = std::any_of(retained.begin(), retained.end(), [&](const FilePair& pair) {
        return pair.destination == record.from;
    });
    // The list stops at 100 entries, and a path already in it is not added again, so finishing the
    // same record twice does not list it twice.
    if (retained.size() < 100 && !listed)
        retained.emplace_back(record.source, record.from);
    // The count never falls: an earlier count of 120 with 100 listed entries stays 120.
    job_.retainedCopyCount =
        std::max<std::int64_t>(job_.retainedCopyCount.value_or(0), std::int64_t(retained.size()));
}

// Serves both complete() and recover(), so it must cope with a record whose later steps were
// partly done before an interruption. It relies on the caller having flushed the parent folders.
void StagedPublication::finish(const PublicationRecord& record, const std::string& recordPath) {
    FileSelection::validateBoundParent(record.source, job_);
    validateOperationParents();
    const PublicationParents pins = parents(record);
    if (publishedSignature(pins) != record.signature)
        throw ServiceError(
            "The published item changed after interruption. Recovery stopped safely.");
    if (record.linkedSource == true) {
        // A missing original means an earlier run already removed the name. One with another
        // signature is a different item, and it is left alone.
        if (const auto original = platform::itemSignatureAt(record.from)) {
            if (*original != record.signature)
                throw ServiceError(
                    "The original item changed after publication. It has been left untouched.");
            pins.validate();
            if (platform::itemSignature(pins.inspectSource()) != record.signature)
                throw ServiceError("The anchored original changed after publication. It has "
                                   "been left untouched.");
            // Removes the name through the pinned folder that was just checked, not through a path
            // that might lead elsewhere by now.
            if (::unlinkat(pins.sourceFD(), pins.sourceName().c_str(), 0) != 0)
                throw ServiceError(Checkpoint::systemCallFailure(
                    job_.kind, "removing the original name after safe publication", errno,
                    record.from));
            synchronizePublishedSourceParent(record.from);
            step("unlinked");
        }
    }
    pins.validate();
    FilePair pair(record.source, record.destination);
    pair.replacedExisting = record.replacedSignature.has_value();
    if (record.from == record.source && record.sourceParentIdentity)
        pair.sourceParentIdentity = folderIdentity(*record.sourceParentIdentity);
    if (record.destinationParentIdentity)
        pair.destinationParentIdentity = folderIdentity(*record.destinationParentIdentity);
    // The previous destination is removed only after this commit, so it still exists if the commit
    // fails.
    journal_.commit(pair);
    step("committed");
    // After a swap the previous item lies at record.from. If nothing is there any more, an earlier
    // run has already dealt with it.
    if (record.replacedSignature && platform::itemSignatureAt(record.from)) {
        pins.validate();
        // Removal needs the proof file, its hash and the operation that uses them; if one is
        // lacking, the previous item is kept.
        if (record.replacedDataFile && record.replacedDataHash && replacements_.removePrevious) {
            try {
                replacements_.removePrevious(record, pins);
            } catch (const std::exception& error) {
                throw ServiceError("Replacement cleanup stopped. The remaining previous "
                                   "destination has been kept.\nPrevious destination: " +
                                   record.from + "\nNew destination: " + record.destination + "\n" +
                                   error.what());
            }
        } else
            keepPrevious(record);
        synchronizer_.synchronize(Checkpoint::parentPath(record.from));
    }
    // Comes last, so an interruption anywhere above leaves the record for recover() to run
    // finish() again.
    removeRecord(recordPath);
}

// Settles each leftover record by where its signature is found: at the destination the publication
// is completed, at the source it never happened and is forgotten. Anything else stops recovery.
void StagedPublication::recover(const std::set<std::string>& rolledBack) {
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(checkpointFolder_.c_str()),
                                                   ::closedir);
        if (!folder)
            return; // no checkpoint folder: nothing was left
        // The names are collected and the folder closed first, since the loop below removes
        // entries from it.
        while (const dirent* entry = ::readdir(folder.get())) {
            const std::string_view name = entry->d_name;
            if (name.size() > recordSuffix.size() && name.ends_with(recordSuffix))
                names.emplace_back(name);
        }
    }
    // Directory order is arbitrary; sorting makes recovery take the records in the same order each
    // time.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const std::string path = checkpointFolder_ + "/" + name;
        // A batch writes its records unflushed and flushes them before any change: an empty
        // one never reached the disk, and nothing was changed on its behalf.
        struct stat written {};
        if (::lstat(path.c_str(), &written) == 0 && S_ISREG(written.st_mode) &&
            written.st_size == 0) {
            removeRecord(path);
            continue;
        }
        const PublicationRecord record = readRecord(path);
        // The record of a rolled-back source is left in place, neither finished nor removed.
        if (rolledBack.contains(record.source))
            continue;
        const PublicationParents pins = parents(record);
        // The destination is checked first because after a hard link both names can show the item;
        // starting with the source would drop the record and leave the old name behind.
        if (publishedSignature(pins) == record.signature) {
            // The interruption may have come before the folders were flushed, so this is repeated
            // before finish() commits.
            synchronizePublishedParents(record);
            finish(record, path);
        } else if (platform::itemSignatureAt(record.from) == record.signature) {
            removeRecord(path);
            discardProof(record);
        } else {
            // Neither place holds the recorded item, so nothing can be concluded. The record
            // stays, and the records after it are not processed in this run.
            throw ServiceError("An interrupted publication changed or disappeared. Recovery "
                               "stopped without overwriting another item.");
        }
    }
}

} // namespace ferrowin
