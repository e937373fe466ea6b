#pragma once
// The signature block every signable executable carries: a fixed-size record in the ELF section
// ".ferrowin.signature", left blank by the linker and filled in by the build's signer. It holds
// the code-signing identifier and, for an application, the digest of its resource seal. The
// block is part of the file, so the code-directory hash covers it.

#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrowin::platform {

class CodeSignatureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t maximumIdentifierBytes = 255;

struct CodeSignature {
    std::string identifier;
    // SHA-256 of the bundle's resource seal ("Contents/_CodeSignature/CodeResources").
    std::optional<Sha256Digest> resourceSeal;

    bool operator==(const CodeSignature&) const = default;
};

// The block of the running executable as it was mapped at exec; nothing when it was never
// signed.
std::optional<CodeSignature> ownCodeSignature();

// The running code: its signature and the executable file it runs from (/proc/self/exe);
// nothing when either is unavailable.
struct OwnCode {
    CodeSignature signature;
    UniqueFd file;
};
std::optional<OwnCode> ownCode();

// The block of an executable file; nothing when it was never signed. Fails with
// CodeSignatureError when the file has no block at all or it is malformed.
std::optional<CodeSignature> readCodeSignature(int fd);
// Writes the block in place; fails with CodeSignatureError or std::system_error.
void writeCodeSignature(int fd, const CodeSignature& signature);

// The resource seal: a property list of file paths relative to "Contents" with the SHA-256 of
// each file's bytes.
inline constexpr std::string_view resourceSealPath = "_CodeSignature/CodeResources";
Bytes encodeResourceSeal(const std::vector<std::pair<std::string, Sha256Digest>>& files);
// True when `bytes` are exactly what the seal of `code` records for `resource`; `contents` is
// the bundle's "Contents" folder.
bool validateFileResource(const CodeSignature& code, const std::string& contents,
                          std::string_view resource, std::span<const std::uint8_t> bytes);

} // namespace ferrowin::platform
