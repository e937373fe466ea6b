#pragma once
// A file's digest taken in one pass together with SHA-256's chaining value at every cut, so that
// the file can be proved again in pieces on two threads: each piece, hashed on from the value
// recorded before it, must reach the value recorded after it, and the last one the digest. All
// of them matching proves what hashing the file again in one piece proves. The values are kept
// in memory only.
//
// Each pass carries the version the file kept from before its reads to after them, and reads
// only a file whose change time is older than the coarse clock that stamps it, so that any
// later write shows in the version. A pass that cannot give that gives nothing, and whoever
// relies on it reads the file itself.

#include "Platform/Crypto/Crypto.hpp"
#include "Transfer/CopiedDataWitness.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class ChainedFileDigest {
public:
    static constexpr std::int64_t cutBytes = 4 << 20;

    // The regular file at `path` (no link is followed) read and hashed once.
    static std::optional<ChainedFileDigest> record(const std::string& path);

    // The file read again in pieces: its digest as read now, or nothing when the file is not at
    // the recorded version, changed meanwhile or a piece did not reach the value after it.
    std::optional<CopiedDataWitness::ReadData> prove() const;

    const std::string& path() const { return path_; }
    const CopiedDataWitness::ReadData& recorded() const { return recorded_; }
    // The chaining values at the cuts strictly inside the file, in order.
    const std::vector<platform::Sha256State>& cuts() const { return cuts_; }

    // For tests: the same file with other values at its cuts.
    ChainedFileDigest withCuts(std::vector<platform::Sha256State> cuts) const;

private:
    std::string path_;
    CopiedDataWitness::ReadData recorded_;
    std::vector<platform::Sha256State> cuts_;
};

} // namespace ferrowin
