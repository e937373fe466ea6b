/*
 * Makes a connected pair of sequenced-packet sockets and passes single messages over them within a
 * time limit. Credentials are switched on at both ends before the pair is returned, so a received
 * message can carry the kernel's record of its sender. Sending and receiving never block in the
 * call itself: they wait in poll against a deadline fixed at the start, so retries do not lengthen
 * the timeout.
 */
#include "Platform/Bootstrap/AuthChannel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace ferrowin::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for the events until the deadline; false on timeout or failure.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, events, 0};
        // The time left is worked out again after each interruption. Past the deadline it is
        // clamped to 0, which checks once, whereas a negative timeout would make poll wait
        // forever.
        const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR)
            continue;
        // Waking with only POLLHUP or POLLERR set counts as failure.
        return ready > 0 && (entry.revents & events);
    }
}

void closePassedDescriptors(msghdr& header) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // The data length follows from the record length: on a 64-bit system two descriptors give
        // 24 - 16 = 8 bytes, so a count of 2.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (fd >= 0)
                close(fd);
        }
    }
}

} // namespace

bool enableCredentials(int fd) {
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

AuthChannelPair makeAuthChannel() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::system_error(errno, std::generic_category(), "create the helper channel");
    // Both ends are owned from here on, before a failure below can throw.
    AuthChannelPair pair{UniqueFd(ends[0]), UniqueFd(ends[1])};
    if (!enableCredentials(pair.parent.get()) || !enableCredentials(pair.child.get()))
        throw std::system_error(errno, std::generic_category(), "stamp the helper channel");
    return pair;
}

bool sendAuthMessage(int fd, std::span<const std::uint8_t> message, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const ssize_t sent = send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(message.size()))
            return true;
        // A short count is a failure; EINTR tries again at once, and EAGAIN first waits for room.
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR))
            return false;
        if (errno == EAGAIN && !waitFor(fd, POLLOUT, deadline))
            return false;
    }
}

std::optional<AuthMessage> receiveAuthMessage(int fd, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    AuthMessage message;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline))
            return std::nullopt;
        // The header is rebuilt for each attempt because recvmsg writes the lengths it used back
        // into it.
        iovec data{message.bytes.data(), message.bytes.size()};
        msghdr header{};
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd, &header, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Zero means that the peer has closed or sent an empty message; both give nothing.
        if (got <= 0)
            return std::nullopt;
        // Descriptors sent along are not wanted here, and left open they would pile up in this
        // process.
        closePassedDescriptors(header);
        // MSG_TRUNC makes this the message's full length, so a size above the capacity of bytes
        // marks a message that was cut off.
        message.size = static_cast<std::size_t>(got);
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            // Only the first credentials record of the exact length is used; without one, sender
            // stays empty.
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len == CMSG_LEN(sizeof(ucred)) && !message.sender) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
                message.sender = PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
            }
        }
        return message;
    }
}

bool isAuthChannel(int fd) {
    struct stat status {};
    int type = 0;
    socklen_t length = sizeof type;
    return fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
           getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
}

} // namespace ferrowin::platform
