#include "FerrowinWorker/FolderWalker.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ferrowin {
namespace {

std::string child(const std::string& folder, const char* name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path += name;
}

bool dotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// A deep tree needs more descriptors than the usual soft limit leaves.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::optional<FolderWalker::Identity> identityOf(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    return FolderWalker::Identity{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
}

// An open folder as a directory stream; the descriptor is closed when that fails.
DIR* stream(int fd) {
    if (fd < 0)
        return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return dir;
}

} // namespace

FolderWalker::FolderWalker(std::string root, Depth depth, ErrorHandler onError)
    : root_(std::move(root)), depth_(depth), onError_(std::move(onError)) {}

void FolderWalker::openRoot() {
    started_ = true;
    raiseDescriptorLimit();
    DIR* dir = stream(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        stopped_ = !onError_(root_, errno);
        return;
    }
    rootIdentity_ = identityOf(::dirfd(dir));
    levels_.push_back(Level{std::unique_ptr<DIR, Closer>(dir), root_});
}

void FolderWalker::open(int parent, const std::string& path, const char* name) {
    DIR* dir = stream(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        stopped_ = !onError_(path, errno);
        return;
    }
    levels_.push_back(Level{std::unique_ptr<DIR, Closer>(dir), path});
    // The top levels stay open too, so that a folder lost deep down costs only the levels
    // between them and the deepest ones.
    if (levels_.size() > topLevels + deepLevels)
        setAside(levels_[levels_.size() - 1 - deepLevels]);
}

void FolderWalker::setAside(Level& level) {
    if (!level.dir)
        return;
    const auto identity = identityOf(::dirfd(level.dir.get()));
    level.position = ::telldir(level.dir.get());
    if (!identity || level.position < 0)
        return; // kept open: it could not be found again
    level.identity = *identity;
    level.dir.reset();
}

// The level above the deepest one was set aside: it is ".." of the deepest, as long as that is
// still the folder that was left.
bool FolderWalker::reopenParent() {
    Level& child = levels_.back();
    Level& parent = levels_[levels_.size() - 2];
    const int fd = ::openat(::dirfd(child.dir.get()), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = stream(fd);
    if (!dir) {
        if (!onError_(parent.path, errno))
            stopped_ = true;
        return false;
    }
    parent.dir.reset(dir);
    if (identityOf(::dirfd(dir)) != parent.identity) {
        parent.dir.reset();
        if (!onError_(parent.path, ENOENT))
            stopped_ = true;
        return false;
    }
    ::seekdir(dir, parent.position);
    return true;
}

bool FolderWalker::entryIsFolder(const Level& level, const dirent& entry) const {
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat status {};
    return ::fstatat(::dirfd(level.dir.get()), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(status.st_mode);
}

std::optional<FolderWalker::Entry> FolderWalker::next() {
    if (!started_)
        openRoot();
    if (descend_) {
        descend_ = false;
        Level& parent = levels_.back();
        open(::dirfd(parent.dir.get()), current_, current_.c_str() + currentNameOffset_);
    }
    while (!stopped_ && !levels_.empty()) {
        Level& level = levels_.back();
        errno = 0;
        const dirent* entry = ::readdir(level.dir.get());
        if (!entry) {
            if (errno != 0 && !onError_(level.path, errno))
                stopped_ = true;
            const bool parentLost = levels_.size() > 1 && !levels_[levels_.size() - 2].dir &&
                                    !stopped_ && !reopenParent();
            levels_.pop_back();
            // Without that parent the levels set aside above it cannot be found again either.
            while (parentLost && !levels_.empty() && !levels_.back().dir)
                levels_.pop_back();
            continue;
        }
        if (dotOrDotDot(entry->d_name))
            continue;
        const bool folder = entryIsFolder(level, *entry);
        current_ = child(level.path, entry->d_name);
        currentNameOffset_ = current_.size() - std::strlen(entry->d_name);
        descend_ = folder && depth_ == Depth::tree;
        return Entry{current_, currentNameOffset_, folder, ::dirfd(level.dir.get())};
    }
    levels_.clear();
    return std::nullopt;
}

} // namespace ferrowin
