#include "Archive/ArchiveDiagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace ferrowin {

ArchiveDiagnostics::ArchiveDiagnostics() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    read_ = platform::UniqueFd(ends[0]);
    write_ = platform::UniqueFd(ends[1]);
    reader_ = std::thread([this] {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(read_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                result_.readError = errno;
                return;
            }
            if (got == 0)
                return;
            const std::size_t room = maximumBytes - result_.data.size();
            result_.data.append(buffer, std::min(room, std::size_t(got)));
            if (std::size_t(got) > room)
                result_.truncated = true;
        }
    });
}

ArchiveDiagnostics::~ArchiveDiagnostics() {
    finish();
}

ArchiveDiagnostics::Result ArchiveDiagnostics::finish() {
    write_.reset();
    if (reader_.joinable())
        reader_.join();
    return result_;
}

} // namespace ferrowin
