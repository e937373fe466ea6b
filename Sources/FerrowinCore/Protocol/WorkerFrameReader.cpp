/*
 * Cuts newline-ended frames out of a descriptor and turns them into the helper's requests,
 * acknowledgements and conflict replies. Bytes read past a newline stay in pending_ and serve the
 * next call, so the descriptor must be read through the same reader throughout. An exception
 * leaves the reader failed for good, since its place in the stream is then lost.
 */
#include "Protocol/WorkerFrameReader.hpp"

#include "Codec/JsonReader.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/Wire.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ferrowin {
namespace {

constexpr const char* disconnected = "Receiver disconnected";
constexpr std::int64_t chunkBytes = 16384;

} // namespace

std::optional<std::string> WorkerFrameReader::readFrame(std::int64_t maximumBytes) {
    std::lock_guard guard(lock_);
    if (failed_)
        throw ServiceError(disconnected);
    try {
        return readLocked(maximumBytes);
    } catch (...) {
        // Part of a line may already be consumed, so a later read could take the middle of a frame
        // for its start.
        failed_ = true;
        pending_.clear();
        throw;
    }
}

std::optional<std::string> WorkerFrameReader::readLocked(std::int64_t maximumBytes) {
    std::string frame;
    for (;;) {
        const auto allowance = maximumBytes - static_cast<std::int64_t>(frame.size());
        // Buffered bytes are searched before reading, so a frame that has already arrived is
        // returned without blocking. With "abc\n{}" pending, this call gives "abc" and leaves "{}"
        // for the next.
        const auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            // With a limit of 10, a newline at index 10 ends a body of exactly 10 bytes and
            // passes; at index 11 it fails.
            if (static_cast<std::int64_t>(newline) > allowance)
                throw ServiceError(Wire::frameTooLarge);
            frame.append(pending_, 0, newline);
            pending_.erase(0, newline + 1);
            return frame;
        }
        if (static_cast<std::int64_t>(pending_.size()) > allowance)
            throw ServiceError(Wire::frameTooLarge);
        frame += pending_;
        pending_.clear();

        // One byte beyond the allowance shows an over-long line that has no newline yet.
        const auto chunk = static_cast<std::size_t>(
            std::min(maximumBytes - static_cast<std::int64_t>(frame.size()) + 1, chunkBytes));
        std::string buffer(chunk, '\0');
        ssize_t got;
        while ((got = ::read(fd_, buffer.data(), buffer.size())) < 0 && errno == EINTR) {
        }
        if (got < 0)
            throw std::system_error(errno, std::generic_category());
        if (got == 0) {
            // An end before any byte of a frame is a normal end and does not mark the reader
            // failed; an end inside a line does.
            if (frame.empty())
                return std::nullopt;
            throw ServiceError(disconnected);
        }
        pending_.append(buffer, 0, static_cast<std::size_t>(got));
    }
}

WorkerRequest WorkerInput::readRequest(std::int64_t maximumBytes) {
    const auto body = reader_.readFrame(maximumBytes);
    if (!body)
        throw ServiceError("Missing worker request");
    return Wire::decode<WorkerRequest>(*body, Wire::maxFrame);
}

void WorkerInput::acknowledge() {
    const auto body = reader_.readFrame(maximumAcknowledgementBytes);
    if (!body)
        throw ServiceError(disconnected);
    const json::Element value = json::parse(*body);
    // Like the platform parser without fragments: a bare scalar is no JSON text.
    if (!json::isObject(value) && !json::isArray(value))
        throw json::JsonError("The data is not valid JSON: the text is not an object or array");
    // An array gets past the check above but is refused here, as is an object with any member.
    if (!json::isObject(value) || json::readObject(value).size() != 0)
        throw ServiceError(disconnected);
}

ConflictReply WorkerInput::conflictReply() {
    const auto body = reader_.readFrame(maximumConflictReplyBytes);
    if (!body)
        throw ServiceError("Conflict cancelled");
    return Wire::decode<ConflictReply>(*body, Wire::maxFrame);
}

} // namespace ferrowin
