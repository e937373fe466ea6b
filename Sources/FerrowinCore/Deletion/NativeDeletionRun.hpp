/*
 * Holds one deletion from its plan to the last removal in an object meant for a single run() call.
 * run() fills entries_ from the stored plan or from the job, then passes them in order to
 * removeEntry. Folders are emptied with an explicit stack of open frames instead of recursion,
 * while traversal_ names the selected item whose parent must stay the planned one. A null
 * manifest_ means that the plan has no contents record, and validateRecorded then checks nothing.
 */
#pragma once
// One run of a permanent deletion: its plan, its working copy of the job and the removal walk's
// state. Private to the deletion job's two sources.

#include "Deletion/DeletionStatus.hpp"
#include "Deletion/DeletionTreeManifest.hpp"
#include "Deletion/NativeDeletion.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <dirent.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin::deletion {

// The identities are kept as text so that a later process can compare them with what it finds
// under the same paths.
struct Entry {
    std::string path;
    std::string identity;
    std::string parentIdentity;
    // A Trash item's "<name>.trashinfo" and its identity, removed with the item.
    std::optional<std::string> trashRecord;
    std::optional<std::string> trashRecordIdentity;

    static constexpr auto jsonFields() {
        return std::tuple{json::field("path", &Entry::path),
                          json::field("identity", &Entry::identity),
                          json::field("parentIdentity", &Entry::parentIdentity),
                          json::field("trashRecord", &Entry::trashRecord),
                          json::field("trashRecordIdentity", &Entry::trashRecordIdentity)};
    }
};

class DeletionRun {
public:
    DeletionRun(Job job, std::string root, const NativeDeletion::Emit& emit,
                const NativeDeletion::Callback& afterRemoval);
    Job run();

private:
    struct Frame {
        // Borrowed from the frame below or from removeEntry's folder, so the stack must be emptied
        // before that folder closes.
        int parent = -1;
        int descriptor = -1; // owned by the stream
        std::unique_ptr<DIR, int (*)(DIR*)> stream{nullptr, ::closedir};
        std::string name;
        std::string identity;
        std::string path;
    };
    struct TraversalRoot {
        std::string path;
        // Also borrowed from removeEntry, which resets traversal_ before closing it.
        int descriptor = -1;
        std::string identity;
    };

    // The plan.
    void readPlan(const std::string& bytes);
    void writePlan(const std::string& planPath, const std::string& recordPath);
    Entry buildEntry(const std::string& path, bool& needsRecord);
    std::string binding() const;
    void validateSelection();
    void inspectTrees();
    void progress(bool force);
    void sync(const std::string& path) const;
    platform::UniqueFd parent(const std::string& path) const;

    // The removal walk.
    void removeEntry(const Entry& entry);
    void removeTrashRecord(const Entry& entry);
    void enterFolder(int container, const std::string& name, const std::string& path,
                     const ItemStatus& status);
    void emptyStack();
    void removeFromTop(Frame& top, const std::string& name);
    void validateTraversal();
    void validateRecorded(const std::string& path, const ItemStatus& status);
    void validateEmptyFile(const ItemStatus& status, const std::string& path) const;
    void counted();

    Job job_;
    std::string root_;
    // Built from root_ and job_, so it must stay declared after both.
    std::string checkpoint_;
    // A reference, like the callback after it: both must live as long as this object.
    const NativeDeletion::Emit& emit_;
    const NativeDeletion::Callback& afterRemoval_;
    std::vector<Entry> entries_;
    bool recordsTree_ = false;
    std::unique_ptr<DeletionTreeManifest> manifest_;
    std::set<std::string> roots_;
    std::chrono::steady_clock::time_point lastProgress_ =
        std::chrono::steady_clock::time_point::min();
    std::vector<Frame> stack_;
    std::optional<TraversalRoot> traversal_;
};

// name + ": " + the system's text of the error.
std::string failure(const std::string& subject, int code);

} // namespace ferrowin::deletion
