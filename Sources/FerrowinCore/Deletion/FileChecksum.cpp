/*
 * Computes the SHA-256 of one regular file while proving that it is still the file the caller
 * described. calculate opens the containing folder, then the file relative to it, and reads chunk
 * by chunk. Before each read and again at the end, Proofs compares the folder, the name and the
 * open file with the expected identities and version. A mismatch ends the run with ChecksumError,
 * so a digest is returned only when the last proofs hold and the byte count matches.
 */
#include "Deletion/FileChecksum.hpp"

#include "Model/Identity.hpp"
#include "Model/PathText.hpp"
#include "Model/VersionStrings.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Protocol/ChecksumContract.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace ferrowin::FileChecksum {
namespace {

using platform::UniqueFd;

[[noreturn]] void fail(ChecksumFailure failure) {
    throw ChecksumError(failure);
}

// Status calls that fail for whatever reason also pass through here and are reported as changed.
void requireUnchanged(bool condition) {
    if (!condition)
        fail(ChecksumFailure::changed);
}

// A clock that keeps running while the machine sleeps.
double continuousSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct statx statusOf(int dirfd, const char* name, bool followLinks) {
    struct statx status {};
    requireUnchanged(platform::fileStatus(dirfd, name, followLinks, status) == 0);
    return status;
}

struct statx descriptorStatus(int fd) {
    struct statx status {};
    const int flags = AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT;
    requireUnchanged(::statx(fd, "", flags, platform::statusFields, &status) == 0);
    return status;
}

// Two digits per byte with a leading zero, so 10 becomes "0a" and 32 bytes give 64 characters.
// pair has room for the terminating null.
std::string hex(const platform::Sha256Digest& digest) {
    std::string text;
    text.reserve(64);
    char pair[3];
    for (const auto byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The three proofs every step repeats.
class Proofs {
public:
    Proofs(const ChecksumInput& input, std::string parentPath, std::string name)
        : input_(input), parentPath_(std::move(parentPath)), name_(std::move(name)) {}

    // The path may itself be a link: the unfollowed entry must match parentEntryIdentity, while
    // its target and the held descriptor must match parentIdentity. Without an entry identity, all
    // three must be the same folder.
    void parent(int parentFd) const {
        const auto opened = descriptorStatus(parentFd);
        const auto entry = statusOf(AT_FDCWD, parentPath_.c_str(), false);
        const auto followed = statusOf(AT_FDCWD, parentPath_.c_str(), true);
        requireUnchanged(platform::isFolder(opened) && platform::isFolder(followed));
        requireUnchanged(typedIdentity(entry) ==
                         input_.parentEntryIdentity.value_or(input_.parentIdentity));
        requireUnchanged(typedIdentity(opened) == input_.parentIdentity &&
                         typedIdentity(followed) == input_.parentIdentity);
    }

    void named(int parentFd) const {
        const auto status = statusOf(parentFd, name_.c_str(), false);
        requireUnchanged(typedIdentity(status) == input_.entryIdentity &&
                         version(status) == input_.version);
    }

    void file(int fileFd) const {
        const auto status = descriptorStatus(fileFd);
        requireUnchanged(platform::isRegularFile(status) &&
                         typedIdentity(status) == input_.entryIdentity &&
                         version(status) == input_.version);
    }

    // The descriptor shows that the bytes come from the expected file; the other two show that the
    // path still leads to it.
    void all(int parentFd, int fileFd) const {
        file(fileFd);
        parent(parentFd);
        named(parentFd);
    }

private:
    // Held by reference, so the input must outlive the proofs.
    const ChecksumInput& input_;
    std::string parentPath_;
    std::string name_;
};

} // namespace

std::string typedIdentity(const struct statx& status) {
    return entryIdentityString(status);
}

// The change time also reveals an edit whose modification time was set back. Access time is left
// out, since reading the file may update it.
ChecksumVersion version(const struct statx& status) {
    ChecksumVersion v;
    v.size = std::int64_t(status.stx_size);
    v.modifiedSeconds = status.stx_mtime.tv_sec;
    v.modifiedNanoseconds = status.stx_mtime.tv_nsec;
    v.changedSeconds = status.stx_ctime.tv_sec;
    v.changedNanoseconds = status.stx_ctime.tv_nsec;
    v.mode = status.stx_mode;
    v.flags = std::uint32_t(recordedFileFlags(status));
    return v;
}

ChecksumReply calculate(const std::string& path, const ChecksumInput& input,
                        const Cancelled& cancelled, const Progress& progress,
                        const Boundary& boundary) {
    WorkerRequest request = WorkerRequest::make(Service::checksum, path);
    request.checksumInput = input;
    ChecksumContract::validateRequest(request);
    // An empty cancelled means the run cannot be cancelled; progress and boundary are called
    // without such a test.
    const auto isCancelled = [&] { return cancelled && cancelled(); };
    const auto checkCancelled = [&] {
        if (isCancelled())
            fail(ChecksumFailure::cancelled);
    };

    const std::string parentPath = PathText::deletingLastComponent(path);
    const std::string name(PathText::lastComponent(path));
    const Proofs proofs(input, parentPath, name);
    const UniqueFd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        fail(ChecksumFailure::unavailable);
    proofs.parent(parent.get());
    proofs.named(parent.get());
    // O_NONBLOCK keeps the open from waiting on a FIFO; the proofs that follow refuse anything but
    // a regular file.
    const UniqueFd file(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        fail(ChecksumFailure::unavailable);
    checkCancelled();
    proofs.all(parent.get(), file.get());

    const std::int64_t total = input.version.size;
    platform::Sha256 hash;
    std::vector<std::uint8_t> buffer(chunkBytes);
    double mark = continuousSeconds();
    std::int64_t bytesRead = 0;
    progress(ChecksumReply{0, total, std::nullopt, std::nullopt});
    boundary(0);
    for (;;) {
        checkCancelled();
        proofs.all(parent.get(), file.get());
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A retry passes the cancellation check and the proofs again.
            if (errno == EINTR)
                continue;
            fail(ChecksumFailure::readFailed);
        }
        // Fewer bytes than the expected size count as a change. An empty file arrives here on its
        // first read with 0 equal to 0.
        if (n == 0) {
            checkCancelled();
            proofs.all(parent.get(), file.get());
            requireUnchanged(bytesRead == total);
            return ChecksumReply{bytesRead, total, hex(hash.finish()), std::nullopt};
        }
        // Stops at once when the file has grown: with 10 of 10 bytes read, one more byte gives 1
        // <= 0 and fails.
        requireUnchanged(n <= total - bytesRead);
        hash.update(std::span(buffer.data(), std::size_t(n)));
        bytesRead += n;
        boundary(bytesRead);
        // Reports at most every quarter second: after a mark at 10.0, a chunk at 10.2 is silent
        // and one at 10.3 reports and becomes the new mark.
        if (const double now = continuousSeconds(); now - mark >= 0.25) {
            progress(ChecksumReply{bytesRead, total, std::nullopt, std::nullopt});
            mark = now;
        }
    }
}

} // namespace ferrowin::FileChecksum
