#include "Crypto.hpp"

// SHA-256 through the library's own digest functions rather than EVP: EVP's first use loads
// the configuration and the default provider, about a millisecond that every helper would pay
// before it can hash itself. Both run the same block function.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

namespace ferrowin::platform {
namespace {

struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

EVP_PKEY* asKey(void* key) {
    return static_cast<EVP_PKEY*>(key);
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
    prepareSignatureChecks();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
        &EVP_PKEY_free);
    if (!key)
        throw CryptoError("The Ed25519 public key could not be made.");
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw CryptoError("The Ed25519 verifier could not be made.");
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

void prepareSignatureChecks() {
    // Whichever thread starts the library decides this for the process, so the check below
    // starts it the same way. Reading the system's configuration file and copying every
    // legacy algorithm name into the provider table cost most of a helper's start of the
    // library; nothing here configures, or looks an algorithm up by, a name.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                        nullptr);
    EVP_KEYMGMT_free(EVP_KEYMGMT_fetch(nullptr, "ED25519", nullptr));
    EVP_SIGNATURE_free(EVP_SIGNATURE_fetch(nullptr, "ED25519", nullptr));
}

Ed25519SigningKey Ed25519SigningKey::generate() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1)
        throw CryptoError("An Ed25519 key pair could not be generated.");
    return Ed25519SigningKey(key);
}

Ed25519SigningKey Ed25519SigningKey::fromPem(const std::string& pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        throw CryptoError("The signing key is not an Ed25519 private key.");
    }
    return Ed25519SigningKey(key);
}

Ed25519SigningKey::Ed25519SigningKey(Ed25519SigningKey&& other) noexcept : key_(other.key_) {
    other.key_ = nullptr;
}

Ed25519SigningKey& Ed25519SigningKey::operator=(Ed25519SigningKey&& other) noexcept {
    std::swap(key_, other.key_);
    return *this;
}

Ed25519SigningKey::~Ed25519SigningKey() {
    EVP_PKEY_free(asKey(key_));
}

std::string Ed25519SigningKey::pem() const {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), asKey(key_), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1)
        throw CryptoError("The signing key could not be written.");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

Bytes Ed25519SigningKey::publicKey() const {
    Bytes key(ed25519KeySize);
    std::size_t length = key.size();
    if (EVP_PKEY_get_raw_public_key(asKey(key_), key.data(), &length) != 1 ||
        length != ed25519KeySize)
        throw CryptoError("The Ed25519 public key could not be read.");
    return key;
}

Bytes Ed25519SigningKey::sign(std::span<const std::uint8_t> message) const {
    DigestContext context(EVP_MD_CTX_new());
    Bytes signature(ed25519SignatureSize);
    std::size_t length = signature.size();
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, asKey(key_)) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
            1)
        throw CryptoError("The message could not be signed.");
    signature.resize(length);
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

Sha256Digest hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    Sha256Digest digest{};
    unsigned int length = 0;
    static const std::uint8_t none = 0;
    if (!HMAC(EVP_sha256(), key.empty() ? &none : key.data(), static_cast<int>(key.size()),
              message.empty() ? &none : message.data(), message.size(), digest.data(), &length) ||
        length != digest.size())
        throw CryptoError("HMAC-SHA256 failed");
    return digest;
}

bool hmacSha256Verify(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t> code) {
    const auto expected = hmacSha256(key, message);
    return code.size() == expected.size() &&
           CRYPTO_memcmp(code.data(), expected.data(), expected.size()) == 0;
}

} // namespace ferrowin::platform
