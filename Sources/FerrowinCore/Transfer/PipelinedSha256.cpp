#include "Transfer/PipelinedSha256.hpp"

#include "Platform/Copy/ItemCopy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace ferrowin {
namespace {

// Below this a stream is hashed in place.
constexpr std::int64_t pipelinedFrom = std::int64_t(8) << 20;
// Pieces waiting for the hasher and the writer at most: enough to ride out an uneven read,
// little memory.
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
    {
        const std::lock_guard lock(mutex_);
        discarding_ = true;
    }
    stop();
}

void PipelinedSha256::writeTo(int fd) {
    writeTo_ = platform::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!writeTo_) {
        writeError_ = errno;
        return;
    }
    if (!hasher_.joinable() || writer_.joinable())
        return;
    try {
        writer_ = std::thread([this] { writeQueued(); });
    } catch (const std::system_error&) {
        // Without the thread each piece is written as it is submitted.
    }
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
        changed_.wait(
            lock, [&] { return queued_.size() + hashedToWrite_.size() < queueLimit || failure_; });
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

void PipelinedSha256::submit(std::size_t bytes, off_t at) {
    if (!writeTo_)
        at = -1;
    if (at >= 0 && !writer_.joinable()) {
        write({lent_.data(), bytes}, at);
        at = -1;
    }
    if (!hasher_.joinable()) {
        absorb({lent_.data(), bytes});
        return;
    }
    lent_.resize(bytes);
    const std::lock_guard lock(mutex_);
    queued_.push_back({std::move(lent_), at});
    if (at >= 0)
        ++unwritten_;
    lent_.clear();
    changed_.notify_all();
}

int PipelinedSha256::awaitWrites() {
    if (writer_.joinable()) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return unwritten_ == 0 || failure_; });
        if (failure_)
            std::rethrow_exception(failure_);
    }
    return writeError_;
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
        Piece piece = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        std::exception_ptr failed;
        try {
            absorb(piece.bytes);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        // A hashed piece goes on to the writer, unless the stream failed: nothing is written
        // after a piece that could not be hashed.
        if (piece.at >= 0 && !failed)
            hashedToWrite_.push_back(std::move(piece));
        else
            spare_.push_back(std::move(piece.bytes));
        if (failed) {
            failure_ = failed;
            queued_.clear();
            changed_.notify_all();
            return;
        }
        changed_.notify_all();
    }
}

void PipelinedSha256::writeQueued() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !hashedToWrite_.empty() || hashingEnded_; });
        if (hashedToWrite_.empty())
            return;
        Piece piece = std::move(hashedToWrite_.front());
        hashedToWrite_.pop_front();
        const bool discarding = discarding_;
        lock.unlock();
        if (!discarding)
            write(piece.bytes, piece.at);
        lock.lock();
        spare_.push_back(std::move(piece.bytes));
        --unwritten_;
        changed_.notify_all();
    }
}

// The whole piece at its offset, continuing after short writes; the disk is asked to start on
// every few MiB written. Only one thread writes: the writer, or the caller without it.
void PipelinedSha256::write(std::span<const std::uint8_t> bytes, off_t at) {
    if (writeError_)
        return;
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t step =
            ::pwrite(writeTo_.get(), bytes.data() + done, bytes.size() - done, at + off_t(done));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            writeError_ = step < 0 ? errno : EIO;
            return;
        }
        done += std::size_t(step);
    }
    if (unsentFrom_ < 0 || at < unsentFrom_)
        unsentFrom_ = at;
    unsentTo_ = std::max(unsentTo_, at + off_t(bytes.size()));
    if (unsentTo_ - unsentFrom_ >= platform::writebackBytes) {
        platform::startWriteback(writeTo_.get(), unsentFrom_, unsentTo_ - unsentFrom_);
        unsentFrom_ = -1;
        unsentTo_ = 0;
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

// The hasher ends once every queued piece is hashed, then the writer once every hashed piece is
// written (or, when discarding, dropped).
void PipelinedSha256::stop() {
    if (hasher_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        hasher_.join();
    }
    if (writer_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            hashingEnded_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }
}

} // namespace ferrowin
