/*
 * Publishes a staged file, link or folder tree by creating each item exclusively under its final
 * name and then filling it, while a recovery root on disk records how far it got. The plan fixes
 * the list of entries once, and an entry's index in it is the key of both the journal lines and
 * the steps in memory. An entry goes from "creating" to a known identity to a signature, and each
 * stage is flushed to the journal before work goes on. A later run therefore resumes from the
 * journal, or a rollback removes what it records. Once the "complete" mark exists, rollback is
 * refused and a run only checks, commits and cleans up.
 */
#include "Publication/ExclusivePublication.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Platform/FileSystem/Flush.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/MutationSafety.hpp"
#include "Publication/StagingName.hpp"
#include "Publication/TransferSourceRemoval.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

namespace ferrowin {
namespace {

constexpr std::size_t blockBytes = 1048576;

std::string failure(std::string_view operation, int error, const std::string& path) {
    return "Publication failed while " + std::string(operation) + ": " + std::strerror(error) +
           " (errno " + std::to_string(error) + ").\nItem: " + path;
}

// readlink writes no terminating null, so the returned length decides where the target ends.
std::string readLink(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0)
        throw ServiceError(failure("reading the link", errno, path));
    target.resize(std::size_t(length));
    return target;
}

// Lists a folder before its contents, starting with the root as the empty path at index 0. A tree
// with folder b holding c gives "", "/b", "/b/c". Creating in list order therefore finds each
// parent already made, and walking the list backwards meets the contents first.
void collect(const std::string& root, const std::string& relative,
             std::vector<ExclusivePublication::Entry>& entries) {
    struct stat status {};
    const std::string path = root + relative;
    if (::lstat(path.c_str(), &status) != 0)
        throw ServiceError(failure("inspecting the staged item", errno, path));
    ExclusivePublication::Entry entry{relative, "", 0};
    if (S_ISDIR(status.st_mode))
        entry.kind = "folder";
    else if (S_ISLNK(status.st_mode))
        entry.kind = "link";
    else if (S_ISREG(status.st_mode))
        entry.kind = "file", entry.size = status.st_size;
    else
        throw ServiceError("Unsupported special file: " + path);
    entries.push_back(entry);
    if (entry.kind != "folder")
        return;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
    if (!folder)
        throw ServiceError(failure("reading the staged folder", errno, path));
    std::vector<std::string> names;
    while (const dirent* item = ::readdir(folder.get()))
        if (std::string_view name = item->d_name; name != "." && name != "..")
            names.emplace_back(name);
    // Sorting makes the plan independent of the order in which the file system returns names.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        collect(root, relative + "/" + name, entries);
}

// Reads exactly `size` bytes or returns false, which covers both an error and a file that ends
// early. pread takes its own offset, so the descriptor's position plays no part.
bool readFully(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got, size -= std::size_t(got), offset += got;
    }
    return true;
}

// Whether the first `length` bytes of both files are equal.
bool equalPrefix(int a, int b, off_t length, const std::string& path) {
    std::vector<std::uint8_t> left(blockBytes), right(blockBytes);
    // A length of 0 skips the loop and counts as equal, which is the case of a destination just
    // created. A length of 2500000 is compared in blocks of 1048576, 1048576 and 402848 bytes.
    for (off_t at = 0; at < length;) {
        const std::size_t size = std::size_t(std::min<off_t>(blockBytes, length - at));
        if (!readFully(a, left.data(), size, at) || !readFully(b, right.data(), size, at))
            throw ServiceError(failure("verifying publication bytes", errno, path));
        // A difference is an answer for the caller to judge, whereas a failed read above throws.
        if (std::memcmp(left.data(), right.data(), size) != 0)
            return false;
        at += off_t(size);
    }
    return true;
}

// Any lstat failure gives an empty string, so callers must treat empty as "no item proved". A link
// is identified itself, not its target.
std::string identityAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    return platform::identityString(status);
}

} // namespace

// The name depends only on the job's folder and the source, so a second attempt for the same
// source finds the first one's root.
std::string ExclusivePublication::rootFor(const std::string& checkpointFolder,
                                          const std::string& source) {
    return checkpointFolder + "/" + Checkpoint::recordKey(source) + ".exclusive-publication";
}

bool ExclusivePublication::exists(const std::string& root) {
    struct stat status {};
    return ::lstat(root.c_str(), &status) == 0;
}

// An existing root means resuming, and then all three paths must equal the recorded ones.
// Otherwise a new plan is made, with the checks and the listing done before the root is created,
// so a refusal there leaves nothing behind.
ExclusivePublication::ExclusivePublication(std::string root, const std::string& source,
                                           const std::string& from, const std::string& destination,
                                           Callbacks callbacks)
    : root_(std::move(root)), callbacks_(std::move(callbacks)) {
    if (exists(root_)) {
        reopen();
        if (plan_.source != source || plan_.from != from || plan_.destination != destination)
            throw ServiceError("The exclusive publication record does not match this transfer");
        return;
    }
    plan_.source = source;
    plan_.from = from;
    plan_.destination = destination;
    checkOwnership();
    struct stat parentFolder {};
    // stat follows a link in the parent path, as the open in parent() does, so both see the same
    // folder.
    if (::stat(Checkpoint::parentPath(destination).c_str(), &parentFolder) != 0)
        throw ServiceError("The publication destination folder is unavailable");
    plan_.parentIdentity = platform::identityString(parentFolder);
    MutationSafety::validateDestination(destination, checkpointRoot());
    collect(from, "", plan_.entries);
    if (::mkdir(root_.c_str(), 0700) != 0)
        throw ServiceError(failure("creating the publication recovery folder", errno, root_));
    if (const int error =
            platform::writeRecordFile(root_ + "/plan.json", json::encode(plan_, false)))
        throw ServiceError(failure("writing the publication plan", error, root_));
    // The root's own name lies in the job's folder, so that folder is synchronized too.
    synchronize(Checkpoint::parentPath(root_));
}

// Takes source, staging item and destination from the recorded plan, so it can only take up a root
// that already exists.
ExclusivePublication::ExclusivePublication(std::string root, Callbacks callbacks)
    : root_(std::move(root)), callbacks_(std::move(callbacks)) {
    reopen();
}

// A recovery root is taken up only while it still belongs where it lies: it is named after the
// item its plan publishes, in the folder of the job whose staging it publishes, and its
// destination is still one the checkpoint guards allow. A plan moved under another item's name
// or into another job's folder publishes nothing.
void ExclusivePublication::reopen() {
    const auto bytes = AtomicReplacementCleanup::read(root_ + "/plan.json");
    plan_ = json::decode<Plan>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (root_ != rootFor(Checkpoint::parentPath(root_), plan_.source))
        throw ServiceError("The exclusive publication record does not match this transfer");
    checkOwnership();
    MutationSafety::validateDestination(plan_.destination, checkpointRoot());
    // Comes last because each journal line's index is checked against the plan's entries.
    loadJournal();
}

// The folder of every job's checkpoint folder: the root lies in its job's folder.
std::string ExclusivePublication::checkpointRoot() const {
    return Checkpoint::parentPath(Checkpoint::parentPath(root_));
}

// Requires some component of the staging path to be a staging name owned by this job, whose name
// is that of the folder holding the root.
void ExclusivePublication::checkOwnership() const {
    const std::string owner = Checkpoint::lastComponent(Checkpoint::parentPath(root_));
    bool owned = false;
    for (std::size_t start = 0; start <= plan_.from.size();) {
        // The last component has no slash after it, so its end is the string's size. "/d/x" yields
        // "", "d" and "x"; start then becomes 5, past the size of 4, and the loop ends.
        const std::size_t end = std::min(plan_.from.find('/', start), plan_.from.size());
        const std::string_view name = std::string_view(plan_.from).substr(start, end - start);
        owned = owned || StagingName::owned(name, owner);
        start = end + 1;
    }
    // A finished run deletes the staging item, so it may be neither the source nor the
    // destination.
    if (plan_.from == plan_.source || !owned || plan_.destination == plan_.from ||
        Checkpoint::inside(plan_.destination, plan_.from))
        throw ServiceError("Exclusive publication requires a separate owned staging item");
}

// Opens the folder that will hold the entry and proves it is the recorded one. For the first entry
// that is the destination's parent from the plan; for the others it is a folder this publication
// created, whose identity the journal holds.
platform::UniqueFd ExclusivePublication::parent(std::size_t index) const {
    const std::string& relative = plan_.entries[index].path;
    std::optional<std::string> expected;
    if (index == 0) {
        expected = plan_.parentIdentity;
    } else {
        // "/b/c" gives "/b", and "/b" gives the empty path, which is the root entry.
        const std::string folder = relative.substr(0, relative.rfind('/'));
        for (std::size_t at = 0; at < plan_.entries.size() && !expected; ++at)
            if (plan_.entries[at].path == folder)
                if (const auto step = steps_.find(at); step != steps_.end())
                    expected = step->second.identity;
    }
    const std::string path = Checkpoint::parentPath(publishedPath(plan_.entries[index]));
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        throw ServiceError(failure("opening the publication parent", errno, path));
    struct stat status {};
    // A folder without a journaled identity is refused as well, so nothing is created inside a
    // folder that was not proved.
    if (!expected || ::fstat(fd.get(), &status) != 0 ||
        platform::identityString(status) != *expected)
        throw ServiceError(refusal + path);
    return fd;
}

// The existence of the mark alone decides; its content is not read.
bool ExclusivePublication::complete() const {
    return exists(root_ + "/complete");
}

// Rebuilds the steps by replaying lines in order over whatever the older text journal gave. An
// identity may be repeated but not changed, a later signature replaces an earlier one, and the two
// notes stay set once seen.
void ExclusivePublication::loadJournal() {
    steps_.clear();
    loadEarlierJournal();
    const std::string path = root_ + "/entries.jsonl";
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return; // nothing journaled yet
    const auto bytes = AtomicReplacementCleanup::read(path);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t at = 0;
    // After the loop `at` lies just past the last line feed. For "a\nbc" it is 2 of 4 bytes, so
    // the file is later cut to 2.
    for (std::size_t end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
        const auto line = json::decode<Destination>(text.substr(at, end - at));
        if (line.index < 0 || std::size_t(line.index) >= plan_.entries.size())
            throw ServiceError("The exclusive publication journal is invalid");
        Step& step = steps_[std::size_t(line.index)];
        if (line.identity) {
            if (step.identity && *step.identity != *line.identity)
                throw ServiceError("The exclusive publication journal is invalid");
            step.identity = line.identity;
        }
        if (line.signature)
            step.signature = line.signature;
        step.pending = step.pending || line.note == "creating";
        step.foreign = step.foreign || line.note == "foreign";
    }
    // A torn last line was never acknowledged: it is cut off and counts as not written.
    if (at < text.size()) {
        platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            throw ServiceError(failure("opening the publication journal", errno, path));
        // Without the cut, the next appended line would join the torn one and neither could be
        // decoded.
        if (::ftruncate(fd.get(), off_t(at)) != 0 || platform::flushDescriptor(fd.get()) != 0)
            throw ServiceError(failure("repairing the publication journal", errno, path));
    }
}

// The text journal of an earlier version: "pending <i>", "reserved <i> <identity>", "done <i>",
// "foreign <i>". It recorded no versions, so a finished item counts as created only; the next
// run proves its data and metadata again and signs it.
void ExclusivePublication::loadEarlierJournal() {
    std::string text;
    try {
        const auto bytes = AtomicReplacementCleanup::read(root_ + "/journal.txt");
        text.assign(bytes.begin(), bytes.end());
    } catch (const ServiceError&) {
        return;
    }
    // Only text up to the last line feed is used: "pending 0\nrese" keeps the first line. With no
    // line feed at all, rfind gives npos, adding 1 wraps to 0, and nothing is kept.
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string what;
        std::size_t index = 0;
        if (!(words >> what >> index) || index >= plan_.entries.size())
            throw ServiceError(
                "The publication journal is damaged. Items have been left untouched.");
        // "done" is accepted but changes nothing, while "reserved" without an identity falls
        // through to the damaged case.
        Step& step = steps_[index];
        if (what == "pending")
            step.pending = true;
        else if (what == "foreign")
            step.foreign = true;
        else if (std::string identity; what == "reserved" && (words >> identity))
            step.identity = identity;
        else if (what != "done")
            throw ServiceError(
                "The publication journal is damaged. Items have been left untouched.");
    }
}

// Appends one line, flushes it, and only then updates the step in memory. A throw before that
// point leaves the memory as it was, so later decisions never rest on a line that was not
// acknowledged.
void ExclusivePublication::save(const Destination& line) {
    const std::string path = root_ + "/entries.jsonl";
    const std::string text = json::encode(line, false) + "\n";
    if (text.size() > 8388608)
        throw ServiceError("The exclusive publication journal is full; items have been kept for "
                           "recovery");
    platform::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        throw ServiceError(failure("opening the publication journal", errno, path));
    struct stat status {};
    // The limit is tested before writing, so the journal stops growing at the cap instead of
    // passing it.
    if (::fstat(fd.get(), &status) != 0 ||
        std::uint64_t(status.st_size) + text.size() > AtomicReplacementCleanup::recordCap)
        throw ServiceError("The exclusive publication journal is full; items have been kept for "
                           "recovery");
    if (const int error = platform::writeAll(fd.get(), text))
        throw ServiceError(failure("writing the publication journal", error, path));
    if (platform::flushDescriptor(fd.get()) != 0)
        throw ServiceError(failure("synchronizing the publication journal", errno, path));
    // The first append also creates the file, so the folder that names it has to be synchronized
    // as well.
    synchronize(root_);
    Step& step = steps_[std::size_t(line.index)];
    if (line.identity)
        step.identity = line.identity;
    if (line.signature)
        step.signature = line.signature;
    step.pending = step.pending || line.note == "creating";
    step.foreign = step.foreign || line.note == "foreign";
}

// Journals the item at path complete at its current version.
void ExclusivePublication::sign(std::size_t index, const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        throw ServiceError(failure("inspecting the publication item", errno, path));
    // The identity must already be journaled, and the signature comes from the same lstat that
    // proves it. Call this after the last change to the item, since validateDestinations refuses
    // an item whose signature differs from the journaled one.
    const Step& step = steps_[index];
    if (!step.identity || platform::identityString(status) != *step.identity)
        throw ServiceError(refusal + path);
    save({std::int64_t(index), step.identity, TransferSourceRemoval::signature(status), {}});
}

// Proves that what is at the destination is what the journal says, first item by item and then by
// looking for names the journal does not know. `complete` also demands that every entry exists and
// is signed; `allowMissing` accepts items that are gone, which rollback needs when an earlier
// rollback removed some of them.
void ExclusivePublication::validateDestinations(bool complete, bool allowMissing) const {
    std::set<std::string> expected;
    std::size_t created = 0;
    for (const auto& [index, step] : steps_) {
        const std::string path = publishedPath(plan_.entries[index]);
        if (!step.identity) {
            // Created by an attempt a crash cut short before its identity was journaled: only
            // an empty item is ever taken over, by the publication or its rollback.
            if (step.pending && !step.foreign)
                expected.insert(path);
            // Such an item is tolerated by the walk below but not counted as created. A foreign
            // one is not even expected, so inside the published folder it makes the walk refuse.
            continue;
        }
        ++created;
        expected.insert(path);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (allowMissing && errno == ENOENT)
                continue;
            throw ServiceError(failure("inspecting the publication item", errno, path));
        }
        // An unsigned item is checked by identity alone, because its data may still be incomplete.
        if (platform::identityString(status) != *step.identity ||
            (step.signature && TransferSourceRemoval::signature(status) != *step.signature) ||
            (complete && !step.signature))
            throw ServiceError(refusal + path);
    }
    const auto root = steps_.find(0);
    struct stat status {};
    if (root != steps_.end() && root->second.identity && plan_.entries.front().kind == "folder" &&
        ::lstat(plan_.destination.c_str(), &status) == 0) {
        namespace fs = std::filesystem;
        std::error_code error;
        // With no options set the walk does not descend into links to folders, so a published link
        // counts as one item, and a folder that cannot be read is an error instead of being
        // skipped.
        fs::recursive_directory_iterator walk(plan_.destination, fs::directory_options::none,
                                              error);
        if (error)
            throw ServiceError(refusal + plan_.destination);
        for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            const std::string found = walk->path().string();
            if (!expected.contains(found))
                throw ServiceError(refusal + found);
        }
        // A failing increment turns the iterator into the end iterator, so the loop stops as if
        // finished; only this check tells the two apart.
        if (error)
            throw ServiceError(refusal + plan_.destination);
    }
    // With three entries planned and two identities journaled, the publication is not complete.
    if (complete && created != plan_.entries.size())
        throw ServiceError(refusal + plan_.destination);
}

void ExclusivePublication::hook(const std::string& phase) const {
    if (callbacks_.hook)
        callbacks_.hook(phase);
}

// With no callback given this does nothing; the journal's own bytes are still flushed by save.
void ExclusivePublication::synchronize(const std::string& path) const {
    if (callbacks_.synchronize)
        callbacks_.synchronize(path);
}

// Can be called again after an interruption at any stage: signed entries are skipped, and once the
// mark exists only the part after the first block runs.
void ExclusivePublication::run(
    const std::function<void(const std::string&, const std::string&)>& commit) {
    if (!complete()) {
        // Proves the signed items before the pass, which is why publishEntry can skip them without
        // looking.
        validateDestinations(false);
        for (std::size_t index = 0; index < plan_.entries.size(); ++index)
            publishEntry(index);
        // Repeated so that a name added during the copying is found before the folders are signed.
        validateDestinations(false);
        // Folder metadata last and deepest first: a read-only folder is filled before it closes.
        for (std::size_t index = plan_.entries.size(); index-- > 0;)
            if (const Entry& entry = plan_.entries[index]; entry.kind == "folder") {
                // Must precede sign, which records the folder's version as it is left here.
                if (callbacks_.metadata)
                    callbacks_.metadata(stagedPath(entry), publishedPath(entry));
                synchronize(publishedPath(entry));
                sign(index, publishedPath(entry));
            }
        // The mark ends the possibility of rollback, so every entry has to be proved signed and
        // unchanged before it is written.
        validateDestinations(true);
        synchronize(Checkpoint::parentPath(plan_.destination));
        if (const int error = platform::writeRecordFile(root_ + "/complete", "complete"))
            throw ServiceError(failure("marking the publication complete", error, root_));
        hook("complete");
    }
    // Also covers a run that found the mark already there and skipped the block above.
    validateDestinations(true);
    // Comes before any deletion: if it throws, staging item, plan and journal all remain for
    // another run. If a run is cut off after it but before the root is gone, the next one calls it
    // again with the same two paths, so `commit` has to bear repetition.
    commit(plan_.source, plan_.destination);
    std::error_code ignored;
    if (plan_.from != plan_.source) {
        std::filesystem::remove_all(plan_.from, ignored);
        synchronize(Checkpoint::parentPath(plan_.from));
    }
    // Last look while the record still exists; a refusal here keeps the recovery root.
    validateDestinations(true);
    std::filesystem::remove_all(root_, ignored);
    synchronize(Checkpoint::parentPath(root_));
}

void ExclusivePublication::publishEntry(std::size_t index) {
    const Entry& entry = plan_.entries[index];
    // Indexing inserts an empty step for an entry not seen before, which then has no signature and
    // no identity.
    if (steps_[index].signature)
        return; // complete, and proved so by the check before this pass
    const std::string staged = stagedPath(entry), path = publishedPath(entry);
    if (!steps_[index].identity)
        create(index, staged, path);
    else if (identityAt(path) != *steps_[index].identity)
        throw ServiceError(refusal + path);
    // A folder gets its metadata later, because restrictive permissions set now could prevent its
    // contents from being created.
    if (entry.kind == "folder") {
        // Signed in the folder pass, once everything inside it exists.
        if (callbacks_.progress)
            callbacks_.progress();
        return;
    }
    // A link is created whole with its target, so there is nothing to copy and it is only compared
    // with the staged one.
    if (entry.kind == "file")
        copyData(staged, path, *steps_[index].identity);
    else if (readLink(path) != readLink(staged))
        throw ServiceError(refusal + path);
    // Metadata follows the data, since writing would change the modification time again, and
    // precedes the signature, which must describe the finished item.
    if (callbacks_.metadata)
        callbacks_.metadata(staged, path);
    synchronize(Checkpoint::parentPath(path));
    sign(index, path);
    if (callbacks_.progress)
        callbacks_.progress();
}

// Creates the entry empty, relative to the proved parent folder, and journals its identity. The
// exclusive calls fail if the name is taken, so an existing item is not overwritten.
void ExclusivePublication::create(std::size_t index, const std::string& staged,
                                  const std::string& path) {
    const Entry& entry = plan_.entries[index];
    Step& step = steps_[index];
    // Read before save below sets `pending`, so it tells whether an earlier attempt had already
    // announced this item.
    const bool earlierAttempt = step.pending;
    const platform::UniqueFd folder = parent(index);
    const std::string name = Checkpoint::lastComponent(path);
    // Announced before the item exists: after a crash between the two, this line is what allows
    // the leftover to be taken over.
    if (!earlierAttempt)
        save({std::int64_t(index), {}, {}, "creating"});
    int result = 0;
    std::string_view operation;
    std::string target;
    if (entry.kind == "folder") {
        operation = "creating the destination folder exclusively";
        // Owner-only modes hold until the metadata callback has its turn.
        result = ::mkdirat(folder.get(), name.c_str(), 0700);
    } else if (entry.kind == "link") {
        operation = "creating the destination link exclusively";
        target = readLink(staged);
        result = ::symlinkat(target.c_str(), folder.get(), name.c_str());
    } else {
        operation = "opening the destination exclusively";
        // The descriptor closes at once; copyData opens the file again and checks it against the
        // journaled identity.
        platform::UniqueFd fd(::openat(folder.get(), name.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        result = fd ? 0 : -1;
    }
    if (result != 0) {
        // Kept at once, because the inspection below overwrites errno.
        const int error = errno;
        // A crash between creating the item and journaling it leaves an empty item that only
        // this publication can have made under that name; it is taken over, anything else is not.
        struct stat found {};
        // For a link, "empty" means that it has exactly the staged target.
        const bool empty =
            ::lstat(path.c_str(), &found) == 0 &&
            ((entry.kind == "folder" && S_ISDIR(found.st_mode) &&
              std::filesystem::is_empty(path)) ||
             (entry.kind == "file" && S_ISREG(found.st_mode) && found.st_size == 0) ||
             (entry.kind == "link" && S_ISLNK(found.st_mode) && readLink(path) == target));
        // EEXIST on a zero-byte file goes on if "creating" was journaled by an earlier attempt.
        // The same file met on a first attempt is foreign, as is any other error.
        if (!(error == EEXIST && earlierAttempt && empty)) {
            // Whatever holds the name is not this publication's: a rollback leaves it alone.
            save({std::int64_t(index), {}, {}, "foreign"});
            throw ServiceError(failure(operation, error, path));
        }
    }
    // The item made through the proved folder must be the one its path names.
    struct stat made {};
    const std::string identity = identityAt(path);
    if (::fstatat(folder.get(), name.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
        identity.empty() || platform::identityString(made) != identity)
        throw ServiceError(refusal + path);
    // From here on a resumed run recognizes the item by identity and no longer comes through this
    // method.
    save({std::int64_t(index), identity, {}, {}});
    synchronize(Checkpoint::parentPath(path));
    hook("reserved");
}

// Copies from the destination's current size onwards and then verifies the whole file. With
// 3000000 staged bytes and 1048576 already written, the written part is compared first, then
// blocks of 1048576 and 902848 bytes follow.
void ExclusivePublication::copyData(const std::string& staged, const std::string& path,
                                    const std::string& identity) {
    // O_NONBLOCK keeps the open from hanging on a pipe, which the regular-file check then refuses.
    platform::UniqueFd input(
        ::open(staged.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!input)
        throw ServiceError(failure("opening staged data for publication", errno, staged));
    // Opened for reading too, because the existing prefix is compared through this descriptor.
    platform::UniqueFd output(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!output)
        throw ServiceError(failure("opening the destination exclusively", errno, path));
    struct stat from {
    }, to{};
    // A destination longer than the staged file cannot be a prefix of it.
    if (::fstat(input.get(), &from) != 0 || !S_ISREG(from.st_mode) ||
        ::fstat(output.get(), &to) != 0 || !S_ISREG(to.st_mode) ||
        platform::identityString(to) != identity || to.st_size > from.st_size)
        throw ServiceError(refusal + path);
    // A resumed file keeps its written prefix only while it equals the staged data.
    if (!equalPrefix(input.get(), output.get(), to.st_size, path))
        throw ServiceError(refusal + path);
    std::vector<std::uint8_t> block(blockBytes);
    for (off_t at = to.st_size; at < from.st_size;) {
        const std::size_t size = std::size_t(std::min<off_t>(blockBytes, from.st_size - at));
        if (!readFully(input.get(), block.data(), size, at))
            throw ServiceError(failure("reading staged publication data", errno, staged));
        // pwrite may accept fewer bytes than asked, so the rest of the block is written from where
        // it stopped.
        for (std::size_t written = 0; written < size;) {
            const ssize_t put =
                ::pwrite(output.get(), block.data() + written, size - written, at + off_t(written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                throw ServiceError(failure("writing destination publication data", errno, path));
            written += std::size_t(put);
        }
        at += off_t(size);
        if (callbacks_.progress)
            callbacks_.progress();
        hook("data");
    }
    // The data has to be on disk before sign journals the file as complete, because a resumed run
    // does not compare the data of a signed file again.
    if (platform::flushDescriptor(output.get()) != 0)
        throw ServiceError(failure("synchronizing destination publication data", errno, path));
    // Proved through a descriptor opened after the writer's is closed: some volumes (fusefat)
    // show the writing descriptor a tail of zeros until it is released, and what a new reader
    // gets is what the published item holds.
    output.reset();
    platform::UniqueFd written(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!written)
        throw ServiceError(failure("opening the destination to verify it", errno, path));
    // Opening by path may reach another item, so the identity is checked again. The comparison
    // covers the full length, including the prefix from an earlier run.
    if (::fstat(written.get(), &to) != 0 || platform::identityString(to) != identity ||
        to.st_size != from.st_size || !equalPrefix(input.get(), written.get(), from.st_size, path))
        throw ServiceError(refusal + path);
}

// The capture lies between two full checks, so a change to the published items while it is being
// taken is noticed.
TransferSourceRemoval ExclusivePublication::completeSnapshot(const std::string& destination) const {
    if (!complete())
        throw ServiceError(refusal + plan_.destination);
    validateDestinations(true);
    auto published = TransferSourceRemoval::capture(plan_.destination, destination, true);
    validateDestinations(true);
    return published;
}

// Removes what this publication created, last entry first, so that folders are empty when their
// turn comes. The staging item must still be in place, since files and links are compared with it,
// and it is not deleted here.
void ExclusivePublication::rollback() {
    if (complete())
        throw ServiceError("The item-by-item publication is complete; it is finished instead.");
    // Nothing goes unless every journaled item is still the one created (at its version once
    // complete) and the published folder holds nothing else.
    validateDestinations(false, true);
    // The index is unsigned, so it is tested before being decremented: three entries are visited
    // as 2, 1, 0.
    for (std::size_t index = plan_.entries.size(); index-- > 0;) {
        const auto found = steps_.find(index);
        // Without a step nothing was created, and a foreign item with no identity belongs to
        // someone else.
        if (found == steps_.end() || (found->second.foreign && !found->second.identity))
            continue;
        const Entry& entry = plan_.entries[index];
        const std::string staged = stagedPath(entry), path = publishedPath(entry);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            // Already gone, for instance through a rollback that was interrupted.
            if (errno == ENOENT)
                continue;
            throw ServiceError(refusal + path);
        }
        const Step& step = found->second;
        // An item journaled only as pending may be this publication's, still empty.
        if (step.identity ? platform::identityString(status) != *step.identity
                          : S_ISREG(status.st_mode) && status.st_size != 0)
            throw ServiceError(refusal + path);
        bool owned = false;
        // The type is enough for a folder, as rmdir itself fails on one that still holds
        // something.
        if (entry.kind == "folder") {
            owned = S_ISDIR(status.st_mode);
        } else if (entry.kind == "link") {
            owned = S_ISLNK(status.st_mode) && readLink(path) == readLink(staged);
        } else if (S_ISREG(status.st_mode)) {
            platform::UniqueFd a(::open(staged.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            platform::UniqueFd b(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            struct stat left {};
            // A partly copied file qualifies as long as it is a prefix: 4 matching bytes of 10
            // staged ones may be removed, 4 differing ones may not.
            owned = a && b && ::fstat(a.get(), &left) == 0 && status.st_size <= left.st_size &&
                    equalPrefix(a.get(), b.get(), status.st_size, path);
        }
        // Nothing is deleted unless `owned` holds; an unproved item and a failed deletion both end
        // in the same error.
        const bool removed =
            owned && (entry.kind == "folder" ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0;
        // The throw leaves the recovery root in place, so the rollback can be tried again.
        if (!removed)
            throw ServiceError("Cancellation stopped while removing a partly published item. "
                               "The item changed or could not be verified; the replacement "
                               "backup has been kept.\nItem: " +
                               path);
        hook("rollbackRemoval");
    }
    synchronize(Checkpoint::parentPath(plan_.destination));
    std::error_code ignored;
    // The record goes only after every removal has succeeded.
    std::filesystem::remove_all(root_, ignored);
    synchronize(Checkpoint::parentPath(root_));
}

} // namespace ferrowin
