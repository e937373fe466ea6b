#include "Client/EventFrames.hpp"

#include "Model/ServiceError.hpp"
#include "Protocol/Wire.hpp"

namespace ferrowin {

std::vector<WorkerEvent> EventFrames::append(std::string_view chunk) {
    pending_.append(chunk);
    std::vector<WorkerEvent> events;
    // Frames are taken from the front; the consumed bytes are dropped once, at the end.
    std::size_t start = 0;
    // A listing's writer stores the rows of a batch as the helper wrote them.
    const FileItem::KeepingTexts keeping;
    for (;;) {
        const std::size_t newline = pending_.find('\n', start + std::size_t(scanned_));
        if (newline == std::string::npos) {
            scanned_ = std::int64_t(pending_.size() - start);
            if (scanned_ >= maximumBytes_)
                throw ServiceError("Worker sent an oversized frame");
            pending_.erase(0, start);
            return events;
        }
        const std::string_view frame(pending_.data() + start, newline - start);
        scanned_ = 0;
        events.push_back(Wire::decode<WorkerEvent>(frame, maximumBytes_));
        start = newline + 1;
    }
}

void EventFrames::finish() const {
    if (!pending_.empty())
        throw ServiceError("Worker stopped with an incomplete frame");
}

} // namespace ferrowin
