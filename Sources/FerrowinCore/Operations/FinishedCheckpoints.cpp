#include "Operations/FinishedCheckpoints.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ferrowin::FinishedCheckpoints {
namespace {

// The names in the folder, read whole before anything in it is removed.
std::vector<std::string> entries(int folder) {
    std::vector<std::string> names;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0)
        return names;
    DIR* stream = ::fdopendir(listed);
    if (!stream) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(stream);
    return names;
}

// Removes `name` in `parent`, a folder with everything beneath it.
void removeItem(int parent, const std::string& name) {
    const platform::UniqueFd folder(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (errno == ENOTDIR || errno == ELOOP)
            (void)::unlinkat(parent, name.c_str(), 0);
        return;
    }
    // A staged read-only folder is opened to its owner first.
    struct stat status {};
    if (::fstat(folder.get(), &status) == 0 && (status.st_mode & 0700) != 0700)
        (void)::fchmod(folder.get(), status.st_mode | 0700);
    for (const auto& entry : entries(folder.get()))
        removeItem(folder.get(), entry);
    (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

} // namespace

void remove(const std::string& root, const std::vector<Uuid>& jobs) {
    const platform::UniqueFd folder(
        ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return;
    for (const auto& job : jobs)
        if (!job.isNil())
            removeItem(folder.get(), job.text());
}

} // namespace ferrowin::FinishedCheckpoints
