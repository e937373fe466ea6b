/*
 * Groups the files of a removal that share one identity, then unlinks their names in path order
 * while a journal on disk records the progress. The constructor builds the journal, or reads it
 * back and checks it against groups computed afresh. recoverPending() has to come before run(),
 * which expects a pending name to be still on disk. Both work through member() and verifyFD(),
 * then update the group in journal_ and save it; view() and entry() read their signatures from
 * that same state.
 */
#include "Transfer/RecordedHardLinkCleanup.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Platform/FileSystem/RecordFile.hpp"
#include "Publication/AtomicReplacementCleanup.hpp"
#include "Publication/Checkpoint.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace ferrowin {
namespace {

using Entry = TransferSourceRemoval::Entry;

// A journaled signature must have eight fields; this drops those past the sixth. What is left
// compares equal for versions that differ merely in the fields an unlink of another name moves.
std::vector<std::string> firstSix(const std::string& version) {
    auto parts = platform::signatureFields(version);
    if (parts.size() > 6)
        parts.resize(6);
    return parts;
}

std::string linkSignature(const struct stat& status) {
    return TransferSourceRemoval::signature(status);
}

ServiceError transitionInvalid() {
    return ServiceError("The hard-link cleanup transition is invalid");
}

} // namespace

// A new journal is written at the end, after passing the same checks as one read back.
// `synchronize` is called without a test for emptiness, so the caller has to set it;
// `beforeUnlink` and `transition` may stay empty.
RecordedHardLinkCleanup::RecordedHardLinkCleanup(std::string path, const std::string& proofHash,
                                                 const TransferSourceRemoval& removal,
                                                 std::map<std::string, Proof> originals,
                                                 Callbacks callbacks)
    : path_(std::move(path)), originals_(std::move(originals)), callbacks_(std::move(callbacks)) {
    if (!callbacks_.validateRoots)
        callbacks_.validateRoots = [] {
            throw ServiceError("Hard-link cleanup has no root binding");
        };
    // The ordered map yields the groups in the same order on a rerun, which the comparison by
    // index with the journal needs.
    std::map<std::string, std::vector<Entry>> byIdentity;
    for (const auto& entry : removal.entries) {
        if (entry.directory)
            continue;
        // The key is what follows the source: source /a/b and entry /a/b/c give "/c", the source
        // itself the empty string.
        const auto proof = originals_.find(entry.path.substr(removal.source.size()));
        // A file without a recorded data digest stays out of the groups, as verifyFD() would
        // refuse it.
        if (proof != originals_.end() && proof->second.second.data)
            byIdentity[entry.identity].push_back(entry);
    }
    std::vector<std::vector<Entry>> computed;
    for (auto& [identity, entries] : byIdentity)
        if (entries.size() >= 2) {
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return a.path < b.path; });
            computed.push_back(entries);
        }

    struct stat existing {};
    const bool present = ::lstat(path_.c_str(), &existing) == 0;
    if (!present) {
        journal_ = {proofHash, removal.source, {}};
        for (const auto& entries : computed) {
            struct stat first {};
            // A new journal has to start from the snapshot's version: the names of a group share
            // one signature, and the first still has it on disk. Two names with three links pass,
            // the third lying outside the removal; three names with two links do not.
            const bool unchanged = ::lstat(entries.front().path.c_str(), &first) == 0 &&
                                   linkSignature(first) == entries.front().signature &&
                                   std::all_of(entries.begin(), entries.end(),
                                               [&](const Entry& e) {
                                                   return e.signature == entries.front().signature;
                                               }) &&
                                   std::int64_t(entries.size()) <= std::int64_t(first.st_nlink);
            if (!unchanged)
                throw ServiceError("The hard-link cleanup has no unchanged initial version. "
                                   "Remaining old items have been kept.");
            Group group{entries.front().identity,     {}, entries.front().signature,
                        std::int64_t(first.st_nlink), {}, std::nullopt};
            for (const auto& e : entries)
                group.members.push_back(e.path);
            journal_.groups.push_back(std::move(group));
        }
    } else {
        const auto bytes = AtomicReplacementCleanup::read(path_);
        journal_ = json::decode<Journal>(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // Equal group counts also keep the indexing by `at` below within the journal.
    if (journal_.proof != proofHash || journal_.backup != removal.source ||
        journal_.groups.size() != computed.size())
        throw ServiceError("The hard-link cleanup journal does not match its original proof");
    for (std::size_t at = 0; at < computed.size(); ++at) {
        const Group& group = journal_.groups[at];
        const auto& entries = computed[at];
        std::vector<std::string> members;
        for (const auto& e : entries)
            members.push_back(e.path);
        const std::set<std::string> removed(group.removed.begin(), group.removed.end());
        const std::set<std::string> all(members.begin(), members.end());
        // Removed names must be distinct members, and the pending one a member not yet removed.
        // The signature may differ from the snapshot's past the sixth field, since earlier
        // removals moved it there.
        const bool valid =
            group.identity == entries.front().identity && group.members == members &&
            group.links >= 0 && removed.size() == group.removed.size() &&
            std::all_of(removed.begin(), removed.end(),
                        [&](const std::string& name) { return all.contains(name); }) &&
            (!group.pending ||
             (all.contains(*group.pending) && !removed.contains(*group.pending))) &&
            platform::signatureFields(group.signature).size() == 8 &&
            firstSix(group.signature) == firstSix(entries.front().signature);
        if (!valid)
            throw transitionInvalid();
        // ENOENT is the one accepted answer: a name that is back, or that cannot be looked up,
        // stops the cleanup here.
        for (const auto& name : group.removed) {
            struct stat status {};
            if (::lstat(name.c_str(), &status) == 0 || errno != ENOENT)
                throw ServiceError(
                    "A removed hard-link name was occupied again. It has been kept: " + name);
        }
        for (const auto& name : group.members)
            groupsByPath_[name] = at;
    }
    if (!journal_.groups.empty() && !present)
        save(true);
}

// The first write uses O_EXCL, so a journal that appeared meanwhile makes it fail; later writes
// replace the record. The file and then its folder are synchronized before returning, because
// run() unlinks a name on the strength of the intent saved here.
void RecordedHardLinkCleanup::save(bool exclusive) {
    const std::string text = json::encode(journal_);
    // Checked before the file is touched, so an oversized journal leaves the last one in place.
    if (std::int64_t(text.size()) > TransferSourceRemoval::recordLimit)
        throw ServiceError("The hard-link cleanup journal exceeds the recovery limit");
    const auto failed = [&](int error) {
        return ServiceError("Cannot write the hard-link cleanup journal: " +
                            std::string(std::strerror(error)) + "\nItem: " + path_);
    };
    if (exclusive) {
        platform::UniqueFd fd(
            ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd || platform::writeAll(fd.get(), text) != 0)
            throw failed(errno);
    } else if (const int error = platform::writeRecordFile(path_, text)) {
        throw failed(error);
    }
    callbacks_.synchronize(path_);
    callbacks_.synchronize(Checkpoint::parentPath(path_));
}

const RecordedHardLinkCleanup::Proof&
RecordedHardLinkCleanup::witness(const std::string& path) const {
    const auto at = path.size() >= journal_.backup.size()
                        ? originals_.find(path.substr(journal_.backup.size()))
                        : originals_.end();
    if (at == originals_.end())
        throw ServiceError("The hard link has no original data proof");
    return at->second;
}

// Proves that the open file is the recorded one with exactly `links` names and returns its present
// signature. Identity, count and version are compared before the costly read of the data.
// `allowCtime` compares six signature fields instead of all, for use after an unlink; the other
// checks stay the same.
std::string RecordedHardLinkCleanup::verifyFD(int fd, const std::string& path,
                                              const std::string& expected, std::int64_t links,
                                              bool allowCtime) const {
    const auto& [entry, proof] = witness(path);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        platform::identityString(status) != entry.identity ||
        std::int64_t(status.st_nlink) != links)
        throw ServiceError("The old hard-link identity or count changed: " + path);
    const std::string now = linkSignature(status);
    if (allowCtime ? firstSix(now) != firstSix(expected) : now != expected)
        throw ServiceError("The old hard-link version changed: " + path);
    const auto changed = [&] {
        return ServiceError("The old hard-link data or metadata changed: " + path);
    };
    if (!proof.data || status.st_size != proof.data->bytes ||
        !(CopiedDataWitness::file(fd, proof.data->bytes, callbacks_.progress,
                                  CopiedDataWitness::Hashing::sequential,
                                  proof.data->form) == *proof.data))
        throw changed();
    if (CopiedDataWitness::attributeDigests(path, fd, callbacks_.progress) != proof.attributes)
        throw changed();
    if (!proof.metadata ||
        !(CopiedDataWitness::preservedMetadata(path, fd, callbacks_.progress) == *proof.metadata))
        throw changed();
    // Catches a change made while the data was read; all signature fields count here, even with
    // `allowCtime`.
    struct stat again {};
    if (::fstat(fd, &again) != 0 || linkSignature(again) != now ||
        again.st_nlink != status.st_nlink)
        throw changed();
    return now;
}

// Reaches the name through the opened parent, so a folder swapped in at the same path cannot
// redirect the later steps. Both descriptors close when this returns, so `action` must not keep
// them.
void RecordedHardLinkCleanup::member(
    const std::string& path, const Group& group, bool allowCtime,
    const std::function<void(int, int, const std::string&)>& action) {
    callbacks_.validateRoots();
    const auto& entry = witness(path).first;
    const std::string parentPath = Checkpoint::parentPath(path);
    const std::string name = Checkpoint::lastComponent(path);
    platform::UniqueFd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        throw ServiceError("Cannot open the old hard-link parent: " + parentPath);
    struct stat opened {
    }, named{}, item{};
    if (::fstat(parent.get(), &opened) != 0 || ::stat(parentPath.c_str(), &named) != 0 ||
        platform::identityString(opened) != entry.parentIdentity ||
        platform::identityString(named) != entry.parentIdentity ||
        ::fstatat(parent.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0 ||
        platform::identityString(item) != group.identity)
        throw ServiceError("The old hard-link parent or entry changed: " + path);
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name; verifyFD() then refuses
    // what is not a regular file.
    platform::UniqueFd fd(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        throw ServiceError("Cannot verify the old hard link: " + path);
    const std::string proved = verifyFD(fd.get(), path, group.signature, group.links, allowCtime);
    struct stat again {};
    if (::fstatat(parent.get(), name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        linkSignature(again) != proved)
        throw ServiceError("The old hard link changed during verification: " + path);
    action(fd.get(), parent.get(), proved);
}

// Settles a removal that was announced but has no receipt. A pending name still on disk is left
// for run() to take up again. If it is gone, the unlink counts as done: with names a, b, c, three
// links and a pending, b is proved with two links and its signature becomes the group's.
void RecordedHardLinkCleanup::recoverPending() {
    for (auto& group : journal_.groups) {
        if (!group.pending)
            continue;
        struct stat status {};
        if (::lstat(group.pending->c_str(), &status) == 0)
            continue;
        if (errno != ENOENT || group.links < 1)
            throw ServiceError("The pending old hard-link removal is uncertain");
        // Works on a copy, so a failed proof leaves the group and its pending mark as they were.
        Group settled = group;
        settled.links -= 1;
        const auto next =
            std::find_if(group.members.begin(), group.members.end(), [&](const std::string& name) {
                return name != *group.pending &&
                       std::find(group.removed.begin(), group.removed.end(), name) ==
                           group.removed.end();
            });
        // With no member left there is no name to read a new signature from, and the old one
        // stays.
        if (next != group.members.end())
            member(*next, settled, true,
                   [&](int, int, const std::string& proved) { settled.signature = proved; });
        settled.removed.push_back(*group.pending);
        settled.pending.reset();
        group = std::move(settled);
        save(false);
    }
}

// Replaces just the signature of a grouped entry, so that it still matches the disk after another
// name of the file was unlinked.
TransferSourceRemoval::Entry RecordedHardLinkCleanup::entry(const Entry& original) const {
    const auto at = groupsByPath_.find(original.path);
    if (at == groupsByPath_.end())
        return original;
    Entry lent = original;
    lent.signature = journal_.groups[at->second].signature;
    return lent;
}

TransferSourceRemoval RecordedHardLinkCleanup::view(const TransferSourceRemoval& removal) const {
    TransferSourceRemoval seen = removal;
    for (auto& e : seen.entries)
        e = entry(e);
    return seen;
}

// Each name passes intent, proof, unlink, second proof and receipt before the next begins. With
// names a and b and two links, removing a stores one link and a new signature; b is proved against
// these and leaves zero. Names already in `removed` are skipped, so a rerun goes on where the last
// one stopped.
void RecordedHardLinkCleanup::run(const Step& afterRemoval) {
    for (std::size_t index = 0; index < journal_.groups.size(); ++index) {
        const std::vector<std::string> members = journal_.groups[index].members;
        for (const auto& name : members) {
            Group& group = journal_.groups[index];
            if (std::find(group.removed.begin(), group.removed.end(), name) != group.removed.end())
                continue;
            if (!group.pending) {
                group.pending = name;
                save(false);
                if (callbacks_.transition)
                    callbacks_.transition("atomicHardLinkIntent");
            }
            if (journal_.groups[index].pending != name)
                throw ServiceError("The old hard-link unlink intent changed");
            if (callbacks_.beforeUnlink)
                callbacks_.beforeUnlink(name);
            // The full signature is demanded, since the last receipt stored the version that its
            // own unlink had produced.
            member(name, journal_.groups[index], false,
                   [&](int fd, int parent, const std::string&) {
                       Group& current = journal_.groups[index];
                       const std::string last = Checkpoint::lastComponent(name);
                       callbacks_.validateRoots();
                       if (callbacks_.transition)
                           callbacks_.transition("atomicHardLinkBeforeUnlink");
                       if (callbacks_.beforeUnlink)
                           callbacks_.beforeUnlink(name);
                       // The callbacks above ran after the proof, so roots, signature and count
                       // are checked again right before the unlink.
                       callbacks_.validateRoots();
                       struct stat status {};
                       if (::fstatat(parent, last.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                           linkSignature(status) != current.signature ||
                           std::int64_t(status.st_nlink) != current.links)
                           throw ServiceError("The recorded hard-link name changed before "
                                              "unlink. It has been kept: " +
                                              name);
                       if (::unlinkat(parent, last.c_str(), 0) != 0)
                           throw ServiceError("Could not remove the recorded old hard-link name: " +
                                              name);
                       // Comes before the receipt: a receipt for a name that returns after a crash
                       // would make the constructor refuse the journal.
                       callbacks_.synchronize(Checkpoint::parentPath(name));
                       if (callbacks_.transition)
                           callbacks_.transition("atomicHardLinkUnlinked");
                       const std::int64_t links = std::int64_t(status.st_nlink) - 1;
                       // The name is gone, but the open descriptor still reaches the file, even
                       // with no link left.
                       const std::string now = verifyFD(fd, name, current.signature, links, true);
                       // The four fields go out in one save. A crash before it leaves the name
                       // pending and absent, which recoverPending() settles.
                       current.signature = now;
                       current.links = links;
                       current.removed.push_back(name);
                       current.pending.reset();
                       save(false);
                       if (callbacks_.transition)
                           callbacks_.transition("atomicHardLinkReceipt");
                   });
            if (afterRemoval)
                afterRemoval();
        }
    }
}

} // namespace ferrowin
