#pragma once
// What the archive processes pass instead of bare paths: an item with what it was when the
// general worker looked at it and a bookmark granting access to it; and the code hashes of the
// archive helpers the general worker may launch.

#include "Codec/Data.hpp"
#include "Codec/JsonCodec.hpp"

#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

struct ArchiveCapability {
    enum class Kind { file, directory, symbolicLink };

    static constexpr std::size_t maximumBookmarkBytes = 32768;

    std::string path;
    Kind kind = Kind::file;
    std::string identity;        // "<device>:<inode>"
    std::string resourceVersion; // the item's metadata version
    std::optional<Data> bookmark;
    bool writable = false; // the output folder only

    static constexpr auto jsonFields() {
        using C = ArchiveCapability;
        using json::field;
        return std::tuple{
            field("path", &C::path),         field("kind", &C::kind),
            field("identity", &C::identity), field("resourceVersion", &C::resourceVersion),
            field("bookmark", &C::bookmark), field("writable", &C::writable)};
    }
    bool operator==(const ArchiveCapability&) const = default;

    // Fails with "The archive file capability is invalid." unless the capability suits its role:
    // the output folder (`output` true) or an input.
    void validate(bool output) const;
};

constexpr auto jsonNames(ArchiveCapability::Kind) {
    using K = ArchiveCapability::Kind;
    return std::array{std::pair{K::file, std::string_view("file")},
                      std::pair{K::directory, std::string_view("directory")},
                      std::pair{K::symbolicLink, std::string_view("symbolicLink")}};
}

// The rule of every list of helper code hashes: 1 to 8 hashes of exactly 20 bytes.
bool validCodeHashList(const std::vector<Data>& hashes);
// A proof's list of allowed parents names the application and, in the test tree only, every
// test program that launches helpers, so it may hold more.
inline constexpr std::size_t maximumParentHashes = 32;
bool validParentHashList(const std::vector<Data>& hashes);

struct ArchiveLaunchIdentity {
    std::vector<Data> helper; // code hashes of the archive supervisor
    std::vector<Data> runner; // code hashes of the archive runner

    // Checks both lists; fails with "The worker identity policy is invalid. Rebuild Ferrowin.".
    static ArchiveLaunchIdentity make(std::vector<Data> helper, std::vector<Data> runner);
    void validate() const;

    static constexpr auto jsonFields() {
        using I = ArchiveLaunchIdentity;
        return std::tuple{json::field("helper", &I::helper), json::field("runner", &I::runner)};
    }
    bool operator==(const ArchiveLaunchIdentity&) const = default;
};

} // namespace ferrowin
