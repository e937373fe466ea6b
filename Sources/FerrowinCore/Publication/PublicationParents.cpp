/*
 * Opens the two parent folders of a publication as path-only descriptors and carries out every
 * inspection, rename and link relative to those descriptors and the two last name components. The
 * public constructor checks the names, opens both folders, compares them with the expected
 * identities and ends with validate(). besides() makes further pins for other names that share the
 * same descriptors through shared pointers. Because a descriptor keeps its folder even when the
 * path is given to another one, validate() has to be called again whenever the path itself must
 * still lead there.
 */
#include "Publication/PublicationParents.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/Identity.hpp"
#include "Model/ServiceError.hpp"
#include "Publication/Checkpoint.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace ferrowin {
namespace {

// The error number is a parameter because building the message may itself change errno.
std::string parentFailure(std::string_view operation, int code, const std::string& path) {
    return "Transfer failed while " + std::string(operation) + ": " + std::strerror(code) +
           " (errno " + std::to_string(code) + ").\nFolder: " + path;
}

bool named(const std::string& name) {
    return ConflictNames::valid(name) && text::utf16Length(name) <= ConflictNames::maximumNameUnits;
}

struct OpenedParent {
    platform::UniqueFd fd;
    std::string identity;
};

// O_PATH yields a descriptor that serves as an anchor for the *at calls without needing read
// permission on the folder. The identity comes from the descriptor and not from a second look at
// the path, so both describe the same folder.
OpenedParent openParent(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw ServiceError(parentFailure("opening the publication parent", errno, path));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw ServiceError(parentFailure("inspecting the publication parent", errno, path));
    if (!S_ISDIR(status.st_mode))
        throw ServiceError(parentFailure("inspecting the publication parent", ENOTDIR, path));
    return {std::move(fd), identityString(status)};
}

// A pinned descriptor's identity cannot change; only its path can stop naming it.
bool names(const std::string& path, const std::string& identity) {
    // stat follows links, as the open in openParent does, so a parent reached through a link
    // passes as long as it still leads to the same folder. A path that cannot be inspected counts
    // as changed.
    struct stat byPath {};
    return ::stat(path.c_str(), &byPath) == 0 && S_ISDIR(byPath.st_mode) &&
           identityString(byPath) == identity;
}

} // namespace

// The parent paths and names are derived from source_ and destination_, so those two members must
// stay declared before them.
PublicationParents::PublicationParents(NamesOnly, std::string source, std::string destination)
    : source_(std::move(source)), destination_(std::move(destination)),
      sourceParent_(Checkpoint::parentPath(source_)),
      destinationParent_(Checkpoint::parentPath(destination_)),
      sourceName_(Checkpoint::lastComponent(source_)),
      destinationName_(Checkpoint::lastComponent(destination_)) {
    if (!named(sourceName_) || !named(destinationName_))
        throw ServiceError(unnamedItems);
}

PublicationParents::PublicationParents(std::string source, std::string destination,
                                       const std::optional<std::string>& expectedSource,
                                       const std::optional<std::string>& expectedDestination)
    : PublicationParents(NamesOnly{}, std::move(source), std::move(destination)) {
    auto sourceParent = openParent(sourceParent_);
    auto destinationParent = openParent(destinationParent_);
    // Compared before the identities are moved out of the two results below. An identity the
    // caller did not give matches any folder.
    const bool expected =
        (!expectedSource || *expectedSource == sourceParent.identity) &&
        (!expectedDestination || *expectedDestination == destinationParent.identity);
    sourceFD_ = std::make_shared<const platform::UniqueFd>(std::move(sourceParent.fd));
    destinationFD_ = std::make_shared<const platform::UniqueFd>(std::move(destinationParent.fd));
    sourceIdentity_ = std::move(sourceParent.identity);
    destinationIdentity_ = std::move(destinationParent.identity);
    if (!expected)
        changed();
    validate();
}

// The folders were opened and proved by the pins shared; their paths are proved again by the
// caller's next validate(), as for any pins.
PublicationParents PublicationParents::besides(std::string source, std::string destination) const {
    // Only the names are checked here. The caller must pass items in the same two parent folders,
    // since the descriptors and identities are taken over without comparing the new parent paths
    // with them.
    PublicationParents pins(NamesOnly{}, std::move(source), std::move(destination));
    pins.sourceFD_ = sourceFD_;
    pins.destinationFD_ = destinationFD_;
    pins.sourceIdentity_ = sourceIdentity_;
    pins.destinationIdentity_ = destinationIdentity_;
    return pins;
}

void PublicationParents::changed() const {
    throw ServiceError("A source or destination folder changed during publication. Existing "
                       "items have been kept for recovery.\nFrom: " +
                       source_ + "\nTo: " + destination_);
}

// One folder for both sides (a staged item published beside its staging) is one status.
void PublicationParents::validate() const {
    // Both the paths and the identities must be equal: two different paths to one folder can later
    // part, so each of them is then checked.
    const bool oneFolder =
        sourceParent_ == destinationParent_ && sourceIdentity_ == destinationIdentity_;
    if (!names(sourceParent_, sourceIdentity_) ||
        (!oneFolder && !names(destinationParent_, destinationIdentity_)))
        changed();
}

struct stat PublicationParents::inspectSource() const {
    struct stat status {};
    if (::fstatat(sourceFD(), sourceName_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw ServiceError(
            parentFailure("inspecting the anchored publication source", errno, source_));
    return status;
}

std::optional<struct stat> PublicationParents::inspectDestination() const {
    struct stat status {};
    if (::fstatat(destinationFD(), destinationName_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
        return status;
    // Only a missing name means free; any other error is thrown, so that an unreadable destination
    // is not taken for an empty place.
    if (errno == ENOENT)
        return std::nullopt;
    throw ServiceError(
        parentFailure("inspecting the anchored publication destination", errno, destination_));
}

int PublicationParents::rename(platform::RenameMode mode) const noexcept {
    return platform::renameExclusive(sourceFD(), sourceName_.c_str(), destinationFD(),
                                     destinationName_.c_str(), mode);
}

int PublicationParents::link() const noexcept {
    return platform::linkExclusive(sourceFD(), sourceName_.c_str(), destinationFD(),
                                   destinationName_.c_str());
}

} // namespace ferrowin
