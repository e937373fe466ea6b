/*
 * Watches a folder tree through inotify, which covers one folder per watch, and turns the raw
 * events into merged events per path. start opens the root and places the first watches, and must
 * come before next, which would otherwise wait without end. next blocks for a first event, goes on
 * collecting for the latency and hands over one Delivery. While events are translated, folders
 * that appear are watched and folders that move away are dropped, so folders_, the map from watch
 * descriptor to path, follows the tree. Where events or watches are lost, the root is reported for
 * a rescan instead.
 */
#include "Platform/FolderEvents/FolderEvents.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <system_error>

namespace ferrowin::platform {
namespace {

// IN_ONLYDIR makes the kernel refuse anything but a folder; IN_EXCL_UNLINK stops events for files
// that are already unlinked but still open.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string joined(const std::string& folder, const char* name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

// True for the folder itself and for what lies under it: "/a" covers "/a" and "/a/b" but not
// "/ab".
bool below(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                              (folder == "/" || path[folder.size()] == '/'));
}

// The names of the real folders (not links to folders) directly inside an open folder.
std::vector<std::string> subfolderNames(int folderFd) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the listing works on a duplicate and the
    // caller's stays open.
    const int listFd = ::dup(folderFd);
    if (listFd < 0)
        return names;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool folder = entry->d_type == DT_DIR;
        // Some file systems do not fill in the entry type, so the item itself is asked, without
        // following a link.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            folder = ::fstatat(folderFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(status.st_mode);
        }
        if (folder)
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

// The events of one delivery: one per path, in the order paths first appeared, flags merged.
class FolderEventStream::Delivery {
public:
    // The index holds each path's position in the list: a create and a later modify of one path
    // become a single event with both flags, at the place of the first.
    void add(const std::string& path, std::uint32_t flags) {
        const auto [at, inserted] = index_.try_emplace(path, events_.size());
        if (inserted)
            events_.push_back({path, flags});
        else
            events_[at->second].flags |= flags;
    }
    bool empty() const noexcept { return events_.empty(); }
    // Moves the list out but leaves the index filled, so nothing may be added afterwards.
    std::vector<FolderEvent> take() { return std::move(events_); }

private:
    std::vector<FolderEvent> events_;
    std::unordered_map<std::string, std::size_t> index_;
};

FolderEventStream::FolderEventStream(std::size_t folderLimit)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), limit_(folderLimit) {
    if (!fd_)
        throw std::system_error(errno, std::generic_category(), "inotify_init1");
}

void FolderEventStream::start(const std::string& folder) {
    root_ = folder;
    // Unlike the folders below, the root may be named through a symbolic link: there is no
    // O_NOFOLLOW here.
    UniqueFd rootFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd)
        rootWatch_ = watch(rootFd.get(), folder);
    if (rootWatch_ < 0)
        throw std::system_error(errno, std::generic_category(), "inotify_add_watch");
    std::deque<std::string> children;
    for (const auto& name : subfolderNames(rootFd.get()))
        children.push_back(joined(folder, name.c_str()));
    // Nothing has changed yet: a tree larger than the bound has nothing to report now.
    Delivery ignored;
    watchTrees(std::move(children), ignored);
}

void FolderEventStream::watchTree(const std::string& folder, Delivery& delivery) {
    watchTrees({folder}, delivery);
}

// Breadth first, so that a tree larger than the bound is watched in its upper levels.
void FolderEventStream::watchTrees(std::deque<std::string> pending, Delivery& delivery) {
    while (!pending.empty()) {
        const std::string path = std::move(pending.front());
        pending.pop_front();
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            continue; // gone already, or not a folder: its parent's events tell
        // The watch is placed before the subfolders are listed: one created in between is listed,
        // reported as an event, or both, but not missed.
        if (watch(fd.get(), path) < 0) {
            // The first failed watch, at the limit or from the kernel, ends the walk. Watches
            // already placed stay, and the rescan flag on the root stands for the rest.
            delivery.add(root_, FolderEventFlag::mustScanSubDirs | FolderEventFlag::userDropped);
            return;
        }
        for (const auto& name : subfolderNames(fd.get()))
            pending.push_back(joined(path, name.c_str()));
    }
}

int FolderEventStream::watch(int folderFd, const std::string& path) {
    if (folders_.size() >= limit_) {
        errno = ENOSPC;
        return -1;
    }
    // Through the open descriptor, so that the watch is on the folder that was opened.
    const std::string anchored = "/proc/self/fd/" + std::to_string(folderFd);
    const int wd = ::inotify_add_watch(fd_.get(), anchored.c_str(), watchMask);
    // inotify returns the same descriptor for a folder it already watches, so watching one again
    // under a new name just updates its path.
    if (wd >= 0)
        folders_[wd] = path;
    return wd;
}

// Drops the watches of a folder and everything under it, by recorded path. Events still queued for
// them then find no entry in folders_ and are skipped by translate.
void FolderEventStream::unwatchTree(const std::string& folder) {
    for (auto it = folders_.begin(); it != folders_.end();) {
        // The root's watch is kept, since its own end must still be reported.
        if (it->first != rootWatch_ && below(it->second, folder)) {
            ::inotify_rm_watch(fd_.get(), it->first);
            it = folders_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<FolderEvent> FolderEventStream::next(std::chrono::milliseconds latency) {
    using Clock = std::chrono::steady_clock;
    Delivery delivery;
    // A wake-up may yield nothing to report, for example only events of dropped watches, so the
    // wait repeats until there is something.
    while (delivery.empty())
        readAvailable(delivery, -1);
    // The latency runs from the first reported event, not from the call; later events do not
    // extend it.
    const auto deadline = Clock::now() + latency;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and a busy loop
        // until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        readAvailable(delivery, int(left.count()));
    }
    return delivery.take();
}

// Waits at most timeoutMs (forever when negative) for events and translates what is there.
bool FolderEventStream::readAvailable(Delivery& delivery, int timeoutMs) {
    pollfd ready{fd_.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, timeoutMs);
    if (polled < 0 && errno != EINTR)
        throw std::system_error(errno, std::generic_category(), "poll");
    if (polled <= 0)
        return false;
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // The descriptor is non-blocking, so read fails once the queue is empty; that is the
        // normal way out of this loop.
        if (n <= 0)
            return true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            translate(event->wd, event->mask, event->len ? event->name : nullptr, delivery);
            // Records vary in length: len counts the name with its padding, so this step lands on
            // the next header.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

void FolderEventStream::translate(int wd, std::uint32_t mask, const char* name,
                                  Delivery& delivery) {
    namespace F = FolderEventFlag;
    // Tested before the lookup, because an overflow event carries the descriptor -1, which belongs
    // to no folder.
    if (mask & IN_Q_OVERFLOW)
        return delivery.add(root_, F::mustScanSubDirs | F::kernelDropped);
    const auto found = folders_.find(wd);
    if (found == folders_.end())
        return;
    const std::string folder = found->second;
    // The kernel sends this last event when a watch has ended, for example because its folder was
    // deleted; the entry goes with it.
    if (mask & IN_IGNORED) {
        folders_.erase(found);
        return;
    }
    if (mask & IN_UNMOUNT)
        return delivery.add(folder, F::unmount);
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        // A folder below reports its own end through its parent's events as well.
        if (wd == rootWatch_)
            delivery.add(root_, F::rootChanged);
        return;
    }
    // An event without a name concerns the watched folder itself.
    const std::string path = name ? joined(folder, name) : folder;
    const bool isFolder = mask & IN_ISDIR;
    const std::uint32_t type = isFolder ? F::itemIsDir : F::itemIsFile;
    if (mask & IN_CREATE) {
        delivery.add(path, F::itemCreated | type);
        // Folders made inside the new one before its watch existed sent no events; the walk picks
        // them up for watching.
        if (isFolder)
            watchTree(path, delivery);
    }
    if (mask & IN_MOVED_FROM) {
        delivery.add(path, F::itemRenamed | type);
        // Their recorded paths are no longer true. If the folder moved elsewhere inside the tree,
        // its IN_MOVED_TO event watches it again under the new path.
        if (isFolder)
            unwatchTree(path);
    }
    if (mask & IN_MOVED_TO) {
        delivery.add(path, F::itemRenamed | type);
        if (isFolder) {
            // Entries still recorded under this name, such as an empty folder that the rename
            // replaced, go first, so the name does not stay tied to an old watch.
            unwatchTree(path);
            watchTree(path, delivery);
        }
    }
    if (mask & IN_DELETE)
        delivery.add(path, F::itemRemoved | type);
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE))
        delivery.add(path, F::itemModified | F::itemIsFile);
    if (mask & IN_ATTRIB)
        delivery.add(path, F::itemInodeMetaMod | type);
}

} // namespace ferrowin::platform
