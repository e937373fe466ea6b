/*
 * Builds new names by parting a name into base and extension, shortening the base and joining the
 * pieces again. The numbered name and the link name both settle the extension first and give the
 * base whatever room is left. The archive entry point chooses which ending counts as one piece,
 * then hands over to the numbered search, which puts one candidate after another to the caller's
 * test.
 */
#include "Text/ProposedNames.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Text/Unicode.hpp"

namespace ferrowin::ConflictNames {
namespace {

struct Split {
    std::string_view base;
    std::string_view extension; // empty: none
};

Split split(std::string_view name, bool isDirectory,
            const std::optional<std::string>& preservingExtension) {
    // A folder's name, or one that starts with a dot, is all base, so the marker goes at its very
    // end: ".profile" becomes ".profile (1)".
    if (isDirectory || name.starts_with('.'))
        return {name, {}};
    const std::string_view extension =
        preservingExtension ? std::string_view(*preservingExtension) : pathExtension(name);
    if (extension.empty())
        return {name, {}};
    // The base is the name without its last (extension characters + 1) characters.
    const std::size_t total = text::characterCount(name);
    // The added 1 is the dot. "Photos.tar.xz" with "tar.xz" preserved has 13 characters, drops 6 +
    // 1 and leaves "Photos".
    const std::size_t dropped = text::characterCount(extension) + 1;
    return {text::prefixCharacters(name, total > dropped ? total - dropped : 0), extension};
}

long units(std::string_view s) {
    return static_cast<long>(text::utf16Length(s));
}
long bytes(std::string_view s) {
    return static_cast<long>(s.size());
}

// The suffix "." + extension, the extension cut to `limit` units and bytes.
std::string suffix(std::string_view extension, long limit) {
    if (extension.empty())
        return {};
    return "." + std::string(text::prefixFitting(extension, limit, limit));
}

} // namespace

std::string proposed(std::string_view name, bool isDirectory,
                     const std::optional<std::string>& preservingExtension,
                     const ExistsTest& exists) {
    const Split parts = split(name, isDirectory, preservingExtension);
    constexpr long limit = static_cast<long>(maximumNameUnits);
    for (unsigned long long n = 1;; ++n) {
        const std::string marker = " (" + std::to_string(n) + ")"; // ASCII: units = bytes
        const long m = bytes(marker);
        // The 1 reserves the dot, so that marker and tail fit the limit by themselves and the base
        // takes what remains.
        const std::string tail = suffix(parts.extension, limit - 1 - m);
        std::string candidate(
            text::prefixFitting(parts.base, limit - m - units(tail), limit - m - bytes(tail)));
        candidate += marker;
        candidate += tail;
        if (!exists(candidate))
            return candidate;
    }
}

std::string linkName(std::string_view name, bool isDirectory) {
    const Split parts = split(name, isDirectory, std::nullopt);
    constexpr long limit = static_cast<long>(maximumNameUnits);
    const std::string tail = suffix(parts.extension, 245);
    const std::string whole = "Link to " + std::string(parts.base);
    // Prefix and base are cut as one text, so a long target name loses its end and not the words
    // before it.
    std::string result(text::prefixFitting(whole, limit - units(tail), limit - bytes(tail)));
    result += tail;
    return result;
}

} // namespace ferrowin::ConflictNames

namespace ferrowin {

std::string proposedName(ArchiveFormat format, std::string_view name,
                         const std::function<bool(const std::string&)>& exists) {
    const auto extension = fileExtension(format);
    std::optional<std::string> keep;
    // Kept without its dot, the form split expects. With another ending nothing is kept, and split
    // falls back to the name's path extension.
    if (name.ends_with(extension))
        keep = std::string(extension.substr(1));
    return ConflictNames::proposed(name, false, keep, exists);
}

} // namespace ferrowin
