/*
 * Refuses a job whose final report could not be sent, before the job does any work. validate first
 * checks the job's own locations and records, then builds the largest completed event the job
 * could send and encodes it as a trial. The encoded bytes are thrown away; what counts is whether
 * encoding throws. Refusals leave as ServiceError with text meant for the user, and the first
 * failing check decides which text that is.
 */
#include "Protocol/JobOutputBudget.hpp"

#include "Codec/Utf8.hpp"
#include "Model/ConflictNames.hpp"
#include "Model/Localization.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Protocol/Wire.hpp"

#include <algorithm>
#include <set>

namespace ferrowin::JobOutputBudget {
namespace {

using PathText::absoluteWithoutNul;

// Used twice: as the limit on copies a job may arrive with, and as the cap on those put into the
// worst-case event.
constexpr std::size_t maximumRetainedCopies = 100;
constexpr std::size_t maximumWarnings = 100;

// The longest name: 255 UTF-16 units of a character JSON writes as a six-byte escape.
const std::string longestName(255, '\x01');
// The longest signature or identity.
const std::string longestSignature(128, '0');
// The longest warning.
const std::string longestWarning(4000, 'w');

[[noreturn]] void refuse(std::string message) {
    throw ServiceError(std::move(message));
}

// Kinds that fall to the default may have an empty destination; a destination that is present must
// still be absolute, which checkLocations tests.
bool needsAbsoluteDestination(OperationKind kind) {
    using K = OperationKind;
    switch (kind) {
    case K::copy:
    case K::move:
    case K::createFolder:
    case K::createFile:
    case K::group:
    case K::archive:
    case K::extract:
    case K::link:
        return true;
    default:
        return false;
    }
}

// A set drops repeats, so "/a", "/b", "/a" gives 2 against 3 and fails. The comparison is of exact
// text, and an empty list counts as distinct.
template <class Strings>
bool distinct(const Strings& strings) {
    return std::set<std::string>(strings.begin(), strings.end()).size() == strings.size();
}

// Empty result locations and an empty destination are skipped as not set, but an empty source or
// rename entry is still tested. The views point into the job, which outlives them here.
void checkLocations(const Job& job) {
    std::vector<std::string_view> locations;
    if (job.renameEntries)
        for (const auto& entry : *job.renameEntries) {
            locations.push_back(entry.source);
            locations.push_back(entry.destination);
        }
    for (const auto& source : job.sources)
        locations.push_back(source);
    for (const auto& pair : job.results)
        for (const auto* location : {&pair.source, &pair.destination})
            if (!location->empty())
                locations.push_back(*location);
    if (!job.destination.empty())
        locations.push_back(job.destination);
    if (!std::all_of(locations.begin(), locations.end(), absoluteWithoutNul))
        refuse("Use valid absolute file locations for this operation");
}

void checkRetainedCopies(const Job& job) {
    if (!job.retainedCopies)
        return;
    const auto& copies = *job.retainedCopies;
    const bool valid =
        copies.size() <= maximumRetainedCopies &&
        std::all_of(copies.begin(), copies.end(), [](const FilePair& pair) {
            return absoluteWithoutNul(pair.source) && absoluteWithoutNul(pair.destination);
        });
    if (!valid)
        refuse("The retained-copy locations are invalid");
}

// A restore takes its sources from the destinations of recorded results. Results /t/a to /u/a and
// /t/b to /u/b need exactly /u/a and /u/b as sources, in either order. Two results sharing a
// source or a destination shrink a set and fail. A repeated job source would go unseen by the set
// comparison, but validate has already refused it.
void checkRestoreRecord(const Job& job) {
    if (job.kind != OperationKind::restore)
        return;
    std::set<std::string> sources, destinations;
    for (const auto& pair : job.results) {
        sources.insert(pair.source);
        destinations.insert(pair.destination);
    }
    const bool valid =
        !job.results.empty() && sources.size() == job.results.size() &&
        destinations.size() == job.results.size() &&
        destinations == std::set<std::string>(job.sources.begin(), job.sources.end());
    if (!valid)
        refuse("The restore selection does not match its recorded locations. Items have been "
               "kept.");
}

void checkNewEmptyFile(const Job& job) {
    if (job.kind != OperationKind::createFile)
        return;
    if (!job.sources.empty() || !job.name || !ConflictNames::validFilename(*job.name))
        refuse(L(ConflictNames::invalidFilenameMessage));
}

void checkEmptyFileRecord(const Job& job) {
    if (!job.emptyFileSignatures)
        return;
    const auto& record = *job.emptyFileSignatures;
    // The size test must stand before record.begin() is read, since && stops there for an empty
    // record.
    const bool valid = job.kind == OperationKind::remove && job.sources.size() == 1 &&
                       record.size() == 1 && record.begin()->first == job.sources.front() &&
                       !record.begin()->second.empty() && record.begin()->second.size() <= 256;
    if (!valid)
        refuse(L("The empty-file Undo record is invalid. The item has been kept."));
}

// Fills the signature and identity fields with the longest value, so that the encoded pair is as
// large as it can get.
FilePair worstPair(std::string source, std::string destination, bool createdFile) {
    FilePair pair(std::move(source), std::move(destination));
    pair.sourceSignature = pair.destinationSignature = pair.destinationIdentity =
        pair.destinationEntryIdentity = pair.sourceParentIdentity = pair.destinationParentIdentity =
            longestSignature;
    if (createdFile)
        pair.createdFileSignature = longestSignature;
    pair.replacedExisting = true;
    return pair;
}

} // namespace

WorkerEvent worstCaseEvent(const Job& job) {
    // The results a job produces travel ahead of its final record when one frame cannot carry
    // them, each frame within the limit: the record's own fields, the input results of a restore
    // among them, are what must fit.
    Job worst = job;
    if (job.kind == OperationKind::group) {
        // The job's own name is used when it has one, as that is the folder name the record will
        // carry.
        worst.groupedFolder = PathText::appending(job.destination, job.name.value_or(longestName));
        worst.groupedFolderIdentity = longestSignature;
    }
    std::vector<FilePair> retained;
    // One retained copy per source, up to the cap: 250 sources give 100 pairs.
    const auto count = std::min(job.sources.size(), maximumRetainedCopies);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& source = job.sources[i];
        // Without a destination the source path itself serves as the folder, which is longer than
        // its parent would be and so errs on the large side.
        const auto& folder = job.destination.empty() ? source : job.destination;
        // The name is doubled to 510 characters, which take 3,060 bytes once each is escaped.
        retained.push_back(worstPair(source, PathText::appending(folder, longestName + longestName),
                                     job.kind == OperationKind::createFile));
    }
    worst.retainedCopies = std::move(retained);
    // The largest count also has the most digits, 19.
    worst.retainedCopyCount = std::numeric_limits<std::int64_t>::max();
    // The warnings alone come to 400,000 bytes of text.
    worst.warnings.assign(maximumWarnings, longestWarning);
    worst.state = JobState::completed;
    worst.error.reset();
    WorkerEvent event(EventKind::completed);
    event.job = std::move(worst);
    return event;
}

namespace {

// The first location of the job that a frame cannot carry as text.
std::optional<std::string> firstInvalidLocation(const Job& job) {
    // Holds pointers into the job and copies only the location it returns. Checking in a fixed
    // order makes the reported item the same each time.
    std::vector<const std::string*> locations{&job.destination};
    for (const auto& source : job.sources)
        locations.push_back(&source);
    if (job.renameEntries)
        for (const auto& entry : *job.renameEntries)
            locations.insert(locations.end(), {&entry.source, &entry.destination});
    for (const auto& pair : job.results)
        locations.insert(locations.end(), {&pair.source, &pair.destination});
    for (const auto* location : locations)
        if (!text::isValidUtf8(*location))
            return *location;
    // The name alone would not tell the user where the item is, so it is reported as a path under
    // the destination.
    if (job.name && !text::isValidUtf8(*job.name))
        return PathText::appending(job.destination, *job.name);
    return std::nullopt;
}

// Checks that the job's report can travel: every location is text a frame can carry, and the
// largest final record the job could send encodes within one frame. Only a record too large is
// the split-the-selection refusal; any other failure of the encoder says what it was.
void checkFrameBudget(const Job& job) {
    // Must run before the trial encoding, so that a bad name is reported with its path rather than
    // as an encoder error.
    if (const auto invalid = firstInvalidLocation(job))
        refuse(L("“%@” has a name that is not valid UTF-8, so this operation cannot report it. "
                 "Rename the item and try again.",
                 text::repairedUtf8(*invalid)));
    try {
        Wire::encode(worstCaseEvent(job), Wire::maxFrame);
    } catch (const ServiceError& error) {
        // The message text is what tells an oversized frame from other service errors, so this
        // depends on the encoder throwing exactly Wire::frameTooLarge. Other service errors go on
        // unchanged.
        if (error.message() != Wire::frameTooLarge)
            throw;
        refuse("This operation contains too many long item paths. Split the selection into "
               "smaller operations.");
    } catch (const json::JsonError& error) {
        refuse(error.what());
    }
}

} // namespace

// The order matters. Distinct sources are settled before the restore check relies on them, and the
// destination test catches an empty destination that checkLocations would skip. The trial encoding
// comes last, after the job's records are known to be well formed.
void validate(const Job& job) {
    if (!distinct(job.sources))
        refuse("Select each item only once for this operation");
    if (needsAbsoluteDestination(job.kind) && !job.destination.starts_with('/'))
        refuse("Choose an absolute destination folder for this operation");
    checkLocations(job);
    checkRetainedCopies(job);
    checkRestoreRecord(job);
    checkNewEmptyFile(job);
    checkEmptyFileRecord(job);
    checkFrameBudget(job);
}

} // namespace ferrowin::JobOutputBudget
