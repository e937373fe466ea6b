/*
 * Checks and normalizes the extension a batch rename puts in place of the old one; both methods
 * drop the same single leading dot, so the text that is checked is the text that is returned.
 */
#include "Model/RenameOptions.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"

namespace ferrowin {

namespace {

std::string_view withoutOneLeadingDot(std::string_view extension) {
    if (extension.starts_with('.'))
        extension.remove_prefix(1);
    return extension;
}

} // namespace

std::optional<std::string> RenameOptions::normalizedExtensionOverride() const {
    if (!extensionOverride)
        return std::nullopt;
    return std::string(withoutOneLeadingDot(*extensionOverride));
}

bool RenameOptions::validExtensionOverride() const {
    if (!extensionOverride || extensionOverride->empty())
        return true;
    if (text::utf16Length(*extensionOverride) > ConflictNames::maximumNameUnits)
        return false;
    const auto rest = withoutOneLeadingDot(*extensionOverride);
    // "tar.gz" passes, while "." leaves nothing and "..gz" still begins with a dot.
    if (rest.empty() || rest.starts_with('.') || rest.ends_with('.') ||
        rest.find("..") != std::string_view::npos || rest.find('\\') != std::string_view::npos)
        return false;
    // A one-letter stem lets the file name rules judge the extension.
    return ConflictNames::validFilename("x." + std::string(rest));
}

} // namespace ferrowin
