#pragma once
// The window that started each job, while the job runs: a job that fails before it changed
// anything is told in its window at once, and a finished job registers its undo there.
// Main executor only.

#include "Model/Job.hpp"
#include "Model/JobList.hpp"

#include <QPointer>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace ferrowin {

class AppDelegate;
class BrowserWindow;

class OperationOwners final {
public:
    explicit OperationOwners(const AppDelegate& app) : app_(app) {}
    OperationOwners(const OperationOwners&) = delete;
    OperationOwners& operator=(const OperationOwners&) = delete;

    void started(const Uuid& job, BrowserWindow* window);
    // The window that started the job, while the job has an owner entry; null once that
    // window is gone.
    std::optional<BrowserWindow*> owner(const Uuid& job) const;
    // The owner entry of a finished job, no longer kept.
    std::optional<QPointer<BrowserWindow>> take(const Uuid& job);
    // Tells the early failures and forgets the jobs no longer running.
    void jobsChanged(const JobList& jobs);

private:
    void tellEarlyFailures(const JobList& jobs);

    const AppDelegate& app_;
    std::map<Uuid, QPointer<BrowserWindow>> owners_;
    // Jobs the user started from a window that have changed nothing yet: one that fails so is
    // told in its window at once.
    std::set<Uuid> untouched_;
};

} // namespace ferrowin
