#pragma once
// The select-by commands: a question about the listed rows (files, folders, empty files, links,
// same extension or type as one item, a name pattern, the inverse) turned into the set of paths
// to select. Every test reads only FileItem fields; details that have not arrived never match.

#include "Listing/ListingRows.hpp"
#include "Model/FileItem.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace ferrowin {

// The file type (S_IFMT bits) an item's entry identity records; absent when it records none.
std::optional<std::uint16_t> recordedFileType(const FileItem& item);
// Shown under the hidden-files setting.
bool visible(const FileItem& item, bool showHidden);

namespace SelectItemTypesSelection {
enum class Kind { files, folders };
bool matches(const FileItem& item, Kind kind, bool showHidden);
std::set<std::string> paths(Kind kind, const std::vector<FileItem>& items, bool showHidden);
} // namespace SelectItemTypesSelection

namespace SelectEmptyFilesSelection {
bool matches(const FileItem& item, bool showHidden);
bool contains(const std::vector<FileItem>& items, bool showHidden);
std::set<std::string> paths(const std::vector<FileItem>& items, bool showHidden);
} // namespace SelectEmptyFilesSelection

namespace SelectSymbolicLinksSelection {
bool matches(const FileItem& item, bool showHidden);
bool contains(const std::vector<FileItem>& items, bool showHidden);
std::set<std::string> paths(const std::vector<FileItem>& items, bool showHidden);
} // namespace SelectSymbolicLinksSelection

namespace SameExtensionSelection {
// The lower-cased extension of a regular file's name; absent for folders, links and names
// without one.
std::optional<std::string> fileExtension(const FileItem& item);
std::set<std::string> paths(const FileItem& reference, const std::vector<FileItem>& items,
                            bool showHidden);
} // namespace SameExtensionSelection

namespace SameFileTypeSelection {
// The resolved, non-blank type identifier of a regular file, as stored.
std::optional<std::string> typeIdentifier(const FileItem& item);
std::set<std::string> paths(const FileItem& reference, const std::vector<FileItem>& items,
                            bool showHidden);
} // namespace SameFileTypeSelection

// Enables the empty-file and symbolic-link commands: some row passes the test.
struct ListingSelectionAvailability {
    bool emptyFiles = false;
    bool symbolicLinks = false;
    bool operator==(const ListingSelectionAvailability&) const = default;
};

struct ListingSelectionQuery {
    enum class Kind {
        sameExtension,
        sameFileType,
        names,
        inverted,
        files,
        folders,
        emptyFiles,
        symbolicLinks
    };
    Kind kind = Kind::files;
    std::string text;                    // the extension, type identifier or name pattern
    std::set<std::string> selectedPaths; // for inverted

    static ListingSelectionQuery sameExtension(std::string e) {
        return {Kind::sameExtension, std::move(e), {}};
    }
    static ListingSelectionQuery sameFileType(std::string t) {
        return {Kind::sameFileType, std::move(t), {}};
    }
    static ListingSelectionQuery names(std::string p) { return {Kind::names, std::move(p), {}}; }
    static ListingSelectionQuery inverted(std::set<std::string> s) {
        return {Kind::inverted, {}, std::move(s)};
    }
    static ListingSelectionQuery of(Kind kind) { return {kind, {}, {}}; }

    // The test, built once per query; visibility is part of it.
    std::function<bool(const FileItem&)> predicate(bool showHidden) const;
};

// Whether a name matches a pattern where "*" is any run and "?" one character, ignoring case
// and diacritics; the pattern is folded once.
class NamePattern {
public:
    explicit NamePattern(std::string_view pattern);
    bool matches(std::string_view name) const;

private:
    std::string pattern_; // folded UTF-8
};

namespace ListingSelectionEvaluator {
// The paths of the visible rows that pass the query; `checkCancellation` (when given) is asked
// before the pass and before each row and ends the call by throwing.
std::set<std::string> paths(const ListingSelectionQuery& query, const ListingRows& rows,
                            bool showHidden, const std::function<void()>& checkCancellation = {});
ListingSelectionAvailability availability(const ListingRows& rows, bool showHidden);
} // namespace ListingSelectionEvaluator

} // namespace ferrowin
