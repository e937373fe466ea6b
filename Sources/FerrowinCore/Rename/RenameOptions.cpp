/*
 * Strips the leading dot from a replacement extension, judges whether the extension can be used by
 * trying it in a sample file name, and tells whether a rename entry really changes the name.
 */
#include "RenameOptions.hpp"

#include "Model/ConflictNames.hpp"
#include "Text/Unicode.hpp"

namespace ferrowin {

std::optional<std::string> RenameOptions::normalizedExtensionOverride() const {
    if (!extensionOverride)
        return std::nullopt;
    std::string_view extension = *extensionOverride;
    if (extension.starts_with('.'))
        extension.remove_prefix(1);
    return std::string(extension);
}

// Unset and empty both pass. One leading dot is allowed: ".txt" is tried as "x.txt", while "."
// leaves nothing and "..txt" leaves ".txt", so those two are refused.
bool RenameOptions::validExtensionOverride() const {
    if (!extensionOverride || extensionOverride->empty())
        return true;
    if (text::utf16Length(*extensionOverride) > ConflictNames::maximumNameUnits)
        return false;
    const auto rest = *normalizedExtensionOverride();
    if (rest.empty() || rest.starts_with('.') || rest.ends_with('.') ||
        rest.find("..") != std::string::npos || rest.find('\\') != std::string::npos)
        return false;
    return ConflictNames::validFilename("x." + rest);
}

bool RenameEntry::changed() const {
    return text::compareCanonical(source, destination) != 0;
}

} // namespace ferrowin
