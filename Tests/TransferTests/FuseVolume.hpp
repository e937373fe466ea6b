#pragma once
// FUSE volumes the tests mount (root, /dev/fuse and the FUSE programs, else the test skips):
// bindfs over a folder of the main volume, and fusefat over a FAT image. Both keep the kernel's
// default attribute cache unless the options say otherwise, as a user's mount does.

#include "TestFolders.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ferrowin::testing {

// A FUSE volume at `mounted`, started by `command`; unmounted at the end of the test.
class FuseMount {
public:
    FuseMount(const std::string& program, const std::string& command, const std::string& mounted)
        : mounted_(mounted) {
        makeFolder(mounted);
        ok_ = ::geteuid() == 0 && ::access(program.c_str(), X_OK) == 0 &&
              ::access("/dev/fuse", R_OK | W_OK) == 0 && std::system(command.c_str()) == 0;
    }
    ~FuseMount() {
        if (ok_ && ::umount2(mounted_.c_str(), 0) != 0)
            ::umount2(mounted_.c_str(), MNT_DETACH);
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return ok_; }
    const std::string& path() const { return mounted_; }

    // bindfs of a fresh folder `backing` at `mounted`.
    static std::string bindfs(const std::string& backing, const std::string& mounted,
                              const std::string& options) {
        makeFolder(backing);
        return "bindfs " + options + " " + backing + " " + mounted;
    }
    // fusefat of a fresh FAT image of `megabytes` MiB at `image`, writable, at `mounted`.
    static std::string fusefat(const std::string& image, const std::string& mounted,
                               int megabytes) {
        return "truncate -s " + std::to_string(megabytes) + "M " + image + " && mkfs.vfat " +
               image + " >/dev/null && fusefat -o rw+ " + image + " " + mounted;
    }

private:
    std::string mounted_;
    bool ok_ = false;
};

} // namespace ferrowin::testing
