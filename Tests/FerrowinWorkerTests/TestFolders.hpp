#pragma once
// Real folders for worker tests: the temporary folder of every test, files and folders made in
// it, and a tmpfs or a bind mount on a folder for tests that need a second volume or a mount
// point on the same device (CI runs as root).

#include "TemporaryFolder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferrowin::testing {

inline void writeFile(const std::string& path, const std::string& contents = {}) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

inline void makeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
}

// The identity of the folder at path (links followed): "<device>:<inode>:16384".
inline std::string folderIdentity(const std::string& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino) + ":16384";
}

// The identity of what stands at path (links not followed): "<device>:<inode>:<type bits>".
inline std::string entryIdentity(const std::string& path) {
    struct stat s {};
    ::lstat(path.c_str(), &s);
    return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino) + ":" +
           std::to_string(s.st_mode & S_IFMT);
}

// Makes a chain of `depth` folders all called `name` below root, each through its parent's
// descriptor, and writes a file `leaf` holding `contents` in the deepest; false on a failure.
inline bool makeDeepChain(const std::string& root, const char* name, int depth, const char* leaf,
                          std::string_view contents = {}) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const int next = ::mkdirat(fd, name, 0755) == 0
                             ? ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    const int file = ::openat(fd, leaf, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    const bool written =
        file >= 0 && ::write(file, contents.data(), contents.size()) == ssize_t(contents.size());
    ::close(file);
    ::close(fd);
    return written;
}

// Removes a chain of `depth` folders all called `name` below root, and what the deepest holds,
// through descriptors: its paths may be longer than PATH_MAX, which path-based removal refuses.
inline void removeDeepChain(const std::string& root, const char* name, int depth) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < depth && fd >= 0; ++i) {
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return;
    if (DIR* dir = ::fdopendir(::dup(fd))) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
                ::unlinkat(fd, entry->d_name, 0);
        ::closedir(dir);
    }
    for (int i = 0; i < depth; ++i) {
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = parent;
        ::unlinkat(fd, name, AT_REMOVEDIR);
    }
    ::close(fd);
}

// A tmpfs on a fresh folder inside `parent`, unmounted (lazily, so that open descriptors of a
// failing test cannot keep it) when the test ends, however it ends.
class TmpfsMount {
public:
    explicit TmpfsMount(const std::string& parent) : path_(parent + "/volume") {
        makeFolder(path_);
        if (::mount("ferrowin-test", path_.c_str(), "tmpfs", 0, "size=16m") != 0)
            error_ = errno;
    }
    ~TmpfsMount() {
        if (!error_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return error_ == 0; }
    int error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int error_ = 0;
};

// A bind mount of `source` on a fresh folder inside `parent`: a mount point that shares its
// device number with the volume it shows.
class BindMount {
public:
    BindMount(const std::string& source, const std::string& parent) : path_(parent + "/bound") {
        makeFolder(path_);
        if (::mount(source.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0)
            error_ = errno;
    }
    ~BindMount() {
        if (!error_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return error_ == 0; }
    int error() const { return error_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int error_ = 0;
};

// Mounting needs root; tests that mount skip with this reason elsewhere.
inline bool canMount() {
    return ::geteuid() == 0;
}

} // namespace ferrowin::testing
