/*
 * Decides by text alone whether a name can be given to an item and which sentence explains a
 * refusal; the file system is not asked.
 */
#include "Model/ConflictNames.hpp"

#include "Codec/Utf8.hpp"

namespace ferrowin::ConflictNames {

bool valid(std::string_view text) noexcept {
    // The explicit length 2 keeps the NUL in the searched set; without it the literal would end at
    // "/".
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool validFilename(std::string_view text) noexcept {
    return valid(text) && text.size() <= maximumNameBytes &&
           text::utf16Length(text) <= maximumNameUnits;
}

std::optional<std::string_view> refusal(std::string_view text) noexcept {
    if (validFilename(text))
        return std::nullopt;
    if (text.find('/') != std::string_view::npos)
        return "A name cannot contain “/”";
    return invalidFilenameMessage;
}

std::string_view pathExtension(std::string_view name) noexcept {
    // A leading dot counts too: ".profile" gives "profile", and "notes." gives an empty text.
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

} // namespace ferrowin::ConflictNames
