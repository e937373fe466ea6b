#include "FerrowinWorker/Directory.hpp"

#include "Codec/Utf8.hpp"
#include "FerrowinWorker/FileItems.hpp"
#include "FerrowinWorker/FolderWalker.hpp"
#include "FerrowinWorker/Output.hpp"
#include "Model/Identity.hpp"
#include "Model/OneOf.hpp"
#include "Model/PathText.hpp"
#include "Model/ServiceError.hpp"
#include "Model/SourceFiles.hpp"
#include "Platform/ContentTypes/ContentTypes.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"
#include "Platform/FileStatus/FileStatus.hpp"
#include "Platform/Process/ParallelParts.hpp"
#include "Platform/Trash/Trash.hpp"
#include "Platform/Volumes/Volumes.hpp"
#include "Publication/StagingName.hpp"
#include "Text/SearchMatching.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>
#include <thread>

namespace ferrowin {
namespace {

// A search that finds nothing for this long says it is still alive, well within the client's
// inactivity limit.
constexpr std::chrono::milliseconds keepAliveInterval{1000};
constexpr const char* folderChanged = "This folder is unavailable or has been removed";

enum class Listing { directory, search, trash };

// A folder of one batch has its children's statuses read in parts on threads of their own, at
// least this many entries to a part.
constexpr std::size_t entriesPerStatusPart = 64;

// An entry's own status (links not followed), or the error that kept it from being read.
struct EntryStatus {
    struct statx status {};
    int error = 0;
};

// A date as the search bounds take it: whole seconds, or nothing when the nanoseconds are out of
// range.
std::optional<double> wholeSeconds(std::int64_t seconds, std::uint32_t nanoseconds) {
    if (nanoseconds > 999'999'999)
        return std::nullopt;
    return double(seconds);
}

// The part of path strictly below base, without its "/"; empty when there is none.
std::string_view belowFolder(std::string_view path, std::string_view base) {
    const std::size_t prefix = base == "/" ? 1 : base.size() + 1;
    if (path.size() <= prefix || !path.starts_with(base) || path[prefix - 1] != '/')
        return {};
    return path.substr(prefix);
}

// relativePath as a view into path: every entry of a listing takes it.
std::optional<std::string_view> relativePart(std::string_view path, std::string_view root,
                                             std::string_view physicalRoot) {
    for (const std::string_view base : {physicalRoot, root})
        if (const auto below = belowFolder(path, base); !below.empty())
            return below;
    return std::nullopt;
}

bool extensionBound(const SearchOptions& options) {
    const auto& extension = options.fileExtension;
    return extension && extension->find_first_not_of(" \t\n\r\v\f") != std::string::npos;
}

// Reads the statuses of entries [first, last) of a batch through the folder's descriptor.
void readStatuses(int folderFd, const std::vector<FolderWalker::Entry>& entries,
                  std::vector<EntryStatus>& statuses, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i)
        statuses[i].error =
            platform::fileStatus(folderFd, entries[i].nameText(), false, statuses[i].status);
}

// One thread of a listing that reads the statuses of a batch while the listing visits the batch
// before, one thread for the folder rather than one for every batch. With processors to spare
// for the listing, its helper and the receiver of its batches, the listing takes its share of
// what is left once it has visited its batch; with fewer, the receiver needs the listing's
// processor more. Both take the entries a run at a time.
class StatusReader {
public:
    StatusReader() = default;
    StatusReader(const StatusReader&) = delete;
    StatusReader& operator=(const StatusReader&) = delete;
    // Ends after the run being read, if any.
    ~StatusReader() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // Starts reading every status of the batch, which neither side touches until wait().
    void start(int folderFd, const std::vector<FolderWalker::Entry>& entries,
               std::vector<EntryStatus>& statuses) {
        statuses.assign(entries.size(), EntryStatus{});
        {
            const std::lock_guard lock(mutex_);
            work_ = Work{folderFd, &entries, &statuses};
        }
        changed_.notify_all();
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
    }
    // Reads the runs not taken yet where it shares the work, then waits until the batch started
    // last has every status.
    void wait() {
        std::unique_lock lock(mutex_);
        while (work_) {
            if (const auto run = shares_ ? take() : std::nullopt) {
                read(lock, *run);
                continue;
            }
            changed_.wait(lock, [this] {
                return work_->next == work_->entries->size() && work_->reading == 0;
            });
            work_.reset();
        }
    }

private:
    static constexpr std::size_t entriesPerRun = 32;
    // The listing, its helper and the receiver of its batches each on a processor of its own.
    static constexpr std::size_t processorsToShare = 4;

    struct Work {
        int folderFd;
        const std::vector<FolderWalker::Entry>* entries;
        std::vector<EntryStatus>* statuses;
        std::size_t next = 0;    // the first entry not taken
        std::size_t reading = 0; // entries taken and not read yet
    };
    struct Run {
        std::size_t first;
        std::size_t last;
    };

    // The next run of the batch, taken under the lock; nothing once every entry is taken.
    std::optional<Run> take() {
        if (!work_ || work_->next == work_->entries->size())
            return std::nullopt;
        const Run run{work_->next, std::min(work_->next + entriesPerRun, work_->entries->size())};
        work_->next = run.last;
        work_->reading += run.last - run.first;
        return run;
    }
    // Reads the run without the lock; the batch stays until its last run is read.
    void read(std::unique_lock<std::mutex>& lock, Run run) {
        const Work work = *work_;
        lock.unlock();
        readStatuses(work.folderFd, *work.entries, *work.statuses, run.first, run.last);
        lock.lock();
        work_->reading -= run.last - run.first;
        if (work_->reading == 0)
            changed_.notify_all();
    }
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] {
                return stopping_ || (work_ && work_->next < work_->entries->size());
            });
            while (!stopping_) {
                const auto run = take();
                if (!run)
                    break;
                read(lock, *run);
            }
            if (stopping_)
                return;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Work> work_; // the batch being read
    bool stopping_ = false;
    const bool shares_ = listingparts::allowedProcessors() >= processorsToShare;
    std::thread thread_;
};

class Enumeration {
public:
    // `ends`: this folder's listing ends the request (a Trash listing spans several folders).
    Enumeration(const WorkerRequest& request, WorkerOutput& output, Listing listing,
                bool ends = true)
        : request_(request), output_(output), listing_(listing), ends_(ends),
          matcher_(SearchMatching::nameMatcher(request.search)) {}

    void run(const std::string& folder);

private:
    bool search() const { return listing_ == Listing::search; }
    bool onError(const std::string& path, int error);
    void walkTree(FolderWalker& walker);
    bool collect(FolderWalker& walker, platform::UniqueFd& folder, int& walkerFd,
                 std::vector<FolderWalker::Entry>& entries);
    void visitChildren(FolderWalker& walker);
    void visit(FolderWalker& walker, const FolderWalker::Entry& entry,
               const EntryStatus* read = nullptr);
    bool passesFilters(const FileItem& item, const struct statx& status) const;
    void warnAboutName(const std::string& entryPath);
    void checkFolder(const FolderWalker& walker) const;
    void keepAlive();
    void flush(const FolderWalker& walker);
    void finish(const FolderWalker& walker);

    const WorkerRequest& request_;
    WorkerOutput& output_;
    Listing listing_;
    bool ends_;
    SearchNameMatcher matcher_;
    IdentityNames names_;
    std::string root_;         // the folder as asked for
    std::string physicalRoot_; // the same with every link resolved
    std::string identity_;
    // The identity every entry names as its parent; absent in a search, whose entries are
    // anywhere below the folder.
    std::optional<std::string> parentIdentity_;
    FolderWalker::Identity opened_; // the folder's device and inode
    std::chrono::steady_clock::time_point lastOutput_ = std::chrono::steady_clock::now();
    std::vector<FileItem> buffer_;
    std::string logical_; // the logical path of the entry visited, kept to reuse its capacity
    std::string errorNote_;
    std::set<std::string> warnedFolders_;
    // A Trash's "info" folder, whose records say where each item came from and when, and the
    // top folder their relative paths start from.
    platform::UniqueFd trashInfo_;
    std::string trashTop_;
};

void Enumeration::run(const std::string& folder) {
    root_ = std::string(PathText::withoutTrailingSlashes(folder));
    struct statx status {};
    if (platform::fileStatus(root_, true, status) != 0 || !platform::isFolder(status))
        throw ServiceError("This folder is unavailable or has been removed");
    const auto physical = physicalPath(root_);
    if (!physical)
        throw ServiceError("This folder cannot be resolved");
    physicalRoot_ = *physical;
    identity_ = folderIdentityString(deviceOf(status), status.stx_ino);
    if (!search())
        parentIdentity_ = identity_;
    opened_ = {deviceOf(status), status.stx_ino};

    if (listing_ == Listing::trash && root_.ends_with("/files")) {
        const std::string trash = root_.substr(0, root_.size() - 6);
        trashInfo_.reset(
            ::open((trash + "/info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        trashTop_ = platform::trashTopFolder(trash);
    }
    if (listing_ == Listing::directory) {
        WorkerEvent context(EventKind::directoryContext);
        context.folderWritable = ::access(root_.c_str(), W_OK | X_OK) == 0;
        context.folderDevice = deviceNumber(deviceOf(status));
        context.folderIdentity = identity_;
        output_.output(context);
    }

    FolderWalker walker(
        physicalRoot_, search() ? FolderWalker::Depth::tree : FolderWalker::Depth::children,
        [this](const std::string& path, int error) { return onError(path, error); });
    if (search())
        walkTree(walker);
    else
        visitChildren(walker);
    flush(walker);
    finish(walker);
}

void Enumeration::walkTree(FolderWalker& walker) {
    while (const auto entry = walker.next()) {
        visit(walker, *entry);
        keepAlive();
    }
}

// The next batch of a folder's children, through `folder`, a descriptor of the folder kept for
// them (the walker's own closes at the end of the folder) and opened at the first entry; an
// entry that comes without one is visited at once. True once the walk has ended.
bool Enumeration::collect(FolderWalker& walker, platform::UniqueFd& folder, int& walkerFd,
                          std::vector<FolderWalker::Entry>& entries) {
    entries.clear();
    while (entries.size() < fileItemBatchSize) {
        auto entry = walker.next();
        if (!entry)
            return true;
        if (!folder) {
            folder.reset(::fcntl(entry->folderFd, F_DUPFD_CLOEXEC, 0));
            walkerFd = entry->folderFd;
        }
        if (!folder || entry->folderFd != walkerFd) {
            visit(walker, *entry);
            continue;
        }
        entry->folderFd = folder.get();
        entries.push_back(std::move(*entry));
    }
    return false;
}

// A folder's children a batch at a time, each entry visited in the folder's order, as one at a
// time would. A folder of one batch has its statuses read in parts at once; in a larger one,
// the statuses of each batch are read on the helper thread while the batch before is visited
// and the folder is read on, and then on this one too.
void Enumeration::visitChildren(FolderWalker& walker) {
    platform::UniqueFd folder;
    int walkerFd = -1;
    // Two batches in turn: one visited while the other's statuses are read.
    std::array<std::vector<FolderWalker::Entry>, 2> batches;
    std::array<std::vector<EntryStatus>, 2> statuses;
    for (auto& batch : batches)
        batch.reserve(fileItemBatchSize);
    const auto visitAll = [&](std::size_t at) {
        for (std::size_t i = 0; i < batches[at].size(); ++i)
            visit(walker, batches[at][i], &statuses[at][i]);
    };
    if (collect(walker, folder, walkerFd, batches[0])) {
        const auto& entries = batches[0];
        const std::size_t count = entries.size();
        statuses[0].assign(count, EntryStatus{});
        const std::size_t parts = listingparts::partsFor(count, entriesPerStatusPart, 2);
        listingparts::inParts(parts, [&](std::size_t part) {
            readStatuses(folder.get(), entries, statuses[0],
                         listingparts::partStart(count, parts, part),
                         listingparts::partStart(count, parts, part + 1));
        });
        return visitAll(0);
    }
    // Declared after the batches, so that it has stopped before they go.
    StatusReader reader;
    std::size_t at = 0;
    reader.start(folder.get(), batches[at], statuses[at]);
    for (;;) {
        auto& next = batches[1 - at];
        const bool ended = collect(walker, folder, walkerFd, next);
        reader.wait();
        if (!next.empty())
            reader.start(folder.get(), next, statuses[1 - at]);
        visitAll(at);
        if (next.empty())
            return;
        at = 1 - at;
        if (ended) {
            reader.wait();
            return visitAll(at);
        }
    }
}

// Items carry paths under the folder as asked for: once that path names another folder, or the
// walk did not start in the folder it names, they would name entries they are not.
void Enumeration::checkFolder(const FolderWalker& walker) const {
    if (walker.rootIdentity() && *walker.rootIdentity() != opened_)
        throw ServiceError(folderChanged);
    struct statx status {};
    if (platform::fileStatus(root_, true, status) != 0 || !platform::isFolder(status) ||
        FolderWalker::Identity{deviceOf(status), status.stx_ino} != opened_)
        throw ServiceError(folderChanged);
}

void Enumeration::keepAlive() {
    if (!search())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastOutput_ < keepAliveInterval)
        return;
    output_.progress();
    lastOutput_ = now;
}

bool Enumeration::onError(const std::string& path, int error) {
    errorNote_ = std::string(PathText::lastComponent(path)) + ": " + std::strerror(error);
    return search();
}

// read: the entry's status read already; absent, it is read here.
void Enumeration::visit(FolderWalker& walker, const FolderWalker::Entry& entry,
                        const EntryStatus* read) {
    const std::string_view name = entry.name();
    if (!text::isValidUtf8(name)) {
        warnAboutName(entry.path);
        walker.skipDescendants();
        return;
    }
    if (StagingName::hidden(name)) {
        walker.skipDescendants();
        return;
    }
    // The entry of the folder that was opened, whatever its path names by now.
    const FolderEntry at{entry.folderFd, entry.nameText(), entry.path};
    EntryStatus own;
    if (!read)
        own.error = platform::fileStatus(at.folderFd, at.name, false, own.status);
    if ((read ? read : &own)->error != 0)
        return;
    const struct statx& status = (read ? read : &own)->status;
    const SearchOptions& options = request_.search;
    if (search() && !matchesSearchAccessed(options, status))
        return;

    // A folder's own children cost nothing more with their details than without: the content
    // type goes by the name, names and the parent's rights are looked up once. Only a link's
    // details (its target's status) are left for later, so that the rows shown first are final
    // and a large folder needs no details requests beyond its links.
    const bool basic = request_.basicMetadata.value_or(false) &&
                       (listing_ != Listing::directory || platform::isLink(status));
    std::optional<FileItem> item = fileItem(at, status, names_, basic, parentIdentity_);
    if (search() && options.category == "Folders" && (*item)->isSymlink)
        item = fileItem(at, status, names_, false, std::nullopt);

    const auto relative = relativePart(entry.path, root_, physicalRoot_);
    if (!relative)
        return;
    // Mostly the physical and the logical path are the same: the item keeps the one it has.
    logical_.assign(PathText::withoutTrailingSlashes(root_));
    if (logical_.empty() || logical_.back() != '/')
        logical_ += '/';
    logical_ += *relative;
    if ((*item)->path != logical_)
        item->edit().path = logical_;
    if (trashInfo_)
        if (auto record = platform::readTrashRecord(trashInfo_.get(), name, trashTop_)) {
            auto& fields = item->edit();
            fields.trashOriginalPath = std::move(record->originalPath);
            fields.trashDeletionDate = record->deletionDate;
        }
    if (search()) {
        if (relative->starts_with('.') || relative->find("/.") != std::string::npos)
            item->edit().hidden = true;
        if (!passesFilters(*item, status))
            return;
    }
    buffer_.push_back(std::move(*item));
    if (buffer_.size() == fileItemBatchSize)
        flush(walker);
}

bool Enumeration::passesFilters(const FileItem& item, const struct statx& status) const {
    const SearchOptions& options = request_.search;
    return matcher_.matches(item->name) && options.matchesModified(item->modified) &&
           matchesSearchCreated(options, status) && matchesCategory(item, options.category) &&
           matchesSearchFileExtension(options, item->name, status) &&
           matchesSearchSize(options, status);
}

// Names that are not valid UTF-8 cannot travel in a frame: they are left out, with one warning
// for the folder listed; a search counts them into its one warning like any other error, so a
// tree full of them cannot flood the receiver.
void Enumeration::warnAboutName(const std::string& entryPath) {
    const std::string parent = PathText::deletingLastComponent(entryPath);
    const auto relative = relativePath(parent, root_, physicalRoot_);
    const std::string folder = relative ? logicalPath(*relative, root_) : root_;
    const std::string message =
        "Some items have names that are not valid UTF-8 and are not shown.\nFolder: " + folder;
    if (search()) {
        errorNote_ = message;
        return;
    }
    if (!warnedFolders_.insert(folder).second)
        return;
    output_.output(WorkerEvent::warning(message));
    lastOutput_ = std::chrono::steady_clock::now();
}

void Enumeration::flush(const FolderWalker& walker) {
    if (buffer_.empty())
        return;
    std::vector<FileItem> batch;
    batch.swap(buffer_);
    buffer_.reserve(fileItemBatchSize);
    output_.batchOutputAhead(std::move(batch), [&] { checkFolder(walker); });
    lastOutput_ = std::chrono::steady_clock::now();
}

void Enumeration::finish(const FolderWalker& walker) {
    if (walker.rootIdentity())
        checkFolder(walker);
    if (errorNote_.empty()) {
        if (ends_)
            output_.output(WorkerEvent(EventKind::complete));
        return;
    }
    switch (listing_) {
    case Listing::search:
        output_.output(WorkerEvent::warning(errorNote_));
        return output_.output(WorkerEvent(EventKind::complete));
    case Listing::directory:
        throw ServiceError(errorNote_);
    case Listing::trash:
        throw ServiceError("Trash could not be read. If the system is denying access, give your "
                           "account read access to the Trash folder, then quit and reopen "
                           "Ferrowin.\n" +
                           errorNote_);
    }
}

void listVolumes(WorkerOutput& output) {
    IdentityNames names;
    std::vector<FileItem> items;
    for (const std::string& volume : platform::mountedVolumes()) {
        if (!text::isValidUtf8(volume))
            continue;
        try {
            items.push_back(fileItem(volume, names, false, std::nullopt));
        } catch (const ServiceError&) {
        }
    }
    output.batchOutput(std::move(items));
    output.output(WorkerEvent(EventKind::complete));
}

// Batches go out ahead of their acknowledgement: the folder is read on while the parent takes
// the last one in.
void enumerateAhead(const WorkerRequest& request, WorkerOutput& output) {
    if (request.service == Service::volumes)
        return listVolumes(output);
    if (request.service == Service::trash) {
        // The home Trash and the Trash folders of the mounted volumes; a Trash that was never
        // used has no folder yet: it is empty, not unavailable.
        std::vector<std::string> folders;
        const std::string home = platform::trashFiles(platform::homeTrash());
        struct statx status {};
        if (platform::fileStatus(home, true, status) != ENOENT)
            folders.push_back(home);
        for (auto& files : platform::volumeTrashFiles(platform::mountedVolumes()))
            if (files != home && text::isValidUtf8(files))
                folders.push_back(std::move(files));
        for (std::size_t at = 0; at < folders.size(); ++at)
            Enumeration(request, output, Listing::trash, at + 1 == folders.size()).run(folders[at]);
        if (folders.empty())
            output.output(WorkerEvent(EventKind::complete));
        return;
    }
    const Listing listing =
        request.service == Service::search ? Listing::search : Listing::directory;
    Enumeration(request, output, listing).run(request.path);
}

} // namespace

void enumerate(const WorkerRequest& request, WorkerOutput& output) {
    try {
        enumerateAhead(request, output);
    } catch (...) {
        // The error goes out after the last batch's acknowledgement, like any other event.
        output.settle();
        throw;
    }
}

std::optional<std::string> relativePath(std::string_view path, std::string_view root,
                                        std::string_view physicalRoot) {
    if (const auto relative = relativePart(path, root, physicalRoot))
        return std::string(*relative);
    return std::nullopt;
}

std::string logicalPath(std::string_view relative, std::string_view root) {
    return PathText::appending(root, relative);
}

bool matchesSearchAccessed(const SearchOptions& options, const std::string& path) {
    if (!options.accessedAfter && !options.accessedBefore)
        return true;
    struct statx status {};
    return platform::fileStatus(path, false, status) == 0 && matchesSearchAccessed(options, status);
}

bool matchesSearchAccessed(const SearchOptions& options, const struct statx& status) {
    if (!options.accessedAfter && !options.accessedBefore)
        return true;
    const auto accessed = wholeSeconds(status.stx_atime.tv_sec, status.stx_atime.tv_nsec);
    return accessed && options.matchesAccessed(accessed);
}

bool matchesSearchCreated(const SearchOptions& options, const std::string& path) {
    if (!options.createdAfter && !options.createdBefore)
        return true;
    struct statx status {};
    return platform::fileStatus(path, false, status) == 0 && matchesSearchCreated(options, status);
}

bool matchesSearchCreated(const SearchOptions& options, const struct statx& status) {
    if (!options.createdAfter && !options.createdBefore)
        return true;
    const auto born = platform::birthTime(status);
    const auto created = wholeSeconds(born.seconds, born.nanoseconds);
    return created && options.matchesCreated(created);
}

bool matchesSearchFileExtension(const SearchOptions& options, const std::string& path) {
    struct statx status {};
    if (!extensionBound(options) || platform::fileStatus(path, false, status) != 0)
        return !extensionBound(options);
    return matchesSearchFileExtension(options, PathText::lastComponent(path), status);
}

bool matchesSearchFileExtension(const SearchOptions& options, std::string_view name,
                                const struct statx& status) {
    const auto& extension = options.fileExtension;
    if (!extensionBound(options))
        return true;
    if (!SearchMatching::normalizedFileExtension(*extension))
        return false;
    return SearchMatching::matchesFileExtension(options, name, platform::isRegularFile(status));
}

bool matchesSearchSize(const SearchOptions& options, const std::string& path) {
    if (!options.minimumSizeBytes && !options.maximumSizeBytes)
        return true;
    struct statx status {};
    return platform::fileStatus(path, false, status) == 0 && matchesSearchSize(options, status);
}

bool matchesSearchSize(const SearchOptions& options, const struct statx& status) {
    if (!options.minimumSizeBytes && !options.maximumSizeBytes)
        return true;
    return options.matchesSize(std::int64_t(status.stx_size), platform::isRegularFile(status));
}

bool matchesCategory(const FileItem& item, std::string_view category) {
    if (category == "Any")
        return true;
    if (category == "Folders")
        return item->isDirectory;
    if (!oneOf(category, {"Images", "Audio", "Video", "Documents"}))
        return true;
    const auto type = platform::contentTypeForExtension(PathText::extension(item->path));
    if (!type)
        return false;
    return category == "Images"  ? type->image
           : category == "Audio" ? type->audio
           : category == "Video" ? type->movie
                                 : type->document;
}

} // namespace ferrowin
