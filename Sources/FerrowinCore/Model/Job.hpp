#pragma once
// One file operation: what the user asked for, the identities of what they saw, what they
// decided while it ran, and what came of it. The application queues and stores it; the helper
// that runs it receives it in its request and sends it back, updated, in its events.

#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"
#include "Model/FilePair.hpp"
#include "Model/OperationKind.hpp"
#include "Model/PermissionRecords.hpp"
#include "Model/RenameOptions.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class Clock;

enum class JobState { queued, running, paused, conflict, completed, failed, cancelled };

constexpr auto jsonNames(JobState) {
    using S = JobState;
    using P = std::pair<S, std::string_view>;
    return std::array{P{S::queued, "queued"},       P{S::running, "running"},
                      P{S::paused, "paused"},       P{S::conflict, "conflict"},
                      P{S::completed, "completed"}, P{S::failed, "failed"},
                      P{S::cancelled, "cancelled"}};
}

// Completed and cancelled are final; a failed job may be queued again.
constexpr bool terminal(JobState state) {
    return state == JobState::completed || state == JobState::cancelled;
}

// Whether a job in `from` may change to `to`; no state may change to itself.
bool allows(JobState from, JobState to);

using IdentityMap = std::map<std::string, std::string>;

struct Job {
    Uuid id;
    OperationKind kind = OperationKind::copy;
    JobState state = JobState::queued;
    std::vector<std::string> sources;
    std::optional<bool> duplicateItems;
    std::optional<IdentityMap> sourceIdentities;
    std::optional<IdentityMap> parentIdentities;
    std::string destination;
    std::optional<std::string> destinationIdentity;
    std::optional<std::string> name;
    std::optional<ArchiveFormat> archiveFormat;
    std::optional<PermissionChange> permissionChange;
    std::optional<std::vector<RenameEntry>> renameEntries;
    std::optional<bool> registerUndo;
    std::optional<std::string> groupedFolder;
    std::optional<std::string> groupedFolderIdentity;
    std::optional<bool> removeEmptyFolder;
    std::optional<bool> hasStarted;
    std::optional<bool> replacementApproved;
    std::optional<bool> rollbackRequested;
    std::optional<std::vector<FilePair>> retainedCopies;
    std::optional<std::int64_t> retainedCopyCount;
    std::optional<IdentityMap> deletionIdentities;
    std::optional<Uuid> creationOwnerTabID;
    std::optional<IdentityMap> emptyFileSignatures;
    std::optional<IdentityMap> trashSignatures;
    std::int64_t bytes = 0;
    std::int64_t totalBytes = 0;
    std::int64_t items = 0;
    std::int64_t totalItems = 0;
    double speed = 0;
    std::optional<std::string> error;
    std::optional<bool> hiddenFromHistory;
    std::vector<std::string> warnings;
    std::optional<std::int64_t> metadataWarningCount;
    double created = 0;
    double updated = 0;
    std::vector<FilePair> results;
    bool forceCopyMove = false;

    // A new queued job with a fresh id, created and updated now.
    static Job make(OperationKind kind, std::vector<std::string> sources, std::string destination,
                    std::optional<std::string> name = std::nullopt);
    static Job make(OperationKind kind, std::vector<std::string> sources, std::string destination,
                    std::optional<std::string> name, const Clock& clock);

    // The checked change of state; stamps `updated`. Refuses a change the table does not allow
    // with "Invalid job transition: <from> → <to>" and leaves the job unchanged.
    void transition(JobState next);
    void transition(JobState next, const Clock& clock);

    // What a running job reports: its counters and the small records that change as it runs
    // (warnings, retained copies, the two requests), never its sources, bindings or results,
    // which the parent holds already and gets back with the final record.
    Job progressRecord() const;
    // Takes such a report in; the requests stay true where either side had set them.
    void takeProgress(const Job& reported);

    static constexpr auto jsonFields() {
        using J = Job;
        using json::field;
        return std::tuple{field("id", &J::id),
                          field("kind", &J::kind),
                          field("state", &J::state),
                          field("sources", &J::sources),
                          field("duplicateItems", &J::duplicateItems),
                          field("sourceIdentities", &J::sourceIdentities),
                          field("parentIdentities", &J::parentIdentities),
                          field("destination", &J::destination),
                          field("destinationIdentity", &J::destinationIdentity),
                          field("name", &J::name),
                          field("archiveFormat", &J::archiveFormat),
                          field("permissionChange", &J::permissionChange),
                          field("renameEntries", &J::renameEntries),
                          field("registerUndo", &J::registerUndo),
                          field("groupedFolder", &J::groupedFolder),
                          field("groupedFolderIdentity", &J::groupedFolderIdentity),
                          field("removeEmptyFolder", &J::removeEmptyFolder),
                          field("hasStarted", &J::hasStarted),
                          field("replacementApproved", &J::replacementApproved),
                          field("rollbackRequested", &J::rollbackRequested),
                          field("retainedCopies", &J::retainedCopies),
                          field("retainedCopyCount", &J::retainedCopyCount),
                          field("deletionIdentities", &J::deletionIdentities),
                          field("creationOwnerTabID", &J::creationOwnerTabID),
                          field("emptyFileSignatures", &J::emptyFileSignatures),
                          field("trashSignatures", &J::trashSignatures),
                          field("bytes", &J::bytes),
                          field("totalBytes", &J::totalBytes),
                          field("items", &J::items),
                          field("totalItems", &J::totalItems),
                          field("speed", &J::speed),
                          field("error", &J::error),
                          field("hiddenFromHistory", &J::hiddenFromHistory),
                          field("warnings", &J::warnings),
                          field("metadataWarningCount", &J::metadataWarningCount),
                          field("created", &J::created),
                          field("updated", &J::updated),
                          field("results", &J::results),
                          field("forceCopyMove", &J::forceCopyMove)};
    }
};

// Jobs their holder keeps, looked at without copying them; valid until the holder changes.
using JobViews = std::vector<const Job*>;

} // namespace ferrowin

FERROWIN_JSON_EXTERN(ferrowin::Job);
