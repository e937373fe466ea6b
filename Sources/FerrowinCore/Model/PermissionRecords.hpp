#pragma once
// What the Properties window needs about the selected items, and what a permissions job changes.

#include "Model/Checksum.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

// One selected item as the Properties service read it.
struct PermissionEntry {
    std::optional<ChecksumInput> checksumInput; // regular files whose folder could be read
    std::string path;
    std::string identity; // "<device>:<inode>"
    std::optional<std::string> entryIdentity;
    std::optional<std::string> parentIdentity;
    std::uint16_t mode = 0; // st_mode & 07777
    std::string owner;      // user name, or the decimal id
    std::string group;      // group name, or the decimal id
    std::uint32_t groupID = 0;
    bool directory = false;
    bool editable = false;
    bool symlink = false;
    bool hasACL = false;

    static constexpr auto jsonFields() {
        using E = PermissionEntry;
        using json::field;
        return std::tuple{field("checksumInput", &E::checksumInput),
                          field("path", &E::path),
                          field("identity", &E::identity),
                          field("entryIdentity", &E::entryIdentity),
                          field("parentIdentity", &E::parentIdentity),
                          field("mode", &E::mode),
                          field("owner", &E::owner),
                          field("group", &E::group),
                          field("groupID", &E::groupID),
                          field("directory", &E::directory),
                          field("editable", &E::editable),
                          field("symlink", &E::symlink),
                          field("hasACL", &E::hasACL)};
    }
    bool operator==(const PermissionEntry&) const = default;
};

// A group the user may choose.
struct PermissionGroup {
    std::uint32_t id = 0;
    std::string name;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &PermissionGroup::id),
                          json::field("name", &PermissionGroup::name)};
    }
    bool operator==(const PermissionGroup&) const = default;
};

// The payload of a "properties" event.
struct PropertiesDetails {
    std::vector<PermissionEntry> entries;
    std::vector<PermissionGroup> groups;
    std::int64_t bytes = -1; // negative: not yet known
    std::int64_t count = -1;
    bool scanning = false;
    std::optional<std::string> defaultApplication;
    std::optional<std::string> defaultApplicationName; // as its desktop entry names it
    std::optional<std::string> linkTarget;
    std::optional<std::string> warning;
    std::optional<std::int64_t> freeBytes;
    std::optional<bool> bytesAreLowerBound;
    std::optional<bool> countIsLowerBound;

    static constexpr auto jsonFields() {
        using D = PropertiesDetails;
        using json::field;
        return std::tuple{field("entries", &D::entries),
                          field("groups", &D::groups),
                          field("bytes", &D::bytes),
                          field("count", &D::count),
                          field("scanning", &D::scanning),
                          field("defaultApplication", &D::defaultApplication),
                          field("defaultApplicationName", &D::defaultApplicationName),
                          field("linkTarget", &D::linkTarget),
                          field("warning", &D::warning),
                          field("freeBytes", &D::freeBytes),
                          field("bytesAreLowerBound", &D::bytesAreLowerBound),
                          field("countIsLowerBound", &D::countIsLowerBound)};
    }
    bool operator==(const PropertiesDetails&) const = default;

    // Adds one scanned size and item count to the totals; a total that would overflow stops at
    // the largest value and is marked as a lower bound.
    void include(std::int64_t addedBytes, std::int64_t addedCount);
    // The details of a selection read in parts, one details value per part in selection order:
    // the entries of all, the totals summed, what only one item has (an application, a link
    // target) kept only when the parts agree.
    static PropertiesDetails combined(const std::vector<PropertiesDetails>& parts);
};

// What a permissions job changes; every member may be absent.
struct PermissionChange {
    std::optional<std::uint16_t> mode;
    std::optional<std::uint16_t> mask; // absent: 0777
    std::optional<std::uint32_t> group;
    std::optional<std::uint16_t> fileMode;   // the 0666 part of enclosed files
    std::optional<std::uint16_t> folderMode; // the 0777 part of enclosed folders
    std::optional<std::map<std::string, std::string>> identities; // path → "<device>:<inode>"

    static constexpr auto jsonFields() {
        using C = PermissionChange;
        using json::field;
        return std::tuple{field("mode", &C::mode),
                          field("mask", &C::mask),
                          field("group", &C::group),
                          field("fileMode", &C::fileMode),
                          field("folderMode", &C::folderMode),
                          field("identities", &C::identities)};
    }
    bool operator==(const PermissionChange&) const = default;

    // The job walks into selected folders.
    bool recursive() const { return fileMode || folderMode; }
    // The new mode of an item whose current permission bits are `current`, or nullopt when its
    // mode is not to change.
    std::optional<std::uint16_t> applying(std::uint16_t current, bool directory,
                                          bool enclosed) const;
};

namespace VolumeSpace {

// blocks × blockSize, or the largest signed 64-bit value when it does not fit below it.
std::int64_t bytes(std::uint64_t blocks, std::uint64_t blockSize);

} // namespace VolumeSpace

} // namespace ferrowin

FERROWIN_JSON_EXTERN(ferrowin::PropertiesDetails);
