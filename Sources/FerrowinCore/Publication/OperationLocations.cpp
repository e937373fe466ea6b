/*
 * Works out from a job which paths to reveal and which temporary copies it left behind. retained
 * and targets read only the job, while recover opens one checkpoint record per distinct source. A
 * staged path is reported only after its record matches the source, the destination folder, the
 * finished rollback and the job's own staging name; a source that fails on unusable data is
 * counted instead of ending the lookup. canRecover is the gate to recover, and lookupRecord
 * carries over the fields that both of them read.
 */
#include "Publication/OperationLocations.hpp"

#include "Codec/JsonReader.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Publication/ReplacementPublication.hpp"
#include "Publication/StagingName.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

namespace ferrowin::OperationLocations {
namespace {

constexpr std::size_t maximumLocations = 100;
constexpr off_t maximumRecord = 134217728;
constexpr std::size_t chunk = 65536;

// An embedded null would cut the path short once it is passed on through c_str().
bool valid(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
}

// "." and ".." resolved, no trailing separator.
std::string standardized(const std::string& path) {
    // This works on the text alone, so it also serves paths whose items are gone, and links are
    // not followed: "/a/./b/../c/" becomes "/a/c". The size test keeps the root as "/".
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

// Drops the root and the empty part after a trailing separator: "/a/b/" gives "a" and "b", and "/"
// gives nothing.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    for (const auto& part : std::filesystem::path(path))
        if (part != "/" && !part.empty())
            parts.push_back(part.string());
    return parts;
}

std::string recordKey(const std::string& source) {
    // The digest gives a name of fixed length without separators, whatever the source path
    // contains.
    const auto digest = platform::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(source.data()), source.size()));
    return platform::lowerHex(digest);
}

enum class Read { missing, unusable, read };

// The record as bytes; a record is a regular file of at most 128 MiB.
Read readRecord(const std::string& path, std::string& bytes) {
    // O_NOFOLLOW refuses a link in the record's place, and O_NONBLOCK keeps the open from waiting
    // on a FIFO before fstat can reject it.
    const platform::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid())
        return errno == ENOENT ? Read::missing : Read::unusable;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > maximumRecord)
        return Read::unusable;
    char buffer[chunk];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Read::unusable;
        if (n == 0)
            return Read::read;
        // The file may grow after fstat, so the limit is applied again to what was really read. On
        // this return `bytes` holds a partial record that must not be decoded.
        if (bytes.size() + std::size_t(n) > std::size_t(maximumRecord))
            return Read::unusable;
        bytes.append(buffer, std::size_t(n));
    }
}

struct Record {
    std::string source, staging, destination;
    std::optional<RollbackPhase> rollbackPhase;
    std::optional<std::string> stagingDisposition;
};

std::optional<std::string> optionalString(json::Object object, std::string_view key) {
    const auto value = object.find(key);
    if (!value || json::isNull(*value))
        return std::nullopt;
    return std::string(json::readString(*value));
}

std::optional<Record> decode(const std::string& bytes) {
    // An exception while parsing becomes an empty result, so one damaged record costs only its own
    // source and the lookup goes on.
    try {
        const auto object = json::readObject(json::parse(bytes));
        Record record;
        for (auto [key, target] :
             {std::pair{"source", &record.source}, std::pair{"staging", &record.staging},
              std::pair{"destination", &record.destination}}) {
            auto value = optionalString(object, key);
            if (!value)
                return std::nullopt;
            *target = std::move(*value);
        }
        if (const auto phase = optionalString(object, "rollbackPhase"))
            record.rollbackPhase = json::valueNamed<RollbackPhase>(*phase);
        record.stagingDisposition = optionalString(object, "stagingDisposition");
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<FilePair> retained(const Job& job) {
    std::vector<FilePair> kept;
    if (!job.retainedCopies)
        return kept;
    std::set<std::string> destinations;
    const auto& copies = *job.retainedCopies;
    // The limit counts pairs examined, not pairs kept, so an invalid or repeated pair uses up a
    // place. The insert stands last in the condition so that an invalid pair does not claim its
    // destination.
    for (std::size_t i = 0; i < copies.size() && i < maximumLocations; ++i) {
        const auto& pair = copies[i];
        if (valid(pair.source) && valid(pair.destination) &&
            destinations.insert(pair.destination).second)
            kept.push_back(pair);
    }
    return kept;
}

std::vector<FilePair> targets(const Job& job) {
    // Recorded copies win in any job state; the later choices apply only to a completed job.
    // Without a usable first result, the first source stands in as both sides of the pair.
    if (auto kept = retained(job); !kept.empty())
        return kept;
    if (job.state != JobState::completed)
        return {};
    if (!job.results.empty() && valid(job.results.front().destination))
        return {job.results.front()};
    if (!job.sources.empty() && valid(job.sources.front()))
        return {FilePair(job.sources.front(), job.sources.front())};
    return {};
}

bool canRecover(const Job& job) {
    const bool kind = job.kind == OperationKind::copy || job.kind == OperationKind::move ||
                      job.kind == OperationKind::archive || job.kind == OperationKind::extract;
    // A missing flag counts as false. A list without its count, or a count without its list, still
    // needs the lookup.
    return job.state == JobState::cancelled && kind && job.replacementApproved.value_or(false) &&
           job.rollbackRequested.value_or(false) && (!job.retainedCopies || !job.retainedCopyCount);
}

// canRecover and recover must answer for this copy as they would for the whole job, so a field
// that either of them starts to read has to be copied here too.
Job lookupRecord(const Job& job) {
    Job record;
    record.id = job.id;
    record.kind = job.kind;
    record.state = job.state;
    record.sources = job.sources;
    record.destination = job.destination;
    record.replacementApproved = job.replacementApproved;
    record.rollbackRequested = job.rollbackRequested;
    record.retainedCopies = job.retainedCopies;
    record.retainedCopyCount = job.retainedCopyCount;
    record.created = job.created;
    record.updated = job.updated;
    return record;
}

Recovery recover(const Job& job, const std::string& checkpointRoot,
                 const std::function<void()>& progress) {
    if (!canRecover(job))
        throw ServiceError("This operation does not need a temporary-copy lookup.");
    const std::string folder = checkpointRoot + "/" + job.id.text();
    const std::string destinationFolder = standardized(job.destination);
    const auto destinationParts = components(destinationFolder);

    Recovery recovery;
    std::set<std::string> seenSources, seenCopies;
    for (const auto& source : job.sources) {
        // A repeated source would read the same record again and be counted twice.
        if (!seenSources.insert(source).second)
            continue;
        progress();
        if (!valid(source) || !valid(job.destination)) {
            ++recovery.unreadable;
            continue;
        }
        std::string bytes;
        const auto read = readRecord(folder + "/" + recordKey(source) + ".replacement.json", bytes);
        // No record means there is nothing to report for this source, which is not the same as
        // unreadable.
        if (read == Read::missing)
            continue;
        const auto record = read == Read::read ? decode(bytes) : std::nullopt;
        // The destination must lie directly in the job's folder: for "/d", "/d/x" passes and
        // "/d/e/x" does not. It is standardized before parent_path because the parent of "/d/x/"
        // would otherwise be "/d/x".
        if (!record || record->source != source || !valid(record->staging) ||
            !valid(record->destination) ||
            standardized(
                std::filesystem::path(standardized(record->destination)).parent_path().string()) !=
                destinationFolder) {
            ++recovery.unreadable;
            continue;
        }
        // An unfinished or absent rollback phase, or a staged copy already removed, leaves nothing
        // to list and is no error. Past this point an absent disposition is treated like
        // "retained".
        if (record->rollbackPhase != RollbackPhase::done || record->stagingDisposition == "removed")
            continue;
        if (record->stagingDisposition && *record->stagingDisposition != "retained") {
            ++recovery.unreadable;
            continue;
        }
        const std::string staging = standardized(record->staging);
        const auto stagingParts = components(staging);
        // Comparing whole components keeps "/dx/s" from passing as inside "/d". The size test
        // comes first, so std::equal stays within stagingParts and the index used for the name
        // exists.
        const bool inside =
            stagingParts.size() > destinationParts.size() &&
            std::equal(destinationParts.begin(), destinationParts.end(), stagingParts.begin());
        // The first component below the destination has to be the job's own: for "/d" and "/d/T/x"
        // that is "T", however deep the copy lies.
        const std::string name = inside ? stagingParts[destinationParts.size()] : "";
        if (!inside || !StagingName::owned(name, job.id.text())) {
            ++recovery.unreadable;
            continue;
        }
        // Sources that share one staged copy report it once, under the first of them.
        if (!seenCopies.insert(staging).second)
            continue;
        ++recovery.count;
        if (recovery.locations.size() < maximumLocations)
            recovery.locations.emplace_back(source, staging);
    }
    return recovery;
}

} // namespace ferrowin::OperationLocations
