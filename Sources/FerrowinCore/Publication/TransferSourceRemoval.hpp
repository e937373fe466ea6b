#pragma once
// The snapshot of an item or tree: every item with its path, identity ("<device>:<inode>"), the
// identity of its folder, its version signature, whether it is a folder and its depth, root
// first. It is the proof a move removes its originals by, and the manifest of every recorded
// tree (exclusive publication plans, replacement plans, archive proofs). Owners store it whole
// and run validateRecord with the source and destination they expect after reading it back.

#include "Codec/JsonCodec.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

struct TransferSourceRemoval {
    struct Entry {
        std::string path; // the source, or the source, "/" and the relative path
        std::string identity;
        std::string parentIdentity; // of the parent path, links followed
        std::string signature;      // versionSignature of the item itself
        bool directory = false;     // a link to a folder is not one
        std::int64_t depth = 0;

        static constexpr auto jsonFields() {
            using E = Entry;
            using json::field;
            return std::tuple{field("path", &E::path),
                              field("identity", &E::identity),
                              field("parentIdentity", &E::parentIdentity),
                              field("signature", &E::signature),
                              field("directory", &E::directory),
                              field("depth", &E::depth)};
        }
        bool operator==(const Entry&) const = default;
    };

    std::string source;
    std::string destination;
    std::vector<Entry> entries;
    std::optional<std::string> destinationSignature;
    std::optional<std::int64_t> copiedBytes; // regular files only; absent when there are none
    std::optional<bool> copiedDataRequired;

    static constexpr auto jsonFields() {
        using T = TransferSourceRemoval;
        using json::field;
        return std::tuple{field("source", &T::source),
                          field("destination", &T::destination),
                          field("entries", &T::entries),
                          field("destinationSignature", &T::destinationSignature),
                          field("copiedBytes", &T::copiedBytes),
                          field("copiedDataRequired", &T::copiedDataRequired)};
    }
    bool operator==(const TransferSourceRemoval&) const = default;

    // Called before each item is examined; what it throws ends the capture unchanged.
    using Progress = std::function<void()>;
    // path, file-type bits → descriptor, negative on failure.
    using OpenSource = std::function<int(const std::string& path, unsigned type)>;

    // The eight-field version signature of a status record.
    static std::string signature(const struct stat& status);

    // Records the item at source (and everything below it when recursive), opening each file and
    // link through openSource to prove the path still names it. Refuses a mount point below the
    // source (bind mounts included), more than 128 MiB of estimated record, and items that
    // change or vanish meanwhile.
    static TransferSourceRemoval capture(const std::string& source, const std::string& destination,
                                         bool recursive, const Progress& progress = {},
                                         const OpenSource& openSource = {});

    // The structural check of a record read back; throws "The move cleanup recovery record is
    // invalid. Originals have been kept.".
    void validateRecord(const std::string& source, const std::string& destination) const;

    static constexpr std::int64_t recordLimit = 134217728;
};

} // namespace ferrowin
