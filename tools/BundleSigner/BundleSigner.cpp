/*
 * Assembles an application bundle from linked executables and ties its parts together with hashes
 * and signatures. assemble drives the work: it loads the build key, makes signed copies of the
 * helpers, hashes them, writes the identity list, seals the resources and signs the main
 * executable over that seal. Proofs come last, because each one names the hashes of the parents
 * allowed to start a helper, and these are known only once the copies are finished. Files are
 * written under a temporary name and renamed into place, and failures leave as exceptions.
 */
#include "BundleSigner/BundleSigner.hpp"

#include "Launch/WorkerLaunchPolicy.hpp"
#include "Platform/CodeIdentity/CodeIdentity.hpp"
#include "Platform/CodeIdentity/CodeSignature.hpp"
#include "Platform/Process/Spawn.hpp"
#include "Protocol/CodeHashList.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>

namespace ferrowin::signing {
namespace fs = std::filesystem;
namespace {

// Goes into the main executable's signature block only; helpers get an identifier derived from the
// build key.
constexpr const char* applicationIdentifier = "nl.pmorvik.tarnquill.app";

// Reads errno at the time of the call, so another call placed between the failing one and this
// would change the reported cause.
[[noreturn]] void failed(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        failed("read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes through a temporary name and a rename, so nothing ever runs a half-written file.
void writeFile(const std::string& path, const Bytes& bytes, mode_t mode) {
    const std::string temporary = path + ".partial";
    platform::UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    // A write that takes fewer bytes than asked counts as a failure. The mode given to open is cut
    // down by the umask and ignored when the temporary file already exists, so fchmod sets the
    // exact bits: with umask 077, 0644 would otherwise end up as 0600.
    if (!fd || write(fd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        fchmod(fd.get(), mode) != 0)
        failed("write " + temporary);
    // Closed before the rename, so the final name never has this writer open on it; Linux refuses
    // to execute a file that is open for writing.
    fd.reset();
    if (rename(temporary.c_str(), path.c_str()) != 0)
        failed("rename " + temporary);
}

// The copy keeps neither debug sections nor symbol tables; its debug link names
// .debug/<name>.debug beside it, a link to the linked executable with both, where debuggers,
// perf and the sanitizers' symbolizer look.
void strippedCopy(const std::string& objcopy, const std::string& source,
                  const std::string& destination, const std::string& temporary) {
    const fs::path target = fs::path(destination);
    // For a destination Helpers/tool this is Helpers/.debug/tool.debug.
    const fs::path debugFile =
        target.parent_path() / ".debug" / (target.filename().string() + ".debug");
    fs::create_directories(debugFile.parent_path());
    // create_symlink fails when the name is taken, so the link of an earlier run has to go first.
    // Removing a missing one is no error.
    fs::remove(debugFile);
    // Relative, so that the tree still finds it wherever it is mounted.
    fs::create_symlink(fs::relative(fs::absolute(source), debugFile.parent_path()), debugFile);
    platform::UniqueFd tool(open(objcopy.c_str(), O_RDONLY | O_CLOEXEC));
    if (!tool)
        failed("open " + objcopy);
    platform::SpawnRequest request;
    request.executable = tool.get();
    request.name = "objcopy";
    // objcopy reads the debug file to store its checksum with the link, so the symbolic link must
    // already lead to the linked executable here.
    request.arguments = {"--strip-all", "--add-gnu-debuglink=" + debugFile.string(), source,
                         temporary};
    request.standardError = STDERR_FILENO;
    if (platform::spawn(request).wait() != 0)
        throw std::runtime_error("objcopy could not copy " + source);
}

// A signed copy of an executable: identifier and seal written before it takes its name.
std::string signedCopy(const std::string& source, const std::string& destination,
                       const platform::CodeSignature& signature,
                       const std::optional<std::string>& objcopy) {
    // Without objcopy, writeFile adds its own suffix to this name, so the bytes pass through
    // "x.partial.partial" and "x.partial" before the last rename gives them the name "x".
    const std::string temporary = destination + ".partial";
    if (objcopy)
        strippedCopy(*objcopy, source, destination, temporary);
    else
        writeFile(temporary, readFile(source), 0755);
    if (chmod(temporary.c_str(), 0755) != 0)
        failed("chmod " + temporary);
    platform::UniqueFd fd(open(temporary.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        failed("open " + temporary);
    // The signature is written after stripping, into the bytes that will be shipped, and before
    // the rename, so the destination name never shows an unsigned copy.
    platform::writeCodeSignature(fd.get(), signature);
    fd.reset();
    if (rename(temporary.c_str(), destination.c_str()) != 0)
        failed("rename " + temporary);
    return destination;
}

// Every regular file under Contents/Resources, by its path relative to Contents.
Bytes resourceSeal(const std::string& contents) {
    std::vector<std::pair<std::string, platform::Sha256Digest>> files;
    const fs::path resources = fs::path(contents) / "Resources";
    for (const auto& entry : fs::recursive_directory_iterator(resources)) {
        // is_regular_file follows symbolic links, so links to files need the separate test. Names
        // ending in .partial are temporaries that an interrupted run may have left behind.
        if (!entry.is_regular_file() || entry.is_symlink() ||
            entry.path().string().ends_with(".partial"))
            continue;
        files.emplace_back(fs::relative(entry.path(), contents).string(),
                           platform::sha256(readFile(entry.path().string())));
    }
    // Directory iteration has no fixed order; sorting by path makes the same files give the same
    // list to encode.
    std::sort(files.begin(), files.end());
    return platform::encodeResourceSeal(files);
}

// A role without helpers yields nullopt and not an empty list. assemble must call this before its
// later lookups with [], which add empty entries for missing roles to the same map.
std::optional<std::vector<Data>> roleHashes(const std::map<std::string, std::vector<Bytes>>& byRole,
                                            const std::string& role) {
    const auto found = byRole.find(role);
    if (found == byRole.end())
        return std::nullopt;
    return toHashList(found->second);
}

} // namespace

// Returns the same key on every run as long as the file stays. Losing the file means a new key,
// and with it a new helper identifier and new signatures on all proofs.
platform::Ed25519SigningKey loadOrCreateBuildKey(const std::string& folder) {
    fs::create_directories(folder);
    // Also narrows a folder that already existed, before a key is written into it.
    if (chmod(folder.c_str(), 0700) != 0)
        failed("protect " + folder);
    const std::string path = folder + "/build-key.pem";
    // Only a missing file leads to a new key. One that exists but cannot be opened makes readFile
    // throw, so it is not replaced.
    if (access(path.c_str(), F_OK) == 0) {
        const Bytes pem = readFile(path);
        return platform::Ed25519SigningKey::fromPem(std::string(pem.begin(), pem.end()));
    }
    auto key = platform::Ed25519SigningKey::generate();
    const std::string pem = key.pem();
    writeFile(path, Bytes(pem.begin(), pem.end()), 0600);
    return key;
}

// Depends on the key alone, so all helpers signed with one build key share one identifier. A key
// of 32 bytes adds 64 digits to the prefix.
std::string helperIdentifier(const Bytes& publicKey) {
    return std::string(WorkerParentIdentity::keyIdentifierPrefix) + platform::lowerHex(publicKey);
}

// Changes the executable in place, without the temporary copy and rename that signedCopy uses.
void writeIdentifier(const std::string& executable, const std::string& identifier) {
    platform::UniqueFd fd(open(executable.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd)
        failed("open " + executable);
    platform::writeCodeSignature(fd.get(), {identifier, std::nullopt});
}

Bytes fileCodeHash(const std::string& path) {
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        failed("open " + path);
    return platform::codeDirectoryHash(fd.get());
}

// The payload is encoded once, and the signature covers the very bytes the envelope carries. The
// domain prefix is part of the signed message but is not put in the envelope here, so whoever
// checks the signature has to prepend it again.
Bytes makeProof(const platform::Ed25519SigningKey& key,
                const WorkerParentIdentity::Payload& payload, bool withDomain) {
    WorkerParentIdentity::Envelope envelope;
    envelope.payload = Data(payload.encode());
    Bytes message;
    if (withDomain)
        message.assign(WorkerParentIdentity::domain.begin(), WorkerParentIdentity::domain.end());
    message.insert(message.end(), envelope.payload.bytes.begin(), envelope.payload.bytes.end());
    envelope.signature = Data(key.sign(message));
    return envelope.encode();
}

std::string proofPath(const std::string& executable) {
    return executable + std::string(WorkerParentIdentity::proofFileSuffix);
}

void writeProof(const std::string& executable, const Bytes& proof) {
    writeFile(proofPath(executable), proof, 0644);
}

// A proof that does not exist is no error, since fs::remove then just returns false; assemble
// relies on this for helpers that never had one.
void removeProof(const std::string& executable) {
    std::error_code error;
    fs::remove(proofPath(executable), error);
    if (error)
        failed("remove the proof of " + executable);
}

// The order of the steps matters: helper copies, identity list, seal, main executable, then
// proofs. Each step uses hashes or files that the earlier ones made final.
std::vector<std::string> assemble(const Bundle& bundle) {
    std::vector<std::string> notes;
    const auto key = loadOrCreateBuildKey(bundle.keyFolder);
    const std::string identifier = helperIdentifier(key.publicKey());
    const std::string contents = bundle.path + "/Contents";
    for (const char* folder : {"MacOS", "Helpers", "Resources", "_CodeSignature"})
        fs::create_directories(fs::path(contents) / folder);

    // Helpers first: their hashes go into the identity list that the seal covers.
    std::map<std::string, std::vector<Bytes>> hashesByRole;
    // Points into bundle.helpers, which stays unchanged for the whole call, and remembers each
    // destination until the proofs can be written.
    std::vector<std::pair<const Helper*, std::string>> signedHelpers;
    for (const auto& helper : bundle.helpers) {
        const std::string destination =
            contents + "/Helpers/" + fs::path(helper.source).filename().string();
        signedCopy(helper.source, destination, {identifier, std::nullopt}, bundle.objcopy);
        hashesByRole[helper.role].push_back(fileCodeHash(destination));
        signedHelpers.emplace_back(&helper, destination);
    }
    // Without a worker no identity list is written, even if helpers of other roles are present.
    if (auto worker = roleHashes(hashesByRole, "worker")) {
        WorkerLaunchPolicy policy;
        policy.hashes = *worker;
        policy.thumbnailHashes = roleHashes(hashesByRole, "thumbnail");
        policy.archiveHashes = roleHashes(hashesByRole, "archive");
        policy.archiveRunnerHashes = roleHashes(hashesByRole, "archiveRunner");
        writeFile(contents + "/" + WorkerLaunchPolicy::identityListResource,
                  policy.encodePropertyList(), 0644);
    }

    // The application: its signature block carries the digest of the seal of its resources.
    std::vector<Bytes> applicationParents;
    if (bundle.mainExecutable) {
        // Nothing under Resources may be written after this point, or it would no longer match the
        // seal whose digest goes into the main executable.
        const Bytes seal = resourceSeal(contents);
        writeFile(contents + "/" + std::string(platform::resourceSealPath), seal, 0644);
        const std::string main =
            signedCopy(*bundle.mainExecutable, contents + "/MacOS/Ferrowin",
                       {applicationIdentifier, platform::sha256(seal)}, bundle.objcopy);
        applicationParents.push_back(fileCodeHash(main));
    }
    for (const auto& parent : bundle.extraParents)
        applicationParents.push_back(fileCodeHash(parent));

    // Who may start whom: the application its direct helpers, the worker the archive
    // supervisor, the supervisor its runner. Test parents may start each of them.
    std::map<std::string, std::vector<Bytes>> parentsByRole;
    for (const char* role : {"worker", "thumbnail"})
        parentsByRole[role] = applicationParents;
    // If the build has no worker, [] yields an empty list here, and without extra parents the
    // archive helper then ends up with no proof.
    parentsByRole["archive"] = hashesByRole["worker"];
    parentsByRole["archiveRunner"] = hashesByRole["archive"];
    // The extra parents already reached worker and thumbnail through applicationParents, so only
    // the other two roles are left to extend.
    for (const auto& parent : bundle.extraParents)
        for (const char* role : {"archive", "archiveRunner"})
            parentsByRole[role].push_back(fileCodeHash(parent));

    for (const auto& [helper, path] : signedHelpers) {
        const auto& parents = parentsByRole[helper->role];
        if (parents.empty()) {
            // Clears a proof from an earlier run, which would otherwise stay beside the new copy.
            // A role that matches none of those above also ends here, because [] gives it an empty
            // list.
            removeProof(path);
            notes.push_back(fs::path(path).filename().string() +
                            " has no allowed parent in this build and carries no proof.");
            continue;
        }
        WorkerParentIdentity::Payload payload;
        payload.parentHashes = toHashList(parents);
        // Lists every helper of the role and not just this one, so two helpers of one role get the
        // same payload.
        payload.workerHashes = toHashList(hashesByRole[helper->role]);
        writeProof(path, makeProof(key, payload));
    }
    return notes;
}

} // namespace ferrowin::signing
