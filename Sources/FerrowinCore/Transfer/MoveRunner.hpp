#pragma once
// The runner of copy and move jobs. An item moves by a rename on its own volume; elsewhere (and
// where a job asks for it) it is copied while every original read is witnessed (CopyRunner),
// and the originals go once the copy is committed, each proved against its witness and its copy
// right before its unlink, under "<key>.source-removal.json" so that a later run finishes what
// an interrupted one began. A rename and a put-back that can only copy go the same way.

#include "Platform/Descriptors/DeferredCloses.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/CopyRunner.hpp"
#include "Transfer/TransferJobContext.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class MoveRunner {
public:
    struct Options {
        // A nested job of a batch rename or a replacement keeps its removal records for its
        // parent.
        bool retainSourceRemovalRecords = false;
        // A move's originals are removed only as this snapshot recorded them; absent: taken at
        // the start.
        std::optional<TransferSourceRemoval> sourceRemovalBaseline;
    };

    MoveRunner(TransferJobContext& context, CopyRunner& copy, Options options);
    MoveRunner(const MoveRunner&) = delete;
    MoveRunner& operator=(const MoveRunner&) = delete;

    using Entry = TransferSourceRemoval::Entry;

    // Copies or moves every source of the job into its destination folder.
    void copyOrMove();
    // Copies the item to `target` and removes the proved originals.
    void copyAndRemove(const std::string& source, const std::string& target);
    // A removal that had started (its fingerprint recorded) is finished before anything else.
    bool resumeSourceRemoval(const std::string& source);
    std::string sourceRemovalPath(const std::string& source) const;
    std::optional<TransferSourceRemoval>
    sourceRemoval(const std::string& source, const std::optional<std::string>& destination);
    // The folders to flush and the records to remove once a batch of originals is removed, and
    // the closer its removed files and replaced or removed records share: their blocks are freed
    // side by side while the next ones are proved, as in a moved folder's tree.
    struct RemovalBatch {
        std::set<std::string> folders;
        std::vector<std::string> records;
        platform::DeferredCloses freed;
        bool recordsHeld = false; // the records' volume is local
    };
    // Without a batch each step is flushed as it is made.
    void finishSourceRemoval(TransferSourceRemoval& removal, RemovalBatch* batch = nullptr);
    // The part of a cancellation run that is a move's.
    void finishCancelledMoves();
    // Moved sources a cancellation kept beside their copy because they could not be proved.
    std::set<std::string>& keptChangedSources() { return keptChangedSources_; }

private:
    // Loose files and links copied between two flushes: the first batch as many as the Trash
    // moves in one, so that the first items appear soon, each later one twice the one before up
    // to the most (a move's the most at once), since a flush of a volume waits for everything
    // written on it, by anyone; no more bytes than a few seconds of copying; and the largest
    // file that waits for its batch.
    static constexpr std::size_t publicationBatchSize = 256;
    static constexpr std::size_t publicationBatchMost = 4096;
    static constexpr std::int64_t publicationBatchBytes = std::int64_t(64) << 20;
    static constexpr std::int64_t publicationBatchFileBytes = 1 << 20;

    void moveOrCopyItem(const std::string& source);
    // The committed copy of another selected name of the file `item` describes, still as it was
    // published.
    std::optional<CopyRunner::EarlierCopy> earlierCopyOf(const std::string& source,
                                                         const struct stat& item) const;
    void noteCopiedSource(const std::string& source);
    // Publishes the loose items staged so far, each with its result pair.
    void planTotals();
    void publishStaged();
    bool renames(const std::string& source, const std::string& target);
    // Whether the item lies on the volume of the folder that is to hold `target`.
    bool onVolumeOf(const struct stat& item, const std::string& target);
    bool moveByRename(const std::string& source, const std::string& target);
    void countFinished(const std::string& destination);
    void saveSourceRemoval(const TransferSourceRemoval& removal, bool flushed = true);
    TransferSourceRemoval freshSourceRemoval(const std::string& source,
                                             const std::string& destination);
    void stageMove(const std::string& source, const std::string& destination);
    void recordCopyFingerprint(TransferSourceRemoval& removal, bool flushed,
                               RemovalBatch* batch = nullptr);
    static platform::UniqueFd heldRecord(const RemovalBatch& batch, const std::string& path);
    void finishRemovalBatch(RemovalBatch& batch);
    void verifyOriginal(const Entry& entry, const TransferSourceRemoval& removal,
                        const std::map<std::string, Entry>& accepted, bool local);
    // The part of an original's proof that uses the engine's state (witnesses, the permission
    // decision and journal, progress). For a file of up to 1 MiB on a local volume it gives the
    // rest, which uses none of it and may run on another thread; anything else is proved whole
    // here and the rest is empty.
    std::function<void()> beginOriginalProof(const Entry& entry,
                                             const TransferSourceRemoval& removal,
                                             const std::map<std::string, Entry>& accepted,
                                             bool local);
    void removeHardLinks(const TransferSourceRemoval& removal,
                         const std::map<std::string, Entry>& accepted, bool local);
    void synchronizePath(const std::string& path);
    void originalRemoved();
    void countRecorded(const TransferSourceRemoval& removal);

    TransferJobContext& context_;
    CopyRunner& copy_;
    Job& job_;
    const std::string& checkpointRoot_; // the job's own checkpoint folder
    const std::set<std::string>& rolledBackSources_;
    MutationSafety::Guard guard_;
    bool retainSourceRemovalRecords_ = false;
    std::optional<TransferSourceRemoval> sourceRemovalBaseline_;
    std::set<std::string> keptChangedSources_;
    // The loose items a copy or move staged that wait for their batch's publication, and the
    // removal records of a move's.
    std::vector<StagedPublication::Item> staged_;
    std::vector<TransferSourceRemoval> stagedRemovals_;
    std::int64_t stagedBytes_ = 0;
    std::size_t batchLimit_ = publicationBatchSize;
    // The committed sources of the job by the version they were copied at, which names their
    // file: a further name of one finds its copy here.
    std::map<std::string, std::string> copiedSources_;
};

} // namespace ferrowin
