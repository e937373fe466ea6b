/*
 * Proves a byte stream by hashing it again in pieces on several threads, although SHA-256 is
 * sequential. Each piece resumes from the hash state recorded at its start and must arrive at the
 * state recorded at its end, so once all pieces hold, the last one's digest covers the whole
 * stream. The constructor lays out the pieces and starts helper threads; finish() hashes alongside
 * them, joins them and gives the digest. A shared counter hands out pieces, and the first failure
 * makes every thread give up.
 */
#include "Transfer/Sha256PieceProof.hpp"

#include "Platform/Process/AllowedProcessors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace ferrowin {
namespace {

// Below this a stream is proved in one piece, as it is hashed in place.
constexpr std::int64_t piecesFrom = std::int64_t(8) << 20;
// Enough pieces that threads taking them in turn finish close together.
constexpr std::int64_t pieceCount = 64;
constexpr std::int64_t cutUnit = std::int64_t(1) << 20;
constexpr std::size_t readBytes = std::size_t(1) << 20;

} // namespace

// Distance between cuts, or 0 for no cuts. It is a whole number of MiB, so cuts land on the
// 64-byte blocks the constructor demands, and at least 2 MiB: 8 MiB gives 4 pieces, 100 MiB gives
// 50 of 2 MiB, 1 GiB gives 64 of 16 MiB.
std::int64_t Sha256PieceProof::cutEvery(std::int64_t bytes) {
    if (bytes < piecesFrom)
        return 0;
    const std::int64_t units = (bytes / pieceCount + cutUnit - 1) / cutUnit;
    return std::max<std::int64_t>(units, 2) * cutUnit;
}

Sha256PieceProof::Sha256PieceProof(int fd, std::int64_t bytes,
                                   std::vector<platform::Sha256State> cuts,
                                   std::optional<std::size_t> threads, int equalTo)
    : fd_(fd), equalTo_(equalTo), cuts_(std::move(cuts)) {
    std::int64_t begin = 0;
    for (const auto& cut : cuts_) {
        const auto end = std::int64_t(cut.bytes);
        // Cuts out of order, past the end or off a block boundary prove nothing.
        if (end <= begin || end > bytes || end % 64 != 0) {
            failed_ = true;
            return;
        }
        pieces_.push_back({begin, end});
        begin = end;
    }
    // The tail after the last cut, or the whole stream without cuts. It may be empty; its digest
    // then follows from the last cut alone.
    pieces_.push_back({begin, bytes});
    // One fewer than the pieces, since the thread calling finish() hashes too; a single piece
    // starts no helper.
    const std::size_t helpers =
        std::min(threads.value_or(platform::allowedProcessors() - 1), pieces_.size() - 1);
    try {
        for (std::size_t n = 0; n < helpers; ++n)
            threads_.emplace_back([this] {
                try {
                    // Helpers get no callback, so progress runs only on the thread that called
                    // finish().
                    hashPieces({});
                } catch (...) {
                    // An exception leaving a thread would end the process, so it becomes a failed
                    // proof.
                    failed_ = true;
                }
            });
    } catch (const std::system_error&) {
        // The pieces no thread takes are hashed by finish().
    }
}

Sha256PieceProof::~Sha256PieceProof() {
    // Set before joining, so that helpers stop at their next buffer instead of hashing their
    // pieces to the end.
    failed_ = true;
    stop();
}

std::optional<platform::Sha256Digest>
Sha256PieceProof::finish(const std::function<void()>& progress) {
    try {
        hashPieces(progress);
    } catch (...) {
        failed_ = true;
        stop();
        throw;
    }
    stop();
    if (failed_)
        return std::nullopt;
    return digest_;
}

void Sha256PieceProof::stop() {
    // A piece that was never taken leaves the proof unfinished.
    if (next_.exchange(pieces_.size()) < pieces_.size())
        failed_ = true;
    for (auto& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void Sha256PieceProof::hashPieces(const std::function<void()>& progress) {
    Buffers buffers{std::vector<std::uint8_t>(readBytes),
                    std::vector<std::uint8_t>(equalTo_ >= 0 ? readBytes : 0)};
    while (!failed_) {
        // The atomic step gives each index to one thread; counting past the end is harmless.
        const std::size_t index = next_++;
        if (index >= pieces_.size())
            return;
        if (!proves(index, buffers, progress))
            failed_ = true;
    }
}

// The whole range, or false: a compared piece must be read to its end on both sides.
bool Sha256PieceProof::readWhole(int fd, std::uint8_t* into, std::size_t length,
                                 std::int64_t offset) {
    for (std::size_t done = 0; done < length;) {
        const ssize_t read = ::pread(fd, into + done, length - done, off_t(offset) + off_t(done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            unreadable_ = true;
            return false;
        }
        done += std::size_t(read);
    }
    return true;
}

bool Sha256PieceProof::proves(std::size_t index, Buffers& buffers,
                              const std::function<void()>& progress) {
    const Piece& piece = pieces_[index];
    std::optional<platform::Sha256> sha;
    if (index == 0)
        sha.emplace();
    else
        sha.emplace(cuts_[index - 1]);
    std::vector<std::uint8_t>& buffer = buffers.hashed;
    for (std::int64_t offset = piece.begin; offset < piece.end;) {
        if (failed_)
            return false;
        const std::size_t want =
            std::size_t(std::min<std::int64_t>(piece.end - offset, std::int64_t(buffer.size())));
        std::size_t got = 0;
        if (equalTo_ >= 0) {
            if (!readWhole(fd_, buffer.data(), want, offset) ||
                !readWhole(equalTo_, buffers.compared.data(), want, offset))
                return false;
            if (std::memcmp(buffer.data(), buffers.compared.data(), want) != 0) {
                differed_ = true;
                return false;
            }
            got = want;
        } else {
            // A short read is fine here, as hashing goes on from the new offset; an end of file
            // before the piece's end fails the proof.
            const ssize_t read = ::pread(fd_, buffer.data(), want, off_t(offset));
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0) {
                unreadable_ = true;
                return false;
            }
            got = std::size_t(read);
        }
        sha->update({buffer.data(), got});
        offset += std::int64_t(got);
        if (progress)
            progress();
    }
    if (equalTo_ >= 0)
        ::posix_fadvise(equalTo_, off_t(piece.begin), off_t(piece.end - piece.begin),
                        POSIX_FADV_DONTNEED);
    // This equality links the piece to the next one, which started from the same state without
    // waiting for it.
    if (index + 1 < pieces_.size())
        return sha->state() == cuts_[index];
    // Only the last piece writes it, and the threads are joined before it is read.
    digest_ = sha->finish();
    return true;
}

} // namespace ferrowin
