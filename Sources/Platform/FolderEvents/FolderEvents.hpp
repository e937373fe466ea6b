#pragma once
// Folder events on inotify: one watch on a folder and on each folder below it (up to a bound),
// read as per-path events whose flags sit in the bit positions the watch service's masks use.
// A burst of events is gathered over a latency and handed over as one delivery, one event per
// path with the flags of all its changes.

#include "Platform/Descriptors/UniqueFd.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace ferrowin::platform {

namespace FolderEventFlag {
inline constexpr std::uint32_t mustScanSubDirs = 0x1;
inline constexpr std::uint32_t userDropped = 0x2;
inline constexpr std::uint32_t kernelDropped = 0x4;
inline constexpr std::uint32_t rootChanged = 0x20;
inline constexpr std::uint32_t unmount = 0x80;
inline constexpr std::uint32_t itemCreated = 0x100;
inline constexpr std::uint32_t itemRemoved = 0x200;
inline constexpr std::uint32_t itemInodeMetaMod = 0x400;
inline constexpr std::uint32_t itemRenamed = 0x800;
inline constexpr std::uint32_t itemModified = 0x1000;
inline constexpr std::uint32_t itemIsFile = 0x10000;
inline constexpr std::uint32_t itemIsDir = 0x20000;
} // namespace FolderEventFlag

struct FolderEvent {
    std::string path;
    std::uint32_t flags = 0;
};

class FolderEventStream {
public:
    static constexpr std::size_t defaultFolderLimit = 4096;

    // Fails with std::system_error when the system has no inotify instance to give.
    explicit FolderEventStream(std::size_t folderLimit = defaultFolderLimit);

    // Watches folder (a physical path) and the folders below it, nearest first, never following
    // links, at most the limit in all. Fails with std::system_error when the folder itself
    // cannot be watched.
    void start(const std::string& folder);

    // Waits for the next change, then gathers everything that happens within latency of it.
    // The queue overflowing is a must-rescan event on the folder; so is a new folder that the
    // bound leaves unwatched, since changes inside it would go unseen.
    std::vector<FolderEvent> next(std::chrono::milliseconds latency);

    std::size_t watchedFolders() const noexcept { return folders_.size(); }

private:
    class Delivery;

    void watchTree(const std::string& folder, Delivery& delivery);
    void watchTrees(std::deque<std::string> pending, Delivery& delivery);
    int watch(int folderFd, const std::string& path); // the watch descriptor, or -1
    void unwatchTree(const std::string& folder);
    bool readAvailable(Delivery& delivery, int timeoutMs);
    void translate(int wd, std::uint32_t mask, const char* name, Delivery& delivery);

    UniqueFd fd_;
    std::size_t limit_;
    std::string root_;
    int rootWatch_ = -1;
    std::unordered_map<int, std::string> folders_; // watch descriptor → folder path
};

} // namespace ferrowin::platform
