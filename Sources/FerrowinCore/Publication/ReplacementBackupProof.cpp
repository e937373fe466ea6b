/*
 * Describes a tree as a sorted list of items and later removes a tree only where it still matches
 * such a list. describe() walks the tree, capture() stores the encoded result and returns its
 * hash, and load() accepts the stored bytes only under that hash. removeVerified() describes each
 * item afresh through the same describeItem() that built the manifest, so both sides are compared
 * field by field in the same form. Nothing is remembered between calls, and a removal cut short
 * can be repeated with the same manifest.
 */
#include "ReplacementBackupProof.hpp"

#include "AtomicReplacementCleanup.hpp"
#include "Crypto/Crypto.hpp"
#include "Descriptors/UniqueFd.hpp"
#include "FileSystem/RecordFile.hpp"
#include "Model/ServiceError.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>

namespace ferrowin::ReplacementBackupProof {
namespace {

constexpr const char* changed = "The replacement backup changed or could not be verified; the "
                                "remaining backup has been kept.\nItem: ";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string fileHash(const std::string& path, const struct stat& seen) {
    // O_NOFOLLOW and O_NONBLOCK cover an item swapped since its lstat: a link is not followed and
    // a pipe does not block the open. The device and inode comparison then makes sure that the
    // bytes hashed belong to the item whose mode and size were recorded.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != seen.st_ino ||
        opened.st_dev != seen.st_dev)
        throw ServiceError(std::string("The item could not be read for its proof: ") +
                           std::strerror(errno) + "\nItem: " + path);
    platform::Sha256 digest;
    std::vector<std::uint8_t> block(1048576);
    for (;;) {
        const ssize_t got = ::read(fd.get(), block.data(), block.size());
        // A read interrupted by a signal has taken nothing and is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ServiceError(std::string("The item could not be read for its proof: ") +
                               std::strerror(errno) + "\nItem: " + path);
        if (got == 0)
            break;
        digest.update({block.data(), std::size_t(got)});
    }
    return platform::lowerHex(digest.finish());
}

// Fills `status` for the caller as well, which walk() uses to decide whether to descend. Only the
// permission, set-id and sticky bits enter the mode, so 0100644 is recorded as 0644. Sizes are
// recorded for files alone and stay 0 for folders and links.
Item describeItem(const std::string& path, const std::string& relative, struct stat& status) {
    if (::lstat(path.c_str(), &status) != 0)
        throw ServiceError(std::string("The item is no longer available: ") +
                           std::strerror(errno) + "\nItem: " + path);
    Item item;
    item.path = relative;
    item.mode = status.st_mode & 07777;
    if (S_ISDIR(status.st_mode)) {
        item.kind = "folder";
    } else if (S_ISLNK(status.st_mode)) {
        item.kind = "link";
        // A link's own permission bits are left out of the comparison; its target is what
        // identifies it.
        item.mode = 0;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            throw ServiceError(std::string("The link could not be read for its proof: ") +
                               std::strerror(errno) + "\nItem: " + path);
        // readlink writes no terminator and returns the length, so the buffer is cut to exactly
        // the target.
        target.resize(std::size_t(length));
        item.content = std::move(target);
    } else if (S_ISREG(status.st_mode)) {
        item.kind = "file";
        item.size = status.st_size;
        item.content = fileHash(path, status);
    } else {
        throw ServiceError("Unsupported special file: " + path);
    }
    return item;
}

std::vector<std::string> children(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing)
        throw ServiceError(std::string("The folder could not be read for its proof: ") +
                           std::strerror(errno) + "\nItem: " + folder);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart. Without this a listing cut short would pass as complete.
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    if (errno != 0)
        throw ServiceError(std::string("The folder could not be read for its proof: ") +
                           std::strerror(errno) + "\nItem: " + folder);
    std::sort(names.begin(), names.end());
    return names;
}

// Adds the item and then everything below it. Recursion follows the type seen by lstat, so a link
// to a folder is recorded as a link and never entered.
void walk(const std::string& root, const std::string& relative, const Progress& progress,
          std::vector<Item>& items) {
    if (progress)
        progress();
    struct stat status {};
    items.push_back(describeItem(root + relative, relative, status));
    if (!S_ISDIR(status.st_mode))
        return;
    for (const auto& name : children(root + relative))
        walk(root, relative + "/" + name, progress, items);
}

} // namespace

Manifest describe(const std::string& root, const Progress& progress) {
    Manifest manifest;
    walk(root, "", progress, manifest.items);
    // The walk's order is not the order of whole paths: it gives "/a", "/a/b", "/a-b", while
    // sorting puts "/a-b" before "/a/b" because '-' comes before '/'. The sort gives the manifest
    // the one order its type promises.
    std::sort(manifest.items.begin(), manifest.items.end(),
              [](const Item& a, const Item& b) { return a.path < b.path; });
    return manifest;
}

std::pair<std::string, std::string> capture(const std::string& item, const std::string& folder,
                                            const std::string& name, const Progress& progress) {
    const std::string text = json::encode(describe(item, progress), false);
    const std::string path = folder + "/" + name;
    if (const int error = platform::writeRecordFile(path, text))
        throw ServiceError(std::string("The previous destination proof could not be saved: ") +
                           std::strerror(error) + "\nItem: " + path);
    // The hash is taken from the text in memory, so load() also notices when what reached the disk
    // differs from it.
    return {name, platform::lowerHex(platform::sha256(bytesOf(text)))};
}

Manifest load(const std::string& folder, const std::string& name, const std::string& hash) {
    const auto bytes = AtomicReplacementCleanup::read(folder + "/" + name);
    // The hash is checked before decoding, so altered bytes never reach the decoder.
    if (platform::lowerHex(platform::sha256(bytes)) != hash)
        throw ServiceError("The previous destination proof is invalid or too large");
    return json::decode<Manifest>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void removeVerified(const std::string& root, const Manifest& manifest,
                    const std::function<void()>& afterRemoval) {
    // The paths the manifest knows, used to tell a folder's own children from items that were
    // added later.
    std::map<std::string, const Item*> expected;
    for (const auto& item : manifest.items)
        expected.emplace(item.path, &item);
    // Deepest first: a folder goes only once everything it held is proved and gone.
    std::vector<const Item*> order;
    for (const auto& item : manifest.items)
        order.push_back(&item);
    // A parent's path is a prefix of its children's and sorts before them, so descending order
    // puts it after them: "/a/b", "/a-b", "/a" and the root "" last.
    std::sort(order.begin(), order.end(),
              [](const Item* a, const Item* b) { return a->path > b->path; });
    for (const Item* item : order) {
        const std::string path = root + item->path;
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT)
                continue; // removed by an interrupted earlier attempt
            throw ServiceError(changed + path);
        }
        Item now;
        // A failure to describe the item is reported as a changed backup, so the caller gets the
        // same message whether the item differs or cannot be read.
        try {
            now = describeItem(path, item->path, status);
        } catch (const ServiceError&) {
            throw ServiceError(changed + path);
        }
        if (now != *item)
            throw ServiceError(changed + path);
        if (now.kind == "folder") {
            // An unknown child is named in the error before rmdir is tried. A child the manifest
            // lists passes this test, but rmdir still refuses a folder that is not empty.
            for (const auto& name : children(path))
                if (!expected.contains(item->path + "/" + name))
                    throw ServiceError(changed + path + "/" + name);
            if (::rmdir(path.c_str()) != 0)
                throw ServiceError(changed + path);
        } else if (::unlink(path.c_str()) != 0) {
            throw ServiceError(changed + path);
        }
        // Items found already gone skip this, so a resumed removal reports only what it removed
        // itself.
        if (afterRemoval)
            afterRemoval();
    }
}

} // namespace ferrowin::ReplacementBackupProof
