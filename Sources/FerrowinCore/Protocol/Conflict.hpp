#pragma once
// The questions a running job puts to the user, a name conflict or a permission difference, and
// the application's answer.

#include "Codec/JsonCodec.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ferrowin {

struct PermissionDifference {
    std::uint16_t original = 0; // the twelve low mode bits of the original item
    std::uint16_t copied = 0;   // those of the copy at the destination
    std::optional<bool> symbolicLink;

    static constexpr auto jsonFields() {
        using D = PermissionDifference;
        return std::tuple{json::field("original", &D::original), json::field("copied", &D::copied),
                          json::field("symbolicLink", &D::symbolicLink)};
    }
    bool operator==(const PermissionDifference&) const = default;

    // The two modes agree in their set-user-ID, set-group-ID and sticky bits.
    bool allowsApplyToAll() const { return ((original ^ copied) & 07000) == 0; }
    std::string originalDescription() const; // "%04o"
    std::string copiedDescription() const;
    // "Owner: read, write, execute\nGroup: …\nEveryone: …[\nSpecial permissions: …]"
    static std::string accessDescription(std::uint16_t mode);
};

struct Conflict {
    std::string source;      // the item being placed
    std::string destination; // the existing item, or for a permission difference the copy
    std::string proposed;    // a free file name; empty for a permission difference
    std::optional<PermissionDifference> permissionDifference;

    static constexpr auto jsonFields() {
        using C = Conflict;
        return std::tuple{json::field("source", &C::source),
                          json::field("destination", &C::destination),
                          json::field("proposed", &C::proposed),
                          json::field("permissionDifference", &C::permissionDifference)};
    }
    bool operator==(const Conflict&) const = default;
};

// "rename", "replace", "useDestinationPermissions" or "cancel"; a helper treats any other word
// like "cancel".
struct ConflictReply {
    std::string action;
    std::optional<std::string> name;
    bool applyToAll = false;

    static constexpr auto jsonFields() {
        using R = ConflictReply;
        return std::tuple{json::field("action", &R::action), json::field("name", &R::name),
                          json::field("applyToAll", &R::applyToAll)};
    }
    bool operator==(const ConflictReply&) const = default;
};

} // namespace ferrowin

FERROWIN_JSON_EXTERN(ferrowin::Conflict);
FERROWIN_JSON_EXTERN(ferrowin::ConflictReply);
