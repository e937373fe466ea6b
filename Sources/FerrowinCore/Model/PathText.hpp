#pragma once
// Path text as file URLs treat it, without touching the file system: the last component, its
// extension, the parent and a child. Trailing slashes are not part of a component.

#include <string>
#include <string_view>

namespace ferrowin::PathText {

inline constexpr std::size_t maximumLocationBytes = 4096;

// Begins with "/" and holds no NUL character.
inline bool absoluteWithoutNul(std::string_view path) {
    return path.starts_with('/') && path.find('\0') == std::string_view::npos;
}
// The location rule of everything sent to a helper: absolute, no NUL, at most 4096 UTF-8 bytes.
// It neither normalizes nor refuses "." and ".." components.
inline bool validLocation(std::string_view path) {
    return absoluteWithoutNul(path) && path.size() <= maximumLocationBytes;
}
// True when a component of the path is "." or "..".
bool hasDotComponent(std::string_view path);
// A valid location without "." or ".." components: what every request's locations must be, since
// such a component names another item than the path spells (a delete of "/a/../a/b" must not
// pass as a request about "/a/b").
inline bool plainLocation(std::string_view path) {
    return validLocation(path) && !hasDotComponent(path);
}

// The path as a file URL gives it back: "/a/b/" gives "/a/b"; "/" stays.
std::string_view withoutTrailingSlashes(std::string_view path);
// "/a/b/" gives "b"; "/" gives "/".
std::string_view lastComponent(std::string_view path);
// The text after the last "." of the last component; empty when there is none or when the only
// dot begins the component.
std::string_view extension(std::string_view path);
// The folder that holds a path, the one rule every parent of a path follows: trailing slashes
// are passed over on both sides ("/a//b/" gives "/a"), a top-level item and "/" itself give
// "/", and a path without a slash gives "". Callers that want another answer for "/" or a
// relative path say so where they call it.
std::string deletingLastComponent(std::string_view path);
// The same as a view into path (or of a static "/").
std::string_view parentPart(std::string_view path);
// The folder's path with one more component: "/a/" and "b" give "/a/b"; "/" and "b" give "/b".
std::string appending(std::string_view folder, std::string_view name);

} // namespace ferrowin::PathText
