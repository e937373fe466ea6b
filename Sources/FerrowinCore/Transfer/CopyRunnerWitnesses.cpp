// The copied-data journal "copied-data.jsonl": one witness per line, appended and flushed before
// the engine relies on it, loaded once per run with a torn last line cut off. While a move item
// is copied (the proof context is set) every original read gets its witness.

#include "Transfer/CopyRunner.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Protocol/Wire.hpp"
#include "Publication/CancelledStaging.hpp"
#include "Publication/Synchronizer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>

namespace ferrowin {
namespace {

constexpr std::int64_t journalLimit = 134217728;

std::string journalPath(const std::string& folder) {
    return folder + "/copied-data.jsonl";
}

} // namespace

// Reads the journal into dataWitnesses_ once; saveDataWitness() and beginOriginalProofs() call it
// first, so neither works from a map that lacks earlier lines. witnessesLoaded_ is set only on
// success, so a load that threw is tried again by the next caller.
void CopyRunner::loadDataWitnesses() {
    if (witnessesLoaded_)
        return;
    const std::string path = journalPath(checkpointRoot_);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        witnessesLoaded_ = true;
        return;
    }
    if (!S_ISREG(status.st_mode) || status.st_size > journalLimit)
        throw ServiceError("Invalid or oversized copied-data journal. Originals have been kept.");
    std::ifstream in(path, std::ios::binary);
    const std::string data(std::istreambuf_iterator<char>(in), {});
    if (std::int64_t(data.size()) > journalLimit)
        throw ServiceError("The copied-data journal is too large. Originals have been kept.");
    std::size_t offset = 0;
    for (auto end = data.find('\n'); end != std::string::npos; end = data.find('\n', offset)) {
        auto witness =
            json::decode<CopiedDataWitness>(std::string_view(data.data() + offset, end - offset));
        // The last line for a source wins, which lets completeMetadataWitness() replace an older
        // witness by appending a fuller one.
        dataWitnesses_[witness.source] = std::move(witness);
        offset = end + 1;
    }
    // Counts complete lines only. With lines of 300 and 200 bytes, newlines included, and a
    // 50-byte tail, offset ends at 500 of 550 bytes, and the file is cut to 500.
    witnessJournalBytes_ = std::int64_t(offset);
    // Left in place, the tail would run together with the next appended line and make one garbled
    // record.
    if (offset < data.size()) {
        platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd || ::ftruncate(fd.get(), off_t(offset)) != 0 || ::fsync(fd.get()) != 0)
            throw ServiceError(context_.posix(path, "accessing the item"));
    }
    witnessesLoaded_ = true;
}

// Appends a witness unless an equal one is already pending or known. With witnessFlushDeferred_
// set it is written but stays in pendingWitnesses_ until flushDataWitnesses(); otherwise it is
// flushed here and joins dataWitnesses_ at once.
void CopyRunner::saveDataWitness(const CopiedDataWitness& witness) {
    loadDataWitnesses();
    if (const auto pending = pendingWitnesses_.find(witness.source);
        pending != pendingWitnesses_.end() && pending->second == witness)
        return;
    if (const auto known = dataWitnesses_.find(witness.source);
        known != dataWitnesses_.end() && known->second == witness)
        return;
    const std::string line = Wire::encode(witness, Wire::maxFrame);
    // A journal of exactly journalLimit bytes is still accepted, as in the loader: at 134217000
    // bytes a line of 728 fits, and one of 729 is refused before anything is written.
    if (witnessJournalBytes_ + std::int64_t(line.size()) > journalLimit)
        throw ServiceError("The copied-data journal is full. Originals have been kept.");
    const std::string path = journalPath(checkpointRoot_);
    platform::UniqueFd opened;
    if (!pendingWitnessJournal_)
        opened = platform::UniqueFd(
            ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    const int fd = pendingWitnessJournal_ ? pendingWitnessJournal_.get() : opened.get();
    if (fd < 0)
        throw ServiceError(context_.posix(path, "accessing the item"));
    if (const int error = platform::writeAll(fd, line))
        throw ServiceError(context_.posix(path, "accessing the item", error));
    witnessJournalBytes_ += std::int64_t(line.size());
    if (witnessFlushDeferred_) {
        if (opened)
            pendingWitnessJournal_ = std::move(opened);
        // insert_or_assign() reports true only for a new key, so a source rewritten while pending
        // is listed once in walkWitnesses_.
        if (pendingWitnesses_.insert_or_assign(witness.source, witness).second)
            walkWitnesses_.push_back(witness.source);
        return;
    }
    if (::fsync(fd) != 0)
        throw ServiceError(context_.posix(path, "accessing the item"));
    // The file may just have been created, and fsync() on it need not make its folder entry
    // durable; the folder is synchronized before the witness counts as known.
    context_.synchronizer().synchronize(checkpointRoot_);
    dataWitnesses_[witness.source] = witness;
}

// One flush of the journal and its folder puts every pending witness on stable storage; only
// then do they join the witnesses the removal of originals may rely on.
void CopyRunner::flushDataWitnesses() {
    if (!pendingWitnessJournal_)
        return;
    const std::string path = journalPath(checkpointRoot_);
    if (::fsync(pendingWitnessJournal_.get()) != 0)
        throw ServiceError(context_.posix(path, "accessing the item"));
    pendingWitnessJournal_.reset();
    context_.synchronizer().synchronize(checkpointRoot_);
    for (auto& [source, witness] : pendingWitnesses_)
        dataWitnesses_[source] = std::move(witness);
    pendingWitnesses_.clear();
}

// Loading comes first, so a journal that cannot be read throws before any proof state is set.
// Until endOriginalProofs(), proofEntry() then demands an entry for each path it is asked about.
void CopyRunner::beginOriginalProofs(const TransferSourceRemoval& removal,
                                     const std::optional<std::string>& canonicalRoot) {
    loadDataWitnesses();
    proofContext_ = removal;
    for (const auto& entry : removal.entries)
        proofEntries_[entry.path] = entry;
    proofCanonicalRoot_ = canonicalRoot;
}

void CopyRunner::endOriginalProofs() {
    proofContext_.reset();
    proofEntries_.clear();
    proofCanonicalRoot_.reset();
}

// Without a proof context the answer is nullopt and recordNonregularWitness() records nothing;
// within one, a path with no entry is an error, not a skip.
std::optional<TransferSourceRemoval::Entry> CopyRunner::proofEntry(const std::string& path) const {
    if (!proofContext_)
        return std::nullopt;
    std::string key = path;
    // Entries are keyed by the spelling under the source, while a path may come in under the
    // canonical root. With source "/data/alias" and root "/mnt/real", "/mnt/real/x" becomes
    // "/data/alias/x"; the added slash keeps "/mnt/real2/x" from matching.
    if (path != proofContext_->source && proofCanonicalRoot_ &&
        path.starts_with(*proofCanonicalRoot_ + "/"))
        key = proofContext_->source + path.substr(proofCanonicalRoot_->size());
    const auto entry = proofEntries_.find(key);
    if (entry == proofEntries_.end())
        throw ServiceError("The copied item has no original-data ownership record: " + path);
    return entry->second;
}

// Records an original by its link target, attributes and metadata rather than by file bytes. The
// version is compared before and after the reads, so that what was read belongs to the recorded
// signature.
void CopyRunner::recordNonregularWitness(const std::string& path) {
    const auto entry = proofEntry(path);
    if (!entry)
        return;
    const auto versionNow = [&] {
        struct stat status {};
        return ::lstat(path.c_str(), &status) == 0
                   ? std::optional(TransferSourceRemoval::signature(status))
                   : std::nullopt;
    };
    if (versionNow() != entry->signature)
        throw ServiceError("The original changed before recording copied metadata: " + path);
    CopiedDataWitness witness;
    witness.source = entry->path;
    witness.signature = entry->signature;
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            throw ServiceError(context_.posix(path, "reading the link"));
        target.resize(std::size_t(length));
        witness.link = target;
    }
    witness.attributes = CopiedDataWitness::attributeDigests(path, -1, context_.witnessProgress());
    witness.metadata = CopiedDataWitness::preservedMetadata(path, -1, context_.witnessProgress());
    if (versionNow() != entry->signature)
        throw ServiceError("The original changed while recording copied metadata: " + path);
    saveDataWitness(witness);
}

// Upgrades a witness saved without metadata. The copy must still match the witness, and its
// preserved metadata must equal the original's; only then is the original's metadata added and
// saved. A witness that has metadata is returned unchanged, without touching either item.
CopiedDataWitness CopyRunner::completeMetadataWitness(const CopiedDataWitness& witness,
                                                      const Entry& entry,
                                                      const std::string& destination) {
    if (witness.metadata)
        return witness;
    struct stat copy {};
    if (::lstat(destination.c_str(), &copy) != 0)
        throw ServiceError("The older copy is unavailable");
    witness.verify(destination, entry, false, std::uint16_t(copy.st_mode & 07777),
                   context_.witnessProgress());
    CancelledStaging::validate(entry);
    const auto original =
        CopiedDataWitness::preservedMetadata(entry.path, -1, context_.witnessProgress());
    const auto copied =
        CopiedDataWitness::preservedMetadata(destination, -1, context_.witnessProgress());
    if (!(original == copied))
        throw ServiceError("The older copied metadata differs from its remaining original");
    // The entry is validated again because the original could have changed while the metadata was
    // read.
    CancelledStaging::validate(entry);
    CopiedDataWitness completed = witness;
    completed.metadata = original;
    saveDataWitness(completed);
    return completed;
}

} // namespace ferrowin
