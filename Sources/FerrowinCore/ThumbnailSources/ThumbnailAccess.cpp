/*
 * Confines the helper process and opens the way to a single input file. Building the guard runs in
 * a fixed order: check the input, require the sandbox, resolve the bookmark, narrow reading to
 * that path and the system folders, then compare versions. Each step throws on failure, so a
 * finished object has passed them all. The version check can be repeated later, because it looks
 * up the file and its source afresh on every call.
 */
#include "ThumbnailSources/ThumbnailAccess.hpp"

#include "Model/ServiceError.hpp"
#include "Model/VersionStrings.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/Sandbox/Sandbox.hpp"
#include "ThumbnailSources/ThumbnailBookmark.hpp"

#ifdef FERROWIN_SANITIZED
#include "Launch/ChildEnvironment.hpp"
#endif

#include <unistd.h>

#include <cstdlib>

namespace ferrowin {
namespace ThumbnailIsolation {
namespace {

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    // A TMPDIR that is unset, empty or relative gives way to /tmp.
    return folder && *folder == '/' ? folder : "/tmp";
}

} // namespace

const std::vector<std::string>& systemFolders() {
    static const std::vector<std::string> folders{
        "/usr/lib",         "/usr/lib64",         "/usr/share/mime", "/usr/share/icons",
        "/usr/share/fonts", "/usr/share/pixmaps", "/etc/fonts",      "/var/cache/fontconfig",
        "/proc/self"};
    return folders;
}

void confine() {
    // Stays empty outside the sanitized build, so that no folder is passed on as writable.
    std::optional<std::string> writable;
#ifdef FERROWIN_SANITIZED
    if (const char* reports = std::getenv(ChildEnvironment::sanitizerLogVariable);
        reports && *reports == '/')
        writable = reports;
#endif
    try {
        platform::confineProcess(writable);
    } catch (const std::exception&) {
        throw ServiceError("The thumbnail helper's isolation could not be verified.");
    }
}

bool requireSandbox() {
    if (!platform::runsConfined(temporaryFolder()))
        throw ServiceError("The thumbnail helper is not isolated. Rebuild Ferrowin.");
    return true;
}

} // namespace ThumbnailIsolation

ThumbnailAccess::ThumbnailAccess(ThumbnailInput input, std::string logical, SourceOf sourceOf)
    : input_(std::move(input)), logical_(std::move(logical)), sourceOf_(sourceOf) {
    input_.validate();
    ThumbnailIsolation::requireSandbox();
    const auto resolved = ThumbnailBookmark::resolve(input_.bookmark);
    // The bookmark must lead to the very path the input names; a file that has moved or been
    // replaced is refused, not followed.
    if (!resolved || resolved->stale || resolved->path != input_.sourcePath)
        throw ServiceError("The thumbnail input changed or is no longer accessible.");
    path_ = resolved->path;
    std::vector<std::string> readable = ThumbnailIsolation::systemFolders();
    readable.push_back(path_);
    try {
        // Comes after resolving, because the resolved path has to be in the list before the
        // narrowing takes effect.
        platform::restrictReading(readable);
    } catch (const std::exception&) {
        throw ServiceError("The thumbnail input is no longer accessible.");
    }
    // Runs under the narrowed access, so it also shows that the file can still be examined there.
    if (!valid())
        throw ServiceError("The thumbnail input changed before decoding.");
}

bool ThumbnailAccess::valid() const {
    struct statx status {};
    if (platform::fileStatus(path_, false, status) != 0 || !platform::isRegularFile(status) ||
        metadataVersion(status) != input_.resourceVersion)
        return false;
    // The file's metadata alone is not enough: the source entry must still exist and carry the
    // version the input was made with.
    const auto source = sourceOf_(logical_);
    return source && source->version == input_.version;
}

} // namespace ferrowin
