#pragma once
// The thumbnail helper's guard of the one file a request may read: its own isolation, and the
// input turned back into a readable file that is still exactly what the input describes.

#include "Protocol/ThumbnailInput.hpp"
#include "ThumbnailSources/ThumbnailSource.hpp"

#include <string>
#include <vector>

namespace ferrowin {

namespace ThumbnailIsolation {

// The system folders a renderer reads: libraries, MIME data, icons and fonts.
const std::vector<std::string>& systemFolders();

// No new privileges, the seccomp filter and a domain that changes nothing on disk (in the
// sanitized test tree, apart from the folder for sanitizer reports). Fails with
// "The thumbnail helper's isolation could not be verified."
void confine();

// True when the process runs confined: no new privileges, the filter, and a file cannot be
// created in its temporary folder. Otherwise fails with "The thumbnail helper is not isolated.
// Rebuild Ferrowin."
bool requireSandbox();

} // namespace ThumbnailIsolation

class ThumbnailAccess {
public:
    // Validates the input, requires the sandbox, resolves the bookmark, narrows reading to the
    // resolved file and the system folders (this cannot be undone) and checks valid(). Fails
    // with "The thumbnail input capability is invalid.", the isolation errors, "The thumbnail
    // input changed or is no longer accessible.", "The thumbnail input is no longer accessible."
    // or "The thumbnail input changed before decoding.". `sourceOf` tells which entries the input
    // may stand for: images and movies, or any regular file for the preview's text.
    ThumbnailAccess(ThumbnailInput input, std::string logical, SourceOf sourceOf = thumbnailSource);

    const std::string& path() const noexcept { return path_; }

    // Whether the file is still a regular file in the input's resource version and the listing
    // entry still has the input's thumbnail version.
    bool valid() const;

private:
    std::string path_;
    ThumbnailInput input_;
    std::string logical_;
    SourceOf sourceOf_;
};

} // namespace ferrowin
