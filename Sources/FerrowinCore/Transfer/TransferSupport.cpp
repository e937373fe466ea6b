/*
 * Small helpers for transfers: path tests and resolution, the wall clock, and the measuring and
 * wording of the space that staged items take. stagedSpace() picks an owner's items out of one
 * folder and walks the folders among them, and keptSpaceNote() puts such a number into a message.
 * The measuring is an estimate that never reports an error: what can't be opened or examined adds
 * nothing.
 */
#include "Transfer/TransferSupport.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/PathStatus.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/StagingName.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ferrowin::transfer {

// Any failure to read the status counts as absent, not just a missing name.
bool exists(const std::string& path) noexcept {
    struct stat status {};
    return platform::pathStatus(path, status) == 0;
}

std::optional<std::string> signatureAt(const std::string& path) {
    return platform::itemSignatureAt(path);
}

// Falls back in steps for an item that doesn't exist yet: if /a links to /b, then /a/new becomes
// /b/new. If the parent can't be resolved either, the path comes back unchanged.
std::string resolved(const std::string& path) {
    const auto real = [](const std::string& text) -> std::optional<std::string> {
        // Given a null buffer, realpath allocates the result with malloc, so it must go back
        // through free.
        std::unique_ptr<char, decltype(&std::free)> result(::realpath(text.c_str(), nullptr),
                                                           &std::free);
        if (!result)
            return std::nullopt;
        return std::string(result.get());
    };
    if (auto whole = real(path))
        return *whole;
    const std::string parent = Checkpoint::parentPath(path);
    // A root parent is replaced by an empty string, so that /new doesn't become //new.
    if (auto folder = real(parent))
        return (*folder == "/" ? "" : *folder) + "/" + Checkpoint::lastComponent(path);
    return path;
}

// Seconds since the epoch by the wall clock, which can be set back; elapsed times need a steady
// clock instead.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string unpublishedLongPath(const std::string& item) {
    return "This path is longer than the system allows (" + std::to_string(PATH_MAX) +
           " bytes). Nothing of the item has been published.\nItem: " + item;
}

namespace {

using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;

Listing openListing(int parent, const char* name) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
    // On success the stream owns the descriptor and closedir closes it; only when fdopendir fails
    // is it still ours to close.
    if (!stream && fd >= 0)
        ::close(fd);
    return Listing(stream, ::closedir);
}

// The allocated space of what lies below `name`, depth first; a tree deeper than the open
// folders allowed counts as far as it was reached.
std::int64_t spaceBelow(int parent, const char* name) {
    // Each level holds a descriptor open, so this bounds how many the walk uses at once. A folder
    // beyond it adds its own blocks but isn't entered.
    constexpr std::size_t deepest = 256;
    std::int64_t total = 0;
    std::vector<Listing> stack;
    stack.push_back(openListing(parent, name));
    if (!stack.back())
        return 0;
    while (!stack.empty()) {
        const dirent* entry = ::readdir(stack.back().get());
        if (!entry) {
            stack.pop_back();
            continue;
        }
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        const int here = ::dirfd(stack.back().get());
        struct stat status {};
        if (::fstatat(here, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // st_blocks counts units of 512 bytes whatever the volume's block size, so 8 blocks are
        // 4096 bytes. A sparse file adds only what it has allocated, not its length.
        total += std::int64_t(status.st_blocks) * 512;
        if (S_ISDIR(status.st_mode) && stack.size() < deepest)
            if (auto inner = openListing(here, entry->d_name))
                stack.push_back(std::move(inner));
    }
    return total;
}

std::string decimalSize(std::int64_t bytes) {
    if (bytes < 1000)
        return std::to_string(bytes) + " bytes";
    const char* units[] = {"kB", "MB", "GB", "TB", "PB"};
    double value = double(bytes) / 1000;
    std::size_t unit = 0;
    // The limit is where one decimal would round up to 1000.0: 999,949 bytes print as 999.9 kB,
    // but 999,950 move on to 1.0 MB. The last unit takes whatever is left.
    for (; value >= 999.95 && unit + 1 < std::size(units); ++unit)
        value /= 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

} // namespace

std::int64_t stagedSpace(const std::string& folder, std::string_view owner) {
    const platform::UniqueFd parent(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent)
        return 0;
    // Opened anew through the folder itself, because the stream closes its own descriptor while
    // parent is still needed to examine the entries.
    const Listing names = openListing(parent.get(), ".");
    if (!names)
        return 0;
    std::int64_t total = 0;
    while (const dirent* entry = ::readdir(names.get())) {
        if (!StagingName::owned(entry->d_name, owner))
            continue;
        struct stat status {};
        if (::fstatat(parent.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        total += std::int64_t(status.st_blocks) * 512;
        // spaceBelow() leaves out the folder it is given, whose own blocks were added just above,
        // so nothing is counted twice here.
        if (S_ISDIR(status.st_mode))
            total += spaceBelow(parent.get(), entry->d_name);
    }
    return total;
}

std::string keptSpaceNote(std::int64_t bytes, const std::string& folder) {
    return "The unfinished copy keeps " + decimalSize(bytes) + " in a hidden item in “" + folder +
           "” so that Retry can continue it. Cancel removes it and frees the space.";
}

} // namespace ferrowin::transfer
