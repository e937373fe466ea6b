#pragma once
// The kinds of file operation, the archive formats the system writes, and the name of the
// folder an archive is extracted into.

#include "Codec/JsonCodec.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ferrowin {

enum class OperationKind {
    copy,
    move,
    rename,
    batchRename,
    trash,
    remove, // "delete"
    createFolder,
    createFile,
    group,
    archive,
    extract,
    restore,
    permissions,
    link,
};

constexpr auto jsonNames(OperationKind) {
    using K = OperationKind;
    using P = std::pair<K, std::string_view>;
    return std::array{P{K::copy, "copy"},
                      P{K::move, "move"},
                      P{K::rename, "rename"},
                      P{K::batchRename, "batchRename"},
                      P{K::trash, "trash"},
                      P{K::remove, "delete"},
                      P{K::createFolder, "createFolder"},
                      P{K::createFile, "createFile"},
                      P{K::group, "group"},
                      P{K::archive, "archive"},
                      P{K::extract, "extract"},
                      P{K::restore, "restore"},
                      P{K::permissions, "permissions"},
                      P{K::link, "link"}};
}

enum class ArchiveFormat { zip, tarXZ };

constexpr auto jsonNames(ArchiveFormat) {
    return std::array{std::pair{ArchiveFormat::zip, std::string_view("zip")},
                      std::pair{ArchiveFormat::tarXZ, std::string_view("tarXZ")}};
}

inline constexpr std::array allArchiveFormats{ArchiveFormat::zip, ArchiveFormat::tarXZ};

// ".zip" or ".tar.xz".
std::string_view fileExtension(ArchiveFormat format);
// "ZIP (.zip)" or "TAR (.tar.xz)", the same in every language.
std::string_view title(ArchiveFormat format);
// The localized explanation offered with the format.
std::string description(ArchiveFormat format);

namespace ArchiveNames {

// The name of the folder an archive is extracted into: Photos.TAR.GZ gives Photos.
std::string stem(std::string_view archiveName);

} // namespace ArchiveNames

} // namespace ferrowin
