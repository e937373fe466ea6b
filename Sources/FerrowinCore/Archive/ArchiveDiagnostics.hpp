#pragma once
// The standard error of a child, captured up to 64 KiB by a thread of its own, so that the
// child never blocks on a full pipe: what comes after the first 64 KiB is read and dropped.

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
    };

    // Fails with std::system_error when the pipe cannot be made.
    ArchiveDiagnostics();
    ~ArchiveDiagnostics();
    ArchiveDiagnostics(const ArchiveDiagnostics&) = delete;
    ArchiveDiagnostics& operator=(const ArchiveDiagnostics&) = delete;

    // The descriptor the child writes to; this side closes its copy once the child has it.
    int writeDescriptor() const { return write_.get(); }
    void closeWriteDescriptor() { write_.reset(); }
    // Waits for the end of the pipe; the same result on every later call.
    Result finish();

private:
    platform::UniqueFd read_;
    platform::UniqueFd write_;
    std::thread reader_;
    Result result_;
};

} // namespace ferrowin
