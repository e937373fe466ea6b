/*
 * Reads the start of a regular file and returns it if it is text. It asks for one byte more than
 * the limit, and only when that byte arrives does it trim a character the limit has split.
 * Failures to read throw, while content that is not text gives an empty optional.
 */
#include "ThumbnailSources/PreviewText.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/ThumbnailWorkerContract.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ferrowin {
namespace {

[[noreturn]] void unavailable() {
    throw ServiceError(ThumbnailWorkerContract::textUnavailable);
}

// A character whose last bytes lie beyond the limit would read as invalid: it is left out.
std::size_t withoutCutCharacter(const std::string& bytes) {
    std::size_t lead = bytes.size();
    // Steps back over at most three continuation bytes to reach the lead byte. For "a€" cut after
    // 3 bytes, the lead E2 at index 1 needs 3 bytes but has 2, so 1 is returned.
    while (lead > 0 && bytes.size() - lead < 3 &&
           (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return bytes.size();
    --lead;
    const auto first = static_cast<unsigned char>(bytes[lead]);
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return length > bytes.size() - lead ? lead : bytes.size();
}

} // namespace

std::optional<std::string> previewText(int fd, std::size_t limit) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        unavailable();
    // One byte more tells whether the file goes on past the limit.
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        // pread takes its own offset and leaves the descriptor's file position unchanged.
        const ssize_t read = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            unavailable();
        if (read == 0)
            break;
        got += std::size_t(read);
    }
    const bool longer = got > limit;
    bytes.resize(std::min(got, limit));
    // A file that itself ends inside a character is not trimmed, so it fails the UTF-8 check
    // below.
    if (longer)
        bytes.resize(withoutCutCharacter(bytes));
    if (bytes.find('\0') != std::string::npos || !text::isValidUtf8(bytes))
        return std::nullopt;
    return bytes;
}

} // namespace ferrowin
