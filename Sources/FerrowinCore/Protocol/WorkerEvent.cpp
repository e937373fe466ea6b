#include "WorkerEvent.hpp"

namespace ferrowin::WorkerEvents {

bool awaitsAcknowledgement(std::string_view kind) {
    return kind == "batch" || kind == "archiveStarting" || kind == "archiveReady";
}

bool awaitsConflictReply(std::string_view kind) {
    return kind == "conflict";
}

bool endsRequest(std::string_view kind) {
    for (std::string_view final :
         {"complete", "completed", "cancelled", "thumbnail", "applications", "error"})
        if (kind == final)
            return true;
    return false;
}

} // namespace ferrowin::WorkerEvents
