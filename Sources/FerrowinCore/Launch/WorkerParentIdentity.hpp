#pragma once
// Every helper's first check: that it is an intact build, by a proof beside its own executable
// signed with the key its code-signing identifier carries, and that its parent runs one of the
// parent builds the proof names, by the bootstrap handshake.

#include "Codec/Data.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ferrowin::WorkerParentIdentity {

inline constexpr std::string_view keyIdentifierPrefix = "nl.pmorvik.tarnquill.worker.parent-key.";
// The proof is a file named after the helper with this suffix, in the helper's folder: packages,
// archives and most copies keep files but drop extended attributes. It cannot sit under the
// resource seal or inside the helper, since it names the hashes of both; its signature is what
// makes it trustworthy.
inline constexpr std::string_view proofFileSuffix = ".proof";
// Signatures cover this prefix followed by the payload, never the payload alone.
inline constexpr std::string_view domain = "nl.pmorvik.tarnquill.worker-proof.v1";
static_assert(domain.size() == 36);

inline constexpr std::size_t maximumProofBytes = 4096;
inline constexpr std::size_t maximumPayloadBytes = 3072;
inline constexpr std::size_t signatureBytes = 64;

// The stage messages, in the order the stages run.
inline constexpr const char* workerCodeFailure =
    "Worker parent authentication failed at worker code.";
inline constexpr const char* buildKeyFailure = "Worker parent authentication failed at build key.";
inline constexpr const char* workerSignatureFailure =
    "Worker parent authentication failed at worker signature.";
inline constexpr const char* proofOpenFailure =
    "Worker parent authentication failed at proof open.";
inline constexpr const char* proofObjectTypeFailure =
    "Worker parent authentication failed at proof object type.";
inline constexpr const char* proofSizeFailure =
    "Worker parent authentication failed at proof size.";
inline constexpr const char* proofReadFailure =
    "Worker parent authentication failed at proof read.";
inline constexpr const char* proofSignatureFailure =
    "Worker parent authentication failed at proof signature.";
inline constexpr const char* workerBindingFailure =
    "Worker parent authentication failed at worker binding.";
inline constexpr const char* parentLifetimeFailure =
    "Worker parent authentication failed at parent lifetime.";

// The proof as the attribute stores it.
struct Envelope {
    Data payload;   // an encoded Payload
    Data signature; // Ed25519 over domain + payload

    static Envelope decode(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> encode() const;
};

// The signed statement.
struct Payload {
    std::int64_t version = 1;
    std::vector<Data> parentHashes;
    std::vector<Data> workerHashes;

    static Payload decode(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> encode() const;
};

// The 32 bytes of the verifying key from the identifier's text after the prefix: exactly 64
// characters of 0-9 and a-f.
std::optional<std::vector<std::uint8_t>> decodeKey(std::string_view text);

// Runs every stage in order; fails with the first failing stage's ServiceError, the unchanged
// error of the property-list decoder or the signature library, or the bootstrap error.
void authenticate();

} // namespace ferrowin::WorkerParentIdentity
