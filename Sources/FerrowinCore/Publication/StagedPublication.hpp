#pragma once
// Publication without overwrite: a finished item (a staged copy, or the source itself when it is
// renamed into place) takes its final name by one exclusive rename between pinned parent
// folders, behind a record on stable storage, so that a crash at any moment leaves a state the
// next run settles from disk alone (recover()). A regular file on a volume without exclusive
// rename is published as an exclusive hard link; other items are handed to the exclusive copy.
// An approved replacement swaps the two items atomically.
//
// Order of every publication: record written and flushed → change → commit line → record
// removed and checkpoint folder flushed.

#include "Codec/JsonCodec.hpp"
#include "Model/Job.hpp"
#include "Platform/FileSystem/ExclusiveRename.hpp"
#include "Publication/CommitJournal.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/PublicationParents.hpp"
#include "Publication/Synchronizer.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin {

// "<key>.publication.json": one publication in flight, keyed by the record key of its source. A
// batch writes the records of a group of items as one array, each item's name a hard link to it;
// the reader takes the entry of the source its name is keyed by.
struct PublicationRecord {
    std::string source;      // the job item's source; names the record
    std::string from;        // the item that is published
    std::string destination; // the final path
    std::string signature;   // item signature of `from`, carried by the destination afterwards
    std::optional<std::string> replacedSignature;         // present: the change is a swap
    std::optional<bool> linkedSource;                     // published as a hard link
    std::optional<std::string> sourceParentIdentity;      // "<device>:<inode>" of from's folder
    std::optional<std::string> destinationParentIdentity; // of the destination's folder
    std::optional<std::string> replacedDataFile;
    std::optional<std::string> replacedDataHash;
    std::optional<std::string> replacedDataWarning;

    static constexpr auto jsonFields() {
        using R = PublicationRecord;
        using json::field;
        return std::tuple{field("source", &R::source),
                          field("from", &R::from),
                          field("destination", &R::destination),
                          field("signature", &R::signature),
                          field("replacedSignature", &R::replacedSignature),
                          field("linkedSource", &R::linkedSource),
                          field("sourceParentIdentity", &R::sourceParentIdentity),
                          field("destinationParentIdentity", &R::destinationParentIdentity),
                          field("replacedDataFile", &R::replacedDataFile),
                          field("replacedDataHash", &R::replacedDataHash),
                          field("replacedDataWarning", &R::replacedDataWarning)};
    }
    bool operator==(const PublicationRecord&) const = default;
};

class StagedPublication {
public:
    // What the engine lends a publication. Every member may be left empty.
    struct Operations {
        // Used instead of the exclusive rename and link between the pinned parents (tests
        // inject "unsupported" with them); 0, or -1 with errno set.
        std::function<int(int fromFolder, const char* fromName, int toFolder, const char* toName,
                          platform::RenameMode)>
            rename;
        std::function<int(int fromFolder, const char* fromName, int toFolder, const char* toName)>
            link;
        // Called at each step ("recorded", "changed", "linked", "published", "committed",
        // "unlinked") after the state it names is on disk; crash tests stop the process there.
        // "published" follows a successful change once its folders are synchronized.
        std::function<void(std::string_view step)> stepHook;
        // The engine's re-check of the job's bound folders for the item in progress.
        std::function<void()> validateOperationParents;
        // Hands a folder or link on a volume without exclusive rename to the exclusive copy;
        // without it such an item fails with the exclusive-rename message.
        std::function<bool(const std::string& source, const std::string& from,
                           const std::string& to)>
            publishExclusively;
    };

    // Approved replacements of existing destinations, published by an atomic swap.
    struct Replacements {
        // Whether the destination path was approved, and its versionSignature at approval.
        std::function<bool(const std::string& destination)> approved;
        std::function<std::optional<std::string>(const std::string& destination)> approvalVersion;
        // Re-proves the approved tree unchanged (throws otherwise).
        std::function<void(const std::string& destination)> validateBaseline;
        // Captures the data proof of the previous destination: (file name, hash).
        std::function<std::pair<std::string, std::string>(const std::string& destination,
                                                          const std::string& source)>
            captureData;
        // Removes a swapped-out previous destination by its proof.
        std::function<void(const PublicationRecord& record, const PublicationParents& parents)>
            removePrevious;
        // The journaled replacement behind a backup, for volumes without atomic swap; the record
        // of the refused swap carries the previous destination's data proof, if one was taken.
        std::function<bool(const PublicationRecord& record)> fallback;
    };

    static constexpr const char* publishWarning =
        "This volume cannot publish transfers atomically. Destination items can be visible "
        "while copying; originals are kept until the complete copy is verified.";
    static constexpr const char* restoreWarning =
        "The item was restored, but the system denied synchronization of its previous folder. "
        "Persistence after a power failure could not be confirmed.";

    // The job, synchronizer and journal are the engine's and must outlive this object.
    StagedPublication(Job& job, std::string checkpointFolder, Synchronizer& synchronizer,
                      CommitJournal& journal, Operations operations = {},
                      Replacements replacements = {});

    // Publishes `from` (the staged copy of `source`, or `source` itself) at `to`. True when
    // published; false only with allowCrossVolume when the item cannot be renamed into place
    // (another volume, or a volume without exclusive rename for its own source), with no record
    // left, so the caller copies it instead. `flushed`: the caller has just put `from` on stable
    // storage (a staged tree flushed with its whole volume), so it is not flushed again.
    bool publish(const std::string& source, const std::string& from, const std::string& to,
                 bool allowCrossVolume, bool flushed = false);

    // One item of a batch: publish()'s three paths.
    struct Item {
        std::string source;
        std::string from;
        std::string to;
    };
    // Publishes many items as publish() publishes one, each flush shared by the batch: every
    // record written, then put on stable storage with the staged items by one flush of each
    // volume; the items renamed into place; their folders flushed once; the pairs committed in
    // one append; the records removed and the checkpoint folder flushed once. So every item
    // passes through the states of a single publication, in its order. An approved replacement,
    // an item whose rename fails and the items after it are published one by one. What
    // publish() returns for each item, in order.
    std::vector<bool> publishBatch(const std::vector<Item>& items, bool allowCrossVolume);

    // Completes a publication whose change is done: proves the destination, removes a linked
    // original name, commits the pair, disposes of a swapped-out destination, removes the record.
    void finish(const PublicationRecord& record, const std::string& recordPath);

    // The approvals live in the engine, which grants them while the job runs.
    void setReplacements(Replacements replacements) { replacements_ = std::move(replacements); }

    // Settles every publication record an interrupted run left: a finished change is finished,
    // an unchanged item gets its record removed (the job publishes it again), anything else is
    // refused without touching it. Sources in `rolledBack` are skipped.
    void recover(const std::set<std::string>& rolledBack = {});

    // The parents of a recorded publication, pinned to the recorded identities.
    PublicationParents parents(const PublicationRecord& record) const;
    // Flushes the folder an item left (a restore's own source gets the restore warning instead
    // of failing when the folder refuses).
    bool restoredSource(const std::string& path) const;
    void synchronizePublishedSourceParent(const std::string& path);
    void synchronizePublishedParents(const PublicationRecord& record);

    std::string recordPath(const std::string& source) const;
    static PublicationRecord readRecord(const std::string& path);

private:
    // `whole`: the record and its folder entry are on stable storage on return; `bytes`: the
    // entry is left to the caller's flush of the folder; `none`: both are.
    enum class RecordFlush { whole, bytes, none };
    void writeRecord(const PublicationRecord& record, const std::string& path,
                     RecordFlush flush = RecordFlush::whole);
    struct BatchItem {
        PublicationRecord record;
        std::string path;
        PublicationParents pins;
    };
    void writeBatchRecords(const std::vector<BatchItem>& items);
    PublicationParents batchPins(const std::vector<BatchItem>& prepared, const Item& item) const;
    void removeRecord(const std::string& path);
    void discardProof(const PublicationRecord& record);
    void step(std::string_view name) const;
    void validateOperationParents() const;
    int renameItem(const PublicationParents& pins, platform::RenameMode mode) const;
    bool linkFallback(PublicationRecord& record, const std::string& path,
                      const PublicationParents& pins, bool ownSource, bool allowCrossVolume,
                      int renameError);
    bool handOver(const std::string& source, const std::string& from, const std::string& to,
                  const std::string& path, int error);
    static std::optional<std::string> publishedSignature(const PublicationParents& pins);
    bool complete(const PublicationRecord& record, const std::string& path,
                  const PublicationParents& pins);
    void keepPrevious(const PublicationRecord& record);

    Job& job_;
    std::string checkpointFolder_;
    Synchronizer& synchronizer_;
    CommitJournal& journal_;
    Operations operations_;
    Replacements replacements_;
    MutationSafety::Guard guard_;
};

} // namespace ferrowin
