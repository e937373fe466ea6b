#pragma once
// Proves again, on several threads, the SHA-256 of a file that was hashed once while it was
// written. That first pass recorded the chaining value at fixed cuts; each piece between two cuts
// is hashed apart, from the value before it, and must reach the value after it, the last one the
// digest. The first piece starts from SHA-256's own initial value, never from a recorded one, so
// every piece agreeing proves the digest of the whole file exactly as one pass would.
//
// It can prove a second file byte for byte equal to the first in the same pass: each piece of
// the second is read beside the piece it is compared with and hashed. A move proves its original
// so, equal to its copy while the copy is proved against its witness, reading each file once.

#include "Platform/Crypto/Crypto.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace ferrowin {

class Sha256PieceProof {
public:
    // Where a stream of `bytes` bytes records its chaining values: every so many bytes, a whole
    // number of blocks; 0 for a stream too short to be worth proving in pieces.
    static std::int64_t cutEvery(std::int64_t bytes);

    // Starts hashing the first `bytes` bytes of `fd` (kept open by the caller until finish() or
    // destruction) on `threads` threads of its own, against the values recorded at `cuts`; by
    // default one fewer than the processors this thread may run on, since finish() takes pieces
    // as well, and never more than there are pieces for.
    // With `equalTo` not negative, the first `bytes` bytes of that descriptor (kept open the same
    // way) are compared with the hashed ones as well, and each piece of it found equal is dropped
    // from the page cache: a move compares its original so right before its unlink, which then
    // frees fewer pages on its one thread.
    Sha256PieceProof(int fd, std::int64_t bytes, std::vector<platform::Sha256State> cuts,
                     std::optional<std::size_t> threads = std::nullopt, int equalTo = -1);
    ~Sha256PieceProof();
    Sha256PieceProof(const Sha256PieceProof&) = delete;
    Sha256PieceProof& operator=(const Sha256PieceProof&) = delete;

    // Hashes what is left on the calling thread as well, calling `progress` after each piece it
    // reads there (what that throws stops the threads and is passed on), then joins. The digest
    // of the whole file when every piece reached its recorded value; nothing when a piece did
    // not, a read failed or the cuts do not divide the file. Once.
    std::optional<platform::Sha256Digest> finish(const std::function<void()>& progress = {});

    // After finish(): why the proof failed, where it did. A piece that differed from the
    // compared file, and a read that failed or ended early, stop the proof like a missed value.
    bool differed() const { return differed_; }
    bool unreadable() const { return unreadable_; }

private:
    struct Piece {
        std::int64_t begin = 0;
        std::int64_t end = 0;
    };
    void hashPieces(const std::function<void()>& progress);
    struct Buffers {
        std::vector<std::uint8_t> hashed;
        std::vector<std::uint8_t> compared;
    };
    bool proves(std::size_t index, Buffers& buffers, const std::function<void()>& progress);
    bool readWhole(int fd, std::uint8_t* into, std::size_t length, std::int64_t offset);
    void stop();

    int fd_;
    int equalTo_;
    std::vector<platform::Sha256State> cuts_;
    std::vector<Piece> pieces_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> differed_{false};
    std::atomic<bool> unreadable_{false};
    std::optional<platform::Sha256Digest> digest_;
    std::vector<std::thread> threads_;
};

} // namespace ferrowin
