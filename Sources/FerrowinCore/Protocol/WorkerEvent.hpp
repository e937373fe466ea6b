#pragma once
// The one message a helper sends its parent: a kind word and the payload of that kind; every
// field the kind does not use is absent.

#include "Codec/Data.hpp"
#include "Codec/JsonCodec.hpp"
#include "Model/Checksum.hpp"
#include "Model/FileDrop.hpp"
#include "Model/FileItem.hpp"
#include "Model/FilePair.hpp"
#include "Model/Job.hpp"
#include "Model/PermissionRecords.hpp"
#include "Model/RenameOptions.hpp"
#include "Protocol/Conflict.hpp"
#include "Protocol/EventKind.hpp"
#include "Protocol/ThumbnailInput.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

struct WorkerEvent {
    std::int64_t version = 1;
    EventKind kind = EventKind::progress;
    std::optional<std::vector<FileItem>> items;
    std::optional<Job> job;
    std::optional<Conflict> conflict;
    std::optional<std::string> message;
    std::optional<Data> data;
    std::optional<std::vector<FilePair>> pairs;
    std::optional<std::int64_t> retainedCopyCount;
    std::optional<ChecksumReply> checksum;
    std::optional<ThumbnailInput> thumbnailInput;
    std::optional<PropertiesDetails> properties;
    std::optional<std::vector<RenameEntry>> renamePreview;
    std::optional<FileDropDecision> fileDropDecision;
    std::optional<std::int64_t> folderDevice;
    std::optional<bool> folderWritable;
    std::optional<std::string> folderIdentity;

    WorkerEvent() = default;
    explicit WorkerEvent(EventKind kind, std::optional<std::vector<FileItem>> items = {},
                         std::optional<Job> job = {}, std::optional<Conflict> conflict = {},
                         std::optional<std::string> message = {}, std::optional<Data> data = {},
                         std::optional<std::vector<FilePair>> pairs = {})
        : kind(kind), items(std::move(items)), job(std::move(job)), conflict(std::move(conflict)),
          message(std::move(message)), data(std::move(data)), pairs(std::move(pairs)) {}

    // The common events: a keep-alive, a job's progress (its counters, never the whole job), and
    // a message that does or does not end the request.
    static WorkerEvent progress() { return WorkerEvent(EventKind::progress); }
    static WorkerEvent progress(const Job& job) {
        return WorkerEvent(EventKind::progress, std::nullopt, job.progressRecord());
    }
    static WorkerEvent warning(std::string message) {
        return withMessage(EventKind::warning, std::move(message));
    }
    static WorkerEvent error(std::string message) {
        return withMessage(EventKind::error, std::move(message));
    }

    static constexpr auto jsonFields() {
        using E = WorkerEvent;
        using json::field;
        return std::tuple{field("version", &E::version),
                          field("kind", &E::kind),
                          field("items", &E::items),
                          field("job", &E::job),
                          field("conflict", &E::conflict),
                          field("message", &E::message),
                          field("data", &E::data),
                          field("pairs", &E::pairs),
                          field("retainedCopyCount", &E::retainedCopyCount),
                          field("checksum", &E::checksum),
                          field("thumbnailInput", &E::thumbnailInput),
                          field("properties", &E::properties),
                          field("renamePreview", &E::renamePreview),
                          field("fileDropDecision", &E::fileDropDecision),
                          field("folderDevice", &E::folderDevice),
                          field("folderWritable", &E::folderWritable),
                          field("folderIdentity", &E::folderIdentity)};
    }

private:
    static WorkerEvent withMessage(EventKind kind, std::string message) {
        WorkerEvent event(kind);
        event.message = std::move(message);
        return event;
    }
};

namespace WorkerEvents {

// After these the helper waits for one acknowledgement frame "{}\n".
bool awaitsAcknowledgement(EventKind kind);
// After a "conflict" the helper waits for one ConflictReply frame.
bool awaitsConflictReply(EventKind kind);
// These end the request for the parent.
bool endsRequest(EventKind kind);

} // namespace WorkerEvents

} // namespace ferrowin

FERROWIN_JSON_EXTERN(ferrowin::WorkerEvent);
