/*
 * Folds a selection into running counts, flags and sizes, one include call per item, without going
 * back to earlier items. The constructor first derives from the context the split relative base
 * and the folder prefix that the per-item checks reuse. Conditions that must hold for the whole
 * selection are not restored once an item breaks them. Sizes go to SelectedFileSizeSummary, which
 * can also be filled on its own from paths and a lookup. canDuplicate finally combines the flags
 * with the count.
 */
#include "Projections/SelectionSummary.hpp"

#include "Projections/SelectionQueries.hpp"
#include "Selection/FileSelection.hpp"
#include "Selection/RelativePathSelection.hpp"
#include "Selection/SelectionSupport.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/PathText.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace ferrowin {
namespace {

using selectionsupport::lastComponent;

bool plainAbsolute(std::string_view path) {
    return path.starts_with('/') && path.find('\0') == std::string_view::npos &&
           path.size() <= PathText::maximumLocationBytes;
}

} // namespace

SelectedFileSizeSummary::SelectedFileSizeSummary(
    const std::set<std::string>& selectedPaths,
    const std::function<std::optional<FileItem>(const std::string&)>& lookup) {
    for (const auto& path : selectedPaths)
        include(lookup(path));
}

void SelectedFileSizeSummary::include(const std::optional<FileItem>& item) {
    if (!item) {
        ++unknownCount;
        return;
    }
    const auto& f = item->fields();
    if (f.isDirectory || f.isSymlink)
        return;
    const auto type = recordedFileType(*item);
    // A file whose type is not recorded counts as unknown, which makes the total a lower bound.
    // Recorded types other than regular files are left out below without affecting it.
    if (!type) {
        ++unknownCount;
        return;
    }
    if (*type != S_IFREG)
        return;
    if (f.size < 0) {
        ++unknownCount;
        return;
    }
    ++knownFileCount;
    // On overflow the builtin leaves the wrapped sum in bytes, so the maximum replaces it. Later
    // sizes then skip the addition, though their files are still counted.
    if (overflowed || __builtin_add_overflow(bytes, f.size, &bytes)) {
        bytes = std::numeric_limits<std::int64_t>::max();
        overflowed = true;
    }
}

SelectionMenuSummary::SelectionMenuSummary(SelectionSummaryContext context)
    : context_(std::move(context)) {
    if (context_.relativeBase)
        relativeComponents_ = RelativePathSelection::components(*context_.relativeBase);
    relativePathsValid = relativeComponents_.has_value();
    // Only a folder already in normal form gets a prefix: "/a" becomes "/a/", while "/" stays as
    // it is because "//" would match no ordinary path.
    if (context_.folder && FileSelection::normalForm(*context_.folder) == *context_.folder)
        directFolderPrefix_ = *context_.folder == "/" ? "/" : *context_.folder + "/";
}

SelectionMenuSummary::SelectionMenuSummary(const std::vector<FileItem>& items,
                                           SelectionSummaryContext context)
    : SelectionMenuSummary(std::move(context)) {
    for (const auto& item : items)
        include(item);
}

bool SelectionMenuSummary::directChild(std::string_view path) const {
    if (!directFolderPrefix_ || !path.starts_with(*directFolderPrefix_))
        return false;
    const auto rest = path.substr(directFolderPrefix_->size());
    // With the prefix "/a/", "/a/b" passes, while "/a/b/c", "/a/" and "/a/.." do not.
    return !rest.empty() && rest.find('/') == std::string_view::npos && rest != "." && rest != "..";
}

void SelectionMenuSummary::include(const FileItem& item) {
    const auto& path = item->path;
    ++count;
    // Taking the smallest path makes the choice independent of the order in which items with
    // different paths arrive.
    if (!representative || path < (*representative)->path)
        representative = item;
    const bool navigable = item.isNavigable();
    anyNavigable = anyNavigable || navigable;
    allNavigable = allNavigable && navigable;
    const bool direct = directChild(path);
    // A path that fails the prefix test gets a second comparison through containingFolder. Without
    // a folder in the context the flag becomes false.
    if (allInFolder && !direct)
        allInFolder = context_.folder && *context_.folder == FileSelection::containingFolder(path);
    parentPathsValid = parentPathsValid && path.starts_with('/');
    includeRelative(item, direct);
    size.include(item);
    // Past the limit canDuplicate is false whatever the flags say, so the checks stop. The folder
    // test also protects includeDuplicate, which dereferences the folder.
    if (count <= duplicateLimit && allInFolder && context_.folder)
        includeDuplicate(item);
    includeApplicationPath(path);
}

void SelectionMenuSummary::includeRelative(const FileItem& item, bool direct) {
    if (!relativeComponents_ || !relativePathsValid)
        return;
    // A direct child of the folder that is also the relative base surely lies below it, so its
    // path need not be split.
    if (direct && context_.relativeBase == context_.folder)
        return;
    const auto parts = RelativePathSelection::components(item->path);
    // The path must be strictly longer than the base: for "/a/b", "/a/b/c" passes but "/a/b"
    // itself does not. Testing the length first also keeps std::equal within parts.
    relativePathsValid =
        parts && parts->size() > relativeComponents_->size() &&
        std::equal(relativeComponents_->begin(), relativeComponents_->end(), parts->begin());
}

void SelectionMenuSummary::includeDuplicate(const FileItem& item) {
    const auto& f = item.fields();
    if (bindingsValid) {
        bool valid = f.entryIdentity && FileSelection::validIdentity(*f.entryIdentity);
        if (valid) {
            try {
                // The result is unused; the call matters only for whether it throws on this parent
                // identity.
                FileSelection::destinationBinding(f.parentIdentity);
            } catch (...) {
                valid = false;
            }
        }
        bindingsValid = valid;
    }
    // A separate flag marks the first item, because an absent parent identity is also a value that
    // later items have to equal.
    if (parentIdentityStored_) {
        if (f.parentIdentity != parentIdentity)
            bindingsValid = false;
    } else {
        parentIdentity = f.parentIdentity;
        parentIdentityStored_ = true;
    }
    if (duplicatePathsValid) {
        const auto name = lastComponent(f.path);
        duplicatePathsValid = plainAbsolute(f.path) && ConflictNames::valid(name) &&
                              text::utf16Length(name) <= ConflictNames::maximumNameUnits &&
                              plainAbsolute(*context_.folder);
    }
}

void SelectionMenuSummary::includeApplicationPath(const std::string& path) {
    if (!applicationPaths)
        return;
    const auto bytes = static_cast<std::int64_t>(path.size());
    // The list is complete or absent: a 513th path, an unsuitable one, or a total above 2,097,152
    // bytes drops it for good, never leaving a partial list.
    if (count <= applicationPathLimit && plainAbsolute(path) &&
        applicationBytes + bytes <= applicationTotalBytes) {
        applicationPaths->push_back(path);
        applicationBytes += bytes;
    } else {
        applicationPaths.reset();
    }
}

bool SelectionMenuSummary::canDuplicate() const noexcept {
    // The flags start out true, so an empty selection has to be excluded by the count.
    return count >= 1 && count <= duplicateLimit && context_.folder && allInFolder &&
           bindingsValid && duplicatePathsValid;
}

std::optional<FileItem> SelectionMenuSummary::singleItem() const {
    return count == 1 ? representative : std::nullopt;
}

} // namespace ferrowin
