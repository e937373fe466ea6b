#include "Platform/Sqlite/DisposableFiles.hpp"

#include "Platform/Sqlite/SqliteLibrary.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace ferrowin::sqlite {
namespace {

constexpr const char* vfsName = "ferrowin-disposable";
// About thirty frames of 4 KiB pages per write. The default file system writes at most 128 KiB
// in one call (it masks the length to 17 bits), so a gathered write stays below that.
constexpr sqlite3_int64 gatherBytes = 120 * 1024;

// A log frame's header: the page number, then the database's size in pages after the commit
// for the frame that ends a commit, zero for every other frame.
constexpr int frameHeaderBytes = 24;

bool isCommitHeader(const void* data, int amount) {
    if (amount != frameHeaderBytes)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    return (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
}

// Our part of each open file; the default file system's part follows it in the same block.
struct GatheringFile {
    sqlite3_file base;
    sqlite3_file* real;
    bool log;
    // The next write is the page of the frame that ends a commit.
    bool commitPage;
    char* pending;
    sqlite3_int64 pendingStart;
    sqlite3_int64 pendingSize;
};

sqlite3_vfs* defaultVfs = nullptr;

GatheringFile* gathering(sqlite3_file* file) {
    return reinterpret_cast<GatheringFile*>(file);
}

int flush(GatheringFile* file) {
    if (file->pendingSize == 0)
        return SQLITE_OK;
    const int rc = file->real->pMethods->xWrite(
        file->real, file->pending, static_cast<int>(file->pendingSize), file->pendingStart);
    file->pendingSize = 0;
    return rc;
}

int closeFile(sqlite3_file* file) {
    auto* self = gathering(file);
    const int flushed = flush(self);
    std::free(self->pending);
    self->pending = nullptr;
    const int rc = self->real->pMethods->xClose(self->real);
    return flushed != SQLITE_OK ? flushed : rc;
}

int readFile(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
    auto* self = gathering(file);
    if (const int rc = flush(self); rc != SQLITE_OK)
        return rc;
    return self->real->pMethods->xRead(self->real, data, amount, offset);
}

int gather(GatheringFile* self, const void* data, int amount, sqlite3_int64 offset) {
    const bool follows = self->pendingSize > 0 && offset == self->pendingStart + self->pendingSize;
    if (self->pendingSize > 0 && (!follows || self->pendingSize + amount > gatherBytes)) {
        if (const int rc = flush(self); rc != SQLITE_OK)
            return rc;
    }
    if (amount >= gatherBytes)
        return self->real->pMethods->xWrite(self->real, data, amount, offset);
    if (!self->pending) {
        self->pending = static_cast<char*>(std::malloc(gatherBytes));
        if (!self->pending)
            return self->real->pMethods->xWrite(self->real, data, amount, offset);
    }
    if (self->pendingSize == 0)
        self->pendingStart = offset;
    std::memcpy(self->pending + self->pendingSize, data, static_cast<std::size_t>(amount));
    self->pendingSize += amount;
    return SQLITE_OK;
}

// A commit's frames are all in the file once the write of its last page returns, so a failed
// write fails the commit before SQLite publishes it to any reader.
int writeFile(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    auto* self = gathering(file);
    if (!self->log)
        return self->real->pMethods->xWrite(self->real, data, amount, offset);
    const bool endsCommit = std::exchange(self->commitPage, isCommitHeader(data, amount));
    if (const int rc = gather(self, data, amount, offset); rc != SQLITE_OK || !endsCommit)
        return rc;
    return flush(self);
}

int truncateFile(sqlite3_file* file, sqlite3_int64 size) {
    auto* self = gathering(file);
    if (const int rc = flush(self); rc != SQLITE_OK)
        return rc;
    return self->real->pMethods->xTruncate(self->real, size);
}

// The bytes go to the kernel, never further: the cache is never opened again after a crash.
int syncFile(sqlite3_file* file, int) {
    return flush(gathering(file));
}

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
    auto* self = gathering(file);
    if (const int rc = flush(self); rc != SQLITE_OK)
        return rc;
    return self->real->pMethods->xFileSize(self->real, size);
}

sqlite3_file* realFile(sqlite3_file* file) {
    return gathering(file)->real;
}

int lockFile(sqlite3_file* file, int level) {
    auto* real = realFile(file);
    return real->pMethods->xLock(real, level);
}

int unlockFile(sqlite3_file* file, int level) {
    auto* real = realFile(file);
    return real->pMethods->xUnlock(real, level);
}

int checkReservedLock(sqlite3_file* file, int* reserved) {
    auto* real = realFile(file);
    return real->pMethods->xCheckReservedLock(real, reserved);
}

int fileControl(sqlite3_file* file, int operation, void* argument) {
    auto* real = realFile(file);
    return real->pMethods->xFileControl(real, operation, argument);
}

int sectorSize(sqlite3_file* file) {
    auto* real = realFile(file);
    return real->pMethods->xSectorSize(real);
}

int deviceCharacteristics(sqlite3_file* file) {
    auto* real = realFile(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int shmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
    auto* real = realFile(file);
    return real->pMethods->xShmMap(real, region, size, extend, mapped);
}

int shmLock(sqlite3_file* file, int offset, int count, int flags) {
    auto* real = realFile(file);
    return real->pMethods->xShmLock(real, offset, count, flags);
}

void shmBarrier(sqlite3_file* file) {
    auto* real = realFile(file);
    real->pMethods->xShmBarrier(real);
}

int shmUnmap(sqlite3_file* file, int deleting) {
    auto* real = realFile(file);
    return real->pMethods->xShmUnmap(real, deleting);
}

int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pages) {
    auto* self = gathering(file);
    if (const int rc = flush(self); rc != SQLITE_OK)
        return rc;
    return self->real->pMethods->xFetch(self->real, offset, amount, pages);
}

int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pages) {
    auto* real = realFile(file);
    return real->pMethods->xUnfetch(real, offset, pages);
}

const sqlite3_io_methods gatheringMethods = {3,
                                             closeFile,
                                             readFile,
                                             writeFile,
                                             truncateFile,
                                             syncFile,
                                             fileSize,
                                             lockFile,
                                             unlockFile,
                                             checkReservedLock,
                                             fileControl,
                                             sectorSize,
                                             deviceCharacteristics,
                                             shmMap,
                                             shmLock,
                                             shmBarrier,
                                             shmUnmap,
                                             fetch,
                                             unfetch};

int openFile(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = gathering(file);
    self->real = reinterpret_cast<sqlite3_file*>(self + 1);
    self->log = (flags & SQLITE_OPEN_WAL) != 0;
    self->commitPage = false;
    self->pending = nullptr;
    self->pendingStart = 0;
    self->pendingSize = 0;
    std::memset(self->real, 0, static_cast<std::size_t>(defaultVfs->szOsFile));
    const int rc = defaultVfs->xOpen(defaultVfs, name, self->real, flags, outFlags);
    // SQLite closes a file whose methods are set, even when its open failed.
    file->pMethods = self->real->pMethods ? &gatheringMethods : nullptr;
    return rc;
}

sqlite3_vfs disposableVfs{};

} // namespace

const char* disposableFiles() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        defaultVfs = library().sqlite3_vfs_find(nullptr);
        // Everything but opening is the default file system's own, with its own data.
        disposableVfs = *defaultVfs;
        disposableVfs.pNext = nullptr;
        disposableVfs.zName = vfsName;
        disposableVfs.szOsFile = static_cast<int>(sizeof(GatheringFile)) + defaultVfs->szOsFile;
        disposableVfs.xOpen = openFile;
        library().sqlite3_vfs_register(&disposableVfs, 0);
    });
    return vfsName;
}

} // namespace ferrowin::sqlite
