#include "Transfer/ChainedFileDigest.hpp"

#include "Transfer/EarlyOutputDigests.hpp"
#include "Transfer/PipelinedSha256.hpp"
#include "Transfer/Sha256PieceProof.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"
#include "Publication/TransferSourceRemoval.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

namespace ferrowin {
namespace {

using platform::UniqueFd;

constexpr std::size_t readPieceBytes = 1 << 20;

// The open file and its version before any read, when it is a settled regular file.
struct OpenedFile {
    UniqueFd fd;
    struct stat before {};
};

std::optional<OpenedFile> openSettled(const std::string& path) {
    OpenedFile opened{
        UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC))};
    if (!opened.fd || ::fstat(opened.fd.get(), &opened.before) != 0 ||
        !S_ISREG(opened.before.st_mode) || !EarlyOutputDigests::settled(opened.before))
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

} // namespace

std::optional<ChainedFileDigest> ChainedFileDigest::record(const std::string& path) {
    auto opened = openSettled(path);
    if (!opened)
        return std::nullopt;
    const std::int64_t size = opened->before.st_size;
    ChainedFileDigest result;
    result.path_ = path;
    // Hashed in place, as a stream too short for the hasher's thread would be: a read here is
    // only a copy from the page cache, cheaper than handing the piece to another thread, and
    // the other processor stays free for the work beside this record.
    PipelinedSha256 sha(0, cutBytes);
    std::vector<std::uint8_t> buffer(readPieceBytes);
    for (std::int64_t offset = 0; offset < size;) {
        const auto bytes = std::size_t(std::min<std::int64_t>(readPieceBytes, size - offset));
        if (!readExactly(opened->fd.get(), buffer.data(), bytes, offset))
            return std::nullopt;
        sha.update({buffer.data(), bytes});
        offset += std::int64_t(bytes);
    }
    const auto digest = sha.finish();
    if (!stillAt(*opened))
        return std::nullopt;
    result.cuts_ = sha.cuts();
    // Only the cuts strictly inside the file are kept.
    if (!result.cuts_.empty() && std::int64_t(result.cuts_.back().bytes) == size)
        result.cuts_.pop_back();
    result.recorded_ = {TransferSourceRemoval::signature(opened->before),
                        CopiedDataWitness::digest(digest, size)};
    return result;
}

std::optional<CopiedDataWitness::ReadData> ChainedFileDigest::prove() const {
    auto opened = openSettled(path_);
    if (!opened || TransferSourceRemoval::signature(opened->before) != recorded_.version ||
        opened->before.st_size != recorded_.digest.bytes)
        return std::nullopt;
    const std::int64_t size = recorded_.digest.bytes;
    if (std::int64_t(cuts_.size()) != std::max<std::int64_t>(0, (size - 1) / cutBytes))
        return std::nullopt;
    // One thread beside this one: the proofs run while the other core is free.
    const auto digest = Sha256PieceProof(opened->fd.get(), size, cuts_, 1).finish();
    if (!digest || !stillAt(*opened))
        return std::nullopt;
    return CopiedDataWitness::ReadData{recorded_.version, CopiedDataWitness::digest(*digest, size)};
}

ChainedFileDigest ChainedFileDigest::withCuts(std::vector<platform::Sha256State> cuts) const {
    ChainedFileDigest changed = *this;
    changed.cuts_ = std::move(cuts);
    return changed;
}

} // namespace ferrowin
