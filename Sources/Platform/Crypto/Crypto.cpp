#include "Platform/Crypto/Crypto.hpp"

// SHA-256, and HMAC on it, through OpenSSL's own digest functions, linked in from libcrypto's
// static archive: they bring in nothing else of the library, and Nettle's SHA-256, which calls
// its block function once per block, hashes about a tenth slower.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <nettle/base64.h>
#include <nettle/eddsa.h>
#include <nettle/memops.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>

namespace ferrowin::platform {
namespace {

// An Ed25519 private key in PKCS #8 (RFC 8410) is this DER prefix and the 32-byte seed.
constexpr std::array<std::uint8_t, 16> pkcs8Prefix{0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                   0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::size_t pkcs8Size = pkcs8Prefix.size() + ed25519KeySize;
constexpr std::string_view pemBegin = "-----BEGIN PRIVATE KEY-----\n";
constexpr std::string_view pemEnd = "-----END PRIVATE KEY-----\n";

[[noreturn]] void notASigningKey() {
    throw CryptoError("The signing key is not an Ed25519 private key.");
}

} // namespace

Sha256::Sha256() : context_(new SHA256_CTX) {
    if (SHA256_Init(static_cast<SHA256_CTX*>(context_)) != 1) {
        delete static_cast<SHA256_CTX*>(context_);
        throw CryptoError("SHA-256 is not available.");
    }
}

Sha256::Sha256(const Sha256State& from) : Sha256() {
    if (from.bytes % SHA256_CBLOCK != 0)
        throw std::logic_error("A SHA-256 stream resumes only at a block boundary.");
    auto* context = static_cast<SHA256_CTX*>(context_);
    for (std::size_t n = 0; n < from.words.size(); ++n)
        context->h[n] = from.words[n];
    const std::uint64_t bits = from.bytes * 8;
    context->Nl = static_cast<SHA_LONG>(bits);
    context->Nh = static_cast<SHA_LONG>(bits >> 32);
}

Sha256::~Sha256() {
    delete static_cast<SHA256_CTX*>(context_);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    SHA256_Update(static_cast<SHA256_CTX*>(context_), bytes.data(), bytes.size());
}

Sha256State Sha256::state() const {
    const auto* context = static_cast<const SHA256_CTX*>(context_);
    if (context->num != 0)
        throw std::logic_error("A SHA-256 chaining value exists only at a block boundary.");
    Sha256State state;
    for (std::size_t n = 0; n < state.words.size(); ++n)
        state.words[n] = context->h[n];
    state.bytes = ((static_cast<std::uint64_t>(context->Nh) << 32) | context->Nl) / 8;
    return state;
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    SHA256_Final(digest.data(), static_cast<SHA256_CTX*>(context_));
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

void randomBytes(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = getrandom(buffer.data() + filled, buffer.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw CryptoError("The system random generator is not available.");
        }
        filled += static_cast<std::size_t>(got);
    }
}

bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
    if (publicKey.size() != ed25519KeySize)
        throw CryptoError("The Ed25519 public key must be 32 bytes long.");
    return signature.size() == ed25519SignatureSize &&
           ed25519_sha512_verify(publicKey.data(), message.size(), message.data(),
                                 signature.data()) == 1;
}

Ed25519SigningKey::Ed25519SigningKey(const Seed& seed) : seed_(seed) {
    ed25519_sha512_public_key(public_.data(), seed_.data());
}

Ed25519SigningKey Ed25519SigningKey::generate() {
    Seed seed;
    randomBytes(seed);
    Ed25519SigningKey key(seed);
    explicit_bzero(seed.data(), seed.size());
    return key;
}

Ed25519SigningKey Ed25519SigningKey::fromPem(const std::string& pem) {
    const std::string_view text(pem);
    const auto begin = text.find(pemBegin);
    const auto end = text.find(pemEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos ||
        end < begin + pemBegin.size())
        notASigningKey();
    const std::string_view base64 =
        text.substr(begin + pemBegin.size(), end - begin - pemBegin.size());
    std::array<std::uint8_t, BASE64_DECODE_LENGTH(128)> der{};
    std::size_t length = der.size();
    base64_decode_ctx decoder;
    base64_decode_init(&decoder);
    if (base64.size() > 128 ||
        !base64_decode_update(&decoder, &length, der.data(), base64.size(), base64.data()) ||
        !base64_decode_final(&decoder) || length != pkcs8Size ||
        !std::equal(pkcs8Prefix.begin(), pkcs8Prefix.end(), der.begin()))
        notASigningKey();
    Seed seed;
    std::copy_n(der.begin() + pkcs8Prefix.size(), seed.size(), seed.begin());
    explicit_bzero(der.data(), der.size());
    Ed25519SigningKey key(seed);
    explicit_bzero(seed.data(), seed.size());
    return key;
}

Ed25519SigningKey::Ed25519SigningKey(Ed25519SigningKey&& other) noexcept
    : seed_(other.seed_), public_(other.public_) {
    explicit_bzero(other.seed_.data(), other.seed_.size());
}

Ed25519SigningKey& Ed25519SigningKey::operator=(Ed25519SigningKey&& other) noexcept {
    std::swap(seed_, other.seed_);
    std::swap(public_, other.public_);
    return *this;
}

Ed25519SigningKey::~Ed25519SigningKey() {
    explicit_bzero(seed_.data(), seed_.size());
}

std::string Ed25519SigningKey::pem() const {
    std::array<std::uint8_t, pkcs8Size> der;
    std::copy(pkcs8Prefix.begin(), pkcs8Prefix.end(), der.begin());
    std::copy(seed_.begin(), seed_.end(), der.begin() + pkcs8Prefix.size());
    std::string base64(BASE64_ENCODE_RAW_LENGTH(pkcs8Size), '\0');
    base64_encode_raw(base64.data(), der.size(), der.data());
    explicit_bzero(der.data(), der.size());
    // 64 characters, one line, as PEM writers wrap them.
    return std::string(pemBegin) + base64 + "\n" + std::string(pemEnd);
}

Bytes Ed25519SigningKey::publicKey() const {
    return Bytes(public_.begin(), public_.end());
}

Bytes Ed25519SigningKey::sign(std::span<const std::uint8_t> message) const {
    Bytes signature(ed25519SignatureSize);
    ed25519_sha512_sign(public_.data(), seed_.data(), message.size(), message.data(),
                        signature.data());
    return signature;
}

std::string lowerHex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

std::optional<Bytes> parseLowerHex(std::string_view text) {
    const auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (text.size() % 2 != 0)
        return std::nullopt;
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

// RFC 2104 over the SHA-256 above.
Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    std::array<std::uint8_t, SHA256_CBLOCK> pad{};
    if (key.size() > pad.size()) {
        const Sha256Digest hashed = sha256(key);
        std::copy(hashed.begin(), hashed.end(), pad.begin());
    } else {
        std::copy(key.begin(), key.end(), pad.begin());
    }
    for (auto& byte : pad)
        byte ^= 0x36;
    Sha256 inner;
    inner.update(pad);
    inner.update(message);
    const Sha256Digest innerDigest = inner.finish();
    for (auto& byte : pad)
        byte ^= 0x36 ^ 0x5c;
    Sha256 outer;
    outer.update(pad);
    outer.update(innerDigest);
    explicit_bzero(pad.data(), pad.size());
    return outer.finish();
}

bool hmacSha256Verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> code) {
    const auto expected = hmacSha256(key, message);
    return code.size() == expected.size() &&
           memeql_sec(code.data(), expected.data(), expected.size()) == 1;
}

} // namespace ferrowin::platform
