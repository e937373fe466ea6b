/*
 * Resolves paths through the file system and pairs an entry with the file it stands for; a
 * dangling link gives nothing, because realpath needs an existing target.
 */
#include "SourceFiles.hpp"

#include "FileStatus/FileStatus.hpp"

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
    // The path is kept as given, so links among its parent folders stay unresolved here.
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

} // namespace ferrowin
