#include "Transfer/ArtifactRunner.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/ServiceError.hpp"
#include "Model/WorkerJobLease.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Protocol/JobOutputBudget.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/StagingName.hpp"
#include "Publication/Synchronizer.hpp"
#include "Selection/FileSelection.hpp"
#include "Text/Unicode.hpp"
#include "Transfer/ArtifactItemModes.hpp"
#include "Transfer/ArtifactRecords.hpp"
#include "Transfer/ChainedFileDigest.hpp"
#include "Transfer/EarlyOutputDigests.hpp"
#include "Transfer/RecordedHardLinkCleanup.hpp"
#include "Transfer/TransferSupport.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <system_error>

namespace ferrowin {
namespace {

// The first name in an open folder other than "." and ".."; empty when it holds none.
std::string firstName(int folder) {
    platform::UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::unique_ptr<DIR, int (*)(DIR*)> names(listing ? ::fdopendir(listing.get()) : nullptr,
                                              ::closedir);
    if (!names)
        throw ServiceError("Cannot read the temporary output: " +
                           std::string(std::strerror(errno)));
    listing.release();
    errno = 0;
    while (const dirent* entry = ::readdir(names.get()))
        if (std::string_view name = entry->d_name; name != "." && name != "..")
            return std::string(name);
    if (errno != 0)
        throw ServiceError("Cannot read the temporary output: " +
                           std::string(std::strerror(errno)));
    return {};
}

// Removes the tree `name` in the open folder `parent` through descriptors alone, so that a path
// of any length goes; at most two folders are open at once, and each way back up is proved to
// be the folder it came from.
void removeTreeAt(int parent, const std::string& name) {
    const auto failed = [](const std::string& step) {
        return ServiceError("Cannot remove the temporary output while " + step + ": " +
                            std::strerror(errno));
    };
    struct Level {
        std::string name;
        dev_t device;
        ino_t inode;
    };
    std::vector<Level> path;
    platform::UniqueFd above(::fcntl(parent, F_DUPFD_CLOEXEC, 0));
    struct stat status {};
    if (!above || ::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw failed("opening it");
    if (!S_ISDIR(status.st_mode)) {
        if (::unlinkat(parent, name.c_str(), 0) != 0)
            throw failed("removing a file");
        return;
    }
    platform::UniqueFd here(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!here)
        throw failed("opening a folder");
    struct stat self {};
    ::fstat(parent, &self);
    path.push_back({name, self.st_dev, self.st_ino});
    while (!path.empty()) {
        const std::string child = firstName(here.get());
        if (child.empty()) {
            platform::UniqueFd up(
                path.size() == 1 ? ::fcntl(parent, F_DUPFD_CLOEXEC, 0)
                                 : ::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat upStatus {};
            if (!up || ::fstat(up.get(), &upStatus) != 0 || upStatus.st_dev != path.back().device ||
                upStatus.st_ino != path.back().inode)
                throw ServiceError("The temporary output moved while it was removed");
            here.reset();
            if (::unlinkat(up.get(), path.back().name.c_str(), AT_REMOVEDIR) != 0)
                throw failed("removing a folder");
            path.pop_back();
            here = std::move(up);
            continue;
        }
        struct stat item {};
        if (::fstatat(here.get(), child.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
            throw failed("examining an item");
        if (!S_ISDIR(item.st_mode)) {
            if (::unlinkat(here.get(), child.c_str(), 0) != 0)
                throw failed("removing a file");
            continue;
        }
        platform::UniqueFd down(
            ::openat(here.get(), child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat current {};
        if (!down || ::fstat(here.get(), &current) != 0)
            throw failed("opening a folder");
        path.push_back({child, current.st_dev, current.st_ino});
        here = std::move(down);
    }
}

using Refusal = CancelledStaging::Refusal;

constexpr std::uint64_t extractedByteBudget = 1099511627776ULL; // 1 TiB
constexpr const char* keptPrefix = "Temporary archive output was kept for review: ";
constexpr const char* retainedPrefix = "artifact-retained-";
constexpr const char* inputsTooLarge =
    "The archive input record exceeds the recovery size limit. Compress a smaller selection.";
constexpr const char* outputTooLarge =
    "The generated-output record exceeds the recovery size limit. Use a smaller selection.";

bool isArtifactKind(OperationKind kind) {
    return kind == OperationKind::archive || kind == OperationKind::extract;
}

std::optional<std::string> resolvedFolder(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        return std::nullopt;
    return std::string(real.get());
}

// The path with its parent resolved ("" for "/"), "/" and its last component.
std::optional<std::string> resolvedItem(const std::string& path) {
    const auto parent = resolvedFolder(Checkpoint::parentPath(path));
    if (!parent)
        return std::nullopt;
    return (*parent == "/" ? "" : *parent) + "/" + Checkpoint::lastComponent(path);
}

// The names in a folder, "." and ".." left out; a listing failure throws.
std::vector<std::string> folderNames(const std::string& path, OperationKind kind) {
    const platform::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    DIR* stream = fd ? ::fdopendir(::dup(fd.get())) : nullptr;
    if (!stream)
        throw ServiceError(Checkpoint::systemCallFailure(kind, "listing the item", errno, path));
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream))
        if (std::string_view name = entry->d_name; name != "." && name != "..")
            names.emplace_back(name);
    ::closedir(stream);
    return names;
}

// Info-ZIP writes a new archive under "zi" and six letters or digits in the output's folder and
// renames it only once it is whole; a regular file of this user with one name, by that pattern,
// in the job's own proved staging folder of a zip compress, is that tool's unfinished output.
bool zipTemporary(int folder, std::string_view name) {
    if (name.size() != 8 || !name.starts_with("zi") ||
        !std::all_of(name.begin() + 2, name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return false;
    struct stat status {};
    return ::fstatat(folder, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1;
}

// Runs `body`; any failure but a refusal becomes a refusal of `path` with its description.
template <typename Body>
void refusing(const std::string& path, Body&& body) {
    try {
        body();
    } catch (const Refusal&) {
        throw;
    } catch (const std::exception& error) {
        throw Refusal(path, error.what());
    }
}

bool flushVolume(const std::string& folder) {
    const platform::UniqueFd fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd && ::syncfs(fd.get()) == 0;
}

// The flush of the volume that holds `folder`, on a thread of its own when one can be started.
std::future<bool> flushingVolume(const std::string& folder) {
    try {
        return std::async(std::launch::async, [folder] { return flushVolume(folder); });
    } catch (const std::system_error&) {
        std::promise<bool> done;
        done.set_value(flushVolume(folder));
        return done.get_future();
    }
}

// A check run on a thread of its own beside other work (on the calling thread when no thread
// can be started). `wait` returns once it has passed and throws its failure, on every call.
class ParallelCheck {
public:
    explicit ParallelCheck(const std::function<void()>& check) {
        try {
            done_ = std::async(std::launch::async, check);
        } catch (const std::system_error&) {
            std::promise<void> ran;
            try {
                check();
                ran.set_value();
            } catch (...) {
                ran.set_exception(std::current_exception());
            }
            done_ = ran.get_future();
        }
    }
    ParallelCheck(const ParallelCheck&) = delete;
    ParallelCheck& operator=(const ParallelCheck&) = delete;

    // Waits as `wait` does, calling `progress` every 0.15 s meanwhile.
    void wait(const std::function<void()>& progress) {
        while (done_.valid() &&
               done_.wait_for(std::chrono::milliseconds(150)) != std::future_status::ready)
            progress();
        wait();
    }

    void wait() {
        if (done_.valid()) {
            try {
                done_.get();
            } catch (...) {
                failure_ = std::current_exception();
            }
        }
        if (failure_)
            std::rethrow_exception(failure_);
    }

private:
    std::future<void> done_;
    std::exception_ptr failure_;
};

// The archive's digest by the path its record is taken at, when one was taken.
CopiedDataWitness::ReadByPath readOf(const std::optional<CopiedDataWitness::ReadData>& read,
                                     const std::optional<ChainedFileDigest>& archive) {
    if (!archive || !read)
        return {};
    return {{archive->path(), *read}};
}

// The inputs recorded against a copy of the job into `inputs`, beside the job thread's work. An
// extraction's archive is read first with the chaining values at its cuts, into `archive`, and
// the record takes that digest, so that the later proofs can read the archive in pieces apart.
std::function<void()> inputsCapture(std::optional<ArtifactInputs>& inputs,
                                    std::optional<ChainedFileDigest>& archive, const Job& job) {
    return [&inputs, &archive, job] {
        if (job.kind == OperationKind::extract && job.sources.size() == 1)
            if (const auto resolved = resolvedFolder(job.sources.front()))
                archive = ChainedFileDigest::record(*resolved);
        inputs = ArtifactInputs::capture(
            job, {}, readOf(archive ? std::optional(archive->recorded()) : std::nullopt, archive));
    };
}

// The recorded inputs proved again against a copy of the job, beside the job thread's work: only
// the job thread sends events, so the check reports no progress. An archive read with its cuts is
// read again in pieces; whatever that cannot prove, the record's own check reads in one piece.
std::function<void()> inputsCheck(const ArtifactInputs& inputs,
                                  const std::optional<ChainedFileDigest>& archive, const Job& job) {
    return [&inputs, &archive, job] {
        inputs.validate(job, {}, readOf(archive ? archive->prove() : std::nullopt, archive));
    };
}

bool missing(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

} // namespace

ArtifactRunner::ArtifactRunner(TransferJobContext& context)
    : context_(context), job_(context.job()), checkpointRoot_(context.checkpointFolder()),
      root_(context.checkpointRoot()), retainedStagingWarnings_(context.retainedStagingWarnings()),
      retainedStagingCount_(context.retainedStagingCount()),
      rolledBackSources_(context.rolledBackSources()) {}

std::string ArtifactRunner::artifactRecordPath() const {
    return checkpointRoot_ + "/artifact.json";
}

Job ArtifactRunner::run(const NativeTransfer::BuildArtifact& build) {
    job_.state = JobState::running;
    job_.results.clear();

    const std::string first = job_.sources.front();
    std::optional<ArtifactStaging> earlier;
    if (transfer::exists(artifactRecordPath())) {
        earlier = decodeArtifactRecord(artifact::readRecord(artifactRecordPath()));
        if (earlier->inputs)
            earlier->inputs->validateSelection(job_);
    }
    if (const auto pair = context_.committed().find(first); pair != context_.committed().end()) {
        if (transfer::signatureAt(pair->second.destination) != pair->second.destinationSignature)
            throw ServiceError("The published archive or folder changed after interruption. It "
                               "has been left untouched.");
        job_.results = {context_.resultPair(first, pair->second.destination)};
        if (earlier)
            closeItems(*earlier, pair->second.destination);
        discardArtifactStaging();
        removeRetiredArtifacts();
        return completeArtifact();
    }
    for (const auto& source : job_.sources)
        FileSelection::validateBoundSource(source, job_);

    std::string final = job_.destination + "/" + *job_.name;
    if (transfer::exists(final))
        final = context_.conflictDestination(first, final, job_.kind == OperationKind::extract);
    MutationSafety::validateDestination(final, root_);
    if (job_.kind == OperationKind::archive)
        refuseSelfContainment(final);
    discardArtifactStaging();
    removeUnrecordedStaging();
    context_.validateOperationParents();

    ArtifactStaging record;
    record.directory =
        job_.destination + "/" + StagingName::unique(job_.id.text(), StagingName::artifactPartial);
    const std::string output = record.directory + "/" + artifact::outputName(job_);
    try {
        buildArtifact(record, build);
    } catch (const TransferSourceRemoval::LongPath& refusal) {
        // The staged output is what passed the limit; the user knows the item by the path it
        // would have been published at.
        if (!Checkpoint::inside(refusal.path, output))
            throw;
        throw ServiceError(
            transfer::unpublishedLongPath(final + refusal.path.substr(output.size())));
    }
    // The inputs' data was proved beside the output's proof; their versions, checked again now,
    // show that nothing changed since.
    record.inputs->validateVersions(job_, context_.witnessProgress());
    context_.validateOperationParents();
    // The output is on stable storage since the flush of its volume after the build.
    context_.publish(first, output, final, false, true);
    context_.step("artifact-published");
    job_.results = {context_.resultPair(first, final)};
    closeItems(record, final);
    discardArtifactStaging();
    removeRetiredArtifacts();
    return completeArtifact();
}

// From the staging folder's creation to the recorded output, each record durable before the
// next step.
void ArtifactRunner::buildArtifact(ArtifactStaging& record,
                                   const NativeTransfer::BuildArtifact& build) {
    const std::string& staging = record.directory;
    // An extraction's one archive is read and hashed while the staging folder is made and its
    // record flushed, and recorded only once that record is durable, as when one follows the
    // other. A compression's selection may take long to read and is recorded on this thread.
    std::optional<ArtifactInputs> captured;
    std::optional<ChainedFileDigest> archive;
    std::optional<ParallelCheck> capturing;
    if (job_.kind == OperationKind::extract)
        capturing.emplace(inputsCapture(captured, archive, job_));
    if (::mkdir(staging.c_str(), 0700) != 0)
        throw ServiceError(context_.posix(staging, "accessing the item"));
    context_.step("artifact-staged");
    struct stat status {};
    if (::lstat(staging.c_str(), &status) != 0)
        throw ServiceError(context_.posix(staging, "accessing the item"));
    record.identity = platform::identityString(status);
    if (::lstat(staging.c_str(), &status) != 0)
        throw ServiceError("The move source is unavailable.");
    record.container =
        ArtifactOutput::capture(staging, false, std::nullopt, context_.witnessProgress());
    // The record's folder entry, the job's folder among the checkpoints and the staging folder
    // are flushed together.
    writeArtifactRecord(record, inputsTooLarge, false);
    context_.synchronizer().synchronizeTogether({checkpointRoot_, root_, job_.destination});
    context_.step("artifact-recorded");

    if (capturing) {
        capturing->wait(context_.witnessProgress());
        record.inputs = std::move(captured);
    } else {
        record.inputs = ArtifactInputs::capture(job_, context_.witnessProgress());
    }
    writeArtifactRecord(record, inputsTooLarge);
    context_.step("artifact-inputs");

    const std::string output = staging + "/" + artifact::outputName(job_);
    {
        // The recorded inputs are proved again while the helpers start; the build waits for
        // that proof before anything is parsed. Its failure is the run's error, and it leaves
        // the staging folder as a failure before the build would.
        ParallelCheck inputsProved(inputsCheck(*record.inputs, archive, job_));
        // Once parsing may begin, the extracted files are read as the build finishes them, so
        // that the output's proof is left mostly with what changed since. A compression's one
        // output file is written until the tool ends and gains nothing from this.
        EarlyOutputDigests early;
        try {
            build(output, [&] {
                inputsProved.wait();
                if (job_.kind == OperationKind::extract)
                    early.start(output);
            });
            inputsProved.wait();
        } catch (const std::exception&) {
            early.finish();
            inputsProved.wait();
            discardFailedBuild(record);
            throw;
        }
        // An output that cannot be recorded (a tree deeper than a path can name) fails as the
        // build would, and goes the same way.
        try {
            afterBuild(record, output, early.finish(), archive);
        } catch (const std::exception&) {
            discardFailedBuild(record);
            throw;
        }
    }
}

// The output made durable and recorded, and the inputs proved unchanged by the build: the
// inputs' proof runs beside the flush and the output's proof, and its failure is reported after
// theirs, as when it follows them.
void ArtifactRunner::afterBuild(ArtifactStaging& record, const std::string& output,
                                const CopiedDataWitness::ReadByPath& read,
                                const std::optional<ChainedFileDigest>& archive) {
    context_.step("artifact-built");
    context_.validateOperationParents();
    if (job_.kind == OperationKind::extract) {
        std::vector<ArtifactItemMode> folders;
        std::vector<ArtifactItemMode> files;
        ArtifactItemModes::open(output, folders, files, [&] {
            record.folderModes = folders;
            record.fileModes = files;
            writeArtifactRecord(record, outputTooLarge);
        });
    }
    ParallelCheck inputsUnchanged(inputsCheck(*record.inputs, archive, job_));
    // One flush of the volume makes every extracted item and folder entry durable at once. The
    // output's proof reads the same items meanwhile; the record that names the output is written
    // only once both are done, and a failed flush is the error that counts.
    auto flushed = flushingVolume(record.directory);
    std::exception_ptr proofFailure;
    try {
        record.output = ArtifactOutput::capture(
            output, true,
            job_.kind == OperationKind::extract ? std::optional(extractedByteBudget) : std::nullopt,
            context_.witnessProgress(), read);
    } catch (...) {
        proofFailure = std::current_exception();
    }
    if (!flushed.get())
        throw ServiceError("Cannot synchronize extracted files");
    if (proofFailure)
        std::rethrow_exception(proofFailure);
    writeArtifactRecord(record, outputTooLarge);
    context_.step("artifact-output");
    inputsUnchanged.wait();
}

// A build that failed while this worker lives leaves only what its helpers wrote: that is
// recorded as it stands and removed by the proof, or kept for review when it cannot be recorded.
// The build's error stays the run's error.
void ArtifactRunner::discardFailedBuild(ArtifactStaging& record) {
    try {
        const std::string output = record.directory + "/" + artifact::outputName(job_);
        if (transfer::exists(output)) {
            record.output = ArtifactOutput::capture(output, true, extractedByteBudget, {});
            writeArtifactRecord(record, outputTooLarge);
        }
    } catch (const std::exception&) {
    }
    try {
        discardArtifactStaging();
    } catch (const std::exception&) {
    }
}

void ArtifactRunner::writeArtifactRecord(const ArtifactStaging& record, const char* tooLarge,
                                         bool entryFlushed) {
    const std::string bytes = json::encode(record, false);
    if (std::int64_t(bytes.size()) > artifactRecordLimit)
        throw ServiceError(tooLarge);
    if (const int error =
            entryFlushed ? platform::writeRecordFile(artifactRecordPath(), bytes)
                         : platform::writeRecordFileEntryUnflushed(artifactRecordPath(), bytes);
        error != 0)
        throw ServiceError(context_.posix(artifactRecordPath(), "accessing the item", error));
}

// The items the extraction opened to the worker take their own modes once published.
void ArtifactRunner::closeItems(const ArtifactStaging& record, const std::string& published) {
    if (!record.folderModes && !record.fileModes)
        return;
    ArtifactItemModes::close(published,
                             record.folderModes.value_or(std::vector<ArtifactItemMode>{}),
                             record.fileModes.value_or(std::vector<ArtifactItemMode>{}));
}

Job ArtifactRunner::completeArtifact() {
    job_.state = JobState::completed;
    job_.updated = transfer::now();
    WorkerEvent completed(EventKind::completed);
    completed.job = job_;
    context_.emitEvent(completed);
    return job_;
}

// An archive may not land on, or inside, what it compresses.
void ArtifactRunner::refuseSelfContainment(const std::string& final) const {
    const auto target = resolvedItem(final);
    if (!target)
        return;
    for (const auto& source : job_.sources) {
        if (resolvedItem(source) == target)
            throw ServiceError(
                "Choose an archive destination outside the items being compressed: " + source);
        struct stat status {};
        const auto folder = resolvedFolder(source);
        if (::lstat(source.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && folder &&
            Checkpoint::inside(*target, *folder))
            throw ServiceError(
                "Choose an archive destination outside the folder being compressed: " + source);
    }
}

// --- the records ---

ArtifactStaging ArtifactRunner::decodeArtifactRecord(const std::string& bytes) const {
    if (std::int64_t(bytes.size()) > artifactRecordLimit)
        throw ServiceError("The archive recovery record is too large");
    auto record = json::decode<ArtifactStaging>(bytes);
    const std::string name = Checkpoint::lastComponent(record.directory);
    const std::string prefix = StagingName::prefix(job_.id.text());
    const std::string suffix = StagingName::artifactPartial;
    if (FileSelection::normalForm(Checkpoint::parentPath(record.directory)) !=
            FileSelection::normalForm(job_.destination) ||
        !name.starts_with(prefix) || !name.ends_with(suffix) ||
        name.size() < prefix.size() + suffix.size())
        throw ServiceError("The archive temporary-folder record does not match this operation");
    return record;
}

// The record of the staging folder that holds `staging` (an output item path); refusals name it.
ArtifactStaging ArtifactRunner::artifactRecord(const std::string& staging) const {
    struct stat status {};
    if (::lstat(artifactRecordPath().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > artifactRecordLimit)
        throw Refusal(staging, "The generated-output recovery record is missing or unavailable");
    std::string bytes;
    try {
        bytes = artifact::readRecord(artifactRecordPath());
    } catch (const ServiceError&) {
        throw Refusal(staging, "The generated-output recovery record is too large");
    }
    const auto record = json::decode<ArtifactStaging>(bytes);
    const std::string name = Checkpoint::lastComponent(record.directory);
    if (FileSelection::normalForm(Checkpoint::parentPath(record.directory)) !=
            FileSelection::normalForm(job_.destination) ||
        !name.starts_with(StagingName::prefix(job_.id.text())) ||
        !name.ends_with(StagingName::artifactPartial) ||
        record.directory + "/" + artifact::outputName(job_) != staging || !record.inputs ||
        !record.output)
        throw Refusal(staging, "The older archive has no complete input/output recovery record");
    return record;
}

// --- removal by proof ---

void ArtifactRunner::discardArtifactStaging() {
    context_.validateOperationParents();
    const std::string path = artifactRecordPath();
    if (!transfer::exists(path))
        return;
    const std::string bytes = artifact::readRecord(path);
    const auto record = decodeArtifactRecord(bytes);
    struct stat status {};
    if (::lstat(record.directory.c_str(), &status) != 0) {
        if (errno != ENOENT)
            throw ServiceError(
                context_.posix(record.directory, "inspecting archive temporary output"));
    } else {
        try {
            proveAndRemoveStaging(record);
        } catch (const Refusal& refusal) {
            if (missing(record.directory))
                throw;
            keepArtifact(record, bytes, refusal.reason());
        }
    }
    // The hard-link journal of the output means nothing without the record, and goes first.
    const std::string links = hardLinkJournalPath(record);
    if (::unlink(links.c_str()) != 0 && errno != ENOENT)
        throw ServiceError(context_.posix(links, "accessing the item"));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw ServiceError(context_.posix(path, "accessing the item"));
    context_.synchronizer().synchronize(checkpointRoot_);
}

void ArtifactRunner::proveAndRemoveStaging(const ArtifactStaging& record) {
    const std::string& folder = record.directory;
    const auto witnessed = context_.witnessProgress();
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        platform::identityString(status) != record.identity || !record.container)
        throw Refusal(folder, "The temporary folder changed or has no recorded metadata");
    refusing(folder, [&] { record.container->validateRecord(folder); });
    const auto container = record.container->index();
    const auto self = container.find("");
    if (self == container.end())
        throw Refusal(folder, "The temporary folder metadata is incomplete");
    refusing(folder, [&] { ArtifactOutput::verify(folder, self->second, witnessed); });

    const std::string name = artifact::outputName(job_);
    auto names = folderNames(folder, job_.kind);
    if (!record.output)
        removeToolTemporaries(folder, names);
    if (!names.empty() && (names.size() != 1 || names.front() != name))
        throw Refusal(folder, "The temporary folder contains later items");
    if (!names.empty() && !record.output) {
        removeUnfinishedOutput(folder + "/" + name);
    } else if (!names.empty()) {
        const std::string output = folder + "/" + name;
        if (!record.inputs)
            throw Refusal(folder, "The unfinished tool output has no complete data record");
        refusing(folder, [&] {
            record.output->validateRecord(output);
            record.inputs->validate(job_, witnessed);
        });
        removeRecordedOutput(record, output);
        context_.synchronizer().synchronize(folder);
    }
    removeProvedContainer(record);
}

std::string ArtifactRunner::hardLinkJournalPath(const ArtifactStaging& record) const {
    return checkpointRoot_ + "/" + Checkpoint::recordKey(record.directory) + ".artifact-links.json";
}

// The recorded output, item by item against its proof. Removing one name of a hard-linked file
// moves the status-change time of its other names, so those go first, one name at a time under
// a journal of their own that carries each new version to the next name and to the next run;
// then the rest, each item proved against the record as the journal lends it.
void ArtifactRunner::removeRecordedOutput(const ArtifactStaging& record,
                                          const std::string& output) {
    const std::string& folder = record.directory;
    const auto& manifest = record.output->manifest;
    const auto witnessed = context_.witnessProgress();
    const auto recorded = record.output->index();
    const RecordedHardLinkCleanup* links = nullptr;
    const auto prove = [&](const std::string& path) {
        refusing(folder, [&] {
            const auto found = recorded.find(path.substr(output.size()));
            if (found == recorded.end())
                throw ServiceError("The temporary item has no output record");
            auto proof = found->second;
            if (links) {
                proof.first = links->entry(proof.first);
                proof.second.signature = proof.first.signature;
            }
            ArtifactOutput::verify(path, proof, witnessed);
            record.inputs->validateVersions(job_, witnessed);
        });
    };
    const auto proveItem = [&](const TransferSourceRemoval::Entry& entry) { prove(entry.path); };
    const auto synchronize = [this](const std::string& path) {
        context_.synchronizer().synchronize(path);
    };
    const auto removed = [this] {
        context_.progress(false);
        context_.validateOperationParents();
    };
    RecordedHardLinkCleanup::Callbacks callbacks;
    callbacks.validateRoots = [&] {
        context_.validateOperationParents();
        struct stat staging {
        }, root{};
        if (::lstat(folder.c_str(), &staging) != 0 ||
            platform::identityString(staging) != record.identity ||
            ::lstat(output.c_str(), &root) != 0 ||
            platform::identityString(root) != manifest.entries.front().identity)
            throw ServiceError("The temporary output was replaced during its removal: " + output);
    };
    callbacks.beforeUnlink = prove;
    callbacks.synchronize = synchronize;
    callbacks.progress = witnessed;
    callbacks.transition = [this](const std::string& phase) {
        if (context_.hasStepObserver())
            context_.step("artifact" + phase.substr(std::string_view("atomic").size()));
    };
    const std::string text = json::encode(*record.output, false);
    const std::string proofHash = platform::lowerHex(
        platform::sha256({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    // A linked file that is not the recorded one, or a removal the journal cannot settle, keeps
    // the folder for review as any other changed item does.
    std::optional<RecordedHardLinkCleanup> cleanup;
    std::vector<TransferSourceRemoval::Entry> remaining;
    refusing(folder, [&] {
        cleanup.emplace(hardLinkJournalPath(record), proofHash, manifest, recorded, callbacks);
        links = &*cleanup;
        cleanup->recoverPending();
        remaining = CancelledStaging::remaining(cleanup->view(manifest));
    });
    // Every item is proved before the first name goes.
    if (cleanup->holdsLinks())
        for (const auto& entry : remaining)
            proveItem(entry);
    // An item changed after its proof (a touch moves only its times, which the proof leaves
    // aside) fails the removal's own check. Found again as a change before the removal would be,
    // it keeps the folder for review; any other failure is the run's.
    try {
        cleanup->run(removed);
        cleanup->view(manifest).remove(synchronize, proveItem, proveItem, removed);
    } catch (const Refusal&) {
        throw;
    } catch (const ServiceError&) {
        refusing(folder, [&] { CancelledStaging::remaining(cleanup->view(manifest)); });
        throw;
    }
}

// A build stopped before its output was recorded leaves that output unproved, but in a folder
// proved to be this job's own that holds nothing else: no one else's data is in it, and nothing
// the job needs once the build starts again or is cancelled. It goes item by item against a
// snapshot taken now.
void ArtifactRunner::removeUnfinishedOutput(const std::string& output) {
    const std::string folder = Checkpoint::parentPath(output);
    platform::UniqueFd staging(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging)
        throw ServiceError(context_.posix(folder, "inspecting archive temporary output"));
    context_.progress(false);
    removeTreeAt(staging.get(), Checkpoint::lastComponent(output));
    context_.synchronizer().synchronize(folder);
}

// What the compressing tool left of its own unfinished output; its names leave `names`.
void ArtifactRunner::removeToolTemporaries(const std::string& folder,
                                           std::vector<std::string>& names) {
    if (job_.kind != OperationKind::archive ||
        job_.archiveFormat.value_or(ArchiveFormat::zip) != ArchiveFormat::zip)
        return;
    const platform::UniqueFd staging(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging)
        throw ServiceError(context_.posix(folder, "inspecting archive temporary output"));
    const auto removed = std::remove_if(names.begin(), names.end(), [&](const std::string& name) {
        if (!zipTemporary(staging.get(), name))
            return false;
        if (::unlinkat(staging.get(), name.c_str(), 0) != 0 && errno != ENOENT)
            throw ServiceError(context_.posix(folder + "/" + name, "accessing the item"));
        return true;
    });
    if (removed == names.end())
        return;
    names.erase(removed, names.end());
    context_.synchronizer().synchronize(folder);
}

// The empty staging folder, proved against its recorded self and parent; the removal flushes the
// parent.
void ArtifactRunner::removeProvedContainer(const ArtifactStaging& record) {
    const std::string& folder = record.directory;
    const auto recorded = record.container->index().at("");
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0)
        throw ServiceError("The move source is unavailable.");
    const auto snapshot = TransferSourceRemoval::capture(folder, folder, false);
    if (snapshot.entries.empty() ||
        snapshot.entries.front().parentIdentity != recorded.first.parentIdentity)
        throw Refusal(folder, "The temporary folder\u2019s parent changed");
    snapshot.remove([this](const std::string& path) { context_.synchronizer().synchronize(path); },
                    [&](const TransferSourceRemoval::Entry& entry) {
                        refusing(entry.path, [&] {
                            ArtifactOutput::verify(entry.path, recorded,
                                                   context_.witnessProgress());
                        });
                    },
                    {}, [this] { context_.progress(false); });
}

// A folder that cannot be proved stays where it is, its record copied once beside the others.
void ArtifactRunner::keepArtifact(const ArtifactStaging& record, const std::string& bytes,
                                  const std::string& reason) {
    const std::string retained =
        checkpointRoot_ + "/" + retainedPrefix + Checkpoint::recordKey(record.directory) + ".json";
    if (!transfer::exists(retained)) {
        // Written once: the job's lease keeps every other writer out, and the write is atomic.
        if (const int error = platform::writeRecordFile(retained, bytes); error != 0)
            throw ServiceError(context_.posix(retained, "accessing the item", error));
    } else {
        const auto earlier = decodeArtifactRecord(artifact::readRecord(retained));
        if (earlier.directory != record.directory || earlier.identity != record.identity)
            throw ServiceError("The earlier archive temporary-copy record changed");
    }
    reportRetainedArtifact(record, reason);
    context_.progress(true);
}

// --- reports ---

void ArtifactRunner::reportRetiredArtifacts() {
    if (!isArtifactKind(job_.kind))
        return;
    for (const auto& name : folderNames(checkpointRoot_, job_.kind)) {
        if (!name.starts_with(retainedPrefix) || !name.ends_with(".json"))
            continue;
        context_.progress(false);
        const auto record =
            decodeArtifactRecord(artifact::readRecord(checkpointRoot_ + "/" + name));
        if (record.inputs)
            record.inputs->validateSelection(job_);
        if (!missing(record.directory))
            reportRetainedArtifact(record,
                                   "Review this earlier temporary copy before removing it.");
    }
}

// Staging folders that killed runs of this job left with output no record describes (a build
// stopped midway): once the complete output is published they hold nothing the job still
// needs. Each one that is still the folder the job made, by its recorded identity and metadata,
// and holds nothing but the build's output, goes: the output as an unfinished one (no record
// proves it, and a snapshot of it would not survive the first name of a hard-linked file), then
// the folder against a snapshot of it taken now; any other stays, reported for review.
void ArtifactRunner::removeRetiredArtifacts() {
    for (const auto& name : folderNames(checkpointRoot_, job_.kind)) {
        if (!name.starts_with(retainedPrefix) || !name.ends_with(".json"))
            continue;
        const std::string retained = checkpointRoot_ + "/" + name;
        const auto record = decodeArtifactRecord(artifact::readRecord(retained));
        if (!missing(record.directory)) {
            struct stat status {};
            if (::lstat(record.directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
                platform::identityString(status) != record.identity || !record.container ||
                record.output)
                continue;
            // Only the build's own output beside nothing else: a later item keeps the folder.
            const auto names = folderNames(record.directory, job_.kind);
            if (!names.empty() &&
                (names.size() != 1 || names.front() != artifact::outputName(job_)))
                continue;
            try {
                record.container->validateRecord(record.directory);
                const auto self = record.container->index().at("");
                ArtifactOutput::verify(record.directory, self, context_.witnessProgress());
                const auto snapshot =
                    TransferSourceRemoval::capture(record.directory, record.directory, false);
                if (snapshot.entries.empty() ||
                    snapshot.entries.front().parentIdentity != self.first.parentIdentity)
                    continue;
                if (!names.empty())
                    removeUnfinishedOutput(record.directory + "/" + names.front());
                snapshot.remove(
                    [this](const std::string& path) { context_.synchronizer().synchronize(path); });
                context_.synchronizer().synchronize(job_.destination);
            } catch (const ServiceError&) {
                continue;
            }
        }
        forgetRetainedArtifact(record.directory);
        if (::unlink(retained.c_str()) != 0 && errno != ENOENT)
            throw ServiceError(context_.posix(retained, "accessing the item"));
        context_.synchronizer().synchronize(checkpointRoot_);
    }
}

// A run killed between making its staging folder and recording it leaves the folder empty and
// named by this job alone; only an empty one goes (rmdir removes nothing else).
void ArtifactRunner::removeUnrecordedStaging() {
    const std::string prefix = StagingName::prefix(job_.id.text());
    bool removed = false;
    for (const auto& name : folderNames(job_.destination, job_.kind))
        if (name.starts_with(prefix) && name.ends_with(StagingName::artifactPartial) &&
            ::rmdir((job_.destination + "/" + name).c_str()) == 0)
            removed = true;
    if (removed)
        context_.synchronizer().synchronize(job_.destination);
}

// A kept staging folder that is gone no longer needs review.
void ArtifactRunner::forgetRetainedArtifact(const std::string& directory) {
    const std::string head = keptPrefix + directory + "\n";
    const auto reported = [&](const std::string& warning) { return warning.starts_with(head); };
    std::erase_if(job_.warnings, reported);
    std::erase_if(retainedStagingWarnings_, reported);
    if (!job_.retainedCopies)
        return;
    const auto before = job_.retainedCopies->size();
    std::erase_if(*job_.retainedCopies,
                  [&](const FilePair& pair) { return pair.destination == directory; });
    const auto forgotten = std::int64_t(before - job_.retainedCopies->size());
    retainedStagingCount_ = std::max<std::int64_t>(0, retainedStagingCount_ - forgotten);
    if (job_.retainedCopyCount)
        job_.retainedCopyCount = std::max<std::int64_t>(0, *job_.retainedCopyCount - forgotten);
    if (job_.retainedCopies->empty()) {
        job_.retainedCopies.reset();
        if (job_.retainedCopyCount == 0)
            job_.retainedCopyCount.reset();
    }
    retainedArtifactDirectories_.erase(directory);
}

void ArtifactRunner::reportRetainedArtifact(const ArtifactStaging& record,
                                            const std::string& reason) {
    if (job_.sources.empty() || !retainedArtifactDirectories_.insert(record.directory).second)
        return;
    const std::string head = keptPrefix + record.directory + "\n";
    const std::string warning = head + std::string(text::prefixFitting(reason, 300, 300 * 4));
    std::vector<std::string> warnings{warning};
    for (auto& earlier : job_.warnings)
        if (!earlier.starts_with(head))
            warnings.push_back(std::move(earlier));
    if (warnings.size() > 100)
        warnings.resize(100);
    job_.warnings = std::move(warnings);
    if (retainedStagingWarnings_.size() < 100 &&
        std::find(retainedStagingWarnings_.begin(), retainedStagingWarnings_.end(), warning) ==
            retainedStagingWarnings_.end())
        retainedStagingWarnings_.push_back(warning);
    if (!job_.retainedCopies)
        job_.retainedCopies.emplace();
    for (const auto& pair : *job_.retainedCopies)
        if (pair.destination == record.directory)
            return;
    retainedStagingCount_ = std::max(retainedStagingCount_, job_.retainedCopyCount.value_or(0)) + 1;
    if (job_.retainedCopies->size() <= 99)
        job_.retainedCopies->push_back(FilePair(job_.sources.front(), record.directory));
    job_.retainedCopyCount = retainedStagingCount_;
}

// --- cancellation ---

void ArtifactRunner::finishCancelledArtifact() {
    if (!isArtifactKind(job_.kind) || job_.sources.empty())
        return;
    const std::string& first = job_.sources.front();
    if (const auto pair = context_.committed().find(first); pair != context_.committed().end() &&
                                                            !rolledBackSources_.contains(first) &&
                                                            transfer::exists(artifactRecordPath()))
        closeItems(decodeArtifactRecord(artifact::readRecord(artifactRecordPath())),
                   pair->second.destination);
    cleanCancelledArtifactContainer();
    if (!rolledBackSources_.contains(first) && !context_.committed().contains(first)) {
        discardArtifactStaging();
        removeUnrecordedStaging();
    }
    reportRetiredArtifacts();
}

// The staging folder a published (or rolled back) output left empty.
void ArtifactRunner::cleanCancelledArtifactContainer() {
    const std::string& first = job_.sources.front();
    if (!rolledBackSources_.contains(first) && !context_.committed().contains(first))
        return;
    if (!transfer::exists(artifactRecordPath()))
        return;
    const auto record = decodeArtifactRecord(artifact::readRecord(artifactRecordPath()));
    const std::string output = record.directory + "/" + artifact::outputName(job_);
    if (transfer::exists(output) || missing(record.directory))
        return;
    try {
        artifactRecord(output);
        struct stat status {};
        if (::lstat(record.directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            platform::identityString(status) != record.identity || !record.container)
            throw ServiceError("The temporary folder changed or has no recorded metadata");
        record.container->validateRecord(record.directory);
        const auto container = record.container->index();
        const auto self = container.find("");
        if (self == container.end())
            throw ServiceError("The temporary folder metadata is incomplete");
        ArtifactOutput::verify(record.directory, self->second, context_.witnessProgress());
        removeProvedContainer(record);
    } catch (const std::exception& error) {
        if (missing(record.directory))
            throw;
        ++retainedStagingCount_;
        const std::string reason = error.what();
        const auto* refusal = dynamic_cast<const Refusal*>(&error);
        if (retainedStagingWarnings_.size() <= 99)
            retainedStagingWarnings_.push_back(
                "The archive\u2019s temporary folder was kept for review: " + record.directory +
                "\n" +
                std::string(
                    text::prefixFitting(refusal ? refusal->reason() : reason, 300, 300 * 4)));
        if (!job_.retainedCopies)
            job_.retainedCopies.emplace();
        if (job_.retainedCopies->size() <= 99)
            job_.retainedCopies->push_back(FilePair(first, record.directory));
        job_.retainedCopyCount = retainedStagingCount_;
    }
}

} // namespace ferrowin
