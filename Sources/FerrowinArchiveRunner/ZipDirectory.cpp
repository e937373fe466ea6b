/*
 * Reads a zip archive's central directory straight from a descriptor and lists its members by name
 * and local header offset, then lets a caller look for two members that share an offset. The read
 * runs from the end of the file backwards: the end record, or its zip64 form, gives the
 * directory's extent, the whole directory is loaded into memory, and its records are walked in
 * order. Input that is not a regular file or whose records do not parse yields no list, while a
 * directory with a count of zero yields an empty one. No state is kept between calls.
 */
#include "FerrowinArchiveRunner/ZipDirectory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace ferrowin::ZipDirectory {
namespace {

constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t memberSignature = 0x02014b50;
constexpr std::size_t endBytes = 22;
constexpr std::size_t longestComment = 0xffff;
// A directory of about 800,000 members, well within the runner's memory; a larger one is left
// to the reader's own limits.
constexpr std::uint64_t largestDirectory = std::uint64_t(1) << 26;

// Builds the value from the highest byte down, so the bytes 50 4b 01 02 give 0x02014b50. The
// caller must already know that `width` bytes exist at `at`.
std::uint64_t little(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int k = width - 1; k >= 0; --k)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + std::size_t(k)]);
    return value;
}

// Positioned reads leave the descriptor's own file position alone, which matters to whoever else
// reads it. A short read is continued; an end of file before `length` bytes fails the whole call.
bool readAt(int fd, std::uint64_t offset, std::size_t length, std::string& out) {
    out.assign(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, out.data() + done, length - done, off_t(offset + done));
        if (got <= 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
};

// Where the directory lies, from the end record (or its zip64 form).
std::optional<Extent> directoryExtent(int fd, std::uint64_t fileSize) {
    if (fileSize < endBytes)
        return std::nullopt;
    // The end record is followed only by a comment of at most 65535 bytes, so the last 65557 bytes
    // are enough to search.
    const std::uint64_t tail = std::min<std::uint64_t>(fileSize, endBytes + longestComment);
    std::string bytes;
    if (!readAt(fd, fileSize - tail, std::size_t(tail), bytes))
        return std::nullopt;
    // Searches backwards from the last place where a full 22-byte record still fits; a file of
    // exactly 22 bytes is tried at 0 only.
    for (std::size_t at = bytes.size() - endBytes + 1; at-- > 0;) {
        if (little(bytes, at, 4) != endSignature)
            continue;
        Extent extent{little(bytes, at + 16, 4), little(bytes, at + 12, 4),
                      little(bytes, at + 10, 2)};
        // One saturated field is enough to send all three values to the zip64 record.
        const bool zip64 =
            extent.count == 0xffff || extent.size == 0xffffffff || extent.offset == 0xffffffff;
        if (!zip64)
            return extent;
        // The zip64 locator is the 20 bytes just before the end record, and its bytes 8 to 15 hold
        // the zip64 record's offset.
        const std::uint64_t endAt = fileSize - tail + at;
        std::string locator, end;
        if (endAt < 20 || !readAt(fd, endAt - 20, 20, locator) ||
            little(locator, 0, 4) != zip64LocatorSignature ||
            !readAt(fd, little(locator, 8, 8), 56, end) || little(end, 0, 4) != zip64EndSignature)
            return std::nullopt;
        return Extent{little(end, 48, 8), little(end, 40, 8), little(end, 32, 8)};
    }
    return std::nullopt;
}

// A zip64 extra field may carry the local header's offset in place of its 32-bit field.
std::uint64_t localOffset(const std::string& record, std::size_t extraAt, std::size_t extraLength,
                          std::uint64_t size, std::uint64_t compressed, std::uint64_t offset) {
    if (offset != 0xffffffff)
        return offset;
    for (std::size_t at = extraAt; at + 4 <= extraAt + extraLength;) {
        const auto id = little(record, at, 2);
        const auto length = std::size_t(little(record, at + 2, 2));
        if (at + 4 + length > extraAt + extraLength)
            break;
        if (id == 0x0001) {
            // The extra field holds only the values saturated in the record, sizes first. With
            // both sizes saturated the offset starts 16 bytes in and needs a length of at least
            // 24; with neither, 8 is enough.
            std::size_t field = at + 4;
            if (size == 0xffffffff)
                field += 8;
            if (compressed == 0xffffffff)
                field += 8;
            if (field + 8 <= at + 4 + length)
                return little(record, field, 8);
        }
        at += 4 + length;
    }
    return offset;
}

} // namespace

std::optional<std::vector<Member>> read(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    const auto extent = directoryExtent(fd, std::uint64_t(status.st_size));
    if (!extent || extent->size > largestDirectory ||
        extent->offset + extent->size > std::uint64_t(status.st_size))
        return std::nullopt;
    std::string directory;
    if (!readAt(fd, extent->offset, std::size_t(extent->size), directory))
        return std::nullopt;
    std::vector<Member> members;
    for (std::size_t at = 0; at + 46 <= directory.size() && members.size() < extent->count;) {
        if (little(directory, at, 4) != memberSignature)
            return std::nullopt;
        const auto nameLength = std::size_t(little(directory, at + 28, 2));
        const auto extraLength = std::size_t(little(directory, at + 30, 2));
        const auto commentLength = std::size_t(little(directory, at + 32, 2));
        const std::size_t next = at + 46 + nameLength + extraLength + commentLength;
        // Checked before the name is cut out and the extra field is parsed, since both index the
        // buffer by these lengths.
        if (next > directory.size())
            return std::nullopt;
        members.push_back({directory.substr(at + 46, nameLength),
                           localOffset(directory, at + 46 + nameLength, extraLength,
                                       little(directory, at + 24, 4), little(directory, at + 20, 4),
                                       little(directory, at + 42, 4))});
        at = next;
    }
    return members;
}

// Compares starting offsets only, and names the later of the two members in directory order.
std::optional<std::string> firstOverlapping(const std::vector<Member>& members) {
    std::set<std::uint64_t> used;
    for (const auto& member : members)
        if (!used.insert(member.localHeader).second)
            return member.name;
    return std::nullopt;
}

} // namespace ferrowin::ZipDirectory
