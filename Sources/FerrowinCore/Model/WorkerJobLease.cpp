/*
 * Makes the job's folder, opens the lock file in it and takes an exclusive flock without waiting;
 * the open descriptor kept in fd_ is the lease, and -1 means none is held.
 */
#include "Model/WorkerJobLease.hpp"

#include "Model/ServiceError.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ferrowin {
namespace {

// mkdir -p; folders it creates are private to the user, as checkpoint folders are.
void createFolders(const std::string& path) {
    // Searching from index 1 skips the leading slash: "/a/b" makes "/a", then "/a/b" on the pass
    // that finds no further slash.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot create the folder " + prefix);
        if (slash == std::string::npos)
            break;
    }
    // EEXIST also covers a plain file in the way, so the finished path still has to prove to be a
    // folder.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw std::system_error(ENOTDIR, std::generic_category(),
                                "Cannot create the folder " + path);
}

} // namespace

WorkerJobLease::WorkerJobLease(const std::string& root, const Uuid& jobID) {
    const std::string folder = root + "/" + jobID.text();
    createFolders(folder);
    const std::string file = folder + "/" + lockFileName;
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ServiceError("Cannot create the operation lease");
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The destructor does not run for a constructor that throws, so the descriptor is closed
        // here.
        close(fd);
        throw ServiceError("Another worker still owns this operation. Wait for it to stop, then "
                           "retry.");
    }
    fd_ = fd;
}

void WorkerJobLease::release() noexcept {
    if (fd_ < 0)
        return;
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}

} // namespace ferrowin
