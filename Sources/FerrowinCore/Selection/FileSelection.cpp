/*
 * Ties a job to the items and folders that were selected, using text made of device, inode and
 * file type. Rows are filtered against the selected paths and collected into maps, where a
 * missing, repeated or contradictory row throws. validateBindings then compares the recorded maps
 * with the job's own paths, without touching the disk. The validateBound functions read the
 * current status and compare it with the recorded text, so their answer holds only for the moment
 * they run. Jobs without recorded identities pass the disk checks.
 */
#include "Selection/FileSelection.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/Identity.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/MountPoint.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <set>

namespace ferrowin::FileSelection {
namespace {

constexpr const char* refreshAgain =
    "Refresh the folder and select the items again before continuing.";
constexpr const char* detailsIncomplete =
    "The selected file details are incomplete. Refresh the folder and select the items again.";
constexpr const char* foldersIncomplete = "The selected containing folders are incomplete. "
                                          "Refresh the folder and select the items again.";
constexpr const char* folderChangedWhileLoading =
    "The selected containing folder changed while loading. Refresh the folder and select the "
    "items again.";
constexpr const char* destinationNotReady = "The destination folder details are not ready. "
                                            "Refresh the destination folder before continuing.";

// Empty fields are kept, so "1::2" gives three and an empty text gives one empty field. The result
// therefore has at least one element, which lets callers use front() and back() without a test.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> result;
    for (std::size_t start = 0;;) {
        const auto colon = text.find(':', start);
        result.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos)
            return result;
        start = colon + 1;
    }
}

// Accepts digits only, with no sign or space, and the whole text must be used. A value too large
// for Number fails instead of wrapping: "65536" gives nullopt for a 16-bit number.
template <class Number>
std::optional<Number> decimal(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool folderIdentity(std::string_view identity) {
    if (!validIdentity(identity))
        return false;
    // The type is compared as text, so it must be written exactly as std::to_string writes it; a
    // leading zero passes validIdentity but fails here.
    return fields(identity).back() == std::to_string(S_IFDIR);
}

// Repeated paths collapse here, which is why the builders also compare the set's size with that of
// the original list.
std::set<std::string> wantedSet(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

// A NUL inside a path would end it early once c_str() is handed to a system call, and another path
// would be checked than the one recorded.
bool hasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Cuts a path before its last "/" while that "/" is not the first character.
std::vector<std::string> textAncestors(std::string_view path) {
    // "/a/b/c" gives "/a/b" and then "/a". The root is never listed, so callers test for "/"
    // separately.
    std::vector<std::string> result;
    for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = path.rfind('/')) {
        path = path.substr(0, slash);
        result.emplace_back(path);
    }
    return result;
}

// The first identity seen for a folder stays. Further items from the same folder must agree with
// it; a different one means the folder was replaced between two readings, or the record
// contradicts itself, and throws the caller's sentence.
void recordParent(IdentityMap& parents, const std::string& folder, const std::string& identity,
                  const char* conflict) {
    const auto [at, inserted] = parents.emplace(folder, identity);
    if (!inserted && at->second != identity)
        throw ServiceError(conflict);
}

// Copied into a string at once, because strerror may reuse its buffer on a later call.
std::string systemText(int code) {
    return std::strerror(code);
}

// A job that carries no items (a new folder or file) keeps none: it says what to do instead.
[[noreturn]] void destinationFailure(const Job& job, const char* operation, int code) {
    throw ServiceError(
        "Transfer failed while " + std::string(operation) + ": " + systemText(code) + " (errno " +
        std::to_string(code) + "). " +
        (job.sources.empty() ? "Choose the destination again." : "Items have been kept.") +
        "\nFolder: " + job.destination);
}

// The folder as the destination of `job`, whose own sentences it shares.
void validateParent(const std::string& folder, const std::string& identity, const Job& job) {
    // A small job made only to reach validateBoundDestination, which reads the destination, its
    // identity and whether there are sources. One source is enough to get the sentence about kept
    // items without copying the whole list.
    Job scratch;
    scratch.kind = OperationKind::createFolder;
    if (!job.sources.empty()) // whether it keeps items is all its sentences need
        scratch.sources = {job.sources.front()};
    scratch.destination = folder;
    scratch.destinationIdentity = identity;
    validateBoundDestination(scratch);
}

// A containing folder of selected items, in words of its own: a volume that is gone says so, and
// nothing names it a destination.
[[noreturn]] void sourceParentFailure(const std::string& folder, const std::string& identity) {
    // The first field is the device number. If it cannot be read, the general sentence below is
    // used, as nothing can then be said about the volume.
    const auto device = decimal<std::uint64_t>(fields(identity).front());
    if (device && !platform::deviceMountedAbove(*device, folder))
        throw ServiceError("The volume that held the selected items is no longer available. "
                           "Items have been kept. Connect it again and select the items "
                           "again.\nFolder: " +
                           folder);
    throw ServiceError("A containing folder of the selected items changed or is no longer "
                       "available. Items have been kept. Select the items again.\nFolder: " +
                       folder);
}

// The status must be that of a directory before the identities are compared, because the
// comparison text is built from device and inode alone.
bool namesFolder(const struct stat& status, const std::string& identity) {
    return S_ISDIR(status.st_mode) &&
           folderIdentityString(status.st_dev, status.st_ino) == identity;
}

// Uses stat, so a folder reached through a link is judged by the link's target. A failed call and
// a different folder end in the same failure, which does not report errno.
void validateSourceParent(const std::string& folder, const std::string& identity) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !namesFolder(status, identity))
        sourceParentFailure(folder, identity);
}

// Lists the kinds that may record a destination identity; a kind added later is refused by
// validateDestinationBinding until it is entered here.
bool mayCarryDestination(OperationKind kind) {
    using K = OperationKind;
    switch (kind) {
    case K::copy:
    case K::move:
    case K::rename:
    case K::createFolder:
    case K::createFile:
    case K::group:
    case K::archive:
    case K::extract:
    case K::link:
        return true;
    default:
        return false;
    }
}

// Works the other way round from mayCarryDestination: a kind added later may record source
// identities unless it is listed here.
bool mayCarrySources(OperationKind kind) {
    using K = OperationKind;
    switch (kind) {
    case K::createFolder:
    case K::createFile:
    case K::restore:
        return false;
    default:
        return true;
    }
}

bool destructive(OperationKind kind) {
    return kind == OperationKind::move || kind == OperationKind::trash ||
           kind == OperationKind::remove;
}

void validateContainingFolders(const Job& job) {
    if (!job.parentIdentities)
        return;
    const IdentityMap& recorded = *job.parentIdentities;
    constexpr const char* mismatch =
        "The saved containing folders do not match this operation. Items have been kept.";
    if (recorded.size() > 20000)
        throw ServiceError(mismatch);
    // The folders the job touches, each once. A copy of "/a/x" and "/b/y" into "/c/" requires
    // "/a", "/b" and "/c". The recorded map may hold more folders than these, but not fewer.
    std::set<std::string> required;
    for (const auto& source : job.sources)
        required.insert(containingFolder(source));
    // A restore works from its result pairs, so the folders on both sides of each pair are needed.
    if (job.kind == OperationKind::restore)
        for (const auto& pair : job.results) {
            required.insert(containingFolder(pair.source));
            required.insert(containingFolder(pair.destination));
        }
    if (!job.destination.empty())
        required.insert(normalForm(job.destination));
    for (const auto& folder : required)
        if (!recorded.contains(folder))
            throw ServiceError(mismatch);
    for (const auto& [folder, identity] : recorded)
        if (!folder.starts_with('/') || hasNul(folder))
            throw ServiceError(mismatch);
    // Called only for its exception: each recorded value must be a valid folder identity,
    // including those of folders that were not required.
    for (const auto& [folder, identity] : recorded)
        destinationBinding(identity);
}

void validateDestinationBinding(const Job& job) {
    if (!job.destinationIdentity)
        return;
    if (!mayCarryDestination(job.kind) || !job.destination.starts_with('/') ||
        hasNul(job.destination) || !folderIdentity(*job.destinationIdentity))
        throw ServiceError(
            "The saved destination folder identity is invalid. Choose the destination again.");
    // A rename stays within one folder, so it needs exactly one source whose containing folder is
    // the destination. Source "/a/x" fits destination "/a/" because normalForm drops the trailing
    // slash.
    if (job.kind == OperationKind::rename &&
        (job.sources.size() != 1 ||
         containingFolder(job.sources.front()) != normalForm(job.destination)))
        throw ServiceError("The saved rename destination does not match its parent folder.");
}

void validateRenameEntries(const Job& job) {
    if (job.kind != OperationKind::batchRename || !job.renameEntries)
        return;
    // Filled only to detect two entries that give the same folder different identities; the map is
    // dropped afterwards. Entries without a parent identity are skipped.
    IdentityMap folders;
    for (const auto& entry : *job.renameEntries) {
        if (!entry.parentIdentity)
            continue;
        destinationBinding(entry.parentIdentity);
        recordParent(folders, containingFolder(entry.source), *entry.parentIdentity,
                     "The rename selection has conflicting containing folders. Select the items "
                     "again.");
    }
}

void validateSourceIdentities(const Job& job) {
    if (!job.sourceIdentities)
        return;
    const IdentityMap& recorded = *job.sourceIdentities;
    const std::set<std::string> sources(job.sources.begin(), job.sources.end());
    // Equal sizes, no repeated source and every recorded path being a source together prove a
    // one-to-one match. A path missing from the map would show up as a size difference.
    bool valid = mayCarrySources(job.kind) && recorded.size() == job.sources.size() &&
                 sources.size() == job.sources.size();
    for (const auto& [path, identity] : recorded)
        valid = valid && sources.contains(path) && validIdentity(identity);
    if (!valid)
        throw ServiceError(
            "The saved file selection is incomplete or invalid. Select the items again.");
}

} // namespace

// Splitting allocates memory and may throw, which would end the program in a noexcept function;
// the catch turns that into a refusal.
bool validIdentity(std::string_view identity) noexcept {
    try {
        if (identity.size() > 80)
            return false;
        const auto parts = fields(identity);
        if (parts.size() != 3 || !decimal<std::uint64_t>(parts[0]) ||
            !decimal<std::uint64_t>(parts[1]))
            return false;
        const auto type = decimal<std::uint16_t>(parts[2]);
        // Permission bits must be absent. 16384 is a plain directory type and passes, while 16877
        // is the same type with mode 0755 and is refused because 493 remains outside S_IFMT.
        return type && *type != 0 && (*type & ~std::uint16_t(S_IFMT)) == 0;
    } catch (...) {
        return false;
    }
}

// "1:2:16384" becomes "1:2". The input is not validated, so a text with fewer filled fields gives
// a shorter result, and an empty text gives an empty one.
std::string shortIdentity(std::string_view identity) {
    std::string result;
    int taken = 0;
    for (auto part : fields(identity)) {
        if (part.empty())
            continue;
        if (taken++ > 0)
            result += ':';
        result += part;
        if (taken == 2)
            break;
    }
    return result;
}

// An empty parent becomes "/", which gives validateBoundParent a fixed point where its upward walk
// ends.
std::string containingFolder(std::string_view path) {
    const std::string_view parent = PathText::parentPart(path);
    return parent.empty() ? "/" : std::string(parent);
}

// Needed before a destination is compared with containingFolder or looked up in the folder map:
// "/a//" becomes "/a". An empty path stays empty.
std::string normalForm(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    return std::string(path);
}

// Serves both as a getter and as a check. Callers that ignore the result rely on the exception,
// also for folders that are not destinations.
std::string destinationBinding(const std::optional<std::string>& identity) {
    if (!identity || !folderIdentity(*identity))
        throw ServiceError(destinationNotReady);
    return *identity;
}

IdentityMap bindings(const std::vector<FileItem>& items, const std::vector<std::string>& paths) {
    const auto wanted = wantedSet(paths);
    IdentityMap result;
    for (const auto& item : items) {
        if (!wanted.contains(item->path))
            continue;
        // A second row for a path already recorded is refused even if its identity is the same,
        // since one path must stand for one row.
        if (!item->entryIdentity || !validIdentity(*item->entryIdentity) ||
            result.contains(item->path))
            throw ServiceError(refreshAgain);
        result.emplace(item->path, *item->entryIdentity);
    }
    // The first comparison finds selected paths without a row, the second finds paths selected
    // twice. With "/a" given twice, one entry equals one wanted path but not the two in the list.
    if (result.size() != wanted.size() || result.size() != paths.size())
        throw ServiceError(detailsIncomplete);
    return result;
}

IdentityMap sourceParentBindings(const std::vector<FileItem>& items,
                                 const std::vector<std::string>& paths) {
    const auto wanted = wantedSet(paths);
    // Paths are counted apart from the result because that is keyed by folder: "/a/x" and "/a/y"
    // yield a single entry, so its size cannot show whether every path was found.
    std::set<std::string> seen;
    IdentityMap result;
    for (const auto& item : items) {
        if (!wanted.contains(item->path))
            continue;
        if (!seen.insert(item->path).second)
            throw ServiceError(foldersIncomplete);
        const auto identity = destinationBinding(item->parentIdentity);
        recordParent(result, containingFolder(item->path), identity, folderChangedWhileLoading);
    }
    if (seen != wanted || paths.size() != wanted.size())
        throw ServiceError(foldersIncomplete);
    return result;
}

SelectedBindings selectedBindings(const std::vector<SelectedRecord>& records,
                                  const std::vector<std::string>& paths,
                                  const std::function<void()>& checkCancellation) {
    const auto wanted = wantedSet(paths);
    SelectedBindings result;
    for (const auto& record : records) {
        if (!wanted.contains(record.path))
            continue;
        // Runs before the record is examined and before anything is added for it. An exception
        // from here passes straight through, and the partly filled result is discarded.
        if (checkCancellation)
            checkCancellation();
        if (!record.entryIdentity || !validIdentity(*record.entryIdentity) ||
            result.entries.contains(record.path))
            throw ServiceError(refreshAgain);
        const auto identity = destinationBinding(record.parentIdentity);
        recordParent(result.parents, containingFolder(record.path), identity,
                     folderChangedWhileLoading);
        result.entries.emplace(record.path, *record.entryIdentity);
    }
    if (result.entries.size() != wanted.size() || result.entries.size() != paths.size())
        throw ServiceError(detailsIncomplete);
    return result;
}

// Copies the three fields into neutral records so that drag rows obey the same rules as other
// selections.
SelectedBindings dragBindings(const std::vector<FileDragRecord>& records,
                              const std::vector<std::string>& paths) {
    std::vector<SelectedRecord> selected;
    for (const auto& record : records)
        selected.push_back({record.path, record.entryIdentity, record.parentIdentity});
    return selectedBindings(selected, paths);
}

// The paths come from the entries themselves, so none can lack a row; what can still fail is a
// repeated path, a bad identity or two identities for one folder.
SelectedBindings propertiesBindings(const std::vector<PermissionEntry>& entries) {
    std::vector<SelectedRecord> selected;
    std::vector<std::string> paths;
    for (const auto& entry : entries) {
        selected.push_back({entry.path, entry.entryIdentity, entry.parentIdentity});
        paths.push_back(entry.path);
    }
    return selectedBindings(selected, paths);
}

std::optional<IdentityMap> parentBindings(const std::vector<FilePair>& pairs, bool currentOnly) {
    IdentityMap result;
    // An absent identity is skipped, but one that is present must be a valid folder identity, or
    // destinationBinding throws. Sources and destinations share one map, so they must also agree
    // with each other.
    const auto add = [&](const std::string& path, const std::optional<std::string>& identity) {
        if (!identity)
            return;
        recordParent(result, containingFolder(path), destinationBinding(identity),
                     "The recorded operation has conflicting containing folders. Items have been "
                     "kept.");
    };
    for (const auto& pair : pairs) {
        add(pair.destination, pair.destinationParentIdentity);
        if (!currentOnly)
            add(pair.source, pair.sourceParentIdentity);
    }
    if (result.empty())
        return std::nullopt;
    return result;
}

// Collects all folders before judging any path, so the order of the rows does not matter. With
// folders "/a" and "/a/b" and file "/a/b/c", only "/a" remains.
std::vector<std::string> topLevel(const std::vector<FileItem>& items) {
    std::set<std::string> folders;
    std::set<std::string> candidates;
    for (const auto& item : items) {
        candidates.insert(item->path);
        if (item->isDirectory && !item->isSymlink)
            folders.insert(item->path);
    }
    std::vector<std::string> result;
    for (const auto& path : candidates) {
        // The root needs its own test because textAncestors leaves it out; it encloses everything
        // except itself.
        bool enclosed = path != "/" && folders.contains("/");
        for (const auto& ancestor : textAncestors(path))
            enclosed = enclosed || folders.contains(ancestor);
        if (!enclosed)
            result.push_back(path);
    }
    return result; // std::set iterates in ascending byte order
}

// Absent when the job records no folders or not this one. Only the direct containing folder is
// looked up, not those above it.
std::optional<std::string> selectedSourceParent(const Job& job, std::string_view item) {
    if (!job.parentIdentities)
        return std::nullopt;
    const auto found = job.parentIdentities->find(containingFolder(item));
    if (found == job.parentIdentities->end())
        return std::nullopt;
    return shortIdentity(found->second);
}

// The destination's own identity wins when the item lies directly in it. Without one, the folder
// map is asked even for the destination folder.
std::optional<std::string> selectedDestinationParent(const Job& job, std::string_view item) {
    if (containingFolder(item) == normalForm(job.destination) && job.destinationIdentity)
        return shortIdentity(*job.destinationIdentity);
    return selectedSourceParent(job, item);
}

// Compares the job with itself and reads nothing from the disk. The duplicate rules come first, so
// a faulty duplicate job gets its own sentence rather than one of the general ones below.
void validateBindings(const Job& job) {
    DuplicateSelection::validate(job);
    validateContainingFolders(job);
    validateDestinationBinding(job);
    validateRenameEntries(job);
    validateSourceIdentities(job);
}

// Moving or deleting "/a" takes "/a/b" with it, so the second step would find its item gone. Other
// kinds return at once. The same path given twice collapses in the set and is not reported here.
void validateDestructiveSources(const Job& job) {
    if (!destructive(job.kind))
        return;
    const std::set<std::string> sources(job.sources.begin(), job.sources.end());
    for (const auto& path : sources) {
        bool nested = path != "/" && sources.contains("/");
        for (const auto& ancestor : textAncestors(path))
            nested = nested || sources.contains(ancestor);
        if (nested)
            throw ServiceError("A selected folder already includes its selected enclosed items. "
                               "Select the folder once, or select only its contents.");
    }
}

// The folder that is also the destination is checked with the destination's sentences, the others
// with those for containing folders.
void validateBoundParents(const Job& job) {
    if (!job.parentIdentities)
        return;
    for (const auto& [folder, identity] : *job.parentIdentities)
        if (folder == normalForm(job.destination))
            validateParent(folder, identity, job);
        else
            validateSourceParent(folder, identity);
}

void validateBoundParent(std::string_view path, const Job& job) {
    if (!job.parentIdentities || job.parentIdentities->empty())
        return;
    // Starts at the containing folder, not at the path itself. For "/a/b/c" it visits "/a/b", "/a"
    // and "/", reading the disk only for folders that are recorded. The nearest changed folder is
    // the one reported.
    for (std::string folder = containingFolder(path);; folder = containingFolder(folder)) {
        const auto found = job.parentIdentities->find(folder);
        if (found != job.parentIdentities->end())
            validateSourceParent(folder, found->second);
        if (folder == "/")
            return;
    }
}

// The ancestors are proved once, after the status is read: validateBoundInfo proves them.
void validateBoundSource(std::string_view path, const Job& job) {
    // An item without a recorded identity, such as one inside a selected folder, can be checked
    // only through the folders above it.
    if (!job.sourceIdentities || !job.sourceIdentities->contains(std::string(path)))
        return validateBoundParent(path, job);
    struct stat status {};
    if (::lstat(std::string(path).c_str(), &status) != 0) {
        validateBoundParent(path, job); // a replaced folder is named before a missing item
        throw ServiceError("The selected item is no longer available. Select it again.\nItem: " +
                           std::string(path));
    }
    // Hands over the status just read, so the item is not read a second time.
    validateBoundInfo(status, path, job);
}

void validateBoundInfo(const struct stat& status, std::string_view path, const Job& job) {
    // Comes before the item's own comparison, so a replaced folder is reported as such rather than
    // as a replaced item.
    validateBoundParent(path, job);
    if (!job.sourceIdentities)
        return;
    const auto found = job.sourceIdentities->find(std::string(path));
    if (found != job.sourceIdentities->end() && found->second != entryIdentityString(status))
        throw ServiceError("The selected item was replaced or its location changed. It has been "
                           "left untouched. Select the item again.\nItem: " +
                           std::string(path));
}

// One status of the path: opening the folder only to read its status proved no more, and every
// item of a job asks this several times. Failures keep the sentences the opening gave.
void validateBoundDestination(const Job& job) {
    if (!job.destinationIdentity)
        return;
    // stat follows links, so a destination given as a link is compared by the folder it leads to.
    struct stat status {};
    if (::stat(job.destination.c_str(), &status) != 0)
        destinationFailure(job, "opening the selected destination folder", errno);
    // stat succeeded here and left no error code, so ENOTDIR is supplied for the message.
    if (!S_ISDIR(status.st_mode))
        destinationFailure(job, "opening the selected destination folder", ENOTDIR);
    validateDestinationInfo(status, job);
}

// Takes a status the caller already holds. The directory test is made again inside namesFolder,
// because such a status need not have passed through validateBoundDestination.
void validateDestinationInfo(const struct stat& status, const Job& job) {
    if (!job.destinationIdentity)
        return;
    if (!namesFolder(status, *job.destinationIdentity))
        throw ServiceError(std::string("The selected destination folder changed or is no longer "
                                       "available. ") +
                           (job.sources.empty() ? "" : "Items have been kept. ") +
                           "Choose the destination again.\nFolder: " + job.destination);
}

} // namespace ferrowin::FileSelection

namespace ferrowin::DuplicateSelection {
namespace {

// The limit of 4096 counts bytes, unlike the limit on names, which counts UTF-16 units.
bool absoluteText(std::string_view path) {
    return path.starts_with('/') && path.find('\0') == std::string_view::npos &&
           path.size() <= 4096;
}

// Returns one yes or no for all rules, since validate has a single sentence for any of them.
bool duplicateRulesHold(const Job& job) {
    if (job.kind != OperationKind::copy || job.sources.empty() || job.sources.size() > 10000)
        return false;
    const std::set<std::string> distinct(job.sources.begin(), job.sources.end());
    if (distinct.size() != job.sources.size() || !absoluteText(job.destination))
        return false;
    for (const auto& source : job.sources) {
        // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole text is taken as
        // the name; absoluteText then refuses the source.
        const auto slash = source.rfind('/');
        const std::string_view name = std::string_view(source).substr(slash + 1);
        if (!absoluteText(source) || !ConflictNames::valid(name) ||
            text::utf16Length(name) > ConflictNames::maximumNameUnits ||
            FileSelection::containingFolder(source) != job.destination)
            return false;
    }
    if (!job.destinationIdentity || !job.parentIdentities || job.parentIdentities->size() != 1)
        return false;
    // All items share one folder, so its single entry must repeat both the destination path and
    // the destination's identity.
    const auto only = job.parentIdentities->begin();
    if (only->first != job.destination || only->second != *job.destinationIdentity)
        return false;
    if (!job.sourceIdentities || job.sourceIdentities->size() != distinct.size())
        return false;
    // With the sizes already equal, finding each source proves the map holds exactly these paths.
    // Whether the identities are well formed is left to validateSourceIdentities.
    return std::all_of(distinct.begin(), distinct.end(), [&](const std::string& source) {
        return job.sourceIdentities->contains(source);
    });
}

} // namespace

void validate(const Job& job) {
    if (job.duplicateItems != true)
        return;
    if (!duplicateRulesHold(job))
        throw ServiceError(L("Open the containing folder and select items to duplicate."));
}

} // namespace ferrowin::DuplicateSelection
