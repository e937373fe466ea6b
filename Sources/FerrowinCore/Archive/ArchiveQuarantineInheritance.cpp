/*
 * Copies the origin attributes of an opened archive onto the objects extracted from it. The
 * constructor reads them once and keeps them with the archive's version, device and inode; each
 * apply then writes that stored marker to one output and reads it back. The archive's version is
 * compared around both the reading and the writing, so a marker is not passed on from a file that
 * changed meanwhile.
 */
#include "Archive/ArchiveQuarantineInheritance.hpp"

#include "Model/ServiceError.hpp"
#include "Model/VersionStrings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace ferrowin {
namespace {

constexpr const char* kept = ". Items have been kept.";
constexpr const char* markerNames[] = {"user.xdg.origin.url", "user.xdg.referrer.url"};

ServiceError failed(const std::string& step, int error) {
    return ServiceError("Failed " + step + ": " + std::strerror(error) + kept);
}

std::optional<struct statx> descriptorStatus(int fd) {
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &status) != 0)
        return std::nullopt;
    return status;
}

// A failed status gives nullopt, which compares unequal to every version string, so callers treat
// an unreadable status as a changed archive.
std::optional<std::string> versionOf(int fd) {
    const auto status = descriptorStatus(fd);
    return status ? std::optional(metadataVersion(*status)) : std::nullopt;
}

// The marker attributes the descriptor carries, each read whole, together at most the limit;
// an absent one is left out.
std::vector<std::pair<std::string, std::string>> readMarker(int fd) {
    std::vector<std::pair<std::string, std::string>> marker;
    std::size_t total = 0;
    for (const char* name : markerNames) {
        // A call with size 0 returns the value's length without copying it, so the limit is
        // checked before any memory is allocated for the value.
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        // An item without the attribute, or a filesystem without support for such attributes,
        // simply has no marker.
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP))
            continue;
        if (size < 0)
            throw failed("reading archive quarantine", errno);
        total += std::size_t(size);
        if (total > ArchiveQuarantineInheritance::maximumMarkerBytes)
            throw ServiceError("The archive quarantine metadata exceeds its size limit.");
        std::string value(std::size_t(size), '\0');
        const ssize_t read = ::fgetxattr(fd, name, value.data(), value.size());
        // The value may change between the two calls. Growth usually fails with an errno of its
        // own; a differing length without an error sets none, so EAGAIN stands in.
        if (read != size)
            throw failed("reading complete archive quarantine", read < 0 ? errno : EAGAIN);
        marker.emplace_back(name, std::move(value));
    }
    return marker;
}

// A user attribute is written only with write access to the item, which a read-only file the
// archive itself made lacks: its owner gets that access while the marker is written.
class OwnerWriteAccess {
public:
    OwnerWriteAccess(int fd, mode_t mode) : fd_(fd), mode_(mode) {
        // A file of mode 0444 becomes 0644 for the time being. If the change is refused, nothing
        // is restored later and the attribute write itself reports the failure.
        if (S_ISREG(mode) && !(mode & S_IWUSR) && ::fchmod(fd, (mode & 07777) | S_IWUSR) == 0)
            restore_ = true;
    }
    // Covers the way out by exception, where a failure to restore the mode cannot be reported.
    ~OwnerWriteAccess() {
        if (restore_)
            (void)::fchmod(fd_, mode_ & 07777);
    }
    OwnerWriteAccess(const OwnerWriteAccess&) = delete;
    OwnerWriteAccess& operator=(const OwnerWriteAccess&) = delete;

    // Gives back the access now; false (errno set) when the mode cannot be restored.
    bool end() {
        if (!restore_)
            return true;
        // Cleared before the attempt, so that the destructor does not try a second time.
        restore_ = false;
        return ::fchmod(fd_, mode_ & 07777) == 0;
    }

private:
    int fd_;
    mode_t mode_;
    bool restore_ = false;
};

} // namespace

// Works on a duplicate of its own, so later checks of the source do not depend on the caller
// keeping its descriptor open; the duplicate is closed on exec.
ArchiveQuarantineInheritance::ArchiveQuarantineInheritance(
    int sourceDescriptor, const std::optional<std::string>& expectedVersion)
    : descriptor_(::fcntl(sourceDescriptor, F_DUPFD_CLOEXEC, 0)) {
    if (!descriptor_)
        throw failed("opening archive quarantine", errno);
    const auto status = descriptorStatus(descriptor_.get());
    if (!status || !S_ISREG(status->stx_mode))
        throw ServiceError("Archive quarantine requires an opened ordinary file.");
    version_ = metadataVersion(*status);
    if (expectedVersion && *expectedVersion != version_)
        throw ServiceError("The archive changed before reading its quarantine metadata.");
    marker_ = readMarker(descriptor_.get());
    for (const auto& [name, value] : marker_) {
        if (value.empty())
            throw ServiceError("The archive quarantine marker is empty.");
        markerBytes_ += std::int64_t(value.size());
    }
    // Together with the version taken before the reading, this ties the marker to a single state
    // of the archive.
    if (versionOf(descriptor_.get()) != version_)
        throw ServiceError("The archive changed while reading its quarantine metadata.");
    // Kept so that apply can recognise the archive by identity, whatever path or descriptor the
    // output was opened through.
    device_ = makedev(status->stx_dev_major, status->stx_dev_minor);
    inode_ = status->stx_ino;
}

void ArchiveQuarantineInheritance::requireUnchangedSource() const {
    if (versionOf(descriptor_.get()) != version_)
        throw ServiceError(
            "The archive changed while inheriting quarantine. Items have been kept.");
}

std::int64_t ArchiveQuarantineInheritance::apply(int output) const {
    requireUnchangedSource();
    struct stat status {};
    if (::fstat(output, &status) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)))
        throw ServiceError("Archive quarantine requires an opened supported output object.");
    // Returns before anything is written, so an output of an archive without a marker keeps its
    // mode and attributes untouched.
    if (markerBytes_ < 1 || S_ISLNK(status.st_mode))
        return 0;
    if (status.st_dev == device_ && status.st_ino == inode_)
        throw ServiceError("Archive quarantine cannot be applied to the input archive itself.");
    {
        OwnerWriteAccess access(output, status.st_mode);
        for (const auto& [name, value] : marker_)
            if (::fsetxattr(output, name.c_str(), value.data(), value.size(), 0) != 0)
                throw failed("inheriting archive quarantine", errno);
        // Ended explicitly because a mode that cannot be restored must fail the call.
        if (!access.end())
            throw failed("inheriting archive quarantine", errno);
    }
    requireUnchangedSource();
    const auto written = readMarker(output);
    // Both lists follow the order of markerNames, so they compare directly. An output that already
    // carried an origin attribute the archive lacks fails here too.
    if (written != marker_)
        throw ServiceError("The archive quarantine marker was not restored. Items have been kept.");
    std::int64_t bytes = 0;
    for (const auto& [name, value] : written)
        bytes += std::int64_t(value.size());
    return bytes;
}

} // namespace ferrowin
