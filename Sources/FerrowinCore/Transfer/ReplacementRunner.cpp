/*
 * Replaces an existing destination after its overwrite was approved, and resumes or undoes that
 * replacement later. Approval pins the previous item by signature, snapshot and tree fingerprint;
 * the staged publication reads those pins through callbacks and, where the volume refuses a swap,
 * comes back here for a replacement by backup. A record in the checkpoint folder then drives the
 * work: the previous item moves to its backup, the staged one is published, and the backup is
 * removed or, on a cancel, restored. Backup and restore run as nested jobs in folders of their
 * own, so a rerun can tell whether moving had begun. Approvals are keyed by destination, while
 * rolled-back items are keyed by source and skipped on recovery.
 */
#include "Transfer/ReplacementRunner.hpp"

#include "Codec/Uuid.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/CommitJournal.hpp"
#include "Publication/StagingName.hpp"
#include "Publication/Synchronizer.hpp"
#include "Transfer/NativeTransfer.hpp"
#include "Transfer/OldDestinationProof.hpp"
#include "Transfer/ReplacementBackupVerifier.hpp"
#include "Transfer/TransferSupport.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

namespace ferrowin {
namespace {

// Added when a cancel meets at least one replacement that can no longer be undone;
// rollbackReplacements then returns false.
constexpr const char* lateCancelWarning =
    "Cancellation arrived after replacement was already committed. This replacement will "
    "finish safely.";
// Added both when a replacement by backup starts and when one is resumed, so a restarted job
// carries it too.
constexpr const char* replaceWarning =
    "This volume cannot replace items atomically. The previous destination is backed up until "
    "the new copy is verified. Cancel restores it before backup cleanup begins; afterward the "
    "accepted replacement finishes safely.";

// Gives the full paths of matching entries. A folder that cannot be opened yields an empty list,
// just like one without matches. A name that is nothing but the suffix is skipped: for
// ".publication.json", "k.publication.json" counts and ".publication.json" itself does not.
std::vector<std::string> namesEndingIn(const std::string& folder, std::string_view suffix) {
    std::vector<std::string> names;
    // A unique_ptr does not call its deleter on null, so a failed opendir needs no closedir, while
    // an exception from the loop still closes the folder.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing.get()))
        if (std::string_view name = entry->d_name;
            name.size() > suffix.size() && name.ends_with(suffix))
            names.push_back(folder + "/" + std::string(name));
    // readdir promises no order; sorting makes a rerun handle the records in the same sequence.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

ReplacementRunner::ReplacementRunner(TransferJobContext& context)
    : context_(context), job_(context.job()), checkpointRoot_(context.checkpointFolder()),
      rolledBackSources_(context.rolledBackSources()),
      retainedStagingWarnings_(context.retainedStagingWarnings()),
      retainedStagingCount_(context.retainedStagingCount()) {}

// Records the approval to overwrite `destination` together with what was approved, so later steps
// can tell a changed item from the approved one. Pins from an earlier approval are dropped first,
// and the destination joins replacements_ last, so a failure on the way adds no approval. The
// destination is returned unchanged.
std::string ReplacementRunner::approveReplacement(const std::string& source,
                                                  const std::string& destination) {
    // An item replaced by itself would be its own previous destination, which is the very item a
    // replacement removes in the end.
    if (transfer::resolved(source) == transfer::resolved(destination))
        throw ServiceError("Cannot replace an item with itself");
    // lstat rather than stat: a symbolic link at the destination is itself the item to be
    // replaced, not the item it points to.
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) != 0)
        throw ServiceError(
            "The approved previous destination changed. It has been left untouched: " +
            destination);
    // Provisional for a readable destination, which gets the snapshot's own signature further
    // down; final for one that cannot be read.
    replacementApprovalVersions_[destination] = TransferSourceRemoval::signature(existing);
    replacementBaselines_.erase(destination);
    replacementTrees_.erase(destination);
    // A destination the user may not read is pinned by its version alone.
    if (::access(destination.c_str(), R_OK) == 0) {
        // The snapshot is prepared for the same path that replaceByBackup works out later from the
        // same source and destination.
        const std::string backup = replacementBackup(source, destination);
        auto baseline =
            TransferSourceRemoval::prepare(destination, backup, context_.volumeKinds(), {}, {},
                                           [this] { context_.progress(false); });
        // The snapshot is taken after the lstat above. If its first entry has another identity,
        // the item was exchanged between the two calls and the approval would cover something
        // nobody approved.
        if (baseline.entries.empty() ||
            baseline.entries.front().identity != platform::identityString(existing))
            throw ServiceError(
                "The approved previous destination was replaced while preparing its snapshot");
        replacementApprovalVersions_[destination] = baseline.entries.front().signature;
        replacementBaselines_[destination] = std::move(baseline);
        // The access test looked at the top item alone, so a member further down may still be
        // unreadable. A ServiceError is tolerated for that reason; other exceptions leave the
        // function before the approval is recorded.
        try {
            replacementTrees_[destination] = context_.treeFingerprint(destination);
        } catch (const ServiceError&) {
            replacementTrees_.erase(destination); // not readable: the snapshot pins it
        }
    }
    replacements_.insert(destination);
    job_.replacementApproved = true;
    context_.progress(false);
    return destination;
}

// Bundles what a staged publication needs when its destination is an approved previous item: the
// approval and its pins, the proof of the old data, the removal of the old item after a swap, and
// the way out when the swap is refused. The lambdas hold `this`, so the bundle must not outlive
// the runner.
StagedPublication::Replacements ReplacementRunner::replacementOperations() {
    StagedPublication::Replacements operations;
    operations.approved = [this](const std::string& destination) {
        return replacements_.contains(destination);
    };
    // No value means that no approval was recorded for this destination, which is different from a
    // recorded version that no longer matches.
    operations.approvalVersion =
        [this](const std::string& destination) -> std::optional<std::string> {
        const auto found = replacementApprovalVersions_.find(destination);
        if (found == replacementApprovalVersions_.end())
            return std::nullopt;
        return found->second;
    };
    // Checks whichever pins the approval could take: the snapshot, the fingerprint, both or
    // neither. With neither it returns without a test, and the version from approvalVersion is
    // what remains to compare.
    operations.validateBaseline = [this](const std::string& destination) {
        if (const auto baseline = replacementBaselines_.find(destination);
            baseline != replacementBaselines_.end())
            baseline->second.validateUnchanged([this] { context_.progress(false); });
        const auto tree = replacementTrees_.find(destination);
        if (tree != replacementTrees_.end() &&
            (!transfer::exists(destination) ||
             context_.treeFingerprint(destination) != tree->second))
            throw ServiceError(
                "The approved previous destination changed. It has been left untouched: " +
                destination);
    };
    operations.captureData = [this](const std::string& destination, const std::string& source) {
        return AtomicReplacementCleanup::capture(
            destination, checkpointRoot_, source,
            [this](const std::string& path) { context_.synchronizer().synchronize(path); },
            [this] { context_.progress(false); });
    };
    // Needs a record that holds the data file, its hash and the replaced signature, since all
    // three are dereferenced. After a swap the old item lies where the staged one was, hence
    // record.from. The proof and its two companion files are unlinked only after the removal has
    // returned; if it throws, they stay for the next attempt. The unlink results are ignored, so a
    // file that was not written does no harm.
    operations.removePrevious = [this](const PublicationRecord& record,
                                       const PublicationParents& parents) {
        const AtomicReplacementCleanup::OldItem old{
            *record.replacedDataFile, *record.replacedDataHash,
            checkpointRoot_,          record.source,
            record.destination,       record.from,
            *record.replacedSignature};
        AtomicReplacementCleanup::remove(
            old, parents,
            [this](const std::string& path) { context_.synchronizer().synchronize(path); },
            [this] { context_.progress(false); },
            [this](const std::string& phase) { context_.step(phase); },
            [this] {
                context_.progress(false);
                context_.step("atomicCleanup");
            });
        // The old item is gone: its proof, plan and journal have nothing left to speak for.
        for (const char* suffix : {"", ".cleanup.json", ".links.json"})
            ::unlink((checkpointRoot_ + "/" + *record.replacedDataFile + suffix).c_str());
    };
    // Takes the record of the refused swap. The answer is true once the replacement has run to its
    // end; a failure arrives as an exception, not as false.
    operations.fallback = [this](const PublicationRecord& refused) {
        return replaceByBackup(refused);
    };
    return operations;
}

// The backup lies beside the destination under the job's own name; on a volume that is not
// local that name is a private container holding the destination's own name. The same source
// and destination always give the same path within a job.
std::string ReplacementRunner::replacementBackup(const std::string& source,
                                                 const std::string& destination) const {
    const std::string parent = Checkpoint::parentPath(destination);
    const std::string sibling =
        parent + "/" + StagingName::keyed(job_.id.text(), source, StagingName::replacedPartial);
    // The container is chosen only on a definite answer that the volume is not local; a failed
    // query falls back to the sibling. With K as the keyed name, the destination "/v/docs/a.txt"
    // gets the backup "/v/docs/K" on a local volume and "/v/docs/K/a.txt" otherwise.
    bool local = true;
    if (context_.fileSystem().volumeIsLocal(parent, local) != 0 || local)
        return sibling;
    return sibling + "/" + Checkpoint::lastComponent(destination);
}

// Connects one replacement record to this job. A new set is built for each record, because the
// verifier inside keeps the proof of one replacement. Two lambdas share ownership of that
// verifier, so it lives as long as the callbacks do, but the runner itself must outlive them.
ReplacementPublication::Callbacks ReplacementRunner::replacementCallbacks() {
    ReplacementPublication::Callbacks callbacks;
    callbacks.synchronize = [this](const std::string& path) {
        context_.synchronizer().synchronize(path);
    };
    callbacks.fingerprint = [this](const std::string& path) {
        return context_.treeFingerprint(path);
    };
    callbacks.progress = [this] { context_.progress(false); };
    callbacks.volumeIsLocal = context_.volumeKinds();
    callbacks.hook = [this](const std::string& phase) { context_.step(phase); };
    // Looks in the same folder as backupReplacement, so the record and the backup step agree on
    // whether the previous item may already be partly moved.
    callbacks.backupBegun = [this](const ReplacementPublication::Plan& plan) {
        return nestedJobStarted(checkpointRoot_ + "/replacement-backups/" + plan.backupID.text());
    };
    // One verifier per record: the proof is read once and then only its status re-checked.
    auto verifier = std::make_shared<ReplacementBackupVerifier>(checkpointRoot_);
    // Writing the proof uses the static capture and leaves the verifier's cache alone; the
    // verifier later reads the file by the name and hash that the plan carries.
    callbacks.prepareOldProof = [this](const ReplacementPublication::Plan& plan) {
        return ReplacementBackupVerifier::capture(
            plan, checkpointRoot_,
            [this](const std::string& path) { context_.synchronizer().synchronize(path); },
            [this] { context_.progress(false); });
    };
    callbacks.verifyOldProof = [this, verifier](const ReplacementPublication::Plan& plan,
                                                const TransferSourceRemoval::Entry* entry) {
        verifier->verify(plan, entry, [this] { context_.progress(false); });
    };
    // Deleting old data is acceptable only while the new item stands, so validatePublished is
    // handed to the removal and also run after a removal. A plan without a publishedTree fails
    // that test at once. The lambda refers to `plan` by reference and must therefore not be kept
    // beyond this call.
    callbacks.cleanupOldProof = [this, verifier](const ReplacementPublication::Plan& plan) {
        const auto validatePublished = [this, &plan] {
            context_.validateOperationParents();
            if (!plan.publishedTree || !transfer::exists(plan.destination) ||
                context_.treeFingerprint(plan.destination) != *plan.publishedTree)
                throw ServiceError("The replacement changed during backup cleanup. Remaining "
                                   "items have been kept.");
        };
        verifier->remove(
            plan, [this](const std::string& path) { context_.synchronizer().synchronize(path); },
            [this] { context_.progress(false); }, validatePublished,
            [this, &validatePublished] {
                context_.progress(false);
                context_.step("cleanup");
                validatePublished();
            },
            [this](const std::string& phase) {
                // The steps arrive under names containing "atomic" and are passed on as "backup"
                // steps, so "atomicCleanup" becomes "backupCleanup". Searching again from the
                // start comes to an end because the inserted word cannot form a new "atomic".
                std::string name = phase;
                for (auto at = name.find("atomic"); at != std::string::npos;
                     at = name.find("atomic"))
                    name.replace(at, 6, "backup");
                context_.step(name);
            });
    };
    return callbacks;
}

// The volume refused the swap: the previous destination goes behind a proved backup first.
bool ReplacementRunner::replaceByBackup(const PublicationRecord& refused) {
    const std::string& source = refused.source;
    const std::string& from = refused.from;
    const std::string& to = refused.destination;
    context_.validateOperationParents();
    // The plan is filled in completely before the record object is built from it. A check that
    // throws up to that point has moved neither the previous destination nor the staged item.
    ReplacementPublication::Plan plan;
    plan.source = source;
    plan.staging = from;
    plan.destination = to;
    plan.backup = replacementBackup(source, to);
    // A fresh id names the nested backup job's folder, so the folder of an earlier attempt cannot
    // be taken for this one's.
    plan.backupID = Uuid::random();
    const auto step = [this] { context_.progress(false); };
    const auto baseline = replacementBaselines_.find(to);
    // The snapshot from the approval comes first, because it pins what was approved. Without one
    // the destination is captured now, and the signature test below ties it to the record of the
    // refused swap. Either way the snapshot is then made to name this plan's backup.
    plan.original =
        baseline != replacementBaselines_.end()
            ? baseline->second
            : TransferSourceRemoval::prepare(to, plan.backup, context_.volumeKinds(), {}, {}, step);
    plan.original.destination = plan.backup;
    struct stat existing {};
    // Made after the snapshot, so it also notices an item exchanged while the snapshot was being
    // prepared. A destination that has vanished is refused in the same way.
    if (::lstat(to.c_str(), &existing) != 0 ||
        platform::itemSignature(existing) != refused.replacedSignature.value_or(""))
        throw ServiceError(
            "The destination changed while preparing replacement. It has been left untouched.");
    // Kept in the plan for a later cancel: verifyNewReplacement accepts a staged entry as evidence
    // only if it is listed here and still validates.
    plan.stagingRemoval = TransferSourceRemoval::prepare(
        from, to, context_.volumeKinds(), {},
        [volumes = context_.volumeKinds()](const TransferSourceRemoval& staged) {
            for (const auto& entry : staged.entries)
                CancelledStaging::observeAttributes(entry.path);
            staged.refreshNetworkSources(volumes);
        },
        step);
    // A fingerprint from the approval is reused rather than taken again. backupReplacement
    // compares the destination with originalTree before the first move, so content changed since
    // the approval is noticed there.
    const auto tree = replacementTrees_.find(to);
    plan.originalTree =
        tree != replacementTrees_.end() ? tree->second : context_.treeFingerprint(to);
    plan.stagingTree = context_.treeFingerprint(from);
    // The refused swap's proof of the previous destination served the swap alone; the
    // replacement writes its own before the backup.
    if (refused.replacedDataFile)
        ::unlink((checkpointRoot_ + "/" + *refused.replacedDataFile).c_str());
    // The file name is the source's record key plus the suffix that replacementRecords looks for,
    // which is how a restarted job finds this replacement again.
    ReplacementPublication replacement(checkpointRoot_,
                                       checkpointRoot_ + "/" + Checkpoint::recordKey(source) +
                                           std::string(ReplacementPublication::suffix),
                                       plan, replacementCallbacks());
    replacementDestinations_.insert(to);
    job_.replacementApproved = true;
    Checkpoint::addWarningAlways(job_, replaceWarning);
    runReplacement(replacement);
    // The destination now holds the new item, which the old pins would not match. If the run
    // throws, this is not reached and the pins stay.
    replacementTrees_.erase(to);
    replacementBaselines_.erase(to);
    return true;
}

// Hands the record its two moving steps, the same for a fresh replacement and for a resumed one.
// The first reports where the previous item went; the second returns nothing and signals failure
// by throwing.
void ReplacementRunner::runReplacement(ReplacementPublication& replacement) {
    replacement.run([this](const auto& plan) { return backupReplacement(plan); },
                    [this](const auto& plan) { publishReplacement(plan); });
}

// A nested backup or restore job has begun once its folder holds a commit or a publication or
// removal record: its item may then be partly moved, so only that job may finish it.
bool ReplacementRunner::nestedJobStarted(const std::string& folder) const {
    // The error_code form keeps a missing folder from throwing, as that simply means not begun.
    // Other listing errors do throw: answering false would let a caller treat a half-moved item as
    // untouched. A folder that holds none of the telling names also counts as not begun.
    std::error_code missing;
    std::filesystem::directory_iterator listing(folder, missing);
    if (missing) {
        if (missing == std::errc::no_such_file_or_directory)
            return false;
        throw ServiceError("Cannot read the replacement's nested job: " + missing.message() +
                           "\nItem: " + folder);
    }
    for (const auto& entry : listing) {
        const std::string name = entry.path().filename().string();
        if (name == "committed.jsonl" || name.ends_with(".source-removal.json") ||
            name.ends_with(".publication.json") || name.ends_with(".exclusive-publication"))
            return true;
    }
    return false;
}

// A move into a container is a move job into its folder; a sibling is a rename job.
Job ReplacementRunner::nestedReplacementJob(const Uuid& id, const std::string& source,
                                            const std::string& destination, bool container) const {
    // The id comes from the replacement's plan, so a rerun describes the same job and meets the
    // same folder. With a container, the backup "/v/K/a.txt" becomes a move into "/v/K"; a sibling
    // "/v/K" becomes a rename to "K". The move needs no new name in either direction, because the
    // container holds the item under the destination's own name.
    Job nested;
    nested.id = id;
    nested.state = JobState::queued;
    nested.sources = {source};
    nested.created = nested.updated = transfer::now();
    nested.forceCopyMove = false;
    if (container) {
        nested.kind = OperationKind::move;
        nested.destination = Checkpoint::parentPath(destination);
    } else {
        nested.kind = OperationKind::rename;
        nested.name = Checkpoint::lastComponent(destination);
    }
    return nested;
}

// Runs a backup or restore job of a replacement as an ordinary job of the engine, journaled in
// its own folder below `root` and resumed from there; only its progress reaches this job.
Job ReplacementRunner::runNestedReplacementJob(Job job, const std::string& root,
                                               const char* occupied,
                                               const TransferSourceRemoval& baseline,
                                               const char* hookPrefix) {
    // The nested job works on the outer job's file system and receives the snapshot its caller has
    // pinned: plan.original for a backup, the plan's restoreSource for a restore.
    NativeTransfer::Options options;
    options.fileSystem = context_.sharedFileSystem();
    options.retainSourceRemovalRecords = true;
    options.sourceRemovalBaseline = baseline;
    // Crash tests stop at the nested job's steps under the prefixed names.
    if (context_.hasStepObserver())
        options.observer = [this, hookPrefix](std::string_view name) {
            context_.step(hookPrefix + std::string(name));
        };
    // No conflict question is put to anyone from a nested job. An occupied target makes the
    // conflict handler throw the caller's `occupied` text instead of choosing to overwrite.
    NativeTransfer nested(
        std::move(job), root,
        [this](const WorkerEvent& event) {
            // Other kinds of event concern the nested job and would be misread as the outer job's
            // own. Progress with a message is passed on with that message alone; without one it
            // becomes a plain progress tick.
            if (event.kind != EventKind::progress)
                return;
            if (!event.message)
                return context_.progress(false);
            WorkerEvent passed(EventKind::progress);
            passed.message = event.message;
            context_.emitEvent(passed);
        },
        [occupied](const Conflict&) -> ConflictReply { throw ServiceError(occupied); },
        std::move(options));
    return nested.run();
}

// Moves the previous destination into its backup by a nested job of the engine. A rerun after
// an interruption lets that job finish what it had begun.
FilePair ReplacementRunner::backupReplacement(const ReplacementPublication::Plan& plan) {
    context_.validateOperationParents();
    // Before the nested job has begun, the previous destination must still be whole, so the strict
    // tests apply. Once it has begun, the item may lie partly in both places, and the same tests
    // would refuse a rightful resume.
    if (!nestedJobStarted(checkpointRoot_ + "/replacement-backups/" + plan.backupID.text())) {
        if (transfer::exists(plan.backup)) {
            // An earlier version renamed the previous destination itself into the backup: it
            // is still the approved item when its tree is (a rename keeps every fingerprinted
            // field). Anything else there is not this job's.
            if (!transfer::exists(plan.destination) &&
                context_.treeFingerprint(plan.backup) == plan.originalTree) {
                // No nested job ran in this case, so the pair is put together by hand, with the
                // approved tree as its signature.
                FilePair pair(plan.destination, plan.backup);
                pair.destinationSignature = plan.originalTree;
                return pair;
            }
            throw ServiceError("The replacement backup name is occupied");
        }
        // Nothing has moved yet: the previous destination must still be exactly what was
        // approved, item by item and in content.
        plan.original.validateUnchanged([this] { context_.progress(false); });
        if (!transfer::exists(plan.destination) ||
            context_.treeFingerprint(plan.destination) != plan.originalTree)
            throw ServiceError(
                "The approved previous destination changed. It has been left untouched: " +
                plan.destination);
    }
    // The plan's id leads a rerun back to the same folder, where the job resumes. A recorded
    // container identity selects the move form, its absence the rename form.
    const Job moved = runNestedReplacementJob(
        nestedReplacementJob(plan.backupID, plan.destination, plan.backup,
                             plan.backupContainerIdentity.has_value()),
        checkpointRoot_ + "/replacement-backups", "The replacement backup name is occupied",
        plan.original, "backupJob.");
    if (moved.results.empty())
        throw ServiceError("The previous destination did not reach its backup");
    // The nested job had a single source, so the first result is the one for the previous
    // destination.
    FilePair pair = moved.results.front();
    // Renamed, the backup is the approved item itself and must hold its approved tree; copied,
    // the nested move's own proofs stand.
    const bool same = plan.original.entries.empty()
                          ? !pair.destinationIdentity
                          : pair.destinationIdentity == plan.original.entries.front().identity;
    // With an empty snapshot there is no identity to compare; `same` is then true if the result
    // has none either, and the tree is still checked rather than skipped.
    if (same && context_.treeFingerprint(plan.backup) != plan.originalTree)
        throw ServiceError("The previous destination changed while being backed up");
    // Only progress passes from the nested job while it runs, so its warnings would be lost
    // without this copy.
    for (const auto& warning : moved.warnings)
        context_.addWarning(warning);
    return pair;
}

// Brings the backup back to the destination's name, as the reverse of backupReplacement. The plan
// must already hold the restore id, which names the folder to resume from, and the snapshot of the
// item to move; without either, it stops before anything moves.
void ReplacementRunner::restoreReplacement(const ReplacementPublication::Plan& plan) {
    if (!plan.restoreID)
        throw ServiceError("The cancellation restore ID is missing");
    if (!plan.restoreSource)
        throw ServiceError("The previous destination was not restored");
    const std::string root = checkpointRoot_ + "/replacement-restores";
    const bool begun = nestedJobStarted(root + "/" + plan.restoreID->text());
    // Finding both items is an error only while the restore has not begun. A begun restore that
    // copies and then removes can rightly have parts in both places, and its own journal sorts
    // them out.
    if (!begun && transfer::exists(plan.backup) && transfer::exists(plan.destination))
        throw ServiceError("The previous destination cannot be restored over another item");
    const Job restored = runNestedReplacementJob(
        nestedReplacementJob(*plan.restoreID, plan.backup, plan.destination,
                             plan.backupContainerIdentity.has_value()),
        root, "The previous destination cannot be restored over another item", *plan.restoreSource,
        "restoreJob.");
    // With a container the nested job is told only the target folder, so the path it actually
    // reached is compared with the destination.
    if (restored.results.empty() || restored.results.front().destination != plan.destination)
        throw ServiceError("The previous destination was not restored");
    // Renamed out and back, it is the approved item itself with its approved tree; copied
    // either way, the nested moves' own proofs stand.
    if (plan.restoredItself(restored.results.front().destinationIdentity) &&
        context_.treeFingerprint(plan.destination) != plan.originalTree)
        throw ServiceError("The previous destination was not restored");
}

// Puts the staged item at the name the previous one has left. It may be entered again after an
// interruption, so it looks first for an item-by-item publication in progress, then for a commit
// already made, and publishes afresh only after both.
void ReplacementRunner::publishReplacement(const ReplacementPublication::Plan& plan) {
    context_.validateOperationParents();
    const std::string exclusive = ExclusivePublication::rootFor(checkpointRoot_, plan.source);
    // A publication in progress may have filled part of the destination, which the free-name test
    // further down would take for somebody else's item. It is therefore finished from its own
    // journal folder before that test is reached.
    if (ExclusivePublication::exists(exclusive)) {
        context_.validateOperationParents();
        Checkpoint::addWarningAlways(job_, StagedPublication::publishWarning);
        ExclusivePublication(exclusive, exclusiveCallbacks())
            .run([this](const std::string& source, const std::string& destination) {
                commitExclusive(source, destination);
            });
        return;
    }
    // Source, destination and the item itself must all agree. A commit whose item is no longer
    // there does not count as done and goes on to the checks below.
    const auto earlier = context_.committed().find(plan.source);
    if (earlier != context_.committed().end() && earlier->second.destination == plan.destination &&
        transfer::exists(plan.destination))
        return; // published and committed before an interruption
    // Refuses a staged item that has changed; one that is absent passes here and is left to the
    // publish call.
    if (transfer::exists(plan.staging) &&
        context_.treeFingerprint(plan.staging) != plan.stagingTree)
        throw ServiceError("The replacement staging item changed. It has been kept.");
    if (transfer::exists(plan.destination))
        throw ServiceError(
            "Another item occupies the replacement name. It has been left untouched.");
    // The name is free now: the item is published as a new one, without overwriting.
    replacements_.erase(plan.destination);
    // While the approval is set aside, the `approved` callback answers false for this destination.
    // It is put back on success and on failure alike, so that later steps and a retry find it
    // again.
    try {
        context_.publish(plan.source, plan.staging, plan.destination, false);
    } catch (...) {
        replacements_.insert(plan.destination);
        throw;
    }
    replacements_.insert(plan.destination);
}

// What a cancel must take off the destination: the new item, proved this job's, or nothing.
std::optional<TransferSourceRemoval>
ReplacementRunner::newReplacement(const ReplacementPublication::Plan& plan) {
    const std::string exclusive = ExclusivePublication::rootFor(checkpointRoot_, plan.source);
    if (ExclusivePublication::exists(exclusive)) {
        context_.validateOperationParents();
        Checkpoint::addWarningAlways(job_, StagedPublication::publishWarning);
        ExclusivePublication publication(exclusive, exclusiveCallbacks());
        // Rolling back an unfinished publication already clears the destination, so the caller
        // gets nothing further to remove. A complete one is not touched here but described, for
        // the caller to take off entry by entry.
        if (!publication.complete()) {
            // Only what the journal proves it created goes; the destination is then free.
            publication.rollback();
            return std::nullopt;
        }
        // Complete but not committed: the published tree goes as a proved duplicate of the
        // staged one, which is still in place.
        return publication.completeSnapshot(plan.backup);
    }
    if (!transfer::exists(plan.destination))
        return std::nullopt;
    // If the run stopped before publishedTree was recorded, the staged tree is what the
    // destination should match. A mismatch throws, because the item there cannot be shown to be
    // this job's.
    if (context_.treeFingerprint(plan.destination) != plan.publishedTree.value_or(plan.stagingTree))
        throw ServiceError("Another item occupies the replacement name or the new destination "
                           "changed. Cancellation left it untouched.");
    return TransferSourceRemoval::capture(plan.destination, plan.backup, true);
}

// One item of the new destination is removed only as a proved duplicate of the staged copy or,
// where that has been published by renaming it, of the job's own source.
void ReplacementRunner::verifyNewReplacement(const ReplacementPublication::Plan& plan,
                                             const TransferSourceRemoval::Entry& entry) {
    try {
        // The part of the path below the destination is carried over to the other trees. With the
        // destination "/v/a", the entry "/v/a/x/y" leaves "/x/y" and is compared with the staging
        // path plus "/x/y"; the top entry leaves nothing and is compared with the staging path
        // itself. The entry must therefore lie at or below the destination.
        const std::string relative = entry.path.substr(plan.destination.size());
        const std::string staged = plan.staging + relative;
        // The staged copy serves as evidence only if the plan's snapshot lists it and it still
        // validates. Failing that is not an error here, since the staged item may have been
        // renamed into place; the comparison with the source follows instead.
        if (plan.stagingRemoval) {
            const auto& entries = plan.stagingRemoval->entries;
            const auto found = std::find_if(entries.begin(), entries.end(),
                                            [&](const auto& item) { return item.path == staged; });
            bool valid = found != entries.end();
            if (valid)
                try {
                    CancelledStaging::validate(*found);
                } catch (const std::exception&) {
                    valid = false;
                }
            // With a valid staged entry the comparison is final: a difference throws, and the
            // source is not tried as a second chance.
            if (valid) {
                CancelledStaging::verifyDuplicate(entry, staged, true, context_.volumeKinds(),
                                                  [this] { context_.progress(false); });
                return;
            }
        }
        CancelledStaging::verifyDuplicate(entry, plan.source + relative, true,
                                          context_.volumeKinds(),
                                          [this] { context_.progress(false); });
    } catch (const std::exception& failure) {
        // Adds the item's path to whatever went wrong. As the check precedes the removal, the
        // entry is still in place when this is thrown.
        throw ServiceError("Cancellation stopped before removing the new destination: " +
                           entry.path + "\n" + failure.what());
    }
}

// Asks the checkpoint folder instead of memory, so a restarted job finds the replacements begun by
// the earlier run.
std::vector<std::string> ReplacementRunner::replacementRecords() const {
    return namesEndingIn(checkpointRoot_, ReplacementPublication::suffix);
}

// Finishes what the records show as begun. The order is fixed: the replacements' destinations are
// registered first, then the general publication recovery runs, then the replacements and the
// remaining item-by-item publications. Sources already rolled back are left out, or a cancelled
// item would be published again.
void ReplacementRunner::recoverReplacements() {
    std::vector<ReplacementPublication> records;
    for (const auto& path : replacementRecords()) {
        // Without a plan to start from, the object takes it from the existing record.
        records.emplace_back(checkpointRoot_, path, std::nullopt, replacementCallbacks());
        if (!rolledBackSources_.contains(records.back().plan().source))
            replacementDestinations_.insert(records.back().plan().destination);
    }
    context_.publication().recover(rolledBackSources_);
    for (auto& replacement : records) {
        // A record whose rollback is done is over, even if its source is missing from the
        // rolled-back set.
        if (rolledBackSources_.contains(replacement.plan().source) ||
            replacement.plan().rollbackPhase == RollbackPhase::done)
            continue;
        context_.setActiveSource(replacement.plan().source);
        Checkpoint::addWarningAlways(job_, replaceWarning);
        job_.replacementApproved = true;
        runReplacement(replacement);
    }
    // An item-by-item publication of its own, outside any replacement, is finished.
    for (const auto& root : namesEndingIn(checkpointRoot_, ".exclusive-publication")) {
        ExclusivePublication publication(root, exclusiveCallbacks());
        if (rolledBackSources_.contains(publication.plan().source))
            continue;
        context_.setActiveSource(publication.plan().source);
        Checkpoint::addWarningAlways(job_, StagedPublication::publishWarning);
        publication.run([this](const std::string& source, const std::string& destination) {
            commitExclusive(source, destination);
        });
    }
    context_.clearActiveSource();
}

// Undoes the replacements a cancel can still undo, and returns true only if none has to be
// finished instead. Too late means one of three things: a record that refuses its rollback, a
// committed pair that replaced an item, or a swap that has already happened. One late replacement
// does not end the loop; the others are still undone.
bool ReplacementRunner::rollbackReplacements() {
    bool late = false;
    const bool copied = job_.kind == OperationKind::copy || job_.kind == OperationKind::move;
    for (const auto& path : replacementRecords()) {
        ReplacementPublication replacement(checkpointRoot_, path, std::nullopt,
                                           replacementCallbacks());
        const auto& plan = replacement.plan();
        bool undone = false;
        try {
            // The backup step is passed along as well, because a backup move that was cut short
            // can be completed only by its own nested job.
            undone = replacement.rollback(
                [this](const auto& recorded) { return backupReplacement(recorded); },
                [this](const auto& recorded) { return newReplacement(recorded); }, {},
                [this](const auto& recorded, const TransferSourceRemoval::Entry& entry) {
                    verifyNewReplacement(recorded, entry);
                },
                [this](const auto& recorded) { restoreReplacement(recorded); });
        } catch (const std::exception& error) {
            // The previous data may exist only in the backup at this moment, so the message names
            // its path. The exception also ends the loop, leaving later records to the resumed
            // cancel.
            throw ServiceError(std::string(error.what()) + "\nReplacement recovery backup: " +
                               plan.backup + "\nResume cancellation to continue safely.");
        }
        // The source stays out of the rolled-back set, so recoverReplacements will carry this
        // replacement to its end.
        if (!undone) {
            late = true;
            continue;
        }
        // A warning means that the staged item was kept. The previous destination is back all the
        // same, so the replacement still counts as undone.
        const auto warning =
            replacement.cleanCancelledStaging(copied ? std::optional(plan.source) : std::nullopt);
        if (warning) {
            // The count goes on where the lists stop: starting from none, 150 kept items leave 100
            // entries in each list and a retainedCopyCount of 150.
            ++retainedStagingCount_;
            if (retainedStagingWarnings_.size() < 100)
                retainedStagingWarnings_.push_back(*warning);
            if (!job_.retainedCopies)
                job_.retainedCopies.emplace();
            if (job_.retainedCopies->size() < 100)
                job_.retainedCopies->emplace_back(plan.source, plan.staging);
            job_.retainedCopyCount = retainedStagingCount_;
            context_.progress(true);
        }
        // Entered last, after the staging cleanup. If anything above throws, the source is not
        // marked, and the resumed cancel handles its record again.
        rolledBackSources_.insert(plan.source);
    }
    // A partly published item outside any replacement is taken back the same way.
    for (const auto& root : namesEndingIn(checkpointRoot_, ".exclusive-publication")) {
        ExclusivePublication publication(root, exclusiveCallbacks());
        // Skips a publication whose source was already undone above, as well as one that is
        // complete; only a partial one is taken back.
        if (!rolledBackSources_.contains(publication.plan().source) && !publication.complete()) {
            publication.rollback();
            rolledBackSources_.insert(publication.plan().source);
        }
    }
    // A committed pair that replaced an item and was not undone above is final, so the cancel came
    // too late for it.
    for (const auto& source : job_.sources) {
        const auto pair = context_.committed().find(source);
        if (!rolledBackSources_.contains(source) && pair != context_.committed().end() &&
            pair->second.replacedExisting == true)
            late = true;
    }
    for (const auto& path : namesEndingIn(checkpointRoot_, ".publication.json")) {
        const PublicationRecord record = StagedPublication::readRecord(path);
        // Without a replacedSignature the publication replaced nothing and has no bearing on
        // whether the cancel is late.
        if (rolledBackSources_.contains(record.source) || !record.replacedSignature)
            continue;
        // Until the swap, the destination carries the previous item's signature. Finding the new
        // item's signature there shows that the swap took place although its record is still
        // present.
        if (transfer::signatureAt(record.destination) == record.signature)
            late = true; // swapped already: the swap is finished instead
    }
    if (late)
        context_.addWarning(lateCancelWarning);
    return !late;
}

// The same set serves a publication that is started, resumed or rolled back. Its lambdas hold
// `this`, so the publication must not outlive the runner.
ExclusivePublication::Callbacks ReplacementRunner::exclusiveCallbacks() {
    ExclusivePublication::Callbacks callbacks;
    callbacks.synchronize = [this](const std::string& path) {
        context_.synchronizer().synchronize(path);
    };
    callbacks.metadata = [this](const std::string& staged, const std::string& published) {
        context_.copyMetadata(staged, published);
    };
    callbacks.progress = [this] { context_.progress(false); };
    callbacks.hook = [this](const std::string& phase) { context_.step(phase); };
    return callbacks;
}

// Publishes `from` at `to` item by item, journaled in a folder derived from the source.
// publishReplacement, newReplacement and the recovery look for that same folder, so an interrupted
// run is picked up there. The commit happens within run; the result is true whenever the call
// returns, and failures throw.
bool ReplacementRunner::publishExclusively(const std::string& source, const std::string& from,
                                           const std::string& to) {
    const std::string root = ExclusivePublication::rootFor(checkpointRoot_, source);
    ExclusivePublication publication(root, source, from, to, exclusiveCallbacks());
    publication.run([this](const std::string& item, const std::string& destination) {
        commitExclusive(item, destination);
    });
    return true;
}

void ReplacementRunner::commitExclusive(const std::string& source, const std::string& destination) {
    // A resumed publication can report the same commit again. A pair already recorded for this
    // destination is skipped, so the journal gets no second entry; a commit of the same source to
    // another destination does not count.
    const auto earlier = context_.committed().find(source);
    if (earlier != context_.committed().end() && earlier->second.destination == destination)
        return;
    context_.journal().commit(FilePair(source, destination));
}

} // namespace ferrowin
