// A move that cannot be one rename: the source is snapshotted and its record saved before the
// first byte is copied, the copy witnesses every original it reads, and the originals go only
// after the committed copy kept its fingerprint and every original was proved against its
// witness and its copy, deepest first, hard-linked names under a journal of their own. A run
// that stops anywhere leaves the record, and the next run (or the cancellation) finishes from it.

#include "Transfer/MoveRunner.hpp"

#include "Transfer/CopyRunner.hpp"
#include "Transfer/PipelinedSha256.hpp"
#include "Transfer/Sha256PieceProof.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/CommitJournal.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/Synchronizer.hpp"
#include "Selection/FileSelection.hpp"
#include "Transfer/RecordedHardLinkCleanup.hpp"
#include "Transfer/TransferSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <thread>

namespace ferrowin {
namespace {

constexpr std::int64_t recordLimit = TransferSourceRemoval::recordLimit;

std::string realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

std::string identityOf(const struct stat& status) {
    return platform::identityString(status);
}

std::optional<std::string> itemVersion(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return TransferSourceRemoval::signature(status);
}

// Where the copy of a recorded original lives.
std::string copyOf(const TransferSourceRemoval::Entry& entry,
                   const TransferSourceRemoval& removal) {
    return removal.destination + entry.path.substr(removal.source.size());
}

// The originals of a move lie on the source's volume (a capture refuses a mount below it), whose
// kind the file system answered once: their proofs, on any thread, are given that answer.
TransferSourceRemoval::VolumeIsLocal sourceVolume(bool local) {
    return [local](int, bool& answer) {
        answer = local;
        return 0;
    };
}

// The proof hash of a hard-link cleanup: the snapshot and the witnesses it relies on.
struct LinkProof {
    TransferSourceRemoval manifest;
    std::vector<CopiedDataWitness> witnesses;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("manifest", &LinkProof::manifest),
                          json::field("witnesses", &LinkProof::witnesses)};
    }
};

// An original file on a local volume: its copy matches the witness and the original matches
// its copy. Both are read once: the copy is hashed as it is compared (a large one on the
// hasher's thread, beside the reads), and that digest proves it against the witness while the
// copy is still at the version it kept during the comparison.
void proveFileInOneHash(const CopiedDataWitness& proof, const TransferSourceRemoval::Entry& entry,
                        const TransferSourceRemoval::Entry& candidate, const std::string& copy,
                        std::optional<std::uint16_t> mode,
                        const CopiedDataWitness::Progress& progress) {
    PipelinedSha256 sha(proof.data->bytes);
    std::int64_t bytes = 0;
    TransferSourceRemoval::Entry compared;
    try {
        compared =
            CancelledStaging::verifyDuplicate(candidate, copy, false, sourceVolume(true), progress,
                                              [&](std::span<const std::uint8_t> piece) {
                                                  sha.update(piece);
                                                  bytes += std::int64_t(piece.size());
                                              });
    } catch (...) {
        // The copy is proved against its witness first: what that finds is what is reported.
        proof.verify(copy, entry, false, mode, progress);
        throw;
    }
    proof.verify(copy, entry, false, mode, progress,
                 CopiedDataWitness::ReadData{compared.signature,
                                             CopiedDataWitness::digest(sha.finish(), bytes)});
}

// The same proof of a copy whose witness recorded chaining values, in one pass: threads take the
// pieces of the copy, each comparing its bytes with the original's and hashing them from the
// recorded value before them. The comparison runs on the descriptors the duplicate proof opened
// and proved at the compared versions before and after, so the digest is the copy's at that
// version. A piece that misses its value stops the pass; the copy is then proved against its
// witness in one piece first, and what that finds is what is reported.
void proveFileInPieces(const CopiedDataWitness& proof, const TransferSourceRemoval::Entry& entry,
                       const TransferSourceRemoval::Entry& candidate, const std::string& copy,
                       std::optional<std::uint16_t> mode,
                       const CopiedDataWitness::Progress& progress) {
    std::optional<CopiedDataWitness::Digest> digest;
    const auto compareAndHash = [&](int original, int copied, std::int64_t bytes) {
        Sha256PieceProof pieces(copied, bytes, proof.data->cuts, std::nullopt, original);
        if (const auto whole = pieces.finish(progress))
            digest = CopiedDataWitness::digest(*whole, bytes);
        if (pieces.differed())
            return CancelledStaging::Comparison::different;
        // A missed value leaves the comparison unfinished: nothing is claimed equal.
        if (!digest || pieces.unreadable())
            return CancelledStaging::Comparison::unreadable;
        return CancelledStaging::Comparison::equal;
    };
    TransferSourceRemoval::Entry compared;
    try {
        compared = CancelledStaging::verifyDuplicate(candidate, copy, false, sourceVolume(true),
                                                     progress, {}, compareAndHash);
    } catch (...) {
        proof.verify(copy, entry, false, mode, progress);
        throw;
    }
    proof.verify(copy, entry, false, mode, progress,
                 digest ? std::optional(CopiedDataWitness::ReadData{compared.signature, *digest})
                        : std::nullopt);
}

void proveFileByItsCopy(const CopiedDataWitness& proof, const TransferSourceRemoval::Entry& entry,
                        const TransferSourceRemoval::Entry& candidate, const std::string& copy,
                        std::optional<std::uint16_t> mode,
                        const CopiedDataWitness::Progress& progress) {
    // A witness read back from the journal carries no chaining values.
    if (proof.data->cuts.empty())
        proveFileInOneHash(proof, entry, candidate, copy, mode, progress);
    else
        proveFileInPieces(proof, entry, candidate, copy, mode, progress);
}

} // namespace

MoveRunner::MoveRunner(TransferJobContext& context, CopyRunner& copy, Options options)
    : context_(context), copy_(copy), job_(context.job()),
      checkpointRoot_(context.checkpointFolder()), rolledBackSources_(context.rolledBackSources()),
      guard_(context.checkpointRoot()),
      retainSourceRemovalRecords_(options.retainSourceRemovalRecords),
      sourceRemovalBaseline_(std::move(options.sourceRemovalBaseline)) {}

// A copy stages its loose files and links and publishes them in batches, each flush shared by
// the batch, as a folder's staging tree is flushed once for all its items.
void MoveRunner::copyOrMove() {
    struct Deferral {
        CopyRunner& copy;
        ~Deferral() { copy.deferPublications(nullptr); }
    } deferral{copy_};
    for (const auto& pair : context_.committed())
        noteCopiedSource(pair.first);
    planTotals();
    for (const auto& source : job_.sources) {
        try {
            moveOrCopyItem(source);
            noteCopiedSource(source);
        } catch (const ServiceError&) {
            // The items copied before the one that failed stand published, as one by one.
            publishStaged();
            throw;
        }
        if (staged_.size() >= batchLimit_ || stagedBytes_ >= publicationBatchBytes)
            publishStaged();
    }
    publishStaged();
}

// What the job carries counted first, so that its progress reads against the whole: every item
// of what is copied, one item for what moves by a rename.
void MoveRunner::planTotals() {
    PlannedTotals planned;
    const auto tick = [this] { context_.progress(false); };
    for (const auto& source : job_.sources) {
        const std::string target = job_.destination + "/" + Checkpoint::lastComponent(source);
        bool renamed = false;
        try {
            renamed = job_.kind == OperationKind::move && renames(source, target);
        } catch (const ServiceError&) {
            // The item's own step reports what is wrong with it.
        }
        if (renamed)
            planned.addItem(source);
        else
            planned.addTree(source, tick);
    }
    context_.planTotals(planned);
    context_.progress(true);
}

void MoveRunner::publishStaged() {
    if (staged_.empty())
        return;
    const std::vector<StagedPublication::Item> items = std::move(staged_);
    staged_.clear();
    stagedBytes_ = 0;
    // A move's batch flushes the volume twice (its publication, then its copies' fingerprints
    // before any original goes), and each flush waits for everything anyone wrote on it: after
    // the first, a move's batches take the most.
    batchLimit_ = job_.kind == OperationKind::move
                      ? publicationBatchMost
                      : std::min(batchLimit_ * 2, publicationBatchMost);
    std::vector<TransferSourceRemoval> removals = std::move(stagedRemovals_);
    stagedRemovals_.clear();
    context_.publishBatch(items, false);
    if (removals.empty()) {
        for (const auto& item : items)
            job_.results.push_back(context_.resultPair(item.source, item.to));
        return;
    }
    // Every copy's fingerprint is recorded and flushed once for the batch before any original
    // goes; then the originals go as each is proved, their folders and the removal of their
    // records flushed once for the batch.
    RemovalBatch batch;
    bool local = false;
    batch.recordsHeld = context_.fileSystem().volumeIsLocal(checkpointRoot_, local) == 0 && local;
    for (auto& removal : removals)
        recordCopyFingerprint(removal, false, &batch);
    context_.synchronizer().synchronizeVolume(checkpointRoot_);
    try {
        for (auto& removal : removals) {
            finishSourceRemoval(removal, &batch);
            job_.results.push_back(context_.resultPair(removal.source, removal.destination));
        }
    } catch (...) {
        finishRemovalBatch(batch);
        throw;
    }
    finishRemovalBatch(batch);
}

// Items of a batch are not yet committed here, and need not be: a batch takes no file with a
// further name.
void MoveRunner::noteCopiedSource(const std::string& source) {
    const auto pair = context_.committed().find(source);
    if (pair != context_.committed().end() && pair->second.sourceSignature)
        copiedSources_.emplace(*pair->second.sourceSignature, source);
}

std::optional<CopyRunner::EarlierCopy> MoveRunner::earlierCopyOf(const std::string& source,
                                                                 const struct stat& item) const {
    const std::string version = platform::itemSignature(item);
    const auto named = copiedSources_.find(version);
    if (named == copiedSources_.end() || named->second == source)
        return std::nullopt;
    const auto pair = context_.committed().find(named->second);
    if (pair == context_.committed().end() || pair->second.sourceSignature != version ||
        !pair->second.destinationSignature)
        return std::nullopt;
    return CopyRunner::EarlierCopy{pair->second.destination, *pair->second.destinationSignature,
                                   version};
}

void MoveRunner::finishRemovalBatch(RemovalBatch& batch) {
    batch.freed.wait();
    for (const auto& folder : batch.folders)
        synchronizePath(folder);
    batch.folders.clear();
    for (const auto& record : batch.records) {
        platform::UniqueFd held = heldRecord(batch, record);
        if (::unlink(record.c_str()) != 0 && errno != ENOENT)
            throw ServiceError(context_.posix(record, "accessing the item"));
        batch.freed.close(std::move(held));
        context_.step("sourceRecordRemoved");
    }
    batch.freed.wait();
    if (!batch.records.empty())
        synchronizePath(checkpointRoot_);
    batch.records.clear();
}

// On a local volume a record is held across its unlink or replacement, so that the wait for its
// blocks comes at a close beside the next records (elsewhere an open file's unlink can leave a
// name of its own behind until the close).
platform::UniqueFd MoveRunner::heldRecord(const RemovalBatch& batch, const std::string& path) {
    return platform::UniqueFd(
        batch.recordsHeld ? ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
}

void MoveRunner::moveOrCopyItem(const std::string& source) {
    const bool move = job_.kind == OperationKind::move;
    context_.setActiveSource(source);
    context_.validateOperationParents();
    if (move && resumeSourceRemoval(source))
        return;
    const auto earlier = context_.committed().find(source);
    const bool hasEarlier = earlier != context_.committed().end();
    if (move && hasEarlier && transfer::exists(earlier->second.destination) &&
        !transfer::exists(source)) {
        if (transfer::signatureAt(earlier->second.destination) !=
            earlier->second.destinationSignature)
            throw ServiceError("The completed destination changed after interruption. It will "
                               "not be overwritten.");
        countFinished(earlier->second.destination);
        job_.results.push_back(context_.resultPair(source, earlier->second.destination));
        return;
    }
    // One status of the source proves its binding and tells what it is.
    struct stat item {};
    if (::lstat(source.c_str(), &item) != 0) {
        const int error = errno;
        FileSelection::validateBoundSource(source, job_); // a bound item's own sentence first
        throw ServiceError(context_.posix(source, "accessing the item", error));
    }
    FileSelection::validateBoundInfo(item, source, job_);
    const bool directory = S_ISDIR(item.st_mode);
    // Those proofs stand for the copy's start while nothing is published or asked meanwhile.
    bool proofsStand = true;
    const auto publishWaiting = [&] {
        proofsStand = proofsStand && staged_.empty();
        publishStaged();
    };

    std::string target = job_.destination + "/" + Checkpoint::lastComponent(source);
    if (hasEarlier && transfer::exists(earlier->second.destination))
        target = earlier->second.destination;
    const auto intoItself = [&] {
        if (!directory)
            return;
        const std::string from = transfer::resolved(source);
        const std::string to = transfer::resolved(target);
        if (to != from && MutationSafety::contains(from, to))
            throw ServiceError("A folder cannot be transferred into itself");
    };
    intoItself();
    // Small files and links wait for their batch. A folder, published whole as it is copied,
    // and a larger file, whose own flush costs little beside its copy, are published after the
    // loose items before them, so that what is copied stands published when a long copy stops;
    // a name a staged item is to take is taken once that item is published. A file with
    // further names goes on its own, so that another selected name of it finds its copy
    // published and arrives as a link to it. A move batches the items it copies from the
    // start: not one an earlier run began or whose originals were pinned.
    const auto earlierCopy = S_ISREG(item.st_mode) ? earlierCopyOf(source, item) : std::nullopt;
    const bool loose = !directory && item.st_size <= publicationBatchFileBytes &&
                       !(S_ISREG(item.st_mode) && item.st_nlink > 1) && !earlierCopy;
    const bool batched = loose && (job_.kind == OperationKind::copy ||
                                   (move && !hasEarlier && !sourceRemovalBaseline_ &&
                                    (S_ISLNK(item.st_mode) || S_ISREG(item.st_mode)) &&
                                    !transfer::exists(sourceRemovalPath(source)) &&
                                    !job_.forceCopyMove && !onVolumeOf(item, target)));
    if (!batched || std::any_of(staged_.begin(), staged_.end(),
                                [&](const auto& staged) { return staged.to == target; }))
        publishWaiting();
    bool conflict = false;
    if (target == source) {
        if (move)
            return;
        conflict = true;
    } else if (!hasEarlier && transfer::exists(target)) {
        conflict = true;
    }
    if (conflict) {
        // The free name is chosen among the published ones.
        publishStaged();
        proofsStand = false;
        target = context_.conflictDestination(source, target, directory);
        intoItself();
    }
    guard_.validateDestination(target);
    if (!copy_.fitsPathLimit(source, target) && !(move && renames(source, target))) {
        // A copy names its item and staging by path: one past the limit cannot arrive, and
        // the others still do.
        context_.addWarning("“" + Checkpoint::lastComponent(source) + "” was not " +
                            (move ? "moved" : "copied") +
                            ": its path in the destination would be longer than the system "
                            "allows (" +
                            std::to_string(PATH_MAX) +
                            " bytes). It stays in its folder: " + Checkpoint::parentPath(source));
        context_.progress(false);
        return;
    }
    if (batched)
        stagedBytes_ += item.st_size;
    struct Offer {
        CopyRunner& copy;
        ~Offer() { copy.offerEarlierCopy(std::nullopt); }
    } offer{copy_};
    copy_.offerEarlierCopy(earlierCopy);
    if (move && batched) {
        if (!proofsStand)
            FileSelection::validateBoundSource(source, job_);
        stageMove(source, target);
        return;
    }
    if (move) {
        if (!moveByRename(source, target)) {
            copyAndRemove(source, target);
            job_.results.push_back(context_.resultPair(source, target));
        }
        return;
    }
    const std::size_t waiting = staged_.size();
    copy_.deferPublications(batched ? &staged_ : nullptr);
    copy_.copyTree(source, target, proofsStand ? &item : nullptr);
    // A staged loose item gets its pair once its batch is published.
    if (staged_.size() == waiting)
        job_.results.push_back(context_.resultPair(source, target));
}

// An item an earlier run finished counts toward the whole job's totals, read from what it left.
void MoveRunner::countFinished(const std::string& destination) {
    const auto count = [this](const struct stat& status) {
        ++job_.items;
        ++job_.totalItems;
        if (S_ISREG(status.st_mode)) {
            job_.bytes += status.st_size;
            job_.totalBytes += status.st_size;
        }
    };
    struct stat status {};
    if (::lstat(destination.c_str(), &status) != 0)
        return;
    count(status);
    if (!S_ISDIR(status.st_mode))
        return;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator
             walk(destination, std::filesystem::directory_options::skip_permission_denied, error),
         end;
         !error && walk != end; walk.increment(error))
        if (::lstat(walk->path().c_str(), &status) == 0)
            count(status);
    context_.progress(false);
}

// The item may go by a rename into the destination's folder: the same volume, no copy forced
// or begun.
bool MoveRunner::renames(const std::string& source, const std::string& target) {
    // A move the volume could only make as a copy resumes as one.
    if (job_.forceCopyMove || transfer::exists(sourceRemovalPath(source)))
        return false;
    struct stat item {};
    return ::lstat(source.c_str(), &item) == 0 && onVolumeOf(item, target);
}

bool MoveRunner::onVolumeOf(const struct stat& item, const std::string& target) {
    struct stat folder {};
    if (::stat(Checkpoint::parentPath(target).c_str(), &folder) != 0)
        throw ServiceError(context_.posix(target, "accessing the item"));
    return item.st_dev == folder.st_dev;
}

bool MoveRunner::moveByRename(const std::string& source, const std::string& target) {
    if (!renames(source, target))
        return false;
    if (!context_.publish(source, source, target, true))
        return false;
    job_.results.push_back(context_.resultPair(source, target));
    ++job_.items;
    context_.progress(false);
    return true;
}

std::string MoveRunner::sourceRemovalPath(const std::string& source) const {
    return checkpointRoot_ + "/" + Checkpoint::recordKey(source) + ".source-removal.json";
}

void MoveRunner::synchronizePath(const std::string& path) {
    context_.synchronizer().synchronize(path);
}

// The test switch that slows the copy slows the removal of originals as well, so that a test can
// stop a worker in the middle of it.
void MoveRunner::originalRemoved() {
    context_.progress(false);
    context_.step("originalRemoved");
    copy_.pace();
}

void MoveRunner::copyAndRemove(const std::string& source, const std::string& destination) {
    FileSelection::validateBoundSource(source, job_);
    auto existing = sourceRemoval(source, destination);
    TransferSourceRemoval removal;
    // A snapshot prepared just now ends with two captures that agreed a moment ago: a third
    // would repeat them. A record read back or a pinned baseline is proved against the tree.
    bool fresh = false;
    if (existing) {
        removal = std::move(*existing);
    } else {
        // A pinned baseline (the approved previous destination of a replacement) is what may
        // go: an item that differs from it stops the move below.
        fresh = !sourceRemovalBaseline_;
        removal = sourceRemovalBaseline_ ? *sourceRemovalBaseline_
                                         : freshSourceRemoval(source, destination);
        removal.copiedDataRequired = true;
    }
    removal.validateRecord(source, destination);
    if (!fresh)
        removal.validateUnchanged([this] { context_.progress(false); });
    saveSourceRemoval(removal);

    struct ClearProof {
        CopyRunner& copy;
        ~ClearProof() { copy.endOriginalProofs(); }
    } clear{copy_};
    if (removal.copiedDataRequired == true) {
        const std::string real = realPath(source);
        copy_.beginOriginalProofs(removal, real.empty() ? std::nullopt : std::optional(real));
    }
    copy_.copyTree(source, destination);
    finishSourceRemoval(removal);
}

// The snapshot of the originals taken before the first byte is copied.
TransferSourceRemoval MoveRunner::freshSourceRemoval(const std::string& source,
                                                     const std::string& destination) {
    return TransferSourceRemoval::prepare(
        source, destination, context_.volumeKinds(),
        [this](const std::string& from, const std::string& to) {
            return TransferSourceRemoval::capture(
                from, to, true, [this] { context_.progress(false); }, {}, true);
        },
        {}, [this] { context_.progress(false); });
}

// A loose item of a move copied for its batch: its snapshot, record, staged copy and witnesses
// are put on stable storage by the batch's flush before anything is published, and nothing of
// the original goes before its copy is committed. Its bound source was proved a moment ago, by
// the caller.
void MoveRunner::stageMove(const std::string& source, const std::string& destination) {
    TransferSourceRemoval removal = freshSourceRemoval(source, destination);
    removal.copiedDataRequired = true;
    removal.validateRecord(source, destination);
    saveSourceRemoval(removal, false);
    struct ClearProof {
        CopyRunner& copy;
        ~ClearProof() { copy.endOriginalProofs(); }
    } clear{copy_};
    // A file or link is read by its own path, the one entry of its record: no path below a
    // resolved root needs mapping back.
    copy_.beginOriginalProofs(removal, std::nullopt);
    const std::size_t waiting = staged_.size();
    struct Deferral {
        CopyRunner& copy;
        ~Deferral() { copy.deferPublications(nullptr); }
    } deferral{copy_};
    copy_.deferPublications(&staged_);
    copy_.copyTree(source, destination);
    if (staged_.size() == waiting)
        throw ServiceError("The copy was not durably committed. Originals have been kept.");
    stagedRemovals_.push_back(std::move(removal));
}

// A removal that had started (its fingerprint recorded) is finished before anything else.
bool MoveRunner::resumeSourceRemoval(const std::string& source) {
    auto removal = sourceRemoval(source, std::nullopt);
    if (!removal || !removal->destinationSignature)
        return false;
    // The item counts toward the job's totals as the run that copied it counted it.
    countRecorded(*removal);
    context_.progress(false);
    finishSourceRemoval(*removal);
    job_.results.push_back(context_.resultPair(source, removal->destination));
    return true;
}

// A cancelled move whose copy is committed is finished, not undone: the copy is proved complete,
// so removing the proved originals loses nothing. A permission decision that was due keeps both.
void MoveRunner::finishCancelledMoves() {
    if (job_.kind != OperationKind::move)
        return;
    for (const auto& source : job_.sources) {
        // A replacement the cancellation undid put the previous item back over the committed
        // copy: its originals stay where they are.
        if (!context_.committed().contains(source) || rolledBackSources_.contains(source))
            continue;
        auto removal = sourceRemoval(source, std::nullopt);
        if (!removal)
            continue;
        try {
            finishSourceRemoval(*removal);
        } catch (const ServiceError& error) {
            if (!copy_.keptPermissionSources().contains(source)) {
                // An original that no longer matches its committed copy cannot go: both stay,
                // and the cancellation ends instead of failing on every later attempt.
                keptChangedSources_.insert(source);
                Checkpoint::addWarningAlways(job_, std::string("Cancellation kept the original "
                                                               "and copied item because the "
                                                               "original could not be proved "
                                                               "against its copy.\n") +
                                                       error.what());
                continue;
            }
            copy_.retainPermissionCopy(source, removal->destination);
            if (job_.warnings.size() < 100)
                context_.addWarning(
                    "Cancellation kept the original and copied item because destination "
                    "permissions were not approved.");
        }
    }
}

void MoveRunner::countRecorded(const TransferSourceRemoval& removal) {
    const auto items = std::int64_t(removal.entries.size());
    const auto bytes = removal.copiedBytes.value_or(0);
    job_.items += items;
    job_.totalItems += items;
    job_.bytes += bytes;
    job_.totalBytes += bytes;
}

std::optional<TransferSourceRemoval>
MoveRunner::sourceRemoval(const std::string& source,
                          const std::optional<std::string>& destination) {
    const std::string path = sourceRemovalPath(source);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    // A batch writes its records unflushed and flushes them before its first publication: an
    // empty one of an item whose copy was not committed never reached the disk, and nothing of
    // its item was published or removed.
    if (S_ISREG(status.st_mode) && status.st_size == 0 && !context_.committed().contains(source)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            throw ServiceError(context_.posix(path, "accessing the item"));
        return std::nullopt;
    }
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > recordLimit)
        throw ServiceError("The move cleanup recovery record is invalid or too large. Originals "
                           "have been kept.");
    std::ifstream in(path, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    if (std::int64_t(text.size()) > recordLimit)
        throw ServiceError(
            "The move cleanup recovery record is too large. Originals have been kept.");
    auto removal = json::decode<TransferSourceRemoval>(text);
    const auto mismatch = [] {
        return ServiceError("The move cleanup destination does not match this operation. "
                            "Originals have been kept.");
    };
    std::string expected;
    if (destination) {
        if (removal.destination != *destination)
            throw mismatch();
        expected = *destination;
    } else {
        // A move lands in the job's folder; a rename (made as a copy) beside its source.
        const bool moved = job_.kind == OperationKind::move &&
                           Checkpoint::parentPath(removal.destination) == job_.destination;
        const bool renamed =
            job_.kind == OperationKind::rename && job_.name &&
            removal.destination == Checkpoint::parentPath(source) + "/" + *job_.name;
        if (!moved && !renamed)
            throw mismatch();
        const auto pair = context_.committed().find(source);
        expected =
            pair != context_.committed().end() ? pair->second.destination : removal.destination;
    }
    removal.validateRecord(source, expected);
    return removal;
}

void MoveRunner::saveSourceRemoval(const TransferSourceRemoval& removal, bool flushed) {
    const std::string text = json::encode(removal);
    if (std::int64_t(text.size()) > recordLimit)
        throw ServiceError(
            "This move exceeds the source-cleanup recovery limit. Originals have been kept.");
    // The record and its folder entry are on stable storage once the write returns, or with
    // its batch's flush.
    const std::string path = sourceRemovalPath(removal.source);
    if (const int error = flushed ? platform::writeRecordFile(path, text)
                                  : platform::writeRecordFileUnflushed(path, text))
        throw ServiceError(context_.posix(path, "accessing the item", error));
}

// The committed copy's fingerprint, recorded before anything of the original goes: from then on
// a later run finishes the removal instead of copying again.
void MoveRunner::recordCopyFingerprint(TransferSourceRemoval& removal, bool flushed,
                                       RemovalBatch* batch) {
    const auto pair = context_.committed().find(removal.source);
    if (pair == context_.committed().end() || pair->second.destination != removal.destination)
        throw ServiceError("The copy was not durably committed. Originals have been kept.");
    if (pair->second.destinationSignature != transfer::signatureAt(removal.destination))
        throw ServiceError(
            "The copied destination changed before move cleanup. Originals have been kept.");
    removal.validateUnchanged([this] { context_.progress(false); });
    removal.destinationSignature =
        context_.treeFingerprint(removal.destination, [this] { context_.progress(false); });
    platform::UniqueFd replaced =
        batch ? heldRecord(*batch, sourceRemovalPath(removal.source)) : platform::UniqueFd();
    saveSourceRemoval(removal, flushed);
    if (batch)
        batch->freed.close(std::move(replaced));
    context_.progress(false);
}

void MoveRunner::finishSourceRemoval(TransferSourceRemoval& removal, RemovalBatch* batch) {
    context_.validateOperationParents();
    const auto pair = context_.committed().find(removal.source);
    if (pair == context_.committed().end() || pair->second.destination != removal.destination)
        throw ServiceError("The copy was not durably committed. Originals have been kept.");
    if (removal.destinationSignature) {
        if (context_.treeFingerprint(removal.destination, [this] { context_.progress(false); }) !=
            *removal.destinationSignature)
            throw ServiceError("The copied destination changed before move cleanup. Remaining "
                               "originals have been kept.");
    } else {
        recordCopyFingerprint(removal, true);
    }

    const std::string& source = removal.source;
    struct stat status {};
    std::string probed = source;
    if (::lstat(source.c_str(), &status) != 0) {
        if (errno != ENOENT)
            throw ServiceError("Cannot inspect the original before copied-data verification: " +
                               source);
        probed = Checkpoint::parentPath(source);
    } else if (S_ISLNK(status.st_mode)) {
        probed = Checkpoint::parentPath(source);
    }
    bool local = false;
    if (context_.fileSystem().volumeIsLocal(probed, local) != 0)
        throw ServiceError("Cannot inspect the original volume before copied-data verification: " +
                           source);
    if (removal.copiedDataRequired != true)
        throw ServiceError("The older move cannot verify its remaining copy. Originals have been "
                           "kept.\nOriginal: " +
                           source + "\nCopied item: " + removal.destination +
                           "\nThis move was recorded without copy-time proofs.");
    copy_.loadDataWitnesses();
    context_.progress(false);
    std::map<std::string, Entry> accepted;
    for (const auto& entry : removal.entries)
        accepted[entry.path] = entry;
    context_.progress(false);

    std::map<std::string, int> names;
    for (const auto& entry : removal.entries) {
        const auto witness = copy_.dataWitnesses().find(entry.path);
        if (!entry.directory && witness != copy_.dataWitnesses().end() && witness->second.data)
            ++names[entry.identity];
    }
    if (std::any_of(names.begin(), names.end(), [](const auto& group) { return group.second > 1; }))
        removeHardLinks(removal, accepted, local);

    // Each original is unlinked as soon as it is proved, on the removal's own thread, while the
    // next ones are proved here. A file or link is not read again before its unlink while
    // neither side changed since: the anchor check proves the original still at its recorded
    // version right before the unlink, and the copy must still be at the version it kept
    // throughout its proof. Versions on a volume that is not local can lag behind writes made
    // elsewhere, so there every item is read again right before its unlink; folders change as
    // their children go and are proved once they are empty.
    // A small file's comparison with its copy, the bulk of its proof, runs on the threads the
    // process can spare while the next originals take the rest of theirs here.
    const auto parents = context_.operationParentsCheck();
    const auto prove = [&](const Entry& entry) -> TransferSourceRemoval::ProofRest {
        const std::string copy = copyOf(entry, removal);
        const auto before = itemVersion(copy);
        auto rest = beginOriginalProof(entry, removal, accepted, local);
        const bool standing = local && !entry.directory && before;
        return [rest = std::move(rest), standing, parents, copy,
                before]() -> TransferSourceRemoval::StillProved {
            if (rest)
                rest();
            if (!standing || itemVersion(copy) != before)
                return {};
            return [parents, copy, version = *before] {
                parents();
                if (itemVersion(copy) != version)
                    throw ServiceError("The copied item changed after its proof: " + copy);
            };
        };
    };
    // A batch flushes the folders once, before any of its records goes.
    const auto flushFolder = [this, batch](const std::string& path) {
        if (batch)
            batch->folders.insert(path);
        else
            synchronizePath(path);
    };
    removal.removeAsProvedAhead(
        flushFolder, prove, sourceVolume(local), [this] { originalRemoved(); }, std::nullopt,
        [this] { context_.progress(false); }, batch ? &batch->freed : nullptr);
    flushFolder(Checkpoint::parentPath(source));
    copy_.clearRetainedPermissionCopy(source, removal.destination);
    // A source that keeps items stays, and so does its record: a later run of the job finds the
    // removal finished by it instead of moving the source again.
    const bool keeps = removal.keptItems && !removal.keptItems->empty();
    if (batch && !retainSourceRemovalRecords_ && !keeps) {
        batch->records.push_back(sourceRemovalPath(source));
    } else if (!retainSourceRemovalRecords_ && !keeps) {
        if (::unlink(sourceRemovalPath(source).c_str()) != 0 && errno != ENOENT)
            throw ServiceError(context_.posix(sourceRemovalPath(source), "accessing the item"));
        synchronizePath(checkpointRoot_);
    }
}

namespace {

// The largest file whose comparison with its copy may run beside the job's thread, without
// progress of its own.
constexpr std::int64_t provedAheadBytes = 1 << 20;

// The failure of an original's proof, said as the cleanup that stopped and kept it.
[[noreturn]] void rethrowAsCleanupStop(const std::string& title, const std::string& original,
                                       const std::string& copy) {
    try {
        throw;
    } catch (const CancelledStaging::Refusal& refusal) {
        throw ServiceError(
            title +
            " cleanup stopped while verifying original and copied data and "
            "extended attributes. The remaining original has been kept.\nOriginal: " +
            original + "\nCopied item: " + copy + "\n" + refusal.reason() +
            "\nItem: " + refusal.path());
    } catch (const std::exception& failure) {
        throw ServiceError(
            title +
            " cleanup stopped while verifying original and copied data and "
            "extended attributes. The remaining original has been kept.\nOriginal: " +
            original + "\nCopied item: " + copy + "\n" + failure.what());
    }
}

} // namespace

void MoveRunner::verifyOriginal(const Entry& candidate, const TransferSourceRemoval& removal,
                                const std::map<std::string, Entry>& accepted, bool local) {
    if (const auto rest = beginOriginalProof(candidate, removal, accepted, local))
        rest();
}

std::function<void()> MoveRunner::beginOriginalProof(const Entry& candidate,
                                                     const TransferSourceRemoval& removal,
                                                     const std::map<std::string, Entry>& accepted,
                                                     bool local) {
    context_.validateOperationParents();
    const auto found = accepted.find(candidate.path);
    if (found == accepted.end())
        throw ServiceError("The remaining original has no accepted source entry");
    const Entry& entry = found->second;
    const std::string copy = copyOf(entry, removal);
    const std::string title = Checkpoint::kindTitle(job_.kind);
    try {
        const auto witness = copy_.dataWitnesses().find(entry.path);
        if (witness == copy_.dataWitnesses().end())
            throw ServiceError("No durable copy-time data proof exists for the remaining original");
        auto proof = copy_.completeMetadataWitness(witness->second, entry, copy);
        const auto mode =
            copy_.approvedPermissionMode(proof, entry, copy, removal.source, removal.destination);
        // A large file is proved here, where its progress is reported, on threads of its own.
        if (local && proof.data && proof.data->bytes > provedAheadBytes) {
            proveFileByItsCopy(proof, entry, candidate, copy, mode, context_.witnessProgress());
            return {};
        }
        if (local && proof.data)
            return [proof = std::move(proof), entry, candidate, copy, mode, title] {
                try {
                    proveFileByItsCopy(proof, entry, candidate, copy, mode, {});
                } catch (...) {
                    rethrowAsCleanupStop(title, entry.path, copy);
                }
            };
        proof.verify(copy, entry, false, mode, context_.witnessProgress());
        if (!local && proof.data)
            proof.verifyOriginalFile(entry, candidate, {}, context_.witnessProgress());
        if (entry.directory) {
            if (CopiedDataWitness::attributeDigests(entry.path, -1, context_.witnessProgress()) !=
                proof.attributes)
                throw ServiceError("Original folder extended data changed after copying");
            if (!proof.metadata ||
                !(CopiedDataWitness::preservedMetadata(
                      entry.path, -1, context_.witnessProgress()) == *proof.metadata))
                throw ServiceError(
                    "Original folder owner, group, ACL or flags changed after copying");
        }
        if (local)
            CancelledStaging::verifyDuplicate(candidate, copy, false, sourceVolume(true),
                                              context_.witnessProgress());
    } catch (...) {
        rethrowAsCleanupStop(title, entry.path, copy);
    }
    return {};
}

void MoveRunner::removeHardLinks(const TransferSourceRemoval& removal,
                                 const std::map<std::string, Entry>& accepted, bool local) {
    const std::string& source = removal.source;
    const std::string& destination = removal.destination;
    std::map<std::string, RecordedHardLinkCleanup::Proof> originals;
    LinkProof linkProof{removal, {}};
    for (const auto& entry : removal.entries) {
        const auto witness = copy_.dataWitnesses().find(entry.path);
        if (witness == copy_.dataWitnesses().end())
            throw ServiceError("The hard-link source has no immutable copied-data proof");
        const std::string relative = entry.path.substr(source.size());
        linkProof.witnesses.push_back(witness->second);
        originals[relative] = {
            entry, copy_.completeMetadataWitness(witness->second, entry, destination + relative)};
    }
    const std::string text = json::encode(linkProof);
    const std::string proofHash = platform::lowerHex(
        platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    struct stat root {};
    if (::lstat(destination.c_str(), &root) != 0 || removal.entries.empty())
        throw ServiceError("The hard-link cleanup roots are unavailable");
    const std::string destinationRoot = identityOf(root);

    RecordedHardLinkCleanup* self = nullptr;
    RecordedHardLinkCleanup::Callbacks callbacks;
    callbacks.validateRoots = [&] {
        context_.validateOperationParents();
        struct stat item {
        }, parent{}, copy{};
        if (::lstat(source.c_str(), &item) != 0 ||
            identityOf(item) != removal.entries.front().identity ||
            ::stat(Checkpoint::parentPath(source).c_str(), &parent) != 0 ||
            identityOf(parent) != removal.entries.front().parentIdentity ||
            ::lstat(destination.c_str(), &copy) != 0 || identityOf(copy) != destinationRoot)
            throw ServiceError(
                "A copied hard-link cleanup root changed. Remaining originals have been kept.");
    };
    callbacks.beforeUnlink = [&](const std::string& path) {
        const auto entry = accepted.find(path);
        if (entry == accepted.end() || !self)
            throw ServiceError("The hard-link source has no verification entry");
        verifyOriginal(self->entry(entry->second), removal, accepted, local);
    };
    callbacks.synchronize = [this](const std::string& path) { synchronizePath(path); };
    callbacks.progress = context_.witnessProgress();
    callbacks.transition = [this](const std::string& phase) {
        if (!context_.hasStepObserver())
            return;
        std::string name = phase;
        for (auto at = name.find("atomic"); at != std::string::npos; at = name.find("atomic"))
            name.replace(at, 6, "source");
        context_.step(name);
    };
    RecordedHardLinkCleanup cleanup(checkpointRoot_ + "/" + Checkpoint::recordKey(source) +
                                        ".source-links.json",
                                    proofHash, removal, std::move(originals), callbacks);
    self = &cleanup;
    cleanup.recoverPending();
    std::vector<Entry> remaining;
    try {
        remaining = CancelledStaging::remaining(cleanup.view(removal));
    } catch (const std::exception& failure) {
        throw ServiceError(Checkpoint::kindTitle(job_.kind) +
                           " hard-link cleanup stopped. Remaining originals have been kept.\n"
                           "Original: " +
                           source + "\nCopied item: " + destination + "\n" + failure.what());
    }
    for (const auto& entry : remaining)
        verifyOriginal(entry, removal, accepted, local);
    cleanup.run([this] { originalRemoved(); });
}

} // namespace ferrowin
