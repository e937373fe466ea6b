#include "FolderWalker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

FolderWalker::FolderWalker(std::string root, Depth depth, ErrorHandler onError)
    : root_(std::move(root)), depth_(depth), onError_(std::move(onError)) {}

void FolderWalker::openRoot() {
    started_ = true;
    if (DIR* dir = ::opendir(root_.c_str()))
        levels_.push_back(Level{std::unique_ptr<DIR, Closer>(dir), root_});
    else
        stopped_ = !onError_(root_, errno);
}

void FolderWalker::open(int parent, const std::string& path, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        stopped_ = !onError_(path, error);
        return;
    }
    levels_.push_back(Level{std::unique_ptr<DIR, Closer>(dir), path});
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
            levels_.pop_back();
            continue;
        }
        if (dotOrDotDot(entry->d_name))
            continue;
        const bool folder = entryIsFolder(level, *entry);
        current_ = child(level.path, entry->d_name);
        currentNameOffset_ = current_.size() - std::strlen(entry->d_name);
        descend_ = folder && depth_ == Depth::tree;
        return Entry{current_, currentNameOffset_, folder};
    }
    levels_.clear();
    return std::nullopt;
}

} // namespace ferrowin
