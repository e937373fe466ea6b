#pragma once
// Cuts a helper's output into frames and decodes each as a WorkerEvent. A frame, and the
// unframed rest that waits for its newline, stay below maximumBytes.

#include "Protocol/WorkerEvent.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

class EventFrames {
public:
    explicit EventFrames(std::int64_t maximumBytes) : maximumBytes_(maximumBytes) {}

    // The events of every frame the chunk completes, in order. Fails with "Worker sent an
    // oversized frame" when maximumBytes arrive without a newline, or with the decoding error
    // of a frame ("IPC frame too large" for one of maximumBytes or more).
    std::vector<WorkerEvent> append(std::string_view chunk);

    // Fails with "Worker stopped with an incomplete frame" when unframed bytes remain.
    void finish() const;

private:
    std::string pending_;
    // Leading bytes of pending_ known to hold no newline; the search resumes after them.
    std::int64_t scanned_ = 0;
    std::int64_t maximumBytes_;
};

} // namespace ferrowin
