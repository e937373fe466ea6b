#pragma once
// The build's signer: it gives every helper its code-signing identifier and its proof, writes
// the worker identity list and seals the application's resources. The signing key is made
// once per build tree, kept there with mode 0600, and never printed.

#include "Launch/WorkerParentIdentity.hpp"
#include "Platform/Crypto/Crypto.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ferrowin::signing {

using platform::Bytes;

// The key in `folder` (made 0700), created on first use.
platform::Ed25519SigningKey loadOrCreateBuildKey(const std::string& folder);

// "nl.pmorvik.tarnquill.worker.parent-key." followed by the key in lower-case hexadecimal.
std::string helperIdentifier(const Bytes& publicKey);
// Writes the identifier (and no resource seal) into the executable's signature block.
void writeIdentifier(const std::string& executable, const std::string& identifier);

Bytes fileCodeHash(const std::string& path);

// The proof of a payload: its envelope, signed over the domain prefix and the payload, or over
// the payload alone when `withDomain` is false (which a helper must refuse).
Bytes makeProof(const platform::Ed25519SigningKey& key,
                const WorkerParentIdentity::Payload& payload, bool withDomain = true);
void writeProof(const std::string& executable, const Bytes& proof);
void removeProof(const std::string& executable);

struct Helper {
    std::string role;   // "worker", "thumbnail", "archive" or "archiveRunner"
    std::string source; // the linked executable; the bundle gets a signed copy of the same name
};

struct Bundle {
    std::string path; // ".../Ferrowin.app"
    std::string keyFolder;
    std::optional<std::string> mainExecutable; // becomes Contents/MacOS/Ferrowin, sealed
    std::vector<Helper> helpers;
    // Executables outside the bundle that may launch the application's helpers (test builds).
    std::vector<std::string> extraParents;
    // When given, the bundle's copies lose their debug sections and symbol tables: every
    // launch hashes the helper, and every helper its parent, so their size is launch time.
    // The linked executables in the build tree keep both and stay reachable by debug link.
    std::optional<std::string> objcopy;
};

// Assembles and signs the bundle; returns the notes worth printing (never a key).
std::vector<std::string> assemble(const Bundle& bundle);

} // namespace ferrowin::signing
