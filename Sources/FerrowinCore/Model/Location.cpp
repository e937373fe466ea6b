/*
 * Gives locations their titles, path-bar steps, JSON form and hash, and turns typed text into a
 * folder. Paths are handled purely as text: components splits them, and both standardized and
 * breadcrumbs build on its pieces. Typed text has its tilde expanded first, is then joined to the
 * base if still relative, and is standardized last. The table of case keys serves both directions
 * of the JSON form, so what is written can be read back.
 */
#include "Model/Location.hpp"

#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"
#include "Platform/UserFolders/UserFolders.hpp"

#include <pwd.h>

#include <array>
#include <functional>

namespace ferrowin {
namespace {

// Must list the kinds in the order Location::Kind declares them, because reading uses the kind's
// number as an index here. A new kind needs its entry in the matching place.
constexpr std::array<std::pair<Location::Kind, std::string_view>, 4> caseKeys{{
    {Location::Kind::folder, "folder"},
    {Location::Kind::recent, "recent"},
    {Location::Kind::trash, "trash"},
    {Location::Kind::volumes, "volumes"},
}};

// Pieces of a path between slashes, empty pieces dropped.
std::vector<std::string_view> components(std::string_view path) {
    // The pieces are views into `path`, so its text must outlive them. "/a//b/" gives "a" and "b".
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > at)
            pieces.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

// The strings in `entry` live in `buffer`, so the home path is copied before returning. An unknown
// user is reported as success with `found` null, hence the separate test; a home that is not
// absolute is refused.
std::optional<std::string> homeOfUser(const std::string& user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return std::string(found->pw_dir);
    return std::nullopt;
}

// "." and empty components removed, ".." resolved, no trailing slash ("/" stays "/").
std::string standardized(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> kept;
    for (const auto piece : components(path)) {
        if (piece == ".")
            continue;
        if (piece == "..") {
            // A ".." removes the piece before it unless that is itself an unresolved "..":
            // "/a/b/../c" gives "/a/c" and "../../a" stays whole. At the root of an absolute path
            // it is dropped, so "/.." gives "/".
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!absolute)
                kept.push_back(piece); // a relative path keeps what it cannot resolve
            continue;
        }
        kept.push_back(piece);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out += '/';
        out += kept[i];
    }
    return out;
}

// A leading "~" or "~user" replaced by that home folder; other texts unchanged.
std::string expandingTilde(std::string_view path) {
    if (!path.starts_with('~'))
        return std::string(path);
    const auto slash = path.find('/');
    // For "~user/x" the slash is at 5, so the 4 characters after the tilde are the name; an empty
    // name means the current user.
    const std::string user(path.substr(1, slash == std::string_view::npos ? path.npos : slash - 1));
    const auto home = user.empty() ? std::optional(platform::homeFolder()) : homeOfUser(user);
    // The text stays as typed, so resolve treats it as a name relative to the base folder.
    if (!home)
        return std::string(path);
    std::string out = *home;
    if (slash != std::string_view::npos) {
        // Avoids a double slash when the home folder is "/", where "~/x" must give "/x".
        if (out.ends_with('/'))
            out.pop_back();
        out += path.substr(slash);
    }
    return out;
}

} // namespace

// ---- location -------------------------------------------------------------------------------

std::string Location::title() const {
    switch (kind_) {
    case Kind::recent:
        return L("Recent");
    case Kind::trash:
        return L("Trash");
    case Kind::volumes:
        return L("Other Locations");
    case Kind::folder:
        break;
    }
    // Folders with a fixed name are tested before the last path component is used.
    if (path_ == "/Applications" || path_ == platform::applicationsFolder)
        return L("Applications");
    if (path_ == platform::homeFolder())
        return L("Home");
    if (path_ == "/")
        return L("Computer");
    return std::string(PathText::lastComponent(path_));
}

std::vector<Breadcrumb> Location::breadcrumbs() const {
    if (kind_ != Kind::folder)
        return {};
    const std::string home = platform::homeFolder();
    // The character after the home path must be a slash, or "/home/user2" would count as inside
    // "/home/user".
    const bool inHome = path_ == home || (path_.starts_with(home) && path_.size() > home.size() &&
                                          path_[home.size()] == '/');
    std::vector<Breadcrumb> crumbs;
    // Path of the crumb being built. It starts empty outside the home folder, so "/usr/lib" gives
    // "/", "/usr" and "/usr/lib" without a doubled slash.
    std::string running;
    std::string_view rest = path_;
    if (inHome) {
        crumbs.push_back({L("Home"), home});
        running = home;
        rest.remove_prefix(home.size());
    } else {
        crumbs.push_back({L("Computer"), "/"});
    }
    for (const auto piece : components(rest)) {
        running += '/';
        running += piece;
        crumbs.push_back({std::string(piece), running});
    }
    return crumbs;
}

Location Location::resolve(std::string_view text, std::string_view base) {
    std::string path = expandingTilde(text);
    // With the base "/a/b", "../x" becomes "/a/b/../x" and then "/a/x"; an empty text gives the
    // base itself.
    if (!path.starts_with('/'))
        path = std::string(base) + "/" + path;
    return folder(standardized(path));
}

// ---- JSON -----------------------------------------------------------------------------------

namespace json {

void Codec<Location>::write(JsonWriter& w, const Location& v) {
    w.beginObject();
    // Each kind is in the table once, so exactly one key is written, as reading demands.
    for (const auto& [kind, key] : caseKeys)
        if (kind == v.kind())
            w.key(key);
    // The inner object is written for every kind and stays empty for places that are not folders.
    w.beginObject();
    if (v.isFolder()) {
        w.key("_0");
        w.string(v.folderPath());
    }
    w.endObject();
    w.endObject();
}

Location Codec<Location>::read(Element e) {
    const auto object = readObject(e);
    std::optional<std::pair<Location::Kind, Element>> found;
    int present = 0;
    // Counts the known keys only, so other members are ignored, while an object with no case or
    // with two is refused. Past that check `found` surely holds a value.
    for (const auto& [kind, key] : caseKeys) {
        if (const auto value = object.find(key)) {
            ++present;
            found.emplace(kind, *value);
        }
    }
    if (present != 1)
        throw JsonError("Invalid number of keys found, expected one.");
    const auto [kind, value] = *found;
    const std::string_view key = caseKeys[static_cast<std::size_t>(kind)].second;
    try {
        // Runs before the switch, so the value of a fixed place is read as an object too, though
        // its members are not used.
        const auto inner = readObject(value);
        switch (kind) {
        case Location::Kind::folder: {
            const auto path = inner.find("_0");
            if (!path)
                throw JsonError("_0", "required member is missing");
            return Location::folder(json::read<std::string>(*path));
        }
        case Location::Kind::recent:
            return Location::recent();
        case Location::Kind::trash:
            return Location::trash();
        case Location::Kind::volumes:
            return Location::volumes();
        }
    } catch (const JsonError& error) {
        // Passes the case key on with an error raised while reading the inner object.
        throw error.within(key);
    }
    // Not reached for the kinds in the table, since each returns above; it closes the path after
    // the switch.
    throw JsonError("Invalid number of keys found, expected one.");
}

} // namespace json
} // namespace ferrowin

// Uses the same two fields that equality compares, so equal locations hash alike. The fixed places
// give 1, 2 and 3; for a folder the kind is 0, so the product vanishes and the hash is that of its
// path.
std::size_t std::hash<ferrowin::Location>::operator()(const ferrowin::Location& l) const noexcept {
    const std::size_t kind = static_cast<std::size_t>(l.kind());
    if (!l.isFolder())
        return kind;
    return kind * 0x9E3779B97F4A7C15ULL ^ std::hash<std::string>{}(l.folderPath());
}
