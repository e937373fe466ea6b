/*
 * Builds a copy job whose destination is the folder the items already sit in, and picks the names
 * for its copies. Both ways of making a job meet in one builder, which takes the destination's
 * identity from the map of containing folders and has the finished job checked before returning
 * it. A selection that does not fit leaves as an exception.
 */
#include "Selection/DuplicateSelection.hpp"

#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/ProposedNames.hpp"

#include <array>

namespace ferrowin::DuplicateSelection {
namespace {

// Tried in this order, so "tar.lzma" is never taken for "tar.lz" (the dot before each is
// required).
constexpr std::array<std::string_view, 7> compoundExtensions{
    "tar.xz", "tar.gz", "tar.bz2", "tar.zst", "tar.lz", "tar.lzma", "tar.Z"};

// Changes only A to Z and so keeps the byte count; proposedName relies on offsets in the lowered
// text matching the original.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

const std::string& folderOf(const Location& location) {
    if (!location.isFolder())
        throw ServiceError(L("Open the containing folder and select items to duplicate."));
    return location.folderPath();
}

Job build(const std::vector<std::string>& paths, const std::string& folder, IdentityMap identities,
          IdentityMap parents) {
    auto job = Job::make(OperationKind::copy, paths, folder);
    job.duplicateItems = true;
    // The lookup has to come before `parents` is moved into the job. A folder with no entry
    // becomes nullopt, which destinationBinding refuses by throwing.
    const auto found = parents.find(folder);
    job.destinationIdentity = FileSelection::destinationBinding(
        found == parents.end() ? std::nullopt : std::optional<std::string>(found->second));
    job.sourceIdentities = std::move(identities);
    job.parentIdentities = std::move(parents);
    FileSelection::validateBindings(job);
    return job;
}

} // namespace

Job job(const std::vector<FileItem>& items, const std::vector<std::string>& paths,
        const Location& location) {
    const auto& folder = folderOf(location);
    auto identities = FileSelection::bindings(items, paths);
    auto parents = FileSelection::sourceParentBindings(items, paths);
    return build(paths, folder, std::move(identities), std::move(parents));
}

Job job(const std::vector<std::string>& paths, const Location& location,
        const IdentityMap& identities, const IdentityMap& parents) {
    return build(paths, folderOf(location), identities, parents);
}

std::string proposedName(std::string_view name, bool directory,
                         const ConflictNames::ExistsTest& exists) {
    const auto lower = asciiLower(name);
    std::optional<std::string> preserved;
    for (const auto extension : compoundExtensions) {
        const auto wanted = "." + asciiLower(extension);
        if (lower.size() >= wanted.size() && lower.ends_with(wanted)) {
            // Cut from the original text to keep its case: "A.Tar.GZ" matches ".tar.gz" and gives
            // "Tar.GZ", without the dot.
            preserved = std::string(name.substr(name.size() - extension.size()));
            break;
        }
    }
    return ConflictNames::proposed(name, directory, preserved, exists);
}

} // namespace ferrowin::DuplicateSelection
