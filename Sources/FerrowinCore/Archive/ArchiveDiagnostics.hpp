#pragma once
// The standard error of a child, captured up to 64 KiB by a thread of its own, so that the
// child never blocks on a full pipe: what comes after the first 64 KiB is read and dropped.
// Finishing never waits for the end of the pipe, which a grandchild may hold open for as long
// as it runs: it takes what the pipe holds at that moment and stops.

#include "Platform/Descriptors/UniqueFd.hpp"

#include <optional>
#include <string>
#include <thread>

namespace ferrowin {

class ArchiveDiagnostics {
public:
    static constexpr std::size_t maximumBytes = 65536;

    struct Result {
        std::string data;
        bool truncated = false;
        std::optional<int> readError;

        // The data as text: every invalid UTF-8 sequence becomes U+FFFD, so that it can travel
        // in a reply.
        std::string text() const;
        bool operator==(const Result&) const = default;
    };

    // Fails with "Cannot create archive diagnostic channel: " or "Cannot prepare archive
    // diagnostic channel: " and the system's text.
    ArchiveDiagnostics();
    ~ArchiveDiagnostics();
    ArchiveDiagnostics(const ArchiveDiagnostics&) = delete;
    ArchiveDiagnostics& operator=(const ArchiveDiagnostics&) = delete;

    // The descriptor the child writes to; this side closes its copy once the child has it.
    int writeDescriptor() const { return write_.get(); }
    void closeWriteDescriptor() { write_.reset(); }
    // Closes this side's write end, reads once more what the pipe holds and stops; the same
    // result on every later call.
    Result finish();

private:
    enum class Drained { open, ended };
    // At most 64 reads of what the pipe holds now, so that a writer without end cannot keep
    // the thread (or `finish`) reading.
    Drained drain();
    void readUntilStopped();

    platform::UniqueFd read_;
    platform::UniqueFd write_;
    // Written to by `finish`: the thread then drains once more and ends.
    platform::UniqueFd stopRead_;
    platform::UniqueFd stopWrite_;
    std::thread reader_;
    Result result_;
    bool finished_ = false;
};

} // namespace ferrowin
