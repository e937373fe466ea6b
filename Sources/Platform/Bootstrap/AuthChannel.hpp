#pragma once
// The private channel between a parent and the helper it launches, in place of a Mach port lent
// through a registered-port slot: a SOCK_SEQPACKET socket pair whose child end the helper
// inherits as one descriptor of the inherited-descriptor range (Process/Spawn.hpp). Every message
// carries the sender's credentials as the kernel checked them (SCM_CREDENTIALS, never SO_PEERCRED,
// which names the process that made the pair).

#include "Platform/Descriptors/UniqueFd.hpp"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ferrowin::platform {

struct AuthChannelPair {
    UniqueFd parent;
    UniqueFd child;
};

// Both ends close-on-exec, with SO_PASSCRED set so that every message is stamped.
AuthChannelPair makeAuthChannel();

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Room for one message of the handshake and more: longer messages are seen as longer.
inline constexpr std::size_t authMessageCapacity = 96;

struct AuthMessage {
    std::array<std::uint8_t, authMessageCapacity> bytes{};
    std::size_t size = 0; // the sent length, also when it exceeded the capacity
    std::optional<PeerCredentials> sender;
};

// Sends one message, waiting at most timeoutMs for room; false on any failure.
bool sendAuthMessage(int fd, std::span<const std::uint8_t> message, int timeoutMs);
// Receives one message, waiting at most timeoutMs; nothing on timeout, end or failure.
// Descriptors smuggled along with it are closed.
std::optional<AuthMessage> receiveAuthMessage(int fd, int timeoutMs);

// True when fd is an open socket of the channel's type.
bool isAuthChannel(int fd);
// Turns on credential stamping for messages this end receives.
bool enableCredentials(int fd);

} // namespace ferrowin::platform
