/*
 * Replaces a record file as a whole by writing a temporary file beside it and renaming that over
 * the record. The three public writers share writeRecordBytes and differ only in which flushes it
 * makes: of the bytes, of the folder entry, of both or of neither. Temporary file and record are
 * reached through one open folder descriptor, so the rename stays inside that folder even if the
 * folder itself is moved meanwhile.
 */
#include "Platform/FileSystem/RecordFile.hpp"

#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Platform/FileSystem/Flush.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace ferrowin::platform {
namespace {

// isRecordWriteName recognises temporary files by these two parts, so names and test change
// together.
constexpr std::string_view writePrefix = ".record-";
constexpr std::string_view writeSuffix = ".writing";

std::string temporaryName() {
    std::uint64_t random = 0;
    // If no random bytes come, the process id in the upper half mixed with a stack address serves
    // instead. The name only has to be unlikely to collide, since O_EXCL refuses one that exists.
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random = std::uint64_t(::getpid()) << 32 ^ reinterpret_cast<std::uintptr_t>(&random);
    // Sixteen hex digits for 64 bits, and the terminating null.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    return std::string(writePrefix) + digits + std::string(writeSuffix);
}

int flushRetrying(int fd) {
    while (flushDescriptor(fd) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

int writeRecordBytes(const std::string& path, std::string_view bytes, unsigned mode, bool flushed,
                     bool entryFlushed) noexcept {
    try {
        const auto slash = path.rfind('/');
        // "state" splits into "." and "state", "/state" into "/" and "state", "/a/state" into "/a"
        // and "state".
        const std::string folderPath = slash == std::string::npos ? "."
                                       : slash == 0               ? "/"
                                                                  : path.substr(0, slash);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return errno;
        const std::string temporary = temporaryName();
        UniqueFd file(::openat(folder.get(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file)
            return errno;
        int error = writeAll(file.get(), bytes);
        // The bytes are flushed before the rename; otherwise a crash could leave the record's name
        // on a file whose data never reached the disk.
        if (error == 0 && flushed)
            error = flushRetrying(file.get());
        file.reset();
        if (error == 0 && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()))
            error = errno;
        if (error != 0) {
            ::unlinkat(folder.get(), temporary.c_str(), 0);
            return error;
        }
        // The rename is a change to the folder, so making it durable takes a flush of the folder,
        // after the rename.
        return entryFlushed ? flushRetrying(folder.get()) : 0;
    } catch (...) {
        return ENOMEM;
    }
}

} // namespace

int writeRecordFile(const std::string& path, std::string_view bytes, unsigned mode) noexcept {
    return writeRecordBytes(path, bytes, mode, true, true);
}

int writeRecordFileUnflushed(const std::string& path, std::string_view bytes,
                             unsigned mode) noexcept {
    return writeRecordBytes(path, bytes, mode, false, false);
}

int writeRecordFileEntryUnflushed(const std::string& path, std::string_view bytes,
                                  unsigned mode) noexcept {
    return writeRecordBytes(path, bytes, mode, true, false);
}

bool isRecordWriteName(std::string_view name) noexcept {
    return name.starts_with(writePrefix) && name.ends_with(writeSuffix);
}

} // namespace ferrowin::platform
