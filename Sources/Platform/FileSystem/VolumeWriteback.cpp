/*
 * Runs syncfs on a volume at intervals from a background thread until the object is destroyed. The
 * mutex guards only the stop flag, and the condition variable doubles as the timer, so stopping
 * cuts a wait short.
 */
#include "Platform/FileSystem/VolumeWriteback.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace ferrowin::platform {

VolumeWriteback::VolumeWriteback(const char* path, std::chrono::milliseconds after,
                                 std::chrono::milliseconds pause)
    : folder_(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {
    if (!folder_)
        return;
    try {
        thread_ = std::thread([this, after, pause] { flushUntilStopped(after, pause); });
    } catch (const std::system_error&) {
        // Without the thread the caller's own flush writes everything.
    }
}

VolumeWriteback::~VolumeWriteback() {
    if (!thread_.joinable())
        return;
    {
        // Set under the mutex, so the change cannot fall between the thread's check of the flag
        // and its wait and be missed.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    thread_.join();
}

void VolumeWriteback::flushUntilStopped(std::chrono::milliseconds after,
                                        std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    for (auto wait = after; !stopped_.wait_for(lock, wait, [this] { return stopping_; });
         wait = pause) {
        // Unlocked during the flush, which may take long, so that the destructor can set the flag
        // meanwhile.
        lock.unlock();
        ::syncfs(folder_.get()); // a failure is the caller's own flush's to report
        lock.lock();
    }
}

} // namespace ferrowin::platform
