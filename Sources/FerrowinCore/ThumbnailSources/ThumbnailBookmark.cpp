/*
 * Turns a path and the file's identity into a JSON token and back. Resolving looks at the path
 * again and compares device and inode with the stored ones. A malformed token gives nothing, while
 * a well-formed one whose file is missing or replaced still gives its path, marked stale.
 */
#include "ThumbnailSources/ThumbnailBookmark.hpp"

#include "Codec/JsonCodec.hpp"
#include "Platform/FileStatus/FileStatus.hpp"

#include <cstdint>

namespace ferrowin::ThumbnailBookmark {
namespace {

// The field names in jsonFields are the stored format, so make and resolve must agree on them.
struct Token {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string access;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("path", &Token::path), json::field("device", &Token::device),
                          json::field("inode", &Token::inode),
                          json::field("access", &Token::access)};
    }
};

std::uint64_t deviceOf(const struct statx& status) {
    // Major number in the upper 32 bits, minor in the lower: device 8:1 becomes 34359738369.
    return (std::uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
}

} // namespace

Data make(const std::string& path, const struct statx& status) {
    return Data::fromString(json::encode(Token{path, deviceOf(status), status.stx_ino, "read"}));
}

std::optional<Resolution> resolve(const Data& bookmark) {
    Token token;
    try {
        token = json::decode<Token>(std::string_view(
            reinterpret_cast<const char*>(bookmark.bytes.data()), bookmark.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (token.access != "read" || !token.path.starts_with('/'))
        return std::nullopt;
    struct statx status {};
    // The numbers are compared only after the status call succeeded, since otherwise `status`
    // holds zeros.
    const bool same = platform::fileStatus(token.path, false, status) == 0 &&
                      deviceOf(status) == token.device && status.stx_ino == token.inode;
    return Resolution{std::move(token.path), !same};
}

} // namespace ferrowin::ThumbnailBookmark
