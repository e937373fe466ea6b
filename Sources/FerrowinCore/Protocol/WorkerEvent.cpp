/*
 * Sorts event kinds by what follows them: an acknowledgement, a conflict reply, the end of the
 * request, or nothing. One switch holds the whole table and the three public functions each read
 * one flag of its answer, so a kind's behaviour is changed in a single place.
 */
#include "Protocol/WorkerEvent.hpp"

#include <ostream>

namespace ferrowin {

std::ostream& operator<<(std::ostream& out, EventKind kind) {
    return out << json::nameOf(kind);
}

} // namespace ferrowin

namespace ferrowin::WorkerEvents {
namespace {

// What the parent owes a helper after each kind of event, and which kinds end a request.
struct KindRules {
    bool awaitsAcknowledgement = false;
    bool awaitsConflictReply = false;
    bool endsRequest = false;
};

// No kind sets more than one flag. A new kind needs a case of its own here: without one it reaches
// the last return and counts as an event that needs no answer and leaves the request open.
constexpr KindRules rules(EventKind kind) {
    switch (kind) {
    case EventKind::batch:
    case EventKind::archiveStarting:
    case EventKind::archiveReady:
        return {.awaitsAcknowledgement = true};
    case EventKind::conflict:
        return {.awaitsConflictReply = true};
    case EventKind::complete:
    case EventKind::completed:
    case EventKind::cancelled:
    case EventKind::thumbnail:
    case EventKind::previewText:
    case EventKind::applications:
    case EventKind::error:
        return {.endsRequest = true};
    // The request goes on after these without an answer, which is what separates a warning from an
    // error.
    case EventKind::directoryContext:
    case EventKind::metadata:
    case EventKind::changed:
    case EventKind::descendantsChanged:
    case EventKind::watchReady:
    case EventKind::fileDrop:
    case EventKind::folderSelection:
    case EventKind::properties:
    case EventKind::renamePreview:
    case EventKind::checksumProgress:
    case EventKind::checksumResult:
    case EventKind::checksumFailure:
    case EventKind::operationLocations:
    case EventKind::thumbnailInput:
    case EventKind::progress:
    case EventKind::warning:
        return {};
    }
    return {};
}

} // namespace

bool awaitsAcknowledgement(EventKind kind) {
    return rules(kind).awaitsAcknowledgement;
}

bool awaitsConflictReply(EventKind kind) {
    return rules(kind).awaitsConflictReply;
}

bool endsRequest(EventKind kind) {
    return rules(kind).endsRequest;
}

} // namespace ferrowin::WorkerEvents

FERROWIN_JSON_INSTANTIATE(ferrowin::WorkerEvent);
