#include "Platform/CodeIdentity/CodeIdentity.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace ferrowin::platform {
namespace {

[[noreturn]] void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// What tells one version of a file from another: a file whose bytes changed has another size,
// modification or change time.
struct FileVersion {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;

    explicit FileVersion(const struct stat& status)
        : device(status.st_dev), inode(status.st_ino), size(status.st_size),
          modified(status.st_mtim), changed(status.st_ctim) {}
};

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameFile(const FileVersion& version, const struct stat& status) {
    return version.device == status.st_dev && version.inode == status.st_ino &&
           version.size == status.st_size && sameTime(version.modified, status.st_mtim) &&
           sameTime(version.changed, status.st_ctim);
}

struct CachedHash {
    FileVersion version;
    Bytes hash;
};

// Launching a helper hashes it, and every helper hashes its parent: remembering the hashes of
// files that have not changed saves reading them again. A file changed within the last
// seconds is never remembered, so a write within the same timestamp tick cannot hide. A thread
// that asks for a file another thread is hashing waits for that hash instead of reading the
// file a second time beside it (a helper hashes its parent ahead on a second thread).
class HashCache {
public:
    // The remembered hash; or nothing, and the caller now hashes the file and calls finish.
    std::optional<Bytes> findOrClaim(const struct stat& status) {
        std::unique_lock lock(mutex_);
        for (;;) {
            for (const auto& entry : entries_)
                if (sameFile(entry.version, status))
                    return entry.hash;
            const auto hashing = [&](const FileVersion& claim) { return sameFile(claim, status); };
            if (std::none_of(claims_.begin(), claims_.end(), hashing)) {
                claims_.emplace_back(status);
                return std::nullopt;
            }
            finished_.wait(lock);
        }
    }

    // Ends a claim; the hash, when there is one, is remembered if the file has settled.
    void finish(const struct stat& status, const Bytes* hash) {
        {
            std::lock_guard lock(mutex_);
            const auto claim =
                std::find_if(claims_.begin(), claims_.end(),
                             [&](const FileVersion& c) { return sameFile(c, status); });
            if (claim != claims_.end())
                claims_.erase(claim);
            if (hash && settled(status)) {
                if (entries_.size() == capacity)
                    entries_.pop_front();
                entries_.push_back({FileVersion(status), *hash});
            }
        }
        finished_.notify_all();
    }

private:
    static bool settled(const struct stat& status) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec - status.st_ctim.tv_sec >= hashSettledSeconds &&
               now.tv_sec - status.st_mtim.tv_sec >= hashSettledSeconds;
    }

    static constexpr std::size_t capacity = 16;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::deque<CachedHash> entries_;
    std::vector<FileVersion> claims_;
};

HashCache& hashCache() {
    static HashCache cache;
    return cache;
}

// A claim of the cache on hashing one file, ended on every path; only a hash that was done is
// remembered.
class HashClaim {
public:
    explicit HashClaim(const struct stat& status) : status_(status) {}
    ~HashClaim() { hashCache().finish(status_, hash_ ? &*hash_ : nullptr); }
    HashClaim(const HashClaim&) = delete;
    HashClaim& operator=(const HashClaim&) = delete;

    void done(const Bytes& hash) { hash_ = hash; }

private:
    const struct stat& status_;
    std::optional<Bytes> hash_;
};

// The code hash: the first codeHashSize bytes of the SHA-256 digest.
Bytes codeHash(Sha256& hash) {
    const Sha256Digest digest = hash.finish();
    return Bytes(digest.begin(), digest.begin() + codeHashSize);
}

// Read in blocks that stay in the cache while they are hashed. A file that may change is never
// mapped: a page past an end that moved would fault instead of failing the read.
Bytes hashContents(int fd, std::size_t size) {
    constexpr std::size_t blockSize = 256 * 1024;
    const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
    Sha256 hash;
    for (std::size_t offset = 0; offset < size;) {
        const ssize_t got =
            pread(fd, block.get(), std::min(blockSize, size - offset), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwErrno("read the executable");
        // Shorter than its status said: it changed while it was read.
        if (got == 0)
            throw std::system_error(EAGAIN, std::generic_category(), "the executable changed");
        hash.update({block.get(), static_cast<std::size_t>(got)});
        offset += static_cast<std::size_t>(got);
    }
    return codeHash(hash);
}

// A read-only view of a whole file, unmapped on every path.
class Mapping {
public:
    Mapping(int fd, std::size_t size)
        : size_(size), address_(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)) {
        if (address_ == MAP_FAILED)
            throwErrno("map the executable");
    }
    ~Mapping() { munmap(address_, size_); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(address_), size_};
    }

private:
    std::size_t size_;
    void* address_;
};

// Only for a file that cannot shrink while it is mapped: reading a page past a new end faults.
// A uprobe on the file is written into every mapping of it, this one too, so a helper under
// such a probe no longer matches its hash and refuses to start.
Bytes hashMapped(int fd, std::size_t size) {
    if (size == 0)
        return hashContents(fd, size);
    const Mapping mapping(fd, size);
    Sha256 hash;
    hash.update(mapping.bytes());
    return codeHash(hash);
}

// The file this process executes: the kernel refuses it writers for as long as it runs.
bool isRunningImage(const struct stat& status) {
    struct stat running {};
    return stat("/proc/self/exe", &running) == 0 && running.st_dev == status.st_dev &&
           running.st_ino == status.st_ino;
}

enum class Reading { copied, inPlaceWhenRunning };

Bytes hashFile(int fd, Reading reading) {
    struct stat status {};
    if (fstat(fd, &status) != 0)
        throwErrno("inspect the executable");
    if (!S_ISREG(status.st_mode))
        throw std::system_error(EINVAL, std::generic_category(), "hash a file that is not regular");
    if (auto cached = hashCache().findOrClaim(status))
        return *cached;
    HashClaim claim(status);
    const auto size = static_cast<std::size_t>(status.st_size);
    const Bytes hash = reading == Reading::inPlaceWhenRunning && isRunningImage(status)
                           ? hashMapped(fd, size)
                           : hashContents(fd, size);
    struct stat after {};
    // A file that changed while it was read has no stable identity: refuse it.
    if (fstat(fd, &after) != 0 || after.st_size != status.st_size ||
        !sameTime(after.st_mtim, status.st_mtim) || !sameTime(after.st_ctim, status.st_ctim))
        throw std::system_error(EAGAIN, std::generic_category(), "the executable changed");
    claim.done(hash);
    return hash;
}

} // namespace

Bytes codeDirectoryHash(int fd) {
    return hashFile(fd, Reading::copied);
}

Bytes ownCodeDirectoryHash(int fd) {
    return hashFile(fd, Reading::inPlaceWhenRunning);
}

UniqueFd openOwnExecutable() {
    UniqueFd fd(open("/proc/self/exe", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        throwErrno("open /proc/self/exe");
    return fd;
}

std::string ownExecutablePath() {
    std::string path(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
}

std::optional<Bytes> processCodeHash(pid_t pid) {
    if (pid < 1)
        return std::nullopt;
    UniqueFd pinned(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pinned)
        return std::nullopt;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    UniqueFd executable(open(exe.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!executable)
        return std::nullopt;
    std::optional<Bytes> hash;
    try {
        hash = codeDirectoryHash(executable.get());
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    // The pidfd turns readable once the process ends; while it is not, the pid was not reused
    // and the file read was that process's executable.
    pollfd ended{pinned.get(), POLLIN, 0};
    if (poll(&ended, 1, 0) != 0)
        return std::nullopt;
    return hash;
}

std::optional<CodeRequirement> CodeRequirement::parse(std::string_view text) {
    static constexpr std::string_view prefix = "cdhash H\"";
    static constexpr std::string_view separator = " or ";
    CodeRequirement requirement;
    for (;;) {
        if (text.substr(0, prefix.size()) != prefix)
            return std::nullopt;
        text.remove_prefix(prefix.size());
        if (text.size() < codeHashSize * 2 + 1 || text[codeHashSize * 2] != '"')
            return std::nullopt;
        auto hash = parseLowerHex(text.substr(0, codeHashSize * 2));
        if (!hash)
            return std::nullopt;
        requirement.hashes.push_back(std::move(*hash));
        text.remove_prefix(codeHashSize * 2 + 1);
        if (text.empty())
            return requirement;
        if (text.substr(0, separator.size()) != separator)
            return std::nullopt;
        text.remove_prefix(separator.size());
    }
}

bool CodeRequirement::allows(const Bytes& hash) const {
    return std::find(hashes.begin(), hashes.end(), hash) != hashes.end();
}

} // namespace ferrowin::platform
