/*
 * Turns the worker identity list of the running bundle into a policy, and a policy into the
 * allowed code hashes of a spawn request. Loading finds the bundle from the executable's path,
 * reads the list into memory, checks those bytes against the signature of the running code and
 * only then decodes them. Decoding applies no rule to the hashes, so the list checks sit in make,
 * in apply and at the end of loading. A policy can also yield a narrower one for thumbnails or the
 * identity pair for archives.
 */
#include "Launch/WorkerLaunchPolicy.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/CodeIdentity/CodeSignature.hpp"
#include "Platform/Process/Spawn.hpp"
#include "Platform/PropertyList/PropertyList.hpp"
#include "Protocol/CodeHashList.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ferrowin {
namespace {

constexpr std::size_t maximumListBytes = 4096;

// Gives make, apply and loadRunningApp the same policy error for a list that breaks the hash list
// rule.
void requireValid(const std::vector<Data>& hashes) {
    if (!validCodeHashList(hashes))
        throw ServiceError(WorkerLaunchPolicy::invalidPolicy);
}

// "<bundle>.app/Contents/MacOS/<name>" gives "<bundle>.app/Contents"; any other place is not
// a packaged application.
std::optional<std::string> packagedContents(const std::string& executable) {
    const auto slash = executable.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const std::string folder = executable.substr(0, slash);
    static constexpr std::string_view tail = ".app/Contents/MacOS";
    // The folder must be longer than the tail, and the character before the tail must not be a
    // slash, so a bundle with an empty name such as "/Apps/.app/Contents/MacOS" is refused. The
    // length test comes first because the last index would otherwise fall outside the string.
    if (folder.size() <= tail.size() ||
        folder.compare(folder.size() - tail.size(), tail.size(), tail) != 0 ||
        folder[folder.size() - tail.size() - 1] == '/')
        return std::nullopt;
    // Cuts the six characters of "/MacOS": "/Apps/F.app/Contents/MacOS" becomes
    // "/Apps/F.app/Contents".
    return folder.substr(0, folder.size() - std::string_view("/MacOS").size());
}

std::vector<std::uint8_t> readIdentityList(const std::string& contents) {
    const std::string path = contents + "/" + WorkerLaunchPolicy::identityListResource;
    // O_NONBLOCK keeps the open from hanging when a FIFO sits at this path; the regular-file test
    // below then refuses it. O_NOFOLLOW refuses a symbolic link as the last path component.
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw ServiceError(WorkerLaunchPolicy::unverifiedIdentity);
    struct stat status {};
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 1 ||
        status.st_size > static_cast<off_t>(maximumListBytes))
        throw ServiceError(WorkerLaunchPolicy::unverifiedIdentity);
    // The buffer has one byte more than the limit, so a file that grew after fstat shows itself:
    // 4097 bytes read means too large, while 4096 is still accepted.
    std::vector<std::uint8_t> bytes(maximumListBytes + 1);
    std::size_t filled = 0;
    for (;;) {
        const ssize_t got = read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(),
                                    "read the worker identity list");
        filled += static_cast<std::size_t>(got);
        // Zero means end of file. Stopping on a full buffer bounds the read however large the file
        // has become.
        if (got == 0 || filled == bytes.size())
            break;
    }
    if (filled == 0 || filled > maximumListBytes)
        throw ServiceError(WorkerLaunchPolicy::unverifiedIdentity);
    bytes.resize(filled);
    return bytes;
}

} // namespace

WorkerLaunchPolicy WorkerLaunchPolicy::make(std::vector<Data> hashes,
                                            std::optional<std::vector<Data>> thumbnailHashes,
                                            std::optional<std::vector<Data>> archiveHashes,
                                            std::optional<std::vector<Data>> archiveRunnerHashes) {
    requireValid(hashes);
    // An absent optional list passes; one that is present must meet the same rule as the main
    // list.
    for (const auto* list : {&thumbnailHashes, &archiveHashes, &archiveRunnerHashes})
        if (*list)
            requireValid(**list);
    return {1, std::move(hashes), std::move(thumbnailHashes), std::move(archiveHashes),
            std::move(archiveRunnerHashes)};
}

WorkerLaunchPolicy WorkerLaunchPolicy::thumbnailPolicy() const {
    if (!thumbnailHashes)
        throw ServiceError(invalidPolicy);
    // The thumbnail list becomes the main list of a new policy without optional lists, so applying
    // that policy allows the thumbnail hashes alone.
    return make(*thumbnailHashes);
}

ArchiveLaunchIdentity WorkerLaunchPolicy::archiveIdentity() const {
    // Both lists are needed, since the identity pairs them; one without the other counts as an
    // invalid archive policy.
    if (!archiveHashes || !archiveRunnerHashes)
        throw ServiceError(invalidArchivePolicy);
    return ArchiveLaunchIdentity::make(*archiveHashes, *archiveRunnerHashes);
}

void WorkerLaunchPolicy::apply(platform::SpawnRequest& process) const {
    // Version and hashes are checked again here because the fields are public and a decoded policy
    // has passed no check. The request is changed only after both checks succeed.
    if (version != 1)
        throw ServiceError(invalidPolicy);
    requireValid(hashes);
    process.allowedCodeHashes = hashListBytes(hashes);
}

std::optional<WorkerLaunchPolicy> WorkerLaunchPolicy::loadRunningApp() {
    const auto contents = packagedContents(platform::ownExecutablePath());
    if (!contents)
        throw ServiceError(notPackaged);
    const auto code = platform::ownCode();
    if (!code)
        throw ServiceError(unverifiedIdentity);
    const std::vector<std::uint8_t> bytes = readIdentityList(*contents);
    // The bytes checked here are the very bytes decoded below. Reading the file a second time
    // would let its contents differ from what was checked.
    if (!platform::validateFileResource(code->signature, *contents, identityListResource, bytes))
        throw ServiceError(unverifiedIdentity);
    WorkerLaunchPolicy policy = decodePropertyList(bytes);
    // The type lets this list be absent, but a running application must have it.
    if (!policy.thumbnailHashes)
        throw ServiceError(invalidPolicy);
    requireValid(*policy.thumbnailHashes);
    // Applying the policy to a throwaway request runs the version and main list checks now, so a
    // bad policy fails at loading instead of at the first launch.
    platform::SpawnRequest neverLaunched;
    policy.apply(neverLaunched);
    return policy;
}

WorkerLaunchPolicy WorkerLaunchPolicy::decodePropertyList(const std::vector<std::uint8_t>& bytes) {
    const platform::PlistValue root = platform::decodePropertyList(bytes);
    const auto& dictionary = platform::plistDictionary(root);
    WorkerLaunchPolicy policy;
    policy.version = platform::plistInteger(dictionary, "version");
    policy.hashes = toHashList(platform::plistDataArray(dictionary, "hashes"));
    policy.thumbnailHashes =
        toHashList(platform::plistOptionalDataArray(dictionary, "thumbnailHashes"));
    policy.archiveHashes =
        toHashList(platform::plistOptionalDataArray(dictionary, "archiveHashes"));
    policy.archiveRunnerHashes =
        toHashList(platform::plistOptionalDataArray(dictionary, "archiveRunnerHashes"));
    return policy;
}

std::vector<std::uint8_t> WorkerLaunchPolicy::encodePropertyList() const {
    platform::PlistDictionary dictionary;
    dictionary.set("version", {version});
    dictionary.set("hashes", hashListValue(hashes));
    // An absent list gets no key at all, which keeps it distinct from a list that is present but
    // empty.
    if (thumbnailHashes)
        dictionary.set("thumbnailHashes", hashListValue(*thumbnailHashes));
    if (archiveHashes)
        dictionary.set("archiveHashes", hashListValue(*archiveHashes));
    if (archiveRunnerHashes)
        dictionary.set("archiveRunnerHashes", hashListValue(*archiveRunnerHashes));
    return platform::encodePropertyList({std::move(dictionary)}, platform::PlistFormat::xml);
}

} // namespace ferrowin
