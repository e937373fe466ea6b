#pragma once
// What the batch rename and grouping tests share: planned entries and jobs bound to what is on
// disk now (as the batch rename window and the browser build them), their fixture, a rename
// operation that
// counts its calls and can fail or kill the process at one of them, and a child process in
// which such a kill is real (KilledChild.hpp).

#include "KilledChild.hpp"
#include "Model/PathText.hpp"
#include "Platform/FileSystem/ItemStrings.hpp"
#include "TestFolders.hpp"
#include "Transfer/BatchRename.hpp"
#include "TransferFixture.hpp"

#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace ferrowin::testing {

inline std::string shortIdentityOf(const std::string& path) {
    return platform::identityString(statusOf(path));
}

inline RenameEntry plannedEntry(const std::string& source, const std::string& destination) {
    RenameEntry entry;
    entry.source = source;
    entry.destination = destination;
    entry.identity = shortIdentityOf(source);
    entry.entryIdentity = entryIdentity(source);
    entry.parentIdentity = folderIdentity(PathText::deletingLastComponent(source));
    return entry;
}

// A batch-rename job of the entries, its selection bound to the changed sources.
inline Job batchJob(const std::vector<RenameEntry>& entries) {
    Job job = Job::make(OperationKind::batchRename, {}, "");
    job.sourceIdentities.emplace();
    job.parentIdentities.emplace();
    for (const auto& entry : entries) {
        if (!BatchRename::changes(entry))
            continue;
        job.sources.push_back(entry.source);
        (*job.sourceIdentities)[entry.source] = *entry.entryIdentity;
        const std::string folder = PathText::deletingLastComponent(entry.source);
        (*job.parentIdentities)[folder] = folderIdentity(folder);
    }
    job.renameEntries = entries;
    return job;
}

// The system's exclusive rename (or swap), with one call chosen to fail or to kill the process
// just before or just after it renames.
class InjectedRename final : public TransferFileSystem {
public:
    enum class Fault { none, failBefore, killBefore, killAfter };
    InjectedRename(int at, Fault fault) : at_(at), fault_(fault) {}

    int rename(int fromFolder, const char* fromName, int toFolder, const char* toName,
               platform::RenameMode mode) override {
        const bool chosen = ++calls_ == at_;
        if (chosen && fault_ == Fault::killBefore)
            killHere();
        if (chosen && fault_ == Fault::failBefore) {
            errno = EIO;
            return -1;
        }
        const int result = TransferFileSystem::rename(fromFolder, fromName, toFolder, toName, mode);
        if (chosen && fault_ == Fault::killAfter)
            killHere();
        return result;
    }

private:
    int at_;
    Fault fault_;
    int calls_ = 0;
};

inline std::shared_ptr<TransferFileSystem> injectedRename(int at, InjectedRename::Fault fault) {
    return std::make_shared<InjectedRename>(at, fault);
}

// The folder of the items, the checkpoint root and the events of the last run.
class RenameItems : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::string root = folder / "checkpoints";
    std::string items = folder / "items";
    std::vector<WorkerEvent> events;

    void SetUp() override { makeFolder(items); }

    // Where a run sends its events, the earlier ones dropped.
    NativeTransfer::Emit keptEvents() {
        events.clear();
        return [this](const WorkerEvent& event) { events.push_back(event); };
    }
};

// What `body` throws, or "no failure".
inline std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// Another item of the same kind in the path's place: made before the old one goes, so that it
// cannot get the old one's inode back.
inline void replaceItem(const std::string& path, bool folder) {
    const std::string other = path + ".replacement";
    folder ? makeFolder(other) : writeFile(other, "replacement");
    std::filesystem::remove_all(path);
    std::filesystem::rename(other, path);
}

} // namespace ferrowin::testing
