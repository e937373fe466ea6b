#pragma once
// The facts that menus and the status line show for a selection, folded one item at a time so
// that a selection of any size is read once: how many, a representative, navigability, whether
// all lie directly in the shown folder, whether relative and parent paths and Duplicate work,
// the paths to ask for applications, and the total size. Reads only FileItem fields.

#include "Model/FileItem.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

struct SelectionSummaryContext {
    std::optional<std::string> folder;       // the folder whose contents are listed
    std::optional<std::string> relativeBase; // the folder relative paths are taken against
    bool operator==(const SelectionSummaryContext&) const = default;
};

struct SelectedFileSizeSummary {
    std::int64_t knownFileCount = 0;
    std::int64_t unknownCount = 0;
    std::int64_t bytes = 0; // saturates at the largest 64-bit value
    bool overflowed = false;

    SelectedFileSizeSummary() = default;
    SelectedFileSizeSummary(
        const std::set<std::string>& selectedPaths,
        const std::function<std::optional<FileItem>(const std::string&)>& lookup);

    // An absent item counts as unknown; folders and links are not counted.
    void include(const std::optional<FileItem>& item);
    bool hasSizeInformation() const noexcept { return knownFileCount > 0 || unknownCount > 0; }
    bool isLowerBound() const noexcept { return unknownCount > 0 || overflowed; }
    bool operator==(const SelectedFileSizeSummary&) const = default;
};

class SelectionMenuSummary {
public:
    static constexpr std::int64_t duplicateLimit = 10'000;
    static constexpr std::int64_t applicationPathLimit = 512;
    static constexpr std::size_t applicationPathBytes = 4'096;
    static constexpr std::int64_t applicationTotalBytes = 2 * 1024 * 1024;

    SelectionMenuSummary() : SelectionMenuSummary(SelectionSummaryContext{}) {}
    explicit SelectionMenuSummary(SelectionSummaryContext context);
    SelectionMenuSummary(const std::vector<FileItem>& items, SelectionSummaryContext context);

    void include(const FileItem& item);

    std::int64_t count = 0;
    std::optional<FileItem> representative; // the item with the smallest path
    bool anyNavigable = false;
    bool allNavigable = true;
    bool allInFolder = true;
    bool relativePathsValid = false;
    bool parentPathsValid = true;
    std::optional<std::vector<std::string>> applicationPaths{std::vector<std::string>{}};
    SelectedFileSizeSummary size;
    std::int64_t applicationBytes = 0;
    bool bindingsValid = true;
    bool duplicatePathsValid = true;
    std::optional<std::string> parentIdentity;

    const SelectionSummaryContext& context() const noexcept { return context_; }
    bool canDuplicate() const noexcept;
    std::optional<FileItem> singleItem() const;
    bool operator==(const SelectionMenuSummary&) const = default;

private:
    bool directChild(std::string_view path) const;
    void includeRelative(const FileItem& item, bool direct);
    void includeDuplicate(const FileItem& item);
    void includeApplicationPath(const std::string& path);

    SelectionSummaryContext context_;
    std::optional<std::vector<std::string>> relativeComponents_;
    std::optional<std::string> directFolderPrefix_;
    bool parentIdentityStored_ = false;
};

} // namespace ferrowin
