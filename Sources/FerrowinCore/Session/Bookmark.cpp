/*
 * Creates bookmarks under random ids and changes a bookmark's name only after the new one has
 * passed its checks.
 */
#include "Session/Bookmark.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ServiceError.hpp"
#include "Text/Unicode.hpp"

namespace ferrowin {

Bookmark Bookmark::make(std::string path, std::string name) {
    return Bookmark{Uuid::random(), std::move(path), std::move(name)};
}

void Bookmark::rename(std::string_view newName) {
    const auto trimmed = text::trimmed(newName);
    // The limit applies after trimming, so 256 characters followed by a space are still accepted.
    if (trimmed.empty() || trimmed.find('\0') != std::string_view::npos ||
        text::containsNewline(trimmed) || text::characterCount(trimmed) > maximumNameCharacters)
        throw ServiceError("Enter a bookmark name of up to 256 characters on one line.");
    name = std::string(trimmed);
}

} // namespace ferrowin
