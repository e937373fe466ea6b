/*
 * Finds, creates and checks the folder that may hold the listing cache. container() makes the
 * outer folder under the user's cache folder; prepareDirectory() makes the protected folder inside
 * it, checks that it is private and puts the backup tag beside it. protectedParent() runs both
 * once and keeps either the path or the exception for parent(), which accepts an override only as
 * another spelling of the same folder.
 */
#include "Listing/ListingCacheLocation.hpp"

#include "Listing/ListingCacheFiles.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <variant>

namespace ferrowin::ListingCacheLocation {
namespace {

using namespace listingcache;
using platform::UniqueFd;

constexpr std::string_view cacheDirectoryTag = "Signature: 8a477f597d28d172789f06886806bc55\n"
                                               "# This file is a cache directory tag created by "
                                               "Ferrowin.\n"
                                               "# For information about cache directory tags, "
                                               "see https://bford.info/cachedir/\n";

[[noreturn]] void unavailable() {
    throw ServiceError(unavailableMessage);
}

// Backup tools skip the folder that holds the tag, and everything below it.
void tagForBackups(int container) {
    UniqueFd tag(openat(container, "CACHEDIR.TAG",
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!tag) {
        // O_EXCL fails when the name is already taken, so an existing tag is left as it is and its
        // content is not read.
        if (errno == EEXIST)
            return;
        throw std::system_error(errno, std::generic_category(), "CACHEDIR.TAG");
    }
    std::size_t written = 0;
    // write may take fewer bytes than offered, so each turn resumes after those already written. A
    // return of zero sets no errno and is reported as EIO.
    while (written < cacheDirectoryTag.size()) {
        const auto n = write(tag.get(), cacheDirectoryTag.data() + written,
                             cacheDirectoryTag.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "CACHEDIR.TAG");
        written += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::string(buffer);
}

using Outcome = std::variant<std::string, std::exception_ptr>;

const Outcome& protectedParent() {
    static std::once_flag once;
    static Outcome outcome;
    // call_once counts a run as done only if it returns normally. Storing the exception instead of
    // letting it escape is what keeps a later call from trying again.
    std::call_once(once, [] {
        try {
            outcome = prepareDirectory(container());
        } catch (...) {
            outcome = std::current_exception();
        }
    });
    return outcome;
}

} // namespace

std::string container() {
    std::string cache;
    if (auto xdg = platform::xdgFolder("XDG_CACHE_HOME"))
        cache = std::move(*xdg);
    else
        cache = platform::homeFolder() + "/.cache";
    // Both mkdir results are ignored: the folders usually exist, and a folder that could not be
    // made shows up when prepareDirectory opens it.
    mkdir(cache.c_str(), 0700);
    const std::string folder = cache + "/Tarnquill";
    mkdir(folder.c_str(), 0700);
    return folder;
}

std::string prepareDirectory(const std::string& container) {
    UniqueFd parent(open(container.c_str(), directoryFlags));
    if (!parent)
        unavailable();
    if (mkdirat(parent.get(), folderName, 0700) != 0 && errno != EEXIST)
        unavailable();
    UniqueFd folder(openat(parent.get(), folderName, directoryFlags));
    if (!folder)
        unavailable();
    struct stat status {};
    // The checks read the opened descriptor, not the path, so they judge the folder that was
    // opened. An existing folder with mode 0755 is refused, not repaired.
    if (fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != getuid() || (status.st_mode & 0777) != 0700)
        unavailable();
    tagForBackups(parent.get());
    std::string path = container;
    // "/a/b//" becomes "/a/b". A lone "/" survives the loop and is then replaced by nothing, so
    // the result does not start with two slashes.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return (path == "/" ? "" : path) + "/" + folderName;
}

std::string parent(const std::optional<std::string>& override) {
    const auto& outcome = protectedParent();
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    const auto& path = std::get<std::string>(outcome);
    if (!override)
        return path;
    // Real paths are compared, so an override through a link or with a trailing slash still
    // matches. The caller gets the prepared path, not the override's spelling.
    const auto wanted = resolved(*override);
    const auto own = resolved(path);
    if (wanted != own)
        unavailable();
    return path;
}

} // namespace ferrowin::ListingCacheLocation
