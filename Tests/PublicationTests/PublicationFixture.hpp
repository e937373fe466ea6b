/*
 * Builds a real copy job for one small file in a temporary folder, together with the objects that
 * publish it, so that tests can stop a publication and look at what is on disk. The fixture's
 * constructor fills the job and makes its folders; stage() then puts the copy beside its
 * destination, and an Engine publishes it. Runs share the Job object and the checkpoint folder,
 * and anything else a later Engine knows it has to read from disk.
 */
#pragma once
// A copy job with bound folders, its checkpoint folder, and one run of the engine's publication
// over it; a new Engine over the same job and folder is the next run after a crash.

#include "Publication/Checkpoint.hpp"
#include "Publication/CommitJournal.hpp"
#include "Publication/StagedPublication.hpp"
#include "Publication/Synchronizer.hpp"

#include "TestFolders.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ferrowin::testing {

// A file that cannot be opened gives an empty string, so a match with non-empty text also proves
// that the file exists.
inline std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
inline bool exists(const std::string& path) {
    struct stat s {};
    return ::lstat(path.c_str(), &s) == 0;
}

struct Engine {
    Engine(Job& job, const std::string& checkpoint, const std::string& stateRoot,
           StagedPublication::Operations operations = {})
        : synchronizer(job, stateRoot), journal(checkpoint, job),
          publication(job, checkpoint, synchronizer, journal, std::move(operations)) {
        // Reads what earlier runs committed, so committed() answers for them as soon as the Engine
        // is built.
        journal.load();
    }
    Synchronizer synchronizer;
    CommitJournal journal;
    StagedPublication publication;
};

class PublicationFixture {
public:
    PublicationFixture() {
        makeFolder(folder / "src");
        makeFolder(folder / "dest");
        writeFile(source, "payload");
        job.id = Uuid::random();
        // Replaces the default "/job" path, which is never created, with a folder named by the
        // job's id.
        checkpoint = stateRoot + "/" + job.id.text();
        makeFolder(checkpoint);
        job.kind = OperationKind::copy;
        job.sources = {source};
        job.destination = folder / "dest";
        job.destinationIdentity = folderIdentity(folder / "dest");
        job.parentIdentities = IdentityMap{{folder / "src", folderIdentity(folder / "src")},
                                           {folder / "dest", folderIdentity(folder / "dest")}};
        // The staged copy lies in the destination folder itself, so publishing it stays on one
        // volume and can be a plain rename.
        staging = folder / ("dest/.tarnquill-" + job.id.text() + "-" +
                            Checkpoint::recordKey(source).substr(0, 20) + ".partial");
    }

    // A staged copy of the source, as the tree copy leaves it.
    void stage() { writeFile(staging, contents(source)); }

    // The order of a directory listing is unspecified, so callers should rely on the number of
    // names, or on at(0) only when there is one record.
    std::vector<std::string> records() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(checkpoint))
            if (entry.path().filename().string().ends_with(".publication.json"))
                names.push_back(entry.path().filename().string());
        return names;
    }

    TemporaryFolder folder;
    std::string stateRoot = folder / "Checkpoints";
    std::string checkpoint = stateRoot + "/job";
    std::string source = folder / "src/item";
    std::string destination = folder / "dest/item";
    std::string staging;
    Job job;
};

} // namespace ferrowin::testing
