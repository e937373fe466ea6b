/*
 * Takes records of an archive job's inputs and its generated output, and later proves them against
 * the disk. A record pairs a manifest of a tree with one data witness per entry: the manifest is
 * taken first, the witnesses are made from its entries, and for inputs and recursive outputs the
 * manifest is then compared with the disk again, so that a change during the reading is refused.
 * Later checks of the inputs start with the job's selection and bindings, then look at versions,
 * and read data last. Records travel as JSON, and one size limit holds both when inputs are
 * captured and when a record file is read.
 */
#include "Transfer/ArtifactRecords.hpp"

#include "Model/OperationKind.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Process/AllowedProcessors.hpp"
#include "Selection/FileSelection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

namespace ferrowin {
namespace {

// Splits a signature at its colons and leaves empty pieces out, so "a::b" gives two pieces with
// "b" at index 1. The callers take the piece at index 2 as the item's st_mode in decimal, and must
// check that there are more than two pieces first.
std::vector<std::string> signaturePieces(const std::string& signature) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at <= signature.size()) {
        // Without the clamp to the size, the last piece would set `at` to npos + 1, which wraps to
        // 0, and the loop would start over for ever.
        const std::size_t end = std::min(signature.find(':', at), signature.size());
        if (end > at)
            pieces.push_back(signature.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

// Accepts decimal digits only and needs the whole text to be used up: "33188" gives 33188, while
// "", "33188x" and a number too large for the type give nothing.
std::optional<unsigned long> modeNumber(const std::string& text) {
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string realPathOf(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it must go back through
    // free. The returned string is copied from it before the pointer lets go.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real)
        throw ServiceError("Cannot resolve the selected archive input: " + path);
    return real.get();
}

// An archive input that differs from its record, said as what it is: the job reads it, it
// moves nothing.
void unchangedInput(const TransferSourceRemoval& manifest,
                    const TransferSourceRemoval::Progress& progress) {
    if (const auto change = manifest.firstChange(progress))
        throw ServiceError("The archive input changed after it was recorded.\nItem: " +
                           change->item + "\n" + change->detail);
}

// Runs `body`, turning any failure into `prefix` + root + "\n" + its description.
template <typename Body>
void wrapped(const std::string& prefix, const std::string& root, Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        // The type of the first error is lost here: a std::system_error from `body` leaves as a
        // ServiceError that keeps only its text. An exception thrown by a progress function inside
        // `body` is wrapped in the same way if it derives from std::exception.
        throw ServiceError(prefix + root + "\n" + error.what());
    }
}

// Equal counts, no source named twice and every entry path found together make the match complete.
// For entries A and B, the witnesses A, A fail at the second insert and A, C fail in the last
// loop.
bool completeWitnesses(const TransferSourceRemoval& manifest,
                       const std::vector<CopiedDataWitness>& witnesses) {
    if (witnesses.size() != manifest.entries.size())
        return false;
    std::set<std::string> sources;
    for (const auto& witness : witnesses)
        if (!sources.insert(witness.source).second)
            return false;
    for (const auto& entry : manifest.entries)
        if (!sources.contains(entry.path))
            return false;
    return true;
}

// The inputs are read while nothing else, or one other task, keeps the cores busy: a large
// file's bytes are hashed beside their reads.
constexpr auto inputHashing = CopiedDataWitness::Hashing::pipelined;

// Below this many bytes a tree is witnessed on the calling thread alone.
constexpr std::int64_t parallelWitnessBytes = 16 << 20;
constexpr unsigned maximumWitnessThreads = 4;

unsigned witnessThreads(const TransferSourceRemoval& manifest) {
    // A manifest without a byte total counts as 0 bytes and stays on one thread. The threshold is
    // 16777216 bytes; at or above it, with two entries or more, 12 allowed processors give 4
    // threads and 2 give 2.
    if (manifest.entries.size() < 2 || manifest.copiedBytes.value_or(0) < parallelWitnessBytes)
        return 1;
    return std::clamp(unsigned(platform::allowedProcessors()), 1u, maximumWitnessThreads);
}

// One witness per entry, in entry order. A large tree's data is read on several threads; each
// witness makes its own checks before and after reading, and the failure reported is the one of
// the earliest entry, as when they are taken one after the other. Only the calling thread reports
// progress, since the progress function writes the worker's events. A tree witnessed on one
// thread hashes as `hashing` says.
std::vector<CopiedDataWitness>
witnessesOf(const TransferSourceRemoval& manifest, const ArtifactOutput::Progress& progress,
            const CopiedDataWitness::ReadByPath& read = {},
            CopiedDataWitness::Hashing hashing = CopiedDataWitness::Hashing::sequential) {
    const auto& entries = manifest.entries;
    const auto readBefore = [&](const TransferSourceRemoval::Entry& entry) {
        // A path with no earlier digest gives nullopt, and its witness is then taken without one.
        // The map is only read here, so the threads can share it without a lock.
        const auto found = read.find(entry.path);
        return found == read.end() ? std::nullopt : std::optional(found->second);
    };
    const unsigned threads = witnessThreads(manifest);
    if (threads == 1) {
        std::vector<CopiedDataWitness> witnesses;
        witnesses.reserve(entries.size());
        // The first failure leaves the loop at once, which makes it the failure of the earliest
        // entry without further work.
        for (const auto& entry : entries)
            witnesses.push_back(
                CopiedDataWitness::capture(entry, progress, readBefore(entry), hashing));
        return witnesses;
    }
    // One slot per entry, sized before a thread starts and not resized while they run. A thread
    // writes only to the slot whose index it claimed, so neither vector needs a lock.
    std::vector<std::optional<CopiedDataWitness>> taken(entries.size());
    std::vector<std::exception_ptr> failures(entries.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    // Entries are claimed in order, so when one fails every earlier one has been claimed and is
    // finished before the threads are joined.
    const auto witnessEntries = [&](const ArtifactOutput::Progress& report) {
        while (!stop.load()) {
            // fetch_add hands an index to one thread only. The counter may pass the end: with 3
            // entries and 2 threads it finishes at 5, since both threads have to draw an index
            // past the last entry to stop.
            const std::size_t index = next.fetch_add(1);
            if (index >= entries.size())
                return;
            try {
                taken[index] =
                    CopiedDataWitness::capture(entries[index], report, readBefore(entries[index]));
            } catch (...) {
                // An exception that escaped a helper would end the process through std::terminate,
                // so it is kept for the calling thread. What the progress function throws is kept
                // here too, under the entry being witnessed at that moment.
                failures[index] = std::current_exception();
                stop.store(true);
            }
        }
    };
    {
        // The helpers are joined when this block ends, so the slots and failures are final when
        // they are read below. Moving that reading inside the block would race with the helpers.
        std::vector<std::jthread> helpers;
        try {
            // Counting starts at 1 because the calling thread is one of the workers: 4 threads
            // means 3 helpers. They get an empty progress function.
            for (unsigned k = 1; k < threads; ++k)
                helpers.emplace_back([&] { witnessEntries({}); });
        } catch (const std::system_error&) {
            // Fewer threads only make it slower.
        }
        // The calling thread claims entries like the helpers do, so the whole tree is witnessed
        // even if no helper could be started.
        witnessEntries(progress);
    }
    // Index order decides which failure is thrown, not time: if entry 7 fails first and entry 3
    // shortly after, entry 3 is reported.
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    std::vector<CopiedDataWitness> witnesses;
    witnesses.reserve(entries.size());
    // With no failure `stop` was never set, so all indexes were claimed and finished and each slot
    // holds a witness.
    for (auto& witness : taken)
        witnesses.push_back(std::move(*witness));
    return witnesses;
}

std::size_t encodedSize(const ArtifactInputs& inputs) {
    return json::encode(inputs, false).size();
}

} // namespace

// --- the generated output ---

ArtifactOutput ArtifactOutput::capture(const std::string& path, bool recursive,
                                       std::optional<std::uint64_t> maximumLogicalBytes,
                                       const Progress& progress,
                                       const CopiedDataWitness::ReadByPath& read) {
    ArtifactOutput output;
    output.manifest = TransferSourceRemoval::capture(path, path, recursive, progress);
    // The limit is tested before any witness is made, so a tree that is too large is refused
    // without reading its data. A negative total is refused first, since the cast to unsigned
    // would turn it into a huge number.
    if (maximumLogicalBytes && output.manifest.copiedBytes &&
        (*output.manifest.copiedBytes < 0 ||
         std::uint64_t(*output.manifest.copiedBytes) > *maximumLogicalBytes))
        throw ServiceError("The extracted output exceeds its logical verification budget. Items "
                           "have been kept.");
    output.witnesses = witnessesOf(output.manifest, progress, read);
    if (recursive)
        if (const auto change = output.manifest.firstChange(progress))
            throw ServiceError("The archive output changed while it was recorded.\nItem: " +
                               change->item + "\n" + change->detail);
    return output;
}

void ArtifactOutput::validateRecord(const std::string& root) const {
    manifest.validateRecord(root, root);
    if (!completeWitnesses(manifest, witnesses))
        throw ServiceError("The generated-output data record is incomplete.");
}

// Joins entries and witnesses by path and copies both into the result, so the map does not depend
// on this record staying alive. An entry without a witness is left out rather than reported;
// validateRecord is the check that refuses such a record.
std::map<std::string, ArtifactOutput::Recorded> ArtifactOutput::index() const {
    std::map<std::string, const CopiedDataWitness*> bySource;
    for (const auto& witness : witnesses)
        bySource.emplace(witness.source, &witness);
    std::map<std::string, Recorded> found;
    // Cutting off the length of the root leaves the path below it: with root "/a/out", "/a/out/x"
    // becomes "/x" and the root itself "". The min keeps substr from throwing on a path shorter
    // than the root.
    for (const auto& entry : manifest.entries)
        if (const auto witness = bySource.find(entry.path); witness != bySource.end())
            found.emplace(entry.path.substr(std::min(manifest.source.size(), entry.path.size())),
                          Recorded{entry, *witness->second});
    return found;
}

void ArtifactOutput::verify(const std::string& path, const Recorded& recorded,
                            const Progress& progress) {
    struct stat status {};
    const auto pieces = signaturePieces(recorded.first.signature);
    // The mode is compared as decimal text and covers type and permissions together: a regular
    // file of mode 0644 is "33188", and after a chmod to 0600 it is "33152" and refused. lstat
    // looks at a link itself, not at its target.
    if (::lstat(path.c_str(), &status) != 0 || pieces.size() <= 2 ||
        pieces[2] != std::to_string(status.st_mode))
        throw ServiceError("The generated output changed its type or permissions: " + path);
    recorded.second.verify(path, recorded.first, true, std::nullopt, progress);
}

// --- the inputs ---

ArtifactInputs ArtifactInputs::capture(const Job& job, const Progress& progress,
                                       const CopiedDataWitness::ReadByPath& read) {
    // Compressing takes one item or more, extracting exactly one; later code relies on this when
    // it takes the front of the sources.
    if ((job.kind != OperationKind::archive && job.kind != OperationKind::extract) ||
        job.sources.empty() || (job.kind == OperationKind::extract && job.sources.size() != 1))
        throw ServiceError("Choose one archive to extract, or the items to compress.");
    FileSelection::validateBindings(job);
    for (const auto& source : job.sources)
        FileSelection::validateBoundSource(source, job);

    ArtifactInputs inputs;
    inputs.kind = job.kind;
    inputs.sources = job.sources;
    inputs.parentBindings = job.parentIdentities;
    inputs.selectionBindings = job.sourceIdentities;
    std::vector<std::string> roots = job.sources;
    if (job.kind == OperationKind::extract) {
        // The archive may be reached through a link, or through a folder that is one. If the
        // resolved path differs, both paths become roots: "/d/a.zip" leading to "/e/b.zip" gives
        // two trees, the selected path first, so a change to either is noticed.
        const std::string resolved = realPathOf(job.sources.front());
        struct stat status {};
        if (::lstat(resolved.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            throw ServiceError("The selected archive is not a regular file: " +
                               job.sources.front());
        inputs.resolvedArchive = resolved;
        if (resolved != job.sources.front())
            roots.push_back(resolved);
    }
    for (const auto& root : roots) {
        if (progress)
            progress();
        // Asked again right before each root is read, since reading the trees before it can take
        // long. A resolved archive path that differs from the selected one comes through this
        // check for the first time.
        FileSelection::validateBoundSource(root, job);
        Tree tree;
        wrapped("Cannot record the archive input: ", root, [&] {
            tree.manifest = TransferSourceRemoval::capture(root, root, true, progress);
            tree.witnesses = witnessesOf(tree.manifest, progress, read, inputHashing);
            unchangedInput(tree.manifest, progress);
        });
        inputs.trees.push_back(std::move(tree));
    }
    // Done after all the reading, so that the roots just recorded are compared with the items the
    // job was bound to at selection.
    inputs.validateSelection(job);
    // readRecord refuses anything above the same limit, so a larger record could not be loaded for
    // recovery. It is refused now, before the job builds on it; a record of exactly the limit
    // passes.
    if (std::int64_t(encodedSize(inputs)) > artifactRecordLimit)
        throw ServiceError("The archive input record exceeds the recovery size limit. Compress a "
                           "smaller selection.");
    return inputs;
}

void ArtifactInputs::validateSelection(const Job& job) const {
    if (parentBindings != job.parentIdentities)
        throw ServiceError("The archive input record does not match its selected containing "
                           "folders. Items have been kept.");
    for (const auto& source : job.sources)
        FileSelection::validateBoundParent(source, job);
    FileSelection::validateBindings(job);
    // With no saved identities on either side there is nothing more to compare. If only one side
    // has them, the next test throws, so past it `selectionBindings` holds a value and can be
    // dereferenced.
    if (!selectionBindings && !job.sourceIdentities)
        return;
    if (selectionBindings != job.sourceIdentities)
        throw ServiceError("The archive input record does not match its saved file selection. "
                           "Items have been kept.");
    // Maps each tree's root path to its first entry, which has to be the root itself. The pointers
    // lead into `trees`, which does not change here.
    std::map<std::string, const TransferSourceRemoval::Entry*> roots;
    for (const auto& tree : trees)
        if (tree.manifest.entries.empty() ||
            !roots.emplace(tree.manifest.source, &tree.manifest.entries.front()).second)
            throw ServiceError("The archive input record has duplicate or missing roots. Items "
                               "have been kept.");
    for (const auto& source : sources) {
        const auto root = roots.find(source);
        const auto bound = selectionBindings->find(source);
        bool matches = root != roots.end() && root->second->path == source &&
                       bound != selectionBindings->end();
        if (matches) {
            const auto pieces = signaturePieces(root->second->signature);
            const auto mode = pieces.size() > 2 ? modeNumber(pieces[2]) : std::nullopt;
            // The bound text is the entry's identity, a colon and the file type bits: identity
            // "5:77" with mode 33188 gives "5:77:32768". Permissions are masked away, so a chmod
            // alone does not count as a replacement. The upper bound matters because 98724 (65536
            // + 33188) would mask to the same type.
            matches =
                mode && *mode <= 0xffff &&
                root->second->identity + ":" + std::to_string(*mode & S_IFMT) == bound->second;
        }
        if (!matches)
            throw ServiceError("The selected archive input was replaced while recording it. "
                               "Select the items again.\nItem: " +
                               source);
    }
}

void ArtifactInputs::validate(const Job& job, const Progress& progress,
                              const CopiedDataWitness::ReadByPath& read) const {
    if (kind != job.kind || sources != job.sources)
        throw ServiceError("The archive input record belongs to a different selection.");
    validateSelection(job);
    // Built in the same order as the roots in capture, sources first and then a differing resolved
    // path, because the comparison with the recorded trees below depends on order.
    std::vector<std::string> expected = sources;
    if (job.kind == OperationKind::extract) {
        if (sources.size() != 1 || !resolvedArchive ||
            realPathOf(sources.front()) != *resolvedArchive)
            throw ServiceError("The selected archive link or path changed before publication: " +
                               (sources.empty() ? std::string() : sources.front()));
        if (*resolvedArchive != sources.front())
            expected.push_back(*resolvedArchive);
    }
    std::vector<std::string> recorded;
    for (const auto& tree : trees)
        recorded.push_back(tree.manifest.source);
    if (recorded != expected)
        throw ServiceError("The archive input record is incomplete.");
    for (const auto& tree : trees) {
        const std::string& root = tree.manifest.source;
        if (progress)
            progress();
        wrapped("The archive input changed or is unavailable: ", root, [&] {
            tree.manifest.validateRecord(root, root);
            std::map<std::string, const CopiedDataWitness*> bySource;
            for (const auto& witness : tree.witnesses)
                bySource.emplace(witness.source, &witness);
            // A repeated source collapses in the map, so two witnesses for one path give 1 against
            // 2 and are refused. Together with the lookup for each entry below, this leaves
            // exactly one witness per entry.
            if (tree.witnesses.size() != tree.manifest.entries.size() ||
                bySource.size() != tree.witnesses.size())
                throw ServiceError("The archive input data record is incomplete.");
            // Versions are compared before any data is read, so a changed input fails early.
            unchangedInput(tree.manifest, progress);
            for (const auto& entry : tree.manifest.entries) {
                const auto witness = bySource.find(entry.path);
                if (witness == bySource.end())
                    throw ServiceError("The archive input has no data record: " + entry.path);
                const auto proved = read.find(entry.path);
                witness->second->verify(entry.path, entry, false, std::nullopt, progress,
                                        proved == read.end() ? std::nullopt
                                                             : std::optional(proved->second),
                                        inputHashing);
            }
            // Compared once more because reading the data takes time: an item altered after its
            // own check, while later ones were still being read, is found here.
            unchangedInput(tree.manifest, progress);
        });
    }
}

void ArtifactInputs::validateVersions(const Job& job, const Progress& progress) const {
    if (kind != job.kind || sources != job.sources)
        throw ServiceError("The generated output belongs to another selection.");
    validateSelection(job);
    // The order of the tests matters: the count is checked before front() is taken, and the
    // recorded path before it is dereferenced.
    if (job.kind == OperationKind::extract && (sources.size() != 1 || !resolvedArchive ||
                                               realPathOf(sources.front()) != *resolvedArchive))
        throw ServiceError("The archive input path changed before cleanup.");
    for (const auto& tree : trees)
        unchangedInput(tree.manifest, progress);
}

// --- names and reading ---

namespace artifact {

// The name depends only on the job, so it can be worked out again later from the job alone. A job
// without a chosen format counts as zip.
std::string outputName(const Job& job) {
    if (job.kind == OperationKind::extract)
        return "contents";
    return "archive" + std::string(fileExtension(job.archiveFormat.value_or(ArchiveFormat::zip)));
}

std::string readRecord(const std::string& path) {
    constexpr const char* unavailable = "The archive recovery record is unavailable or too large";
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > artifactRecordLimit)
        throw ServiceError(unavailable);
    // O_NOFOLLOW makes the open fail if a link took the file's place after the lstat above.
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw std::system_error(errno, std::generic_category(), "Cannot read " + path);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::system_error(errno, std::generic_category(), "Cannot read " + path);
        if (got == 0)
            return bytes;
        bytes.append(buffer, std::size_t(got));
        // The size seen by lstat may be out of date if the file grows meanwhile, so the bytes
        // really read are counted too. Testing after each chunk keeps the excess to one buffer,
        // 65536 bytes at most.
        if (std::int64_t(bytes.size()) > artifactRecordLimit)
            throw ServiceError("The archive recovery record is too large");
    }
}

} // namespace artifact

} // namespace ferrowin
