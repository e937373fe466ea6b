/*
 * Checks what an archive job may use: a file capability, matched against the direction the caller
 * names, and the code hash lists that identify two workers. ArchiveLaunchIdentity::make returns an
 * identity only once both lists pass; a failed check throws ServiceError.
 */
#include "Protocol/ArchiveCapability.hpp"

#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/CodeHashList.hpp"

namespace ferrowin {

void ArchiveCapability::validate(bool output) const {
    const auto valid = [&] {
        if (!PathText::validLocation(path) || identity.empty() || identity.size() > 256 ||
            resourceVersion.empty() || resourceVersion.size() > 1024 || writable != output)
            return false;
        // An output must be a directory with a bookmark. An input symbolic link must carry no
        // bookmark, while any other input needs a non-empty one within the limit.
        if (output) {
            if (kind != Kind::directory)
                return false;
        } else if (kind == Kind::symbolicLink)
            return !bookmark;
        return bookmark && !bookmark->empty() && bookmark->size() <= maximumBookmarkBytes;
    };
    if (!valid())
        throw ServiceError("The archive file capability is invalid.");
}

ArchiveLaunchIdentity ArchiveLaunchIdentity::make(std::vector<Data> helper,
                                                  std::vector<Data> runner) {
    ArchiveLaunchIdentity identity{std::move(helper), std::move(runner)};
    identity.validate();
    return identity;
}

void ArchiveLaunchIdentity::validate() const {
    if (!validCodeHashList(helper) || !validCodeHashList(runner))
        throw ServiceError("The worker identity policy is invalid. Rebuild Ferrowin.");
}

} // namespace ferrowin
