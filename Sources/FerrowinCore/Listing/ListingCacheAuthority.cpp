/*
 * Opens or creates the private folder and key that vouch for the listing cache, and seals and
 * checks receipts with that key. Opening resolves the parent, opens the root, records its device
 * and inode, then reads the key under an exclusive lock. The resulting object holds the key bytes
 * and the root's identity but no open descriptor, so later users reopen the root and have it
 * compared with that record. The small file and folder helpers at the end work on descriptors the
 * caller already holds.
 */
#include "Listing/ListingCacheAuthority.hpp"

#include "Listing/ListingCacheFiles.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace ferrowin {
namespace {

using namespace listingcache;
using platform::UniqueFd;

// Called with the key file locked and empty. The fsync comes before the key is used, so that
// receipts are not sealed with a key that a crash could still lose.
void fillKey(int fd) {
    std::array<std::uint8_t, 32> key{};
    platform::randomBytes(key);
    ListingCacheAuthority::writeAll({reinterpret_cast<const char*>(key.data()), key.size()}, fd);
    if (fsync(fd) != 0)
        throwPosix(EIO);
}

// Polls with a non-blocking lock so that cancellation is looked at before each attempt: 500
// attempts with a pause of 1000 microseconds give about half a second. Only a lock held elsewhere
// is worth retrying; another error ends the loop at once.
void lockKey(int fd, CancellationFlag cancelled) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        checkCancelled(cancelled);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK)
            break;
        usleep(1000);
    }
    throw ServiceError("Private cache key is unavailable or changed.");
}

} // namespace

void throwPosix(int code) {
    // Callers may pass an errno that is zero; it becomes EIO, so the exception never carries a
    // success code.
    throw std::system_error(code > 0 ? code : EIO, std::generic_category());
}

std::optional<ListingCacheAuthority>
ListingCacheAuthority::open(const std::string& parent, bool create, CancellationFlag cancelled) {
    char buffer[PATH_MAX];
    if (!realpath(parent.c_str(), buffer)) {
        // A missing parent means "no cache" only to a caller that is not creating; creation needs
        // the parent to exist already.
        if (create || errno != ENOENT)
            throwPosix(errno);
        return std::nullopt;
    }
    ListingCacheAuthority authority;
    authority.parent = buffer;
    authority.root = authority.parent + (authority.parent == "/" ? "" : "/") + rootName;
    // An existing root is fine, also when another process made it a moment ago; the checks on the
    // opened folder decide whether it is accepted.
    if (create && mkdir(authority.root.c_str(), 0700) != 0 && errno != EEXIST)
        throwPosix(errno);
    UniqueFd root(::open(authority.root.c_str(), directoryFlags));
    if (!root) {
        if (!create && errno == ENOENT)
            return std::nullopt;
        throw ServiceError("Cannot open private cache authority.");
    }
    struct stat status {};
    // The check reads the open descriptor, not the path, so it concerns the same folder that the
    // key is opened in below.
    if (fstat(root.get(), &status) != 0 || !privateFolder(status))
        throw ServiceError("Private cache authority changed.");
    authority.identity = {static_cast<std::uint64_t>(status.st_dev), status.st_ino};

    UniqueFd key(
        openat(root.get(), ".key", O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
    if (!key)
        throw ServiceError("Cannot open private cache key.");
    // The lock comes before the size is read. Of two processes creating at once, the second waits,
    // then finds 32 bytes and keeps them instead of writing another key. The lock ends when the
    // descriptor closes on return.
    lockKey(key.get(), cancelled);
    struct stat keyStatus {};
    // The key must be a regular file of this user, with mode exactly 0600 and a single link, so no
    // other name leads to it.
    if (fstat(key.get(), &keyStatus) != 0 || !S_ISREG(keyStatus.st_mode) ||
        keyStatus.st_uid != getuid() || (keyStatus.st_mode & 0777) != 0600 ||
        keyStatus.st_nlink != 1)
        throw ServiceError("Private cache key is unavailable or changed.");
    // Size 0 is a file just created, or one whose creator stopped before writing, and only a
    // creating caller may fill it. Any other wrong size is refused, not overwritten, because a new
    // key would make every receipt sealed with the old one fail.
    if (keyStatus.st_size != 32) {
        if (!create || keyStatus.st_size != 0)
            throw ServiceError("Private cache key is unavailable or changed.");
        fillKey(key.get());
    }
    const auto stored = readSmall(key.get(), 32);
    if (stored.size() != 32)
        throw ServiceError("Invalid private cache key.");
    authority.key.assign(stored.begin(), stored.end());
    return authority;
}

int ListingCacheAuthority::openRoot() const noexcept {
    UniqueFd fd(::open(root.c_str(), directoryFlags));
    if (!fd)
        return -1;
    struct stat status {};
    // Device and inode must match the record, so a different folder now standing at the same path
    // gives -1.
    if (fstat(fd.get(), &status) != 0 || !privateFolder(status) ||
        static_cast<std::uint64_t>(status.st_dev) != identity.device ||
        status.st_ino != identity.inode)
        return -1;
    return fd.release();
}

std::string ListingCacheAuthority::encoded(const ListingCacheReceipt& receipt) const {
    ListingCacheEnvelope envelope;
    envelope.body = Data::fromString(json::encode(receipt));
    // The code covers the serialized bytes, and the envelope stores those same bytes, so checking
    // never depends on encoding the receipt again in the same way.
    const auto code = platform::hmacSha256(key, envelope.body.bytes);
    envelope.authentication = Data({code.begin(), code.end()});
    return json::encode(envelope);
}

ListingCacheReceipt ListingCacheAuthority::receipt(std::string_view stored) const {
    const auto envelope = json::decode<ListingCacheEnvelope>(stored);
    // The body is authenticated before it is parsed; until then only the envelope around it has
    // been decoded.
    if (!platform::hmacSha256Verify(key, envelope.body.bytes, envelope.authentication.bytes))
        throw ServiceError("Unrecognized private cache receipt.");
    const std::string_view body(reinterpret_cast<const char*>(envelope.body.bytes.data()),
                                envelope.body.bytes.size());
    auto receipt = json::decode<ListingCacheReceipt>(body);
    // The lease and the database must both be listed. The other database file names may be
    // missing, but a name outside the known set makes the whole receipt invalid.
    bool valid = receipt.version == 1 && receipt.files.contains(".lease") &&
                 receipt.files.contains("rows.sqlite");
    for (const auto& [name, file] : receipt.files)
        valid = valid && (name == ".lease" || dataNames().contains(name));
    if (!valid)
        throw ServiceError("Invalid private cache receipt.");
    return receipt;
}

std::string ListingCacheAuthority::readSmall(int fd, std::size_t limit) {
    struct stat status {};
    // The limit is tested before the buffer is allocated, so an oversized file costs no memory.
    if (fstat(fd, &status) != 0 || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > limit)
        throw ServiceError("Private cache record exceeds its limit.");
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n =
            pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the measured size means the file shrank meanwhile; that is an error,
        // not a short result.
        if (n <= 0)
            throwPosix(EIO);
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

void ListingCacheAuthority::writeAll(std::string_view bytes, int fd) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throwPosix(EIO);
        done += static_cast<std::size_t>(n);
    }
    // Cutting comes after writing: 100 bytes written over a 300-byte file leave exactly 100, with
    // no old tail.
    if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
        throwPosix(EIO);
}

std::vector<std::string> ListingCacheAuthority::names(int directory, std::size_t limit) {
    // closedir also closes the descriptor under the stream, so the stream gets a duplicate and the
    // caller keeps its own.
    const int copy = dup(directory);
    if (copy < 0)
        throwPosix(EIO);
    DIR* stream = fdopendir(copy);
    if (!stream) {
        close(copy);
        throwPosix(EIO);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> owned(stream, closedir);
    // A duplicate shares its read position with the original, so without rewinding, a second
    // listing of the same descriptor would start where the last one ended.
    rewinddir(stream);
    std::vector<std::string> found;
    while (const dirent* entry = readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Exactly limit names are accepted; one more is an error, not a truncated list.
        if (found.size() >= limit)
            throw ServiceError("Unrecognized private cache contents.");
        found.emplace_back(name);
    }
    return found;
}

const std::set<std::string>& ListingCacheAuthority::dataNames() {
    static const std::set<std::string> names{"rows.sqlite", "rows.sqlite-wal", "rows.sqlite-shm",
                                             "rows.sqlite-journal"};
    return names;
}

} // namespace ferrowin
