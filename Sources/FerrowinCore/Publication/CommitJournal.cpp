#include "Publication/CommitJournal.hpp"

#include "Model/Localization.hpp"
#include "Model/ServiceError.hpp"
#include "Platform/Descriptors/ReadAll.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/Descriptors/WriteAll.hpp"
#include "Platform/FileSystem/Flush.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "Publication/Checkpoint.hpp"
#include "Publication/TransferSourceRemoval.hpp"
#include "Runtime/Checks.hpp"
#include "Selection/FileSelection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <system_error>

namespace ferrowin {
namespace {

constexpr const char* damaged =
    "The operation's recovery journal is damaged. Items have been left untouched.";

std::optional<std::string> recordedFolder(const Job& job, const std::string& path) {
    if (!job.parentIdentities)
        return std::nullopt;
    const auto found = job.parentIdentities->find(FileSelection::containingFolder(path));
    if (found == job.parentIdentities->end())
        return std::nullopt;
    return found->second;
}

bool decodes(std::string_view line) {
    try {
        (void)json::decode<FilePair>(line);
        return true;
    } catch (...) {
        return false;
    }
}

// Whether the journal at `path` ends with `line`, the line a commit just appended whole.
bool endsWith(const std::string& path, const std::string& line) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_size < off_t(line.size()))
        return false;
    std::string tail(line.size(), '\0');
    return ::pread(fd.get(), tail.data(), tail.size(), status.st_size - off_t(line.size())) ==
               ssize_t(line.size()) &&
           tail == line;
}

// Whether the journal at `path` is `size` bytes long: what a cut torn tail leaves.
bool sized(const std::string& path, std::size_t size) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && status.st_size == off_t(size);
}

} // namespace

// What every replay and commit leaves: each entry under its own source, and each entry of a
// created file carrying the version that a later commit of it is checked against.
bool CommitJournal::consistent() const {
    return std::all_of(committed_.begin(), committed_.end(), [this](const auto& entry) {
        return entry.first == entry.second.source &&
               (job_.kind != OperationKind::createFile || entry.second.createdFileSignature);
    });
}

CommitJournal::CommitJournal(std::string checkpointFolder, const Job& job, Lookups lookups)
    : checkpointFolder_(std::move(checkpointFolder)), path_(checkpointFolder_ + "/" + fileName),
      job_(job), lookups_(std::move(lookups)) {}

FilePair CommitJournal::completed(FilePair pair) const {
    pair.replacedExisting =
        pair.replacedExisting == true ||
        (lookups_.replacedDestination && lookups_.replacedDestination(pair.destination));
    pair.sourceSignature = platform::itemSignatureAt(pair.source);
    pair.destinationSignature = platform::itemSignatureAt(pair.destination);
    if (job_.kind == OperationKind::createFile) {
        const std::string changed = L("The created file changed. It has been kept.");
        struct stat status {};
        if (::lstat(pair.destination.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_size != 0)
            throw ServiceError(changed);
        const std::string version = TransferSourceRemoval::signature(status);
        const auto earlier = committed_.find(pair.source);
        if (earlier != committed_.end() && earlier->second.createdFileSignature &&
            *earlier->second.createdFileSignature != version)
            throw ServiceError(changed);
        pair.createdFileSignature = version;
    }
    if (!pair.sourceParentIdentity) {
        pair.sourceParentIdentity = recordedFolder(job_, pair.source);
        if (!pair.sourceParentIdentity && lookups_.sourceRemovalParent)
            if (auto parent = lookups_.sourceRemovalParent(pair))
                pair.sourceParentIdentity = platform::folderIdentityString(*parent);
    }
    if (!pair.destinationParentIdentity)
        pair.destinationParentIdentity = recordedFolder(job_, pair.destination);
    return pair;
}

// A new journal's folder entry is flushed while its first line is: the commit counts only once
// both are durable, and a crash between them leaves an empty journal or a torn tail, which
// replay drops.
void CommitJournal::append(const std::string& line) const {
    const auto failure = [&](int code) {
        return ServiceError(
            Checkpoint::systemCallFailure(job_.kind, "accessing the item", code, path_));
    };
    platform::UniqueFd fd(::open(
        path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool created = fd.valid();
    if (!fd && errno == EEXIST)
        fd.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw failure(errno);
    if (const int error = platform::writeAll(fd.get(), line))
        throw failure(error);
    const auto flushFolder = [this] { return platform::flushPath(checkpointFolder_.c_str()); };
    std::future<int> folder;
    if (created) {
        try {
            folder = std::async(std::launch::async, flushFolder);
        } catch (const std::system_error&) {
            // No thread to spare: the folder is flushed after the line.
        }
    }
    const int lineError = ::fsync(fd.get()) != 0 ? errno : 0;
    const int folderError = !created ? 0 : folder.valid() ? folder.get() : flushFolder();
    if (lineError)
        throw failure(lineError);
    if (folderError)
        throw ServiceError(Checkpoint::systemCallFailure(job_.kind, "synchronizing the item",
                                                         folderError, checkpointFolder_));
    FERROWIN_CHECK(endsWith(path_, line), "a commit appends its line whole, line feed last");
}

void CommitJournal::commit(FilePair pair) {
    std::vector<FilePair> one;
    one.push_back(std::move(pair));
    commit(std::move(one));
}

void CommitJournal::commit(std::vector<FilePair> pairs) {
    if (pairs.empty())
        return;
    std::string text;
    for (auto& pair : pairs) {
        pair = completed(std::move(pair));
        std::string line = json::encode(pair, true);
        if (std::int64_t(line.size()) >= lineLimit)
            throw ServiceError("IPC frame too large");
        text += line;
        text += '\n';
    }
    append(text);
    for (auto& pair : pairs)
        committed_[pair.source] = std::move(pair);
    FERROWIN_CHECK(consistent(), "the committed items are the journal's lines by source");
}

void CommitJournal::load() {
    struct stat status {};
    if (::lstat(path_.c_str(), &status) != 0)
        return;
    const auto failure = [&](int code) {
        return ServiceError(
            Checkpoint::systemCallFailure(job_.kind, "accessing the item", code, path_));
    };
    platform::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw failure(errno);
    std::string content;
    if (const int error = platform::readAll(fd.get(), content, 134217728); error == EFBIG)
        throw ServiceError(damaged);
    else if (error != 0)
        throw failure(error);
    fd.reset();

    std::map<std::string, FilePair> replayed;
    std::size_t good = 0; // end of the last good line
    std::size_t start = 0;
    bool cut = false;
    while (start < content.size()) {
        const auto feed = content.find('\n', start);
        if (feed == std::string::npos) {
            cut = true; // an unterminated tail
            break;
        }
        const std::string_view line(content.data() + start, feed - start);
        // A commit writes its line and line feed in one run at the end, so a crash leaves at most
        // an unterminated tail: a whole line that does not decode is damage, wherever it is.
        if (!decodes(line))
            throw ServiceError(damaged);
        FilePair pair = json::decode<FilePair>(line);
        replayed[pair.source] = std::move(pair);
        start = good = feed + 1;
    }
    if (cut) {
        platform::UniqueFd writer(::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!writer || ::ftruncate(writer.get(), off_t(good)) != 0 || ::fsync(writer.get()) != 0)
            throw failure(errno);
    }
    FERROWIN_CHECK(!cut || sized(path_, good), "a torn tail is cut back to the last whole line");
    committed_ = std::move(replayed);
    FERROWIN_CHECK(consistent(), "the committed items are the journal's lines by source");
}

} // namespace ferrowin
