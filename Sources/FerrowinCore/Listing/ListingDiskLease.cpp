/*
 * Makes a private folder for one listing database and keeps proof of what is in it. The folder
 * holds a locked ".lease", the database files and ".owner", a receipt with the device and inode of
 * the folder and its files. Making the lease writes the first receipt, and every later seal
 * compares the files with the last receipt before replacing it, so code that adds a file seals
 * afterwards. Rotation builds a second lease the same way and copies the database into it.
 */
#include "Listing/ListingDiskLease.hpp"

#include "Codec/Uuid.hpp"
#include "Listing/ListingCacheFiles.hpp"
#include "Listing/ListingCacheLocation.hpp"
#include "Listing/ListingCacheMaintenance.hpp"
#include "Listing/ListingDatabase.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ferrowin {
namespace {

using namespace listingcache;
using platform::UniqueFd;

// O_EXCL with O_CREAT makes the open fail when the name already exists, even as a symbolic link,
// so a descriptor opened with these flags belongs to a file this call created.
constexpr int newFileFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

UniqueFd openRoot(const ListingCacheAuthority& authority) {
    UniqueFd root(authority.openRoot());
    if (!root)
        throw ServiceError("Private cache authority changed.");
    return root;
}

// The lease's own folder, proved to be the one it made.
UniqueFd openFolder(int root, const std::string& name, const ListingCacheFile& identity) {
    UniqueFd folder(openat(root, name.c_str(), directoryFlags));
    if (!folder)
        throwPosix(EIO);
    struct stat s {};
    // The name alone proves nothing, since another folder could have been moved to it; the device
    // and inode are compared on the open descriptor, which later calls then use instead of the
    // path.
    if (fstat(folder.get(), &s) != 0 || !privateFolder(s) || identityOf(s) != identity)
        throwPosix(EIO);
    return folder;
}

} // namespace

std::shared_ptr<ListingDiskLease> ListingDiskLease::make(const std::optional<std::string>& parent,
                                                         CancellationFlag cancelled) {
    const auto resolvedParent = ListingCacheLocation::parent(parent);
    auto authority = ListingCacheAuthority::open(resolvedParent, true, cancelled);
    if (!authority)
        throw ServiceError("Cannot create private cache authority.");
    UniqueFd root(authority->openRoot());
    if (!root)
        throw ServiceError("Private cache authority changed.");
    const std::string name = "Tarnquill-Listing-" + Uuid::random().text();
    // mkdirat fails on an existing name, so a folder that is already there is never taken over.
    if (mkdirat(root.get(), name.c_str(), 0700) != 0)
        throwPosix(errno);
    UniqueFd folder(openat(root.get(), name.c_str(), directoryFlags));
    if (!folder)
        throwPosix(errno);
    struct stat s {};
    if (fstat(folder.get(), &s) != 0 || !privateFolder(s))
        throw ServiceError("Cannot create private listing storage.");
    // An flock lock belongs to the open file description, so it lasts as long as this descriptor
    // stays open. LOCK_NB makes a lock held elsewhere an error instead of a wait.
    UniqueFd lock(openat(folder.get(), ".lease", newFileFlags, 0600));
    if (!lock || flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        throwPosix(EIO);
    UniqueFd rows(openat(folder.get(), "rows.sqlite", newFileFlags, 0600));
    if (!rows)
        throwPosix(errno);
    // The empty file is enough: SQLite opens a file of zero bytes as a new database, and its inode
    // is fixed before the first seal records it.
    rows.reset();

    // The constructor is private, so make_shared cannot reach it. The members below must all be
    // set before sealFiles, which reads the authority, the name, the identity and the lock handle.
    std::shared_ptr<ListingDiskLease> lease(new ListingDiskLease());
    lease->authority_ = std::move(*authority);
    lease->name_ = name;
    lease->directory_ = lease->authority_.root + "/" + name;
    lease->device_ = static_cast<std::uint64_t>(s.st_dev);
    lease->inode_ = s.st_ino;
    lease->lockHandle_ = lock.release();
    // A failed first seal releases the lease; without a receipt its folder is kept.
    lease->sealFiles(true, false);
    return lease;
}

// identity() reads only the device and inode, so moving the authority and the name in the same
// call does not disturb it. The lock stays held through the hand-over, as nothing here closes it.
ListingDiskLease::~ListingDiskLease() {
    // The folder goes on the maintenance thread, which closes the lock once it is gone.
    ListingCacheMaintenance::shared().release(std::move(authority_), std::move(name_), identity(),
                                              lockHandle_);
}

void ListingDiskLease::sealFiles(bool initial, bool replacingAuxiliary) {
    const UniqueFd root = openRoot(authority_);
    const UniqueFd folder = openFolder(root.get(), name_, identity());
    std::map<std::string, ListingCacheFile> record;
    // A first seal has no receipt to compare with and records whatever passes the checks below.
    // Later seals start from the old record.
    if (!initial) {
        UniqueFd owner(openat(folder.get(), ".owner", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat s {};
        if (!owner || fstat(owner.get(), &s) != 0 || !privateFile(s))
            throw ServiceError("Private cache receipt changed.");
        const auto receipt = authority_.receipt(
            ListingCacheAuthority::readSmall(owner.get(), ListingCacheAuthority::receiptLimit));
        // Ties the receipt to this folder: one written for another folder names a different device
        // and inode.
        if (receipt.directory != identity())
            throwPosix(EIO);
        record = receipt.files;
    }
    const auto& dataNames = ListingCacheAuthority::dataNames();
    const auto names = ListingCacheAuthority::names(folder.get(), 6);
    for (const auto& entry : names) {
        if (!dataNames.contains(entry) && entry != ".lease" && entry != ".owner")
            throw ServiceError("Unrecognized private cache contents.");
    }
    // ".owner" stays out of the record because every seal replaces it with a new file. Names that
    // are recorded but no longer present keep their old entries.
    for (const auto& entry : names) {
        if (entry == ".owner")
            continue;
        struct stat s {};
        if (fstatat(folder.get(), entry.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0 || !privateFile(s))
            throwPosix(EIO);
        // A name not yet on record is accepted as new. A recorded name must keep its inode, except
        // a database side file when the caller allows it: "rows.sqlite-wal" going from inode 40 to
        // 41 passes only with replacingAuxiliary, while the same change to "rows.sqlite" or
        // ".lease" throws either way.
        const auto previous = record.find(entry);
        if (previous != record.end() && previous->second != identityOf(s)) {
            const bool auxiliary = dataNames.contains(entry) && entry != "rows.sqlite";
            if (!replacingAuxiliary || !auxiliary)
                throw ServiceError("Private cache file changed.");
        }
        record[entry] = identityOf(s);
    }
    // The ".lease" found in the folder must be the very file whose lock is held; otherwise the
    // lock would say nothing about this folder.
    struct stat held {};
    const auto lease = record.find(".lease");
    if (fstat(lockHandle_, &held) != 0 || lease == record.end() ||
        lease->second != identityOf(held) || !privateFile(held))
        throwPosix(EIO);

    ListingCacheReceipt receipt;
    receipt.directory = identity();
    receipt.files = std::move(record);
    const auto bytes = authority_.encoded(receipt);
    // The receipt is written under a second name and renamed over the old one, so a reader finds
    // either the old receipt or the complete new one. The fsync comes first, so that the name
    // never moves to contents that have not been flushed.
    UniqueFd next(openat(folder.get(), ".owner.next", newFileFlags, 0600));
    if (!next)
        throwPosix(errno);
    ListingCacheAuthority::writeAll(bytes, next.get());
    if (fsync(next.get()) != 0 ||
        renameat(folder.get(), ".owner.next", folder.get(), ".owner") != 0)
        throwPosix(EIO);
}

// An existing journal makes the exclusive open fail. The seal then takes the new file as an
// addition; if the record already held a journal with another inode, it would throw, since
// replacing is not allowed here.
void ListingDiskLease::prepareRollbackJournal() {
    const UniqueFd root = openRoot(authority_);
    const UniqueFd folder = openFolder(root.get(), name_, identity());
    UniqueFd journal(openat(folder.get(), "rows.sqlite-journal", newFileFlags, 0600));
    if (!journal)
        throwPosix(errno);
    journal.reset();
    sealFiles(false, false);
}

std::int64_t ListingDiskLease::journalBytes() const {
    struct stat s {};
    // This check goes by path, so the folder's identity is proved again before the log's size is
    // believed.
    if (lstat(directory_.c_str(), &s) != 0 || !privateFolder(s) || identityOf(s) != identity())
        throw ServiceError("Temporary listing storage changed.");
    const std::string log = directory_ + "/rows.sqlite-wal";
    if (lstat(log.c_str(), &s) != 0) {
        if (errno == ENOENT)
            return 0;
        throwPosix(errno);
    }
    // Only a regular file of this user with a single link counts, so a symbolic link or a file
    // that also has another name is refused.
    if (!S_ISREG(s.st_mode) || s.st_uid != getuid() || s.st_nlink != 1)
        throw ServiceError("Temporary listing journal changed.");
    return s.st_size;
}

std::optional<ListingDiskLease::Rotation>
ListingDiskLease::rotated(ListingDatabase& database, std::int64_t maximumJournalBytes,
                          CancellationFlag cancelled) {
    // A log exactly at the limit already rotates: with a limit of 100, 99 bytes return nothing and
    // 100 start a copy.
    if (journalBytes() < maximumJournalBytes)
        return std::nullopt;
    auto next = make(authority_.parent, cancelled);
    auto copy = std::make_unique<ListingDatabase>(next->directory() + "/rows.sqlite", false);
    // The copy holds its own lease from here, so the new folder outlives this function's local
    // pointer.
    copy->setRetainedLease(next);
    // Sealed after the database is opened, so that files the opening created are recorded, and
    // before the rows are copied. "rows.sqlite" must still be the file that make recorded.
    next->sealFiles(false, false);
    database.copy(*copy, cancelled);
    return Rotation{std::move(next), std::move(copy)};
}

} // namespace ferrowin
