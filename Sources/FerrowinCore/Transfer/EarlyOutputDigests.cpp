#include "Transfer/EarlyOutputDigests.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ferrowin {
namespace {

using platform::UniqueFd;

// Deeper folders are left to the output's proof, which bounds its own walk.
constexpr int maximumDepth = 64;
constexpr std::chrono::milliseconds roundPause{25};

std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The digest of one regular file below `folder`, kept only when the file kept its version from
// before the read to after it.
void readFile(int folder, const std::string& name, const std::string& path,
              EarlyOutputDigests::Digests& digests) {
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(named.st_mode) || !EarlyOutputDigests::settled(named))
        return;
    const UniqueFd fd(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // The file's pages go to the disk before it is read: the volume's flush after the build
    // then has less left to write, and handing a page over write-protects every shared mapping
    // of it, so that a later write through one stamps a new change time as a write call does.
    struct stat before {};
    if (!fd ||
        ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE) !=
            0 ||
        ::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode) ||
        !EarlyOutputDigests::settled(before))
        return;
    CopiedDataWitness::Digest digest;
    try {
        digest = CopiedDataWitness::fileRecord(fd.get(), before.st_size, {});
    } catch (const std::exception&) {
        return; // shortened meanwhile: the proof reads it
    }
    struct stat after {};
    const std::string version = TransferSourceRemoval::signature(before);
    if (::fstat(fd.get(), &after) != 0 || TransferSourceRemoval::signature(after) != version)
        return;
    digests[path] = {version, std::move(digest)};
}

// Volumes whose written-back pages are write-protected and whose writes through a mapping
// stamp the change time, so that a version seen before a read covers every later change.
bool stampsEveryChange(const std::string& folder) {
    struct statfs volume {};
    if (::statfs(folder.c_str(), &volume) != 0)
        return false;
    switch (std::uint64_t(volume.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

// Folders are opened below their parent without following links; entries keep the spelling of
// the tree's snapshot, "<root>/<name>/<name>".
void walk(UniqueFd folder, const std::string& path, int depth, EarlyOutputDigests::Digests& digests,
          const std::stop_token& stop) {
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(folder.get()), ::closedir);
    if (!stream)
        return;
    (void)folder.release();
    std::vector<std::pair<std::string, unsigned char>> names;
    while (const dirent* entry = ::readdir(stream.get()))
        if (std::string_view name = entry->d_name; name != "." && name != "..")
            names.emplace_back(name, entry->d_type);
    const int descriptor = ::dirfd(stream.get());
    for (const auto& [name, type] : names) {
        if (stop.stop_requested() || digests.size() >= EarlyOutputDigests::fileLimit)
            return;
        const std::string child = path + "/" + name;
        if (type == DT_DIR || type == DT_UNKNOWN) {
            UniqueFd opened(::openat(descriptor, name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (opened) {
                if (depth < maximumDepth)
                    walk(std::move(opened), child, depth + 1, digests, stop);
                continue;
            }
        }
        if ((type == DT_REG || type == DT_UNKNOWN) && !digests.contains(child))
            readFile(descriptor, name, child, digests);
    }
}

} // namespace

bool EarlyOutputDigests::settled(const struct stat& status) {
    timespec now{};
    return ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
           nanoseconds(status.st_ctim) + settleMilliseconds * 1000000 < nanoseconds(now);
}

EarlyOutputDigests::~EarlyOutputDigests() = default;

void EarlyOutputDigests::start(const std::string& root) {
    if (rounds_.joinable() || !stampsEveryChange(root.substr(0, root.rfind('/'))))
        return;
    try {
        rounds_ = std::jthread([this, root](std::stop_token stop) {
            std::mutex lock;
            std::condition_variable_any woken;
            while (!stop.stop_requested()) {
                try {
                    readRound(root, digests_, stop);
                } catch (const std::exception&) {
                    return; // the proof reads what is left
                }
                std::unique_lock held(lock);
                woken.wait_for(held, stop, roundPause, [] { return false; });
            }
        });
    } catch (const std::system_error&) {
        // Without the thread the proof reads every file itself.
    }
}

EarlyOutputDigests::Digests EarlyOutputDigests::finish() {
    rounds_.request_stop();
    if (rounds_.joinable())
        rounds_.join();
    return std::move(digests_);
}

void EarlyOutputDigests::readRound(const std::string& root, Digests& digests,
                                   const std::stop_token& stop) {
    UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder)
        walk(std::move(folder), root, 1, digests, stop);
}

} // namespace ferrowin
