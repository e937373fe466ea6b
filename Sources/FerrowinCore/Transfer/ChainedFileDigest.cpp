#include "ChainedFileDigest.hpp"

#include "Descriptors/UniqueFd.hpp"
#include "Publication/TransferSourceRemoval.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <functional>
#include <future>
#include <span>
#include <system_error>

namespace ferrowin {
namespace {

using platform::UniqueFd;

// A change stamped this long before a read began cannot share its coarse clock tick with a
// write during or after it.
constexpr std::int64_t settleNanoseconds = 40'000'000;
constexpr std::size_t proofPieceBytes = 1 << 20;

std::int64_t stampNanoseconds(const timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

bool settledBefore(const struct stat& status) {
    timespec now{};
    return ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
           stampNanoseconds(status.st_ctim) + settleNanoseconds < stampNanoseconds(now);
}

// The open file and its version before any read, when it is a settled regular file.
struct OpenedFile {
    UniqueFd fd;
    struct stat before {};
};

std::optional<OpenedFile> openSettled(const std::string& path) {
    OpenedFile opened{
        UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC))};
    if (!opened.fd || ::fstat(opened.fd.get(), &opened.before) != 0 ||
        !S_ISREG(opened.before.st_mode) || !settledBefore(opened.before))
        return std::nullopt;
    return opened;
}

bool stillAt(const OpenedFile& opened) {
    struct stat after {};
    return ::fstat(opened.fd.get(), &after) == 0 &&
           TransferSourceRemoval::signature(after) ==
               TransferSourceRemoval::signature(opened.before);
}

// Exactly `bytes` bytes at `offset`; false when the file ends first or cannot be read.
bool readExactly(int fd, std::uint8_t* into, std::size_t bytes, std::int64_t offset) {
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, into, bytes, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        bytes -= std::size_t(got);
        offset += got;
    }
    return true;
}

// `work` on a thread of its own, or at once when no thread can be started.
std::future<void> onItsOwnThread(std::function<void()> work) {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        std::promise<void> done;
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
        return done.get_future();
    }
}

} // namespace

std::optional<ChainedFileDigest> ChainedFileDigest::record(const std::string& path) {
    auto opened = openSettled(path);
    if (!opened)
        return std::nullopt;
    const std::int64_t size = opened->before.st_size;
    ChainedFileDigest result;
    result.path_ = path;
    platform::Sha256 sha;
    // Each cut is read into one buffer while the one before is hashed from the other.
    std::vector<std::uint8_t> buffers[2];
    std::future<void> hashing;
    bool complete = true;
    std::size_t k = 0;
    for (std::int64_t offset = 0; offset < size; offset += cutBytes, ++k) {
        const auto bytes = std::size_t(std::min(cutBytes, size - offset));
        auto& buffer = buffers[k % 2];
        buffer.resize(std::size_t(cutBytes));
        complete = readExactly(opened->fd.get(), buffer.data(), bytes, offset);
        if (hashing.valid())
            hashing.get();
        if (!complete)
            break;
        const bool inside = offset + std::int64_t(bytes) < size;
        hashing = onItsOwnThread([&sha, &result, &buffer, bytes, inside] {
            sha.update({buffer.data(), bytes});
            if (inside)
                result.cuts_.push_back(sha.state());
        });
    }
    if (hashing.valid())
        hashing.get();
    if (!complete || !stillAt(*opened))
        return std::nullopt;
    result.recorded_ = {TransferSourceRemoval::signature(opened->before),
                        CopiedDataWitness::digest(sha.finish(), size)};
    return result;
}

std::optional<CopiedDataWitness::ReadData> ChainedFileDigest::prove() const {
    auto opened = openSettled(path_);
    if (!opened || TransferSourceRemoval::signature(opened->before) != recorded_.version ||
        opened->before.st_size != recorded_.digest.bytes)
        return std::nullopt;
    const std::int64_t size = recorded_.digest.bytes;
    const std::size_t pieces = cuts_.size() + 1;
    if (std::int64_t(cuts_.size()) != std::max<std::int64_t>(0, (size - 1) / cutBytes))
        return std::nullopt;
    const int fd = opened->fd.get();
    // Pieces [first, end) hashed on from the value before `first`: true when each reached the
    // value after it; the last piece of the file leaves its digest in `digest`.
    const auto hashPieces = [&](std::size_t first, std::size_t end,
                                std::optional<platform::Sha256Digest>& digest) {
        std::optional<platform::Sha256> sha;
        if (first == 0)
            sha.emplace();
        else
            sha.emplace(cuts_[first - 1]);
        std::vector<std::uint8_t> buffer(proofPieceBytes);
        for (std::size_t piece = first; piece < end; ++piece) {
            const std::int64_t start = std::int64_t(piece) * cutBytes;
            const std::int64_t stop = std::min(size, start + cutBytes);
            for (std::int64_t at = start; at < stop;) {
                const auto bytes = std::size_t(std::min<std::int64_t>(proofPieceBytes, stop - at));
                if (!readExactly(fd, buffer.data(), bytes, at))
                    return false;
                sha->update({buffer.data(), bytes});
                at += std::int64_t(bytes);
            }
            if (piece + 1 < pieces && !(sha->state() == cuts_[piece]))
                return false;
        }
        if (end == pieces)
            digest = sha->finish();
        return true;
    };
    // The later half on a thread of its own, the earlier one here.
    const std::size_t half = pieces / 2;
    std::optional<platform::Sha256Digest> digest;
    std::optional<platform::Sha256Digest> unused;
    bool later = false;
    bool earlier = true;
    if (half == 0) {
        later = hashPieces(0, pieces, digest);
    } else {
        auto second = onItsOwnThread([&] { later = hashPieces(half, pieces, digest); });
        earlier = hashPieces(0, half, unused);
        second.get();
    }
    if (!earlier || !later || !digest || !stillAt(*opened))
        return std::nullopt;
    return CopiedDataWitness::ReadData{recorded_.version, CopiedDataWitness::digest(*digest, size)};
}

ChainedFileDigest ChainedFileDigest::withCuts(std::vector<platform::Sha256State> cuts) const {
    ChainedFileDigest changed = *this;
    changed.cuts_ = std::move(cuts);
    return changed;
}

} // namespace ferrowin
