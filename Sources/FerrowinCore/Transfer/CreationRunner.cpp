/*
 * Creates one new file or folder, or a symbolic link for each selected source, so that an
 * interrupted job can be run again. Both paths first look in the committed results and accept an
 * earlier item only if it still has its recorded version. Otherwise the item is built under a
 * temporary name in the destination folder and handed to publish(). A new item's temporary name is
 * unique, so it must be recorded and synchronized before publishing; a link's name is derived from
 * the job and source, so a rerun finds it without a record.
 */
#include "Transfer/CreationRunner.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/CommitJournal.hpp"
#include "Publication/EmptyFileStaging.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/StagingName.hpp"
#include "Publication/Synchronizer.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/ProposedNames.hpp"
#include "Transfer/TransferFileSystem.hpp"
#include "Transfer/TransferSupport.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

namespace ferrowin {
namespace {

// What a rerun needs to recognize the staged item: its path, its identity and, for a file, its
// signature. A folder leaves signature null and is checked by name, type and identity.
struct CreationPlan {
    std::string temporary;
    std::string identity;
    std::optional<std::string> signature;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("temporary", &CreationPlan::temporary),
                          json::field("identity", &CreationPlan::identity),
                          json::field("signature", &CreationPlan::signature)};
    }
};

constexpr std::int64_t creationRecordLimit = 8192;

// Returns the bytes of a regular file of at most limit bytes. O_NONBLOCK keeps open() from waiting
// on a FIFO put at the path, which fstat() then rejects.
std::string readSmallFile(const std::string& path, std::int64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > limit) {
        if (fd >= 0)
            ::close(fd);
        throw ServiceError(L("The creation record is invalid"));
    }
    // The spare byte exposes growth past the limit: an 8192-byte record gets a buffer of 8193, and
    // if the file has grown meanwhile, have reaches 8193 and is refused.
    std::string bytes(std::size_t(status.st_size) + 1, '\0');
    std::size_t have = 0;
    for (;;) {
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += std::size_t(got);
        if (have == bytes.size())
            break;
    }
    ::close(fd);
    if (std::int64_t(have) > limit)
        throw ServiceError(L("The creation record is invalid"));
    bytes.resize(have);
    return bytes;
}

// The recorded version agrees with what is at the path: there with that version, or gone and
// none recorded.
bool agrees(const std::string& path, const std::optional<std::string>& version) {
    return transfer::signatureAt(path) == version;
}

} // namespace

void CreationRunner::createItem() {
    Job& job = context_.job();
    const bool file = job.kind == OperationKind::createFile;
    context_.validateOperationParents();
    // Length is counted in UTF-16 units: 255 pass and 256 are refused, and a character outside the
    // basic plane counts as two.
    if (!job.name || !ConflictNames::valid(*job.name) || text::utf16Length(*job.name) >= 256)
        throw ServiceError(L(ConflictNames::invalidFilenameMessage));
    const std::string target = job.destination + "/" + *job.name;
    MutationSafety::validateDestination(target, context_.checkpointRoot());
    const auto finished = [&] {
        job.results = {context_.resultPair("", target)};
        job.items = job.totalItems = 1;
    };
    // A created item has no source, so it is looked up under the empty key, the same one given to
    // publish() below.
    if (const auto earlier = context_.committed().find("");
        earlier != context_.committed().end() && earlier->second.destination == target) {
        if (!agrees(target, earlier->second.destinationSignature))
            throw ServiceError(
                L("The created item changed after interruption. It has been left untouched."));
        // For a file the signature noted at creation must match as well; a folder is judged by
        // agrees() alone.
        if (file) {
            struct stat status {};
            if (::lstat(target.c_str(), &status) != 0 ||
                TransferSourceRemoval::signature(status) != earlier->second.createdFileSignature)
                throw ServiceError(L("The created file changed. It has been kept."));
        }
        return finished();
    }
    // Comes after the committed lookup, since a rerun would otherwise refuse the item this job
    // itself had created.
    if (transfer::exists(target))
        throw ServiceError(L("An item with that name already exists"));

    const std::string record = context_.checkpointFolder() + "/creation.json";
    std::string staging;
    // The record decides: without one, new staging is made; with one, only the item it names may
    // be published.
    if (!transfer::exists(record))
        staging = stageCreation(file, record);
    else
        staging = validateCreationStaging(file, record, target);
    context_.publish("", staging, target, false);
    finished();
}

// Makes the empty item, then writes the record from its lstat(), since identity and signature
// exist only once it does. If the run stops in between, no record exists and the rerun stages
// again.
std::string CreationRunner::stageCreation(bool file, const std::string& record) {
    const Job& job = context_.job();
    const std::string staging =
        job.destination + "/" +
        StagingName::unique(job.id.text(),
                            file ? StagingName::filePartial : StagingName::folderPartial);
    if (file) {
        if (!EmptyFileStaging::create(staging, job.destinationIdentity,
                                      [this](const std::string& path, int fd) {
                                          return context_.fileSystem().synchronize(path, fd);
                                      }))
            context_.addWarning(Synchronizer::unsupportedVolumeWarning);
    } else if (::mkdir(staging.c_str(), 0777) != 0) {
        throw ServiceError(context_.posix(staging, "creating the folder"));
    }
    context_.step("staged");
    struct stat status {};
    if (::lstat(staging.c_str(), &status) != 0)
        throw ServiceError(context_.posix(staging, "accessing the item"));
    CreationPlan plan{staging, platform::identityString(status), std::nullopt};
    if (file)
        plan.signature = TransferSourceRemoval::signature(status);
    if (const int error = platform::writeRecordFile(record, json::encode(plan, true)))
        throw ServiceError(context_.posix(record, "writing the creation record", error));
    // Synchronized from the inside out, the record, its folder, then the checkpoint root, all
    // before the path is returned for publishing.
    context_.synchronizer().synchronize(record);
    context_.synchronizer().synchronize(context_.checkpointFolder());
    context_.synchronizer().synchronize(context_.checkpointRoot());
    context_.step("creation-recorded");
    return staging;
}

std::string CreationRunner::validateCreationStaging(bool file, const std::string& record,
                                                    const std::string& target) {
    CreationPlan plan;
    try {
        plan = json::decode<CreationPlan>(readSmallFile(record, creationRecordLimit));
    } catch (const ServiceError&) {
        throw;
    } catch (const std::exception&) {
        throw ServiceError(L("The creation record is invalid"));
    }
    const std::string name = Checkpoint::lastComponent(plan.temporary);
    const std::string prefix = StagingName::prefix(context_.job().id.text());
    struct stat status {};
    // The order matters: path and name are checked before lstat() fills status, and the type,
    // size, signature and identity tests read it afterwards. A record naming "/b/x" for target
    // "/a/new" fails at the parent folder, before the staging entry is looked up.
    const bool accepted =
        Checkpoint::parentPath(plan.temporary) == Checkpoint::parentPath(target) &&
        name.starts_with(prefix) &&
        name.ends_with(file ? StagingName::filePartial : StagingName::folderPartial) &&
        ::lstat(plan.temporary.c_str(), &status) == 0 &&
        (file ? S_ISREG(status.st_mode) && status.st_size == 0 &&
                    plan.signature == TransferSourceRemoval::signature(status)
              : S_ISDIR(status.st_mode)) &&
        platform::identityString(status) == plan.identity;
    if (!accepted)
        throw ServiceError(L("The creation staging entry changed. It has been left untouched."));
    return plan.temporary;
}

void CreationRunner::linkItems() {
    Job& job = context_.job();
    // Sources are the keys of committed results and temporary names, so a repeat would collide;
    // three sources with one repeated give a set of two and are refused.
    const std::set<std::string> unique(job.sources.begin(), job.sources.end());
    if (job.sources.empty() || unique.size() != job.sources.size())
        throw ServiceError("Select unique items to link");
    job.totalItems = std::int64_t(job.sources.size());
    for (const auto& source : job.sources) {
        context_.setActiveSource(source);
        context_.validateOperationParents();
        if (const auto earlier = context_.committed().find(source);
            earlier != context_.committed().end()) {
            if (!agrees(earlier->second.destination, earlier->second.destinationSignature))
                throw ServiceError(
                    "A created link changed after interruption. It has been left untouched.");
            job.results.push_back(context_.resultPair(source, earlier->second.destination));
            ++job.items;
            continue;
        }
        FileSelection::validateBoundSource(source, job);
        struct stat item {};
        if (::lstat(source.c_str(), &item) != 0)
            throw ServiceError(context_.posix(source, "accessing the item"));
        const bool folder = S_ISDIR(item.st_mode);
        std::string name = ConflictNames::linkName(Checkpoint::lastComponent(source), folder);
        if (!ConflictNames::valid(name) || text::utf16Length(name) >= 256)
            throw ServiceError("Choose a named item to link");
        // A taken name is not an error here, unlike in createItem(): another one is proposed, with
        // the callback telling which candidates are taken.
        if (transfer::exists(job.destination + "/" + name))
            name = ConflictNames::proposed(
                name, folder, std::nullopt, [&](const std::string& candidate) {
                    return transfer::exists(job.destination + "/" + candidate);
                });
        const std::string target = job.destination + "/" + name;
        MutationSafety::validateDestination(target, context_.checkpointRoot());
        // The key is the source, so each run computes the same name and finds a link left by an
        // earlier one.
        const std::string temporary =
            job.destination + "/" +
            StagingName::keyed(job.id.text(), source, StagingName::linkPartial);
        struct stat staged {};
        if (::lstat(temporary.c_str(), &staged) != 0) {
            if (::symlink(source.c_str(), temporary.c_str()) != 0)
                throw ServiceError(context_.posix(temporary, "creating the link"));
            context_.step("link-staged");
        } else {
            // An entry that is not a link gives -1 and is refused; a link must hold exactly the
            // source path, byte for byte.
            std::string content(std::size_t(staged.st_size) + 1, '\0');
            const ssize_t length =
                S_ISLNK(staged.st_mode)
                    ? ::readlink(temporary.c_str(), content.data(), content.size())
                    : -1;
            if (length < 0 || std::string_view(content.data(), std::size_t(length)) != source)
                throw ServiceError("The temporary link changed. It has been left untouched.");
        }
        context_.publish(source, temporary, target, false);
        job.results.push_back(context_.resultPair(source, target));
        ++job.items;
        context_.progress(false);
    }
}

} // namespace ferrowin
