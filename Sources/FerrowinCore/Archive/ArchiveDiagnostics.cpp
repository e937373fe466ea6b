/*
 * Collects what is written to a pipe, up to a fixed size, on a thread of its own so that a chatty
 * child does not block on a full pipe. The constructor starts the reader; finish() wakes it
 * through a second pipe, joins it and returns the result. The reader fills the result without a
 * lock, so it may be read only after that join.
 */
#include "Archive/ArchiveDiagnostics.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ServiceError.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>

namespace ferrowin {
namespace {

// Bounds one drain to 64 reads of 8192 bytes, 512 KiB, so a steady writer cannot keep the reader
// from noticing the stop request.
constexpr int readsPerDrain = 64;

ServiceError channelFailure(const char* step, int error) {
    return ServiceError(std::string("Cannot ") + step +
                        " archive diagnostic channel: " + std::strerror(error));
}

std::pair<platform::UniqueFd, platform::UniqueFd> pipeEnds(const char* step) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw channelFailure(step, errno);
    return {platform::UniqueFd(ends[0]), platform::UniqueFd(ends[1])};
}

} // namespace

std::string ArchiveDiagnostics::Result::text() const {
    return text::repairedUtf8(data);
}

ArchiveDiagnostics::ArchiveDiagnostics() {
    std::tie(read_, write_) = pipeEnds("create");
    std::tie(stopRead_, stopWrite_) = pipeEnds("prepare");
    const int flags = ::fcntl(read_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(read_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        throw channelFailure("prepare", errno);
    try {
        reader_ = std::thread([this] { readUntilStopped(); });
    } catch (const std::system_error& error) {
        throw channelFailure("prepare", error.code().value());
    }
}

ArchiveDiagnostics::~ArchiveDiagnostics() {
    finish();
}

ArchiveDiagnostics::Drained ArchiveDiagnostics::drain() {
    char buffer[8192];
    for (int attempt = 0; attempt < readsPerDrain; ++attempt) {
        const ssize_t got = ::read(read_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Drained::open;
        if (got < 0) {
            result_.readError = errno;
            return Drained::ended;
        }
        if (got == 0)
            return Drained::ended;
        // Bytes past the cap are still read, then dropped, so the writer keeps moving: with room
        // for 100, a read of 300 keeps 100 and sets truncated.
        const std::size_t room = maximumBytes - result_.data.size();
        result_.data.append(buffer, std::min(room, std::size_t(got)));
        if (std::size_t(got) > room)
            result_.truncated = true;
    }
    return Drained::open;
}

void ArchiveDiagnostics::readUntilStopped() {
    for (;;) {
        pollfd watched[2] = {{read_.get(), POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
            result_.readError = errno;
            return;
        }
        // One last drain takes what the pipe already holds without waiting for its end, which
        // another holder of the write end could delay indefinitely.
        if (watched[1].revents != 0) {
            drain();
            return;
        }
        if (watched[0].revents != 0 && drain() == Drained::ended)
            return;
    }
}

ArchiveDiagnostics::Result ArchiveDiagnostics::finish() {
    if (!finished_) {
        finished_ = true;
        write_.reset();
        // A byte, not the end of the pipe: a child started meanwhile may hold a copy of its end.
        const char stop = 0;
        while (::write(stopWrite_.get(), &stop, 1) < 0 && errno == EINTR) {
        }
        stopWrite_.reset();
        // Both read ends stay open until the reader has ended, since it polls them and the stop
        // byte needs a reader.
        if (reader_.joinable())
            reader_.join();
        read_.reset();
        stopRead_.reset();
    }
    return result_;
}

} // namespace ferrowin
