#pragma once
// The commit journal "committed.jsonl" of a job's checkpoint folder: one FilePair per finished
// item, appended whole and flushed before the item counts as done; the job's durable memory of
// what is finished when it resumes after a crash, a cancel or a quit.

#include "Model/FilePair.hpp"
#include "Model/Job.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferrowin {

class CommitJournal {
public:
    // What a commit asks of the engine; both may be left empty.
    struct Lookups {
        // Whether a replacement publication took over this destination.
        std::function<bool(const std::string& destination)> replacedDestination;
        // The first entry's parent identity ("<device>:<inode>") of the source-removal record of
        // a pair, when one exists.
        std::function<std::optional<std::string>(const FilePair& pair)> sourceRemovalParent;
    };

    static constexpr const char* fileName = "committed.jsonl";
    static constexpr std::int64_t lineLimit = 8388608;

    // `job` names the kind and the recorded folders; it must outlive this object.
    CommitJournal(std::string checkpointFolder, const Job& job, Lookups lookups = {});

    // Replays the journal into `committed`: a later line for a source replaces an earlier one.
    // A torn last line (bytes after the last line feed, or an undecodable last line) is cut off
    // and the file flushed; any other undecodable line throws "The operation's recovery journal
    // is damaged. Items have been left untouched.". A missing journal means nothing committed.
    void load();

    // Completes the pair with what is on disk now (signatures, replacedExisting, parent
    // identities, a created file's version), appends it as one line and flushes it; the journal's
    // creation also flushes the checkpoint folder, so its name survives a power loss. Only then
    // is the pair recorded in `committed`.
    void commit(FilePair pair);
    // The same for many pairs: every line appended in one write and flushed once.
    void commit(std::vector<FilePair> pairs);

    const std::map<std::string, FilePair>& committed() const noexcept { return committed_; }
    const std::string& path() const noexcept { return path_; }

private:
    FilePair completed(FilePair pair) const;
    void append(const std::string& line) const;
    bool consistent() const;

    std::string checkpointFolder_;
    std::string path_;
    const Job& job_;
    Lookups lookups_;
    std::map<std::string, FilePair> committed_;
};

} // namespace ferrowin
