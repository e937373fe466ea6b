/*
 * Gives each archive format its extension and texts, and derives from an archive's name the folder
 * name to extract into.
 */
#include "Model/OperationKind.hpp"

#include "Model/ConflictNames.hpp"
#include "Model/Localization.hpp"

#include <cctype>

namespace ferrowin {

std::string_view fileExtension(ArchiveFormat format) {
    return format == ArchiveFormat::zip ? ".zip" : ".tar.xz";
}

std::string_view title(ArchiveFormat format) {
    return format == ArchiveFormat::zip ? "ZIP (.zip)" : "TAR (.tar.xz)";
}

std::string description(ArchiveFormat format) {
    return L(format == ArchiveFormat::zip
                 ? "Widely supported on macOS, Windows and Linux."
                 : "Smaller archives, with native support on macOS and Linux.");
}

namespace ArchiveNames {

std::string stem(std::string_view archiveName) {
    static constexpr std::array<std::string_view, 9> suffixes{
        ".tar.xz", ".tar.gz", ".tar.bz2", ".tar.zst", ".tbz2", ".tgz", ".tar", ".zip", ".7z"};
    // The lower-case copy serves only the comparison; lowering byte by byte keeps the length, so a
    // suffix length taken off the original cuts at the right place and keeps its capitals.
    std::string lower(archiveName);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto suffix : suffixes)
        if (lower.ends_with(suffix))
            return std::string(archiveName.substr(0, archiveName.size() - suffix.size()));

    std::string_view rest = archiveName;
    const auto slash = rest.rfind('/');
    const auto componentStart = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = rest.rfind('.');
    // The dot must lie past the component's first character: "a/report.rar" gives "report", while
    // ".hidden" and a dot in a parent folder's name, as in "v1.2/data", cut nothing.
    if (dot != std::string_view::npos && dot > componentStart)
        rest = rest.substr(0, dot);
    const auto lastSlash = rest.rfind('/');
    return std::string(lastSlash == std::string_view::npos ? rest : rest.substr(lastSlash + 1));
}

} // namespace ArchiveNames

} // namespace ferrowin
