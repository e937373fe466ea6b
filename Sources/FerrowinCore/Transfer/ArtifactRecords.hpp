#pragma once
// The proofs a compress or extract job keeps in "artifact.json" so that its staging folder can be
// finished or removed from disk alone after a crash: what its inputs were (every item with a
// witness of its data, and the selection they were bound to), what the build produced, and the
// empty staging folder itself. Nothing in the staging folder is removed unless it is proved to
// be exactly what was recorded.

#include "Codec/JsonCodec.hpp"
#include "Model/Job.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Transfer/CopiedDataWitness.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrowin {

// The largest record (and retained record) file that is written or read.
inline constexpr std::int64_t artifactRecordLimit = 134217728;

// A generated tree (or the staging folder alone) with a witness of every entry.
struct ArtifactOutput {
    TransferSourceRemoval manifest;
    std::vector<CopiedDataWitness> witnesses;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("manifest", &ArtifactOutput::manifest),
                          json::field("witnesses", &ArtifactOutput::witnesses)};
    }
    bool operator==(const ArtifactOutput&) const = default;

    using Progress = std::function<void()>;
    using Recorded = std::pair<TransferSourceRemoval::Entry, CopiedDataWitness>;

    // Snapshots the item at the path (and its tree when recursive) and witnesses every entry;
    // refuses a tree whose regular files hold more than `maximumLogicalBytes`. A file still at
    // the version of its digest in `read` is not read again.
    static ArtifactOutput capture(const std::string& path, bool recursive,
                                  std::optional<std::uint64_t> maximumLogicalBytes,
                                  const Progress& progress,
                                  const CopiedDataWitness::ReadByPath& read = {});
    // A record read back describes `root` completely, one witness per entry.
    void validateRecord(const std::string& root) const;
    // Entries by their path below the root ("" for the root, "/child" below it).
    std::map<std::string, Recorded> index() const;
    // The item at the path is still the recorded one: whole mode, data, link, metadata and
    // exactly its recorded extended attributes.
    static void verify(const std::string& path, const Recorded& recorded, const Progress& progress);
};

// The inputs of a compress or extract job as they were read.
struct ArtifactInputs {
    struct Tree {
        TransferSourceRemoval manifest;
        std::vector<CopiedDataWitness> witnesses;

        static constexpr auto jsonFields() {
            return std::tuple{json::field("manifest", &Tree::manifest),
                              json::field("witnesses", &Tree::witnesses)};
        }
        bool operator==(const Tree&) const = default;
    };

    OperationKind kind = OperationKind::archive;
    std::vector<std::string> sources;
    std::vector<Tree> trees;
    std::optional<std::string> resolvedArchive; // extract only: the selected archive's real path
    std::optional<IdentityMap> parentBindings;
    std::optional<IdentityMap> selectionBindings;

    static constexpr auto jsonFields() {
        using I = ArtifactInputs;
        using json::field;
        return std::tuple{field("kind", &I::kind),
                          field("sources", &I::sources),
                          field("trees", &I::trees),
                          field("resolvedArchive", &I::resolvedArchive),
                          field("parentBindings", &I::parentBindings),
                          field("selectionBindings", &I::selectionBindings)};
    }
    bool operator==(const ArtifactInputs&) const = default;

    using Progress = std::function<void()>;

    // A file opened at the version of its digest in `read` takes that digest instead of being
    // read here, in capture and in validate alike.
    static ArtifactInputs capture(const Job& job, const Progress& progress,
                                  const CopiedDataWitness::ReadByPath& read = {});
    // The record belongs to the job's selection, whose items and folders are still bound.
    void validateSelection(const Job& job) const;
    // As validateSelection, and every recorded byte of every input is still there.
    void validate(const Job& job, const Progress& progress,
                  const CopiedDataWitness::ReadByPath& read = {}) const;
    // As validateSelection, and every input tree is at its recorded versions (no data read).
    void validateVersions(const Job& job, const Progress& progress) const;
};

// An item of the output whose own mode shut the worker out (a folder without read, search or
// write for it, a file without read): opened to its owner while the job works in it, and given
// its mode once the output is published.
struct ArtifactItemMode {
    std::string path;     // below the output: "" for the output itself, "/child" below it
    std::string identity; // "<st_dev>:<st_ino>"
    std::uint16_t mode = 0;

    static constexpr auto jsonFields() {
        using F = ArtifactItemMode;
        using json::field;
        return std::tuple{field("path", &F::path), field("identity", &F::identity),
                          field("mode", &F::mode)};
    }
    bool operator==(const ArtifactItemMode&) const = default;
};

// "artifact.json": the staging folder of one attempt and its proofs.
struct ArtifactStaging {
    std::string directory;
    std::string identity; // "<st_dev>:<st_ino>" of the folder right after it was created
    std::optional<ArtifactInputs> inputs;
    std::optional<ArtifactOutput> output;
    std::optional<ArtifactOutput> container; // the empty folder itself
    std::optional<std::vector<ArtifactItemMode>> folderModes;
    std::optional<std::vector<ArtifactItemMode>> fileModes;

    static constexpr auto jsonFields() {
        using S = ArtifactStaging;
        using json::field;
        return std::tuple{field("directory", &S::directory), field("identity", &S::identity),
                          field("inputs", &S::inputs),       field("output", &S::output),
                          field("container", &S::container), field("folderModes", &S::folderModes),
                          field("fileModes", &S::fileModes)};
    }
    bool operator==(const ArtifactStaging&) const = default;
};

namespace artifact {

// The name of the one item a job's build writes into its staging folder.
std::string outputName(const Job& job);
// The bytes of a record file: a regular file (not through a link) within the record limit.
std::string readRecord(const std::string& path);

} // namespace artifact

} // namespace ferrowin
