#pragma once
// A helper's side of its input: frames cut from standard input under a limit per read, with
// the bytes after a frame kept for the next read.

#include "Protocol/Conflict.hpp"
#include "Protocol/WorkerRequest.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ferrowin {

class WorkerFrameReader {
public:
    // Reads the descriptor, which stays its creator's.
    explicit WorkerFrameReader(int fd) : fd_(fd) {}

    // The next frame body, without its newline, at most maximumBytes long; nothing at a clean
    // end between frames. Fails with "Receiver disconnected", "IPC frame too large" or the
    // read's std::system_error; after any of these but the first, every later call fails with
    // "Receiver disconnected". One call holds the reader for a whole frame.
    std::optional<std::string> readFrame(std::int64_t maximumBytes);

private:
    std::optional<std::string> readLocked(std::int64_t maximumBytes);

    int fd_;
    std::mutex lock_;
    std::string pending_;
    bool failed_ = false;
};

class WorkerInput {
public:
    static constexpr std::int64_t maximumRequestBytes = 0x7fffff;
    static constexpr std::int64_t maximumAcknowledgementBytes = 1024;
    static constexpr std::int64_t maximumConflictReplyBytes = 0x10000;

    explicit WorkerInput(int fd) : reader_(fd) {}

    // Fails with "Missing worker request" when the input ends first, or the decoder's error.
    WorkerRequest readRequest(std::int64_t maximumBytes);
    // Returns once an empty JSON object has been read; "Receiver disconnected" otherwise, or
    // the parser's error for text that is not JSON.
    void acknowledge();
    // Fails with "Conflict cancelled" when the input ends first, or the decoder's error.
    ConflictReply conflictReply();

private:
    WorkerFrameReader reader_;
};

} // namespace ferrowin
