#pragma once
// SHA-256 and HMAC-SHA256 on OpenSSL's digest functions, Ed25519 on Nettle, and the kernel's
// random generator; both libraries are linked into the program from their static archives:
// every helper checks a signature and hashes two executables before its first frame, and
// loading and relocating the shared libcrypto for that cost it about a millisecond.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin::platform {

using Bytes = std::vector<std::uint8_t>;
using Sha256Digest = std::array<std::uint8_t, 32>;

class CryptoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SHA-256's chaining value after a whole number of 64-byte blocks, and how many bytes led to it.
// A stream hashed in one piece can record these; the pieces between them can then be hashed
// again apart (on several threads), each from the value before it, and each must reach the value
// after it. All of them matching proves the same digest as hashing the stream again in one piece.
struct Sha256State {
    std::array<std::uint32_t, 8> words{};
    std::uint64_t bytes = 0;
    bool operator==(const Sha256State&) const = default;
};

// Incremental SHA-256.
class Sha256 {
public:
    Sha256();
    // Continues a stream from a chaining value that state() gave.
    explicit Sha256(const Sha256State& from);
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    // The chaining value so far; throws std::logic_error unless the bytes so far fill whole blocks.
    Sha256State state() const;
    Sha256Digest finish();

private:
    void* context_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

// HMAC-SHA256 of the message under the key.
Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
// Whether the code is the HMAC-SHA256 of the message under the key; compared in constant time.
bool hmacSha256Verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> code);

// Fills the buffer from getrandom(2); fails only when the kernel refuses.
void randomBytes(std::span<std::uint8_t> buffer);

inline constexpr std::size_t ed25519KeySize = 32;
inline constexpr std::size_t ed25519SignatureSize = 64;

// Verifies an Ed25519 signature over the message exactly as given. Fails with CryptoError when
// the public key is not 32 bytes; a key that is no point of the curve verifies nothing.
bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature);

// An Ed25519 signing key; kept only by the build's signer and by tests.
class Ed25519SigningKey {
public:
    static Ed25519SigningKey generate();
    // The PKCS #8 PEM form (RFC 8410) written by pem().
    static Ed25519SigningKey fromPem(const std::string& pem);

    Ed25519SigningKey(Ed25519SigningKey&& other) noexcept;
    Ed25519SigningKey& operator=(Ed25519SigningKey&& other) noexcept;
    ~Ed25519SigningKey();

    std::string pem() const;
    Bytes publicKey() const;
    Bytes sign(std::span<const std::uint8_t> message) const;

private:
    using Seed = std::array<std::uint8_t, ed25519KeySize>;
    explicit Ed25519SigningKey(const Seed& seed);
    Seed seed_;
    Seed public_;
};

std::string lowerHex(std::span<const std::uint8_t> bytes);
// The bytes of an even number of digits 0-9 and a-f; nothing for any other text.
std::optional<Bytes> parseLowerHex(std::string_view text);

} // namespace ferrowin::platform
