#pragma once
// The runner of compress and extract jobs. The build runs inside a private staging folder beside
// the destination; before it starts "artifact.json" records the folder and proofs of its empty
// self and of every input, afterwards a proof of the output, each record on stable storage
// before the next step. The output is published without overwriting, and the staging folder
// (with whatever an interrupted build left in it) is removed only item by item against those
// proofs, the names of a hard-linked file one at a time under "<key>.artifact-links.json"; what
// cannot be proved stays, is copied to "artifact-retained-<key>.json" and is reported on every
// later run while it exists.

#include "Transfer/CopiedDataWitness.hpp"
#include "Transfer/NativeTransfer.hpp"
#include "Transfer/TransferJobContext.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class ChainedFileDigest;
struct ArtifactStaging;

class ArtifactRunner {
public:
    explicit ArtifactRunner(TransferJobContext& context);

    static bool serves(OperationKind kind) {
        return kind == OperationKind::archive || kind == OperationKind::extract;
    }

    // Runs the job from its checkpoint folder (opened, its publications recovered) to the
    // completed job.
    Job run(const NativeTransfer::BuildArtifact& build);
    // Folders kept for review by earlier runs: reported, or forgotten once they are gone.
    void reportRetiredArtifacts();
    // The part of a cancellation run that is a compress or extract job's.
    void finishCancelledArtifact();

private:
    Job completeArtifact();
    std::string artifactRecordPath() const;
    ArtifactStaging decodeArtifactRecord(const std::string& bytes) const;
    void writeArtifactRecord(const ArtifactStaging& record, const char* tooLarge,
                             bool entryFlushed = true);
    void refuseSelfContainment(const std::string& final) const;
    void buildArtifact(ArtifactStaging& record, const NativeTransfer::BuildArtifact& build);
    void afterBuild(ArtifactStaging& record, const std::string& output,
                    const CopiedDataWitness::ReadByPath& read,
                    const std::optional<ChainedFileDigest>& archive);
    void discardFailedBuild(ArtifactStaging& record);
    void closeItems(const ArtifactStaging& record, const std::string& published);
    void discardArtifactStaging();
    void proveAndRemoveStaging(const ArtifactStaging& record);
    void removeRecordedOutput(const ArtifactStaging& record, const std::string& output);
    std::string hardLinkJournalPath(const ArtifactStaging& record) const;
    void removeProvedContainer(const ArtifactStaging& record);
    void removeUnfinishedOutput(const std::string& output);
    void removeToolTemporaries(const std::string& folder, std::vector<std::string>& names);
    void keepArtifact(const ArtifactStaging& record, const std::string& bytes,
                      const std::string& reason);
    void removeRetiredArtifacts();
    void removeUnrecordedStaging();
    void forgetRetainedArtifact(const std::string& directory);
    void reportRetainedArtifact(const ArtifactStaging& record, const std::string& reason);
    ArtifactStaging artifactRecord(const std::string& staging) const;
    void cleanCancelledArtifactContainer();

    TransferJobContext& context_;
    Job& job_;
    const std::string& checkpointRoot_; // the job's own checkpoint folder
    const std::string& root_;           // the folder of all checkpoint folders
    // Shared with the engine's cancellation, which reports every staging location kept.
    std::vector<std::string>& retainedStagingWarnings_;
    std::int64_t& retainedStagingCount_;
    const std::set<std::string>& rolledBackSources_;
    std::set<std::string> retainedArtifactDirectories_; // reported once per run
};

} // namespace ferrowin
