#pragma once
// The copy-time proof of one item: its version, the digest of its bytes, a link's target and
// the digests of its extended attributes and preserved metadata, journaled in the job's
// "copied-data.jsonl" before the originals of a move may be removed.

#include "Codec/JsonCodec.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Publication/TransferSourceRemoval.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

struct CopiedDataWitness {
    struct Digest {
        // "sparse": the SHA-256 of the file taken in 1 MiB blocks, each all-zero block as the
        // one byte "Z" and each other block as "D" and its bytes, so that a file that is mostly
        // holes is proved by its data alone, never reading its holes. Absent: of every byte.
        static constexpr const char* sparseForm = "sparse";

        std::int64_t bytes = 0;
        std::string sha256; // 64 lower-case hexadecimal digits
        std::optional<std::string> form{};
        // The chaining values a copy recorded at fixed cuts as it hashed, so that its proof can
        // hash the pieces apart. Kept in memory only: a digest read back has none and is proved
        // in one piece. They are a way to the digest, not part of it, so equality ignores them.
        std::vector<platform::Sha256State> cuts{};

        static constexpr auto jsonFields() {
            return std::tuple{json::field("bytes", &Digest::bytes),
                              json::field("sha256", &Digest::sha256),
                              json::field("form", &Digest::form)};
        }
        bool operator==(const Digest& other) const {
            return bytes == other.bytes && sha256 == other.sha256 && form == other.form;
        }
    };

    struct Metadata {
        std::uint32_t owner = 0;
        std::uint32_t group = 0;
        std::uint32_t flags = 0;
        Digest acl;

        static constexpr auto jsonFields() {
            return std::tuple{
                json::field("owner", &Metadata::owner), json::field("group", &Metadata::group),
                json::field("flags", &Metadata::flags), json::field("acl", &Metadata::acl)};
        }
        bool operator==(const Metadata&) const = default;
        // One sentence per difference of this (recorded) to `found`; empty when they agree.
        std::vector<std::string> differences(const Metadata& found) const;
    };

    std::string source;
    std::string signature; // the eight-field version of the original at copy time
    std::optional<Digest> data;
    std::optional<std::string> link;
    std::map<std::string, Digest> attributes;
    std::optional<Metadata> metadata;

    static constexpr auto jsonFields() {
        using W = CopiedDataWitness;
        using json::field;
        return std::tuple{field("source", &W::source),
                          field("signature", &W::signature),
                          field("data", &W::data),
                          field("link", &W::link),
                          field("attributes", &W::attributes),
                          field("metadata", &W::metadata)};
    }
    bool operator==(const CopiedDataWitness&) const = default;

    // Called after every piece read; what it throws ends the operation unchanged.
    using Progress = std::function<void()>;
    using Version = std::function<std::string(const struct stat&)>;

    // Where a large file's bytes are hashed: on the thread that reads them, or on a thread of
    // their own while the next pieces are read, for a caller that leaves a core free for it.
    enum class Hashing { sequential, pipelined };

    // The digest of exactly `bytes` bytes of an open regular file from its start, in `form`.
    static Digest file(int fd, std::int64_t bytes, const Progress& progress,
                       Hashing hashing = Hashing::sequential,
                       const std::optional<std::string>& form = std::nullopt);
    // The same in the form that suits the file: "sparse" for one with holes (fewer blocks
    // allocated than its size needs), else of every byte. For a record that proves its file
    // later by the form it recorded.
    static Digest fileRecord(int fd, std::int64_t bytes, const Progress& progress,
                             Hashing hashing = Hashing::sequential);
    // The "user." attributes of the item (through `fd` when it is not negative, else through
    // the path without following a final link), by name. Other namespaces change with the mode
    // bits or the volume's security policy and are never compared.
    static std::map<std::string, Digest> attributeDigests(const std::string& path, int fd,
                                                          const Progress& progress);
    // Owner, group, the flags a copy keeps and the digest of the ACL entries a copy carries.
    static Metadata preservedMetadata(const std::string& path, int fd, const Progress& progress);
    static Digest digest(const std::array<std::uint8_t, 32>& sha256, std::int64_t bytes);

    // The digest of a file's bytes as they were read while it kept `version` throughout.
    struct ReadData {
        std::string version;
        Digest digest;
    };
    // Digests read earlier, by the path the file was read at.
    using ReadByPath = std::map<std::string, ReadData>;

    // The witness of one snapshot entry, refused when the item is not at its recorded version.
    // A file opened at the version of `read` takes that digest instead of being read again.
    static CopiedDataWitness capture(const TransferSourceRemoval::Entry& entry,
                                     const Progress& progress,
                                     const std::optional<ReadData>& read = std::nullopt,
                                     Hashing hashing = Hashing::sequential);

    // Proves that the item at `path` holds what this witness recorded for `entry`: type,
    // permission bits (or `approvedPermissions`), metadata, data, link target and attributes
    // (exactly, or at least the recorded ones), unchanged while it was checked. A file still at
    // the version of `read` is proved by that digest instead of being read again.
    void verify(const std::string& path, const TransferSourceRemoval::Entry& entry,
                bool exactAttributes, std::optional<std::uint16_t> approvedPermissions,
                const Progress& progress, const std::optional<ReadData>& read = std::nullopt,
                Hashing hashing = Hashing::sequential) const;
    // Proves that the original regular file at entry.path is, byte for byte and to its end,
    // what was copied, read past the page cache. `current` is the entry as taken now.
    void verifyOriginalFile(const TransferSourceRemoval::Entry& entry,
                            const TransferSourceRemoval::Entry& current, const Version& version,
                            const Progress& progress) const;
};

} // namespace ferrowin
