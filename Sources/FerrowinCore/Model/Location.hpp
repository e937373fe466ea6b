#pragma once
// What a browser tab shows: a folder by its path, or one of the three places that are not
// folders. Saved with every history entry; its JSON form is an object keyed by its case:
// {"folder": {"_0": "/path"}}, {"recent": {}}, {"trash": {}}, {"volumes": {}}.

#include "Codec/JsonCodec.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrowin {

struct Breadcrumb {
    std::string title;
    std::string path;

    bool operator==(const Breadcrumb&) const = default;
};

class Location {
public:
    enum class Kind { folder, recent, trash, volumes };

    Location() = default; // the folder with an empty path, until assigned

    static Location folder(std::string path) { return Location(Kind::folder, std::move(path)); }
    static Location recent() { return Location(Kind::recent, {}); }
    static Location trash() { return Location(Kind::trash, {}); }
    static Location volumes() { return Location(Kind::volumes, {}); }

    Kind kind() const noexcept { return kind_; }
    // The folder's path; absent for the other places.
    std::optional<std::string> path() const {
        return kind_ == Kind::folder ? std::optional<std::string>(path_) : std::nullopt;
    }
    bool isFolder() const noexcept { return kind_ == Kind::folder; }
    const std::string& folderPath() const noexcept { return path_; } // empty unless a folder

    // The display title: fixed places localized, a folder by its last path component.
    std::string title() const;
    // The path bar, outermost first: from "Home" inside the home folder, else from "Computer".
    std::vector<Breadcrumb> breadcrumbs() const;
    // Text typed into the location bar, relative to the folder shown: tilde expanded, made
    // absolute, then standardized lexically. Never checks the file system.
    static Location resolve(std::string_view text, std::string_view base);

    bool operator==(const Location&) const = default;

private:
    Location(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}

    Kind kind_ = Kind::folder;
    std::string path_;
};

namespace json {
template <>
struct Codec<Location> {
    static void write(JsonWriter& w, const Location& v);
    static Location read(Element e);
};
} // namespace json

} // namespace ferrowin

template <>
struct std::hash<ferrowin::Location> {
    std::size_t operator()(const ferrowin::Location& location) const noexcept;
};
