/*
 * Finds the file behind a listing entry. An entry that is no link comes back with the path and
 * status it was given, without a system call. For a link, one overload resolves the path and then
 * examines the result, while the other opens the target once and takes both status and path from
 * that descriptor. Any step that fails gives nullopt.
 */
#include "Model/SourceFiles.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace ferrowin {

std::optional<std::string> physicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return std::string(resolved);
}

std::optional<ResolvedFileSource> resolvedFileSource(const std::string& path,
                                                     const struct statx& entry) {
    if (!S_ISLNK(entry.stx_mode))
        return ResolvedFileSource{path, entry};
    auto target = physicalPath(path);
    if (!target)
        return std::nullopt;
    ResolvedFileSource source{std::move(*target), {}};
    if (platform::fileStatus(source.path, true, source.metadata) != 0)
        return std::nullopt;
    return source;
}

std::optional<ResolvedFileSource> resolvedFileSource(int dirfd, const char* name,
                                                     const std::string& path,
                                                     const struct statx& entry) {
    if (!S_ISLNK(entry.stx_mode))
        return ResolvedFileSource{path, entry};
    // Opening the link follows it from the folder that holds it; the kernel then names the
    // target it reached, every link resolved, as realpath would.
    const platform::UniqueFd target(::openat(dirfd, name, O_PATH | O_CLOEXEC));
    // A dangling link or a loop of links ends here.
    if (!target)
        return std::nullopt;
    ResolvedFileSource source{{}, {}};
    // The empty name makes statx examine the opened target itself, even if the link has been
    // replaced meanwhile.
    if (::statx(target.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, platform::statusFields,
                &source.metadata) != 0)
        return std::nullopt;
    char resolved[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(target.get());
    const ssize_t length = ::readlink(link.c_str(), resolved, sizeof resolved);
    // readlink cuts a long result without an error, so a full buffer counts as a failure.
    if (length <= 0 || std::size_t(length) >= sizeof resolved || resolved[0] != '/')
        return std::nullopt;
    // readlink adds no terminating null, hence the explicit length.
    source.path.assign(resolved, std::size_t(length));
    return source;
}

} // namespace ferrowin
