#pragma once
// One entry of the sidebar's bookmarks: an item the user pinned, under a name of their choice.
// The list is stored as a JSON array under the state key "bookmarks".

#include "Codec/JsonCodec.hpp"
#include "Codec/Uuid.hpp"

#include <string>
#include <string_view>

namespace ferrowin {

struct Bookmark {
    Uuid id;
    std::string path;
    std::string name;

    // A new bookmark with a fresh id; path and name are taken unchanged.
    static Bookmark make(std::string path, std::string name);

    // Trims white space and line breaks at both ends and stores the name; refuses (ServiceError,
    // name unchanged) an empty name, one of more than 256 characters, or one with a NUL or a
    // line break.
    void rename(std::string_view newName);

    static constexpr std::size_t maximumNameCharacters = 256;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("id", &Bookmark::id), json::field("path", &Bookmark::path),
                          json::field("name", &Bookmark::name)};
    }
    bool operator==(const Bookmark&) const = default;
};

} // namespace ferrowin
