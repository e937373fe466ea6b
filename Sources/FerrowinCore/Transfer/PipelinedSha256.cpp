#include "Transfer/PipelinedSha256.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace ferrowin {
namespace {

// Below this a stream is hashed in place.
constexpr std::int64_t pipelinedFrom = std::int64_t(8) << 20;
// Pieces waiting for the hasher at most: enough to ride out an uneven read, little memory.
constexpr std::size_t queueLimit = 4;

} // namespace

PipelinedSha256::PipelinedSha256(std::int64_t expectedBytes, std::int64_t cutEvery)
    : cutEvery_(cutEvery > 0 && cutEvery % 64 == 0 ? cutEvery : 0) {
    if (expectedBytes < pipelinedFrom)
        return;
    try {
        hasher_ = std::thread([this] { hashQueued(); });
    } catch (const std::system_error&) {
        // Without the thread the stream is hashed in place.
    }
}

PipelinedSha256::~PipelinedSha256() {
    stop();
}

void PipelinedSha256::update(std::span<const std::uint8_t> bytes) {
    if (!hasher_.joinable()) {
        absorb(bytes);
        return;
    }
    // The piece is filled outside the lock: the hasher, done with one piece, takes the next
    // without waiting for this copy.
    const auto room = lend(bytes.size());
    std::copy(bytes.begin(), bytes.end(), room.begin());
    submit(bytes.size());
}

std::span<std::uint8_t> PipelinedSha256::lend(std::size_t bytes) {
    if (hasher_.joinable()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queued_.size() < queueLimit || failure_; });
        if (failure_)
            std::rethrow_exception(failure_);
        if (!spare_.empty()) {
            lent_ = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (lent_.size() < bytes)
        lent_.resize(bytes);
    return {lent_.data(), bytes};
}

void PipelinedSha256::submit(std::size_t bytes) {
    if (!hasher_.joinable()) {
        absorb({lent_.data(), bytes});
        return;
    }
    lent_.resize(bytes);
    const std::lock_guard lock(mutex_);
    queued_.push_back(std::move(lent_));
    lent_.clear();
    changed_.notify_all();
}

platform::Sha256Digest PipelinedSha256::finish() {
    stop();
    if (failure_)
        std::rethrow_exception(failure_);
    return sha_.finish();
}

void PipelinedSha256::hashQueued() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queued_.empty() || ending_; });
        if (queued_.empty())
            return;
        std::vector<std::uint8_t> piece = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        std::exception_ptr failed;
        try {
            absorb(piece);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        spare_.push_back(std::move(piece));
        if (failed) {
            failure_ = failed;
            // The caller may still read the last piece it handed over: nothing queued is freed
            // before the stream ends.
            for (auto& queued : queued_)
                spare_.push_back(std::move(queued));
            queued_.clear();
            changed_.notify_all();
            return;
        }
        changed_.notify_all();
    }
}

// Hashes the bytes, recording the chaining value at each cut they reach.
void PipelinedSha256::absorb(std::span<const std::uint8_t> bytes) {
    while (cutEvery_ > 0) {
        const std::int64_t toCut = cutEvery_ - hashed_ % cutEvery_;
        if (std::int64_t(bytes.size()) < toCut)
            break;
        sha_.update(bytes.first(std::size_t(toCut)));
        hashed_ += toCut;
        cuts_.push_back(sha_.state());
        bytes = bytes.subspan(std::size_t(toCut));
    }
    sha_.update(bytes);
    hashed_ += std::int64_t(bytes.size());
}

void PipelinedSha256::stop() {
    if (!hasher_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    hasher_.join();
}

} // namespace ferrowin
