#pragma once
// The runner of put-back jobs: each pair's item goes from its current place (the pair's
// destination) back to its former place (its source), proved unchanged since the job that moved
// it by its tree fingerprint; its former place must be free (or hold what an earlier attempt of
// this job put there). It is published back without overwriting, or copied back and removed
// from its current place once the copy is committed and proved. An item put back from a Trash
// also loses its record there. A cancel takes back what is not yet removed from its current
// place.

#include "Platform/Trash/Trash.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/TransferJobContext.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class CopyRunner;
class MoveRunner;

class RestoreRunner {
public:
    RestoreRunner(TransferJobContext& context, CopyRunner& copy, MoveRunner& move);

    void restoreItems();
    // The part of a cancellation run that is a put-back's: the pairs of the items that stand
    // back at their former place.
    std::vector<FilePair> finishCancelledRestore();

private:
    // Items put back by rename between two flushes: the first batch as many as the Trash moves in
    // one, so that the first items are soon back, each later one twice the one before up to the
    // most, since a flush of a volume waits for everything written on it.
    static constexpr std::size_t renameBatchSize = 256;
    static constexpr std::size_t renameBatchMost = 4096;

    // Puts the item back, or proves that a rename into its former place can: true when the
    // caller publishes that rename (and copies the item where the rename cannot cross volumes).
    bool putBack(const FilePair& pair);
    bool putBackCommitted(const FilePair& pair) const;
    bool takeBackCopy(const FilePair& pair);
    bool finishCancelledPutBack(const FilePair& pair, TransferSourceRemoval& removal);
    bool untouchedSince(const FilePair& pair) const;
    // Removes the Trash record of an item put back; the folder that held it, for the caller to
    // flush.
    std::optional<std::string> forgetTrashRecord(const std::string& trashed);
    void removeGroupedFolder();

    TransferJobContext& context_;
    CopyRunner& copy_;
    MoveRunner& move_;
    Job& job_;
    const std::string& checkpointRoot_; // the job's own checkpoint folder
    const std::set<std::string>& rolledBackSources_;
    MutationSafety::Guard guard_;
    platform::TrashRecordRemoval trashRecords_;
};

} // namespace ferrowin
