#pragma once
// Drag records and drop decisions: may these items be dropped on that folder, and is the drop a
// copy or a move. The lexical rules run in the application on every drag update; the file-system
// evaluation runs in the general worker and trusts nothing the pasteboard says.

#include "Codec/JsonCodec.hpp"
#include "Model/FileItem.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

enum class FileDropDecision { copy, move, reject };

constexpr auto jsonNames(FileDropDecision) {
    using D = FileDropDecision;
    return std::array{std::pair{D::copy, std::string_view("copy")},
                      std::pair{D::move, std::string_view("move")},
                      std::pair{D::reject, std::string_view("reject")}};
}

// One dragged item as the pasteboard carries it.
struct FileDragEntry {
    std::string path;
    std::optional<std::int64_t> device;
    std::optional<bool> canDelete;
    std::optional<bool> isDirectory; // a real folder, not a link to one

    static constexpr auto jsonFields() {
        using E = FileDragEntry;
        return std::tuple{json::field("path", &E::path), json::field("device", &E::device),
                          json::field("canDelete", &E::canDelete),
                          json::field("isDirectory", &E::isDirectory)};
    }
    bool operator==(const FileDragEntry&) const = default;
};

// What the drag source keeps per dragged item; never encoded.
struct FileDragRecord {
    std::string path;
    std::optional<std::string> entryIdentity;
    std::optional<std::string> parentIdentity;
    std::optional<std::int64_t> device;
    std::optional<bool> canDelete;
    bool isDirectory = false;

    explicit FileDragRecord(const FileItem& item);
    FileDragRecord() = default;

    FileDragEntry entry() const;
    bool operator==(const FileDragRecord&) const = default;
};

// The default operation of a drop: move when every item is on the destination's device and may
// be removed from its folder, else copy; never reject.
FileDropDecision preferredDropDecision(std::optional<std::int64_t> destinationDevice,
                                       const std::vector<FileDragEntry>& entries);

namespace FileDropTarget {

// "/" plus the components with "." skipped and ".." applied; nullopt unless the path begins with
// "/" and holds no NUL character.
std::optional<std::string> lexicallyNormalized(std::string_view path);
// Whether the destination folder may take these items, by their paths alone.
bool accepts(std::string_view destination, const std::vector<FileDragEntry>& entries);

} // namespace FileDropTarget

// What is known of one folder for deciding whether entries may be removed from it.
struct FileDeletionAccess {
    std::optional<std::string> parentIdentity; // absent when the path is not an existing folder
    std::int64_t device = 0;
    std::uint32_t owner = 0;
    bool sticky = false;
    bool writable = false;

    // Examines the folder, following links; never fails.
    explicit FileDeletionAccess(const std::string& folder);
    // Whether this process may remove the entry, given its own status (links not followed).
    bool allows(const struct statx& entry) const;
};

namespace FileDropFilesystem {

struct Evaluation {
    FileDropDecision decision = FileDropDecision::reject;
    std::optional<std::string> folderIdentity;
    bool operator==(const Evaluation&) const = default;
};

// Inspects a destination: fills the status, links followed; 0 on success.
using Inspect = std::function<int(const std::string& path, struct statx& status)>;

Evaluation evaluate(const std::vector<std::string>& sources, const std::string& destination);
Evaluation evaluate(const std::vector<std::string>& sources, const std::string& destination,
                    const Inspect& inspect);
FileDropDecision preferred(const std::vector<std::string>& sources, const std::string& destination);

} // namespace FileDropFilesystem

} // namespace ferrowin
