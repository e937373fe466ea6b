/*
 * Turns a request for one file into an input whose bookmark and versions belong to the same state
 * of that file. prepare finds the source, opens its parent folder and then the file through that
 * folder's descriptor, makes the bookmark, runs the hook and then repeats its checks. The helpers
 * read versions from the name under the parent and from the open file, and the two must agree. A
 * mismatch in either round gives nothing, while a failed validation throws.
 */
#include "ThumbnailSources/ThumbnailInputBroker.hpp"

#include "Model/SourceFiles.hpp"
#include "Model/VersionStrings.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "ThumbnailSources/ThumbnailBookmark.hpp"
#include "ThumbnailSources/ThumbnailSource.hpp"

#include <fcntl.h>

namespace ferrowin::ThumbnailInputBroker {
namespace {

// Asks about the open descriptor rather than a path, so a rename in between cannot change which
// file answers.
bool statusOf(int fd, struct statx& status) {
    return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, platform::statusFields,
                   &status) == 0;
}

std::optional<std::string> descriptorVersion(int fd) {
    struct statx status {};
    if (!statusOf(fd, status) || !platform::isRegularFile(status))
        return std::nullopt;
    return metadataVersion(status);
}

// The preview's text is read only from the file's beginning, so it takes files of any size.
std::optional<std::string> entryVersion(int parent, const std::string& name, bool sizeBounded) {
    struct statx status {};
    if (platform::fileStatus(parent, name.c_str(), false, status) != 0 ||
        !platform::isRegularFile(status) ||
        (sizeBounded && std::int64_t(status.stx_size) > ThumbnailInput::maximumBytes))
        return std::nullopt;
    return metadataVersion(status);
}

// Device and inode as one text: major 8, minor 1 and inode 42 give "34359738369:42", since 8
// shifted by 32 bits plus 1 is 34359738369.
std::string identity(const struct statx& status) {
    return std::to_string((std::uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor) +
           ":" + std::to_string(status.stx_ino);
}

} // namespace

std::optional<ThumbnailInput> prepare(const WorkerRequest& request,
                                      const std::function<void()>& afterBookmark) {
    request.validateLocations();
    const bool text = request.service == Service::previewTextInput;
    const SourceOf sourceOf = text ? previewSource : thumbnailSource;
    const auto source = sourceOf(request.path);
    if (!source ||
        (request.expectedThumbnailVersion && *request.expectedThumbnailVersion != source->version))
        return std::nullopt;
    const auto physical = physicalPath(source->path);
    if (!physical)
        return std::nullopt;
    // A physical path is absolute, so a slash is there: "/a.png" has it at 0 and the parent is
    // "/", while "/" itself leaves an empty name and is refused.
    const auto slash = physical->rfind('/');
    const std::string parentPath = slash == 0 ? "/" : physical->substr(0, slash);
    const std::string name = physical->substr(slash + 1);
    if (name.empty())
        return std::nullopt;

    const platform::UniqueFd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct statx parentStatus {};
    if (!parent || !statusOf(parent.get(), parentStatus))
        return std::nullopt;
    const auto entry = entryVersion(parent.get(), name, !text);
    if (!entry)
        return std::nullopt;
    // The entry may have been replaced since its status was read: O_NOFOLLOW refuses a link put in
    // its place, and O_NONBLOCK keeps the open from waiting on a FIFO.
    const platform::UniqueFd file(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    const auto resourceVersion = descriptorVersion(file.get());
    if (!resourceVersion || *resourceVersion != *entry)
        return std::nullopt;
    struct statx fileStatus {};
    if (!statusOf(file.get(), fileStatus))
        return std::nullopt;
    Data bookmark = ThumbnailBookmark::make(*physical, fileStatus);

    afterBookmark();

    // The parent descriptor stays on the old folder even if the path now leads elsewhere, so the
    // path is looked up again and compared by identity.
    struct statx parentNow {};
    if (platform::fileStatus(parentPath, true, parentNow) != 0 ||
        identity(parentNow) != identity(parentStatus))
        return std::nullopt;
    const auto sourceNow = sourceOf(request.path);
    if (!sourceNow || sourceNow->version != source->version)
        return std::nullopt;
    if (entryVersion(parent.get(), name, !text) != resourceVersion ||
        descriptorVersion(file.get()) != resourceVersion)
        return std::nullopt;

    ThumbnailInput input{source->version, *resourceVersion, *physical, std::move(bookmark)};
    input.validate();
    return input;
}

} // namespace ferrowin::ThumbnailInputBroker
