/*
 * Counts the items of a tree and the bytes of its regular files, without following links found
 * inside. The walk goes depth first over a stack of open folders; what cannot be read is passed
 * over silently, so the totals may fall short.
 */
#include "Transfer/PlannedTotals.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <vector>

namespace ferrowin {
namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

constexpr std::int64_t tickEvery = 1024;

// Counts the item at `path` into `totals`; false when it cannot be read.
bool countItem(PlannedTotals& totals, const std::string& path, struct stat& status) {
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    ++totals.items;
    // Folders and links count as items but add no bytes.
    if (S_ISREG(status.st_mode))
        totals.bytes += status.st_size;
    return true;
}

} // namespace

void PlannedTotals::addItem(const std::string& path) {
    struct stat status {};
    countItem(*this, path, status);
}

void PlannedTotals::addTree(const std::string& path, const std::function<void()>& tick) {
    struct stat status {};
    if (!countItem(*this, path, status) || !S_ISDIR(status.st_mode))
        return;
    std::vector<Directory> stack;
    if (const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        top >= 0) {
        // On success the stream owns the descriptor and closes it; only after a failure must it be
        // closed here.
        if (DIR* opened = ::fdopendir(top))
            stack.emplace_back(opened);
        else
            ::close(top);
    }
    while (!stack.empty()) {
        DIR* folder = stack.back().get();
        const dirent* entry = ::readdir(folder);
        if (!entry) {
            stack.pop_back();
            continue;
        }
        // Following these two would count folders again and never end.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (::fstatat(::dirfd(folder), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The tick follows the running total: starting from 1000, the root makes 1001 and the 23rd
        // entry below it ticks at 1024.
        if (++items % tickEvery == 0 && tick)
            tick();
        if (S_ISREG(status.st_mode))
            bytes += status.st_size;
        if (!S_ISDIR(status.st_mode))
            continue;
        const int inner = ::openat(::dirfd(folder), entry->d_name,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The folder itself stays counted.
        if (inner < 0)
            continue;
        if (DIR* opened = ::fdopendir(inner))
            stack.emplace_back(opened);
        else
            ::close(inner);
    }
}

} // namespace ferrowin
