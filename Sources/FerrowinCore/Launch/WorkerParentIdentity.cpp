#include "Launch/WorkerParentIdentity.hpp"

#include "Launch/WorkerBootstrap.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/CodeIdentity/CodeSignature.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Process/AllowedProcessors.hpp"
#include "Platform/PropertyList/PropertyList.hpp"
#include "Protocol/CodeHashList.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace ferrowin::WorkerParentIdentity {
namespace {

[[noreturn]] void refuse(const char* stage) {
    throw ServiceError(stage);
}

// True when the file holds exactly `bytes.size()` bytes from its start.
bool readWhole(int fd, std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    std::uint8_t extra = 0;
    return pread(fd, &extra, 1, off_t(done)) == 0;
}

} // namespace

Envelope Envelope::decode(const std::vector<std::uint8_t>& bytes) {
    const platform::PlistValue root = platform::decodePropertyList(bytes);
    const auto& dictionary = platform::plistDictionary(root);
    return {Data(platform::plistData(dictionary, "payload")),
            Data(platform::plistData(dictionary, "signature"))};
}

std::vector<std::uint8_t> Envelope::encode() const {
    platform::PlistDictionary dictionary;
    dictionary.set("payload", {payload.bytes});
    dictionary.set("signature", {signature.bytes});
    return platform::encodePropertyList({std::move(dictionary)});
}

Payload Payload::decode(const std::vector<std::uint8_t>& bytes) {
    const platform::PlistValue root = platform::decodePropertyList(bytes);
    const auto& dictionary = platform::plistDictionary(root);
    Payload payload;
    payload.version = platform::plistInteger(dictionary, "version");
    payload.parentHashes = toHashList(platform::plistDataArray(dictionary, "parentHashes"));
    payload.workerHashes = toHashList(platform::plistDataArray(dictionary, "workerHashes"));
    return payload;
}

std::vector<std::uint8_t> Payload::encode() const {
    platform::PlistDictionary dictionary;
    dictionary.set("version", {version});
    dictionary.set("parentHashes", hashListValue(parentHashes));
    dictionary.set("workerHashes", hashListValue(workerHashes));
    return platform::encodePropertyList({std::move(dictionary)});
}

std::optional<std::vector<std::uint8_t>> decodeKey(std::string_view text) {
    if (text.size() != 2 * platform::ed25519KeySize)
        return std::nullopt;
    return platform::parseLowerHex(text);
}

void authenticate() {
    // While the helper hashes itself, a second thread reads the parent's executable, on
    // another processor where it may: the parent's hash, checked last, is then a look-up in the
    // process's hash cache, which still matches the file's identity and times first.
    const platform::ThreadElsewhere warm(
        [parent = getppid()] { (void)platform::processCodeHash(parent); });

    // Worker code: the signature block of the running image and the file it was mapped from.
    const auto code = platform::ownCode();
    if (!code)
        refuse(workerCodeFailure);
    const std::string& identifier = code->signature.identifier;

    // Build key.
    if (identifier.substr(0, keyIdentifierPrefix.size()) != keyIdentifierPrefix)
        refuse(buildKeyFailure);

    // Worker signature: the key, and the helper's own hash.
    const auto key = decodeKey(std::string_view(identifier).substr(keyIdentifierPrefix.size()));
    if (!key)
        refuse(workerSignatureFailure);
    Data ownHash;
    try {
        ownHash = Data(platform::ownCodeDirectoryHash(code->file.get()));
    } catch (const std::system_error&) {
        refuse(workerSignatureFailure);
    }

    // Proof open: beside the executable that runs, found through /proc/self/exe, never a path
    // from argv[0]. A missing proof reads as one of no size, as an empty one would.
    const std::string proofPath = platform::ownExecutablePath() + std::string(proofFileSuffix);
    platform::UniqueFd proofFile(
        open(proofPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!proofFile && errno == ENOENT)
        refuse(proofSizeFailure);
    if (!proofFile)
        refuse(proofOpenFailure);

    struct stat status {};
    if (fstat(proofFile.get(), &status) != 0 || !S_ISREG(status.st_mode))
        refuse(proofObjectTypeFailure);
    if (status.st_size < 1 || static_cast<std::size_t>(status.st_size) > maximumProofBytes)
        refuse(proofSizeFailure);
    std::vector<std::uint8_t> proof(static_cast<std::size_t>(status.st_size));
    if (!readWhole(proofFile.get(), proof))
        refuse(proofReadFailure);
    proofFile.reset();

    const Envelope envelope = Envelope::decode(proof);

    // Proof signature.
    if (envelope.signature.size() != signatureBytes ||
        envelope.payload.size() > maximumPayloadBytes)
        refuse(proofSignatureFailure);
    std::vector<std::uint8_t> signed_(domain.begin(), domain.end());
    signed_.insert(signed_.end(), envelope.payload.bytes.begin(), envelope.payload.bytes.end());
    if (!platform::ed25519Verify(*key, signed_, envelope.signature.bytes))
        refuse(proofSignatureFailure);

    const Payload payload = Payload::decode(envelope.payload.bytes);

    // Worker binding.
    if (payload.version != 1 || !validParentHashList(payload.parentHashes) ||
        !validCodeHashList(payload.workerHashes) ||
        std::find(payload.workerHashes.begin(), payload.workerHashes.end(), ownHash) ==
            payload.workerHashes.end())
        refuse(workerBindingFailure);

    // Parent lifetime: a parent id below 2 means the parent has gone.
    const pid_t parent = getppid();
    if (parent < 2)
        refuse(parentLifetimeFailure);

    WorkerBootstrap::authenticate(payload.parentHashes, parent);
}

} // namespace ferrowin::WorkerParentIdentity
