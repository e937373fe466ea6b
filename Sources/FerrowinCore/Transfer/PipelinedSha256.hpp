#pragma once
// SHA-256 of a stream of pieces. For a large stream the pieces are hashed on a thread of its own
// while the caller reads and writes the next ones: hashing costs about as much as reading and
// writing a file together, and the digest is the same. A small stream is hashed in place, where
// handing pieces to a thread would cost more than it saves, and so is any stream when no thread
// can be started.

#include "Platform/Crypto/Crypto.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace ferrowin {

class PipelinedSha256 {
public:
    // `expectedBytes`: how long the stream will be, which decides where it is hashed.
    // `cutEvery`: when positive (a whole number of blocks), the chaining value is recorded each
    // time that many more bytes have been hashed, so that the stream can be proved again in
    // pieces (Sha256PieceProof).
    explicit PipelinedSha256(std::int64_t expectedBytes, std::int64_t cutEvery = 0);
    ~PipelinedSha256();
    PipelinedSha256(const PipelinedSha256&) = delete;
    PipelinedSha256& operator=(const PipelinedSha256&) = delete;

    // The piece is copied (or hashed) before this returns.
    void update(std::span<const std::uint8_t> bytes);
    // A buffer of `bytes` bytes to fill, then hand over with submit(): the piece goes to the
    // hasher as it is, not copied. A large stream fills one while earlier ones are hashed.
    std::span<std::uint8_t> lend(std::size_t bytes);
    // The first `bytes` bytes of the lent buffer are the next piece. They stay readable, as they
    // are, until the next lend() or finish(): the caller may go on writing them out while they
    // are hashed.
    void submit(std::size_t bytes);
    // The digest of every piece given, in order; once.
    platform::Sha256Digest finish();
    // The chaining values recorded so far, in order; complete once finish() returned.
    const std::vector<platform::Sha256State>& cuts() const { return cuts_; }

private:
    void hashQueued();
    void absorb(std::span<const std::uint8_t> bytes);
    void stop();

    platform::Sha256 sha_;
    std::int64_t cutEvery_;
    std::int64_t hashed_ = 0;
    std::vector<platform::Sha256State> cuts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> queued_;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::vector<std::uint8_t> lent_;
    bool ending_ = false;
    std::exception_ptr failure_;
    std::thread hasher_;
};

} // namespace ferrowin
