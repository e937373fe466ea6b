#pragma once
// Undo and redo of finished operations. A finished job registers its inverse in the undo stack
// of the window that started it; every step is a new job through the application's queue, and
// while one is queued or running every window's file undo waits. Main executor only.

#include "Model/Job.hpp"
#include "Model/JobList.hpp"
#include "Runtime/Alive.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ferrowin {

class AppDelegate;
class BrowserWindow;

class OperationUndo final {
public:
    explicit OperationUndo(AppDelegate& app) : app_(app) {}
    OperationUndo(const OperationUndo&) = delete;
    OperationUndo& operator=(const OperationUndo&) = delete;

    // Registers the inverse of a finished job in the window's undo stack when it has one.
    void registerFor(const Job& job, BrowserWindow& window);
    // Forgets the steps no longer queued or running; whether one still is.
    bool settle(const JobList& jobs);
    const std::set<Uuid>& pendingJobs() const noexcept { return pendingJobs_; }

private:
    using Handler = std::function<void(OperationUndo&, BrowserWindow&)>;

    void registerInverse(BrowserWindow& window, Handler handler);
    bool enqueueUndo(Job job, BrowserWindow& window, const std::vector<FilePair>& parents);
    std::shared_ptr<const Job> lookUpShared(const Uuid& id) const;
    const Job* lookUp(const Uuid& id, std::optional<OperationKind> kind = std::nullopt) const;
    void undoToTrash(std::vector<FilePair> pairs, std::string actionName, BrowserWindow& window);
    void undo(std::vector<FilePair> pairs, BrowserWindow& window);
    void undoBatch(std::vector<FilePair> pairs, BrowserWindow& window);
    void undoGrouping(Uuid id, BrowserWindow& window);
    void undoCreation(Uuid id, BrowserWindow& window);
    void redoFromTrash(Uuid id, std::string actionName, BrowserWindow& window);
    void undoCompletedRestore(Uuid id, std::optional<std::string> returnToTrash,
                              BrowserWindow& window);
    void redoCreation(Job job, std::optional<Uuid> undoneBy, BrowserWindow& window);
    void redoGrouping(Job job, Uuid restoredBy, BrowserWindow& window);
    void undoCompletedBatch(Uuid id, BrowserWindow& window);

    AppDelegate& app_;
    std::set<Uuid> pendingJobs_;
    // The action name a step being performed passes to the steps it registers.
    std::string performingName_;
    Alive alive_;
};

} // namespace ferrowin
