#pragma once
// Keeps a volume writing its dirty data back while a long run of writes goes on, so that the one
// flush that makes them durable at the end finds little left to write: the disk works beside the
// writer instead of after it. A hint only: it promises nothing, and the caller's own flush stays
// the point at which the data is on stable storage.

#include "Platform/Descriptors/UniqueFd.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ferrowin::platform {

class VolumeWriteback {
public:
    // Flushes the volume that holds the folder `path` once `after` has passed, then again after
    // every `pause`, on a thread of its own. Does nothing when the folder cannot be opened or no
    // thread can be started.
    VolumeWriteback(const char* path, std::chrono::milliseconds after,
                    std::chrono::milliseconds pause);
    // Stops, after the flush in progress if there is one.
    ~VolumeWriteback();
    VolumeWriteback(const VolumeWriteback&) = delete;
    VolumeWriteback& operator=(const VolumeWriteback&) = delete;

private:
    void flushUntilStopped(std::chrono::milliseconds after, std::chrono::milliseconds pause);

    UniqueFd folder_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace ferrowin::platform
