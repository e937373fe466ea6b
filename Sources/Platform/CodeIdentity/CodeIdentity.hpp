#pragma once
// Our code identity in place of code signing: an executable's code-directory hash is the first
// 20 bytes of the SHA-256 of the whole file, so any change to its bytes changes its identity.
// Peers are identified by the file /proc/<pid>/exe names, read while a pidfd pins the process.

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::platform {

inline constexpr std::size_t codeHashSize = 20;

// The hash of the open file's contents. Fails with std::system_error when it cannot be read.
// Hashes of files whose status has not changed for hashSettledSeconds are remembered per
// process.
Bytes codeDirectoryHash(int fd);
inline constexpr time_t hashSettledSeconds = 2;
// The same hash of this process's own executable, open as `fd` (openOwnExecutable): no writer
// can open a file while it runs, so it is hashed in place through a read-only mapping of that
// descriptor instead of being copied. Any other file is read as codeDirectoryHash reads it.
Bytes ownCodeDirectoryHash(int fd);

// The running executable itself, through /proc/self/exe: never argv[0], which the caller of
// exec chooses. Opened read-only and close-on-exec; fails with std::system_error.
UniqueFd openOwnExecutable();
// The path /proc/self/exe resolves to; empty when it cannot be read.
std::string ownExecutablePath();

// The hash of the executable a live process runs; nothing when the process has gone, cannot be
// inspected, or ended while it was being read.
std::optional<Bytes> processCodeHash(pid_t pid);

// A requirement in our requirement language: terms `cdhash H"<40 lower-case hex digits>"`
// joined by " or ". Code satisfies it when its hash is one of the terms.
struct CodeRequirement {
    std::vector<Bytes> hashes;

    static std::optional<CodeRequirement> parse(std::string_view text);
    bool allows(const Bytes& hash) const;
};

} // namespace ferrowin::platform
