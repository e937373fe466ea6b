// The preview: new names from the template or find and replace, then case, trims, prefix,
// suffix and extension, then the two collision passes. It only reads the file system.

#include "Transfer/BatchRename.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Text/NameEditing.hpp"
#include "Text/Unicode.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>

namespace ferrowin {
namespace {

constexpr std::int64_t largestNumber = 999'999'999;

// "yyyy-MM-dd" of whole seconds in the worker's time zone, Gregorian, Western digits.
std::string localDate(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (!::localtime_r(&time, &parts))
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday);
    return text;
}

std::string number(const RenameOptions& options, std::size_t position) {
    const std::int64_t first = std::clamp<std::int64_t>(options.start, 0, largestNumber);
    const std::int64_t stride = std::max<std::int64_t>(options.step, 0);
    std::int64_t value = largestNumber;
    if (stride == 0 || std::int64_t(position) <= (largestNumber - first) / stride)
        value = std::min(largestNumber, first + std::int64_t(position) * stride);
    const int width = static_cast<int>(std::clamp<std::int64_t>(options.digits, 1, 9));
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
    return text;
}

// The text after the last "." of a name, when there is one that does not begin the name.
std::optional<std::string> extensionOf(std::string_view name) {
    const auto extension = PathText::extension(name);
    if (extension.empty())
        return std::nullopt;
    return std::string(extension);
}

std::string withoutExtension(std::string_view name) {
    const auto extension = extensionOf(name);
    return std::string(extension ? name.substr(0, name.size() - extension->size() - 1) : name);
}

bool fits(std::string_view name) {
    return ConflictNames::valid(name) &&
           text::utf16Length(name) <= ConflictNames::maximumNameUnits &&
           name.size() <= ConflictNames::maximumNameBytes;
}

std::string changedCase(const std::string& text, RenameNameCase nameCase) {
    switch (nameCase) {
    case RenameNameCase::lowercase:
        return text::lowercased(text);
    case RenameNameCase::uppercase:
        return text::uppercased(text);
    case RenameNameCase::titleCase:
        return text::titleCased(text);
    case RenameNameCase::unchanged:
        break;
    }
    return text;
}

RenameEntry entryFor(const std::string& path, std::size_t position, const RenameOptions& options) {
    const std::string parent = PathText::deletingLastComponent(path);
    struct stat folder {};
    if (::stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        throw ServiceError("The containing folder is unavailable.\nFolder: " + parent);
    struct statx item {};
    if (platform::fileStatus(path, false, item) != 0)
        throw ServiceError("An item is no longer available");

    const std::string name(PathText::lastComponent(path));
    std::optional<std::string> extension;
    if (!platform::isFolder(item) && options.preserveExtension)
        extension = extensionOf(name);
    const std::string base = extension ? withoutExtension(name) : name;

    std::string renamed;
    if (options.replace) {
        renamed = text::replacingAll(base, options.find, options.replacement, options.ignoreCase);
    } else {
        renamed =
            text::replacingAll(options.templateText, "{number}", number(options, position), false);
        renamed = text::replacingAll(renamed, "{created}",
                                     localDate(platform::birthTime(item).seconds), false);
        renamed =
            text::replacingAll(renamed, "{modified}", localDate(item.stx_mtime.tv_sec), false);
        renamed = text::replacingAll(renamed, "{name}", base, false);
    }
    renamed = changedCase(renamed, options.nameCase);
    renamed =
        text::droppingCharacters(renamed, std::size_t(std::max<std::int64_t>(0, options.trimStart)),
                                 std::size_t(std::max<std::int64_t>(0, options.trimEnd)));
    const std::string stem = options.prefix + renamed + options.suffix;
    std::string newName = extension ? stem + "." + *extension : stem;

    const bool overridden = platform::isRegularFile(item) && options.extensionOverride;
    if (overridden) {
        const std::string override = *options.normalizedExtensionOverride();
        const std::string kept = options.preserveExtension ? stem : withoutExtension(stem);
        newName = override.empty() ? kept : kept + "." + override;
    }

    RenameEntry entry;
    entry.source = path;
    entry.destination = PathText::appending(parent, newName);
    entry.identity = platform::identityString(item);
    entry.entryIdentity = platform::entryIdentityString(item);
    entry.parentIdentity = platform::folderIdentityString(folder.st_dev, folder.st_ino);
    if (options.step < 1)
        entry.issue = "Enter a positive numbering step";
    else if (stem.empty() || !fits(newName) || (overridden && !ConflictNames::valid(stem)))
        entry.issue = ConflictNames::invalidFilenameMessage;
    return entry;
}

// Names taken twice inside the selection, compared composed and in lower case.
void markRepeatedNames(std::vector<RenameEntry>& entries) {
    std::map<std::string, std::vector<std::size_t>> positions;
    for (std::size_t i = 0; i < entries.size(); ++i)
        positions[text::lowercased(text::nfc(entries[i].destination))].push_back(i);
    for (const auto& [key, at] : positions)
        if (at.size() > 1)
            for (const auto i : at)
                entries[i].issue = "Another selected item has this name";
}

// Names held by an item outside the selection; the item itself under a new spelling is not one.
void markOccupiedNames(std::vector<RenameEntry>& entries, const std::vector<std::string>& paths) {
    const std::set<std::string> selected(paths.begin(), paths.end());
    for (auto& entry : entries) {
        if (!BatchRename::changes(entry))
            continue;
        struct stat there {};
        if (::lstat(entry.destination.c_str(), &there) != 0 || selected.contains(entry.destination))
            continue;
        if (platform::identityString(there) != entry.identity)
            entry.issue = "An item with this name already exists";
    }
}

// A changed folder and a changed item inside it: both entries name both items.
void markNestedItems(std::vector<RenameEntry>& entries) {
    std::map<std::string, std::size_t> changed;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (BatchRename::changes(entries[i]))
            changed.emplace(entries[i].source, i);
    for (auto& entry : entries) {
        if (!BatchRename::changes(entry))
            continue;
        for (std::string folder = PathText::deletingLastComponent(entry.source); folder.size() > 1;
             folder = PathText::deletingLastComponent(folder)) {
            const auto found = changed.find(folder);
            if (found == changed.end())
                continue;
            const std::string message = BatchRename::nestedMessage(folder, entry.source);
            entry.issue = message;
            entries[found->second].issue = message;
            break;
        }
    }
}

} // namespace

std::optional<std::pair<std::string, std::string>>
BatchRename::nestedPair(const std::vector<RenameEntry>& changed) {
    std::set<std::string> sources;
    for (const auto& entry : changed)
        sources.insert(entry.source);
    for (const auto& entry : changed)
        for (std::string folder = PathText::deletingLastComponent(entry.source); folder.size() > 1;
             folder = PathText::deletingLastComponent(folder))
            if (sources.contains(folder))
                return std::pair{folder, entry.source};
    return std::nullopt;
}

std::string BatchRename::nestedMessage(const std::string& folder, const std::string& item) {
    return "A selected folder and an item inside it cannot be renamed together. Rename them one "
           "after the other.\nFolder: " +
           folder + "\nItem: " + item;
}

bool BatchRename::changes(const RenameEntry& entry) {
    return text::compareCanonical(entry.source, entry.destination) != 0;
}

std::vector<RenameEntry> BatchRename::preview(const std::vector<std::string>& paths,
                                              const RenameOptions& options) {
    if (paths.size() > maximumItems)
        throw ServiceError("Select up to 10,000 items for one rename");
    if (!options.validExtensionOverride())
        throw ServiceError(RenameOptions::invalidExtensionMessage);
    std::vector<RenameEntry> entries;
    entries.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        entries.push_back(entryFor(paths[i], i, options));
    markRepeatedNames(entries);
    markOccupiedNames(entries, paths);
    markNestedItems(entries);
    return entries;
}

std::string BatchRename::temporary(const Job& job, const RenameEntry& entry, std::size_t position) {
    return PathText::appending(PathText::deletingLastComponent(entry.source),
                               "Tarnquill Rename " + job.id.text() + "-" +
                                   std::to_string(position));
}

} // namespace ferrowin
