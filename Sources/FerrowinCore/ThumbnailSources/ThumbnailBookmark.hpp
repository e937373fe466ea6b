#pragma once
// The bookmark of a thumbnail input, in place of a security-scoped one: an opaque token that
// names a file by its physical path and its identity, good for reading only. It grants nothing
// itself; the thumbnail helper's sandbox grants reading of the one file it names.

#include "Codec/Data.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace ferrowin::ThumbnailBookmark {

// The token of the file at `path` whose status (links not followed) is `status`.
Data make(const std::string& path, const struct statx& status);

struct Resolution {
    std::string path;
    bool stale = false; // the path no longer names the file the token was made for
};

// Nothing when the bytes are not a read-only token.
std::optional<Resolution> resolve(const Data& bookmark);

} // namespace ferrowin::ThumbnailBookmark
