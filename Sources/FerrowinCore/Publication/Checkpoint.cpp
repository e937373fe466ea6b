/*
 * Stateless helpers: the two warning functions edit the job they are given, while the others
 * derive their result from their arguments alone, and the inside test compares paths as text
 * without consulting the disk.
 */
#include "Publication/Checkpoint.hpp"

#include "Model/PathText.hpp"
#include "Platform/Crypto/Crypto.hpp"

#include <cctype>
#include <cstring>

namespace ferrowin::Checkpoint {

std::string recordKey(std::string_view text) {
    const auto digest =
        platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return platform::lowerHex(digest);
}

bool inside(std::string_view path, std::string_view folder) noexcept {
    if (path == folder)
        return true;
    // The general test below would want a second slash after "/" and so reject "/a".
    if (folder == "/")
        return path.starts_with('/');
    // The slash check keeps "/a/bc" out of "/a/b", and the size test before it keeps the index in
    // range; a folder passed as "/a/" would not match "/a/b".
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

void addWarning(Job& job, const std::string& text) {
    if (job.warnings.size() > 99)
        return;
    for (const auto& existing : job.warnings)
        if (existing == text)
            return;
    job.warnings.push_back(text);
}

void addWarningAlways(Job& job, const std::string& text) {
    // Looking for a duplicate first means a repeated text does not cost the list its last entry.
    for (const auto& existing : job.warnings)
        if (existing == text)
            return;
    if (job.warnings.size() > 99)
        job.warnings.pop_back();
    job.warnings.push_back(text);
}

std::string kindTitle(OperationKind kind) {
    std::string name(json::nameOf(kind));
    // Without the unsigned char cast, a negative char would be undefined behaviour in toupper and
    // tolower.
    for (std::size_t index = 0; index < name.size(); ++index)
        name[index] = index == 0 ? char(std::toupper(static_cast<unsigned char>(name[index])))
                                 : char(std::tolower(static_cast<unsigned char>(name[index])));
    return name;
}

std::string systemCallFailure(OperationKind kind, std::string_view operation, int code,
                              std::string_view item, const std::optional<std::string>& from) {
    std::string text = kindTitle(kind) + " failed while " + std::string(operation) + ": " +
                       std::strerror(code) + " (errno " + std::to_string(code) + ").";
    if (from)
        text += "\nFrom: " + *from;
    return text + "\nItem: " + std::string(item);
}

std::string parentPath(std::string_view path) {
    const std::string_view parent = PathText::parentPart(path);
    return parent.empty() ? "." : std::string(parent);
}

std::string lastComponent(std::string_view path) {
    // "/a/b//" is trimmed to "/a/b" and yields "b", while "//" stops at "/".
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace ferrowin::Checkpoint
