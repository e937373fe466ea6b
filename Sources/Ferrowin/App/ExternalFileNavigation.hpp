#pragma once
// The one queue of paths handed in from outside (the command line, a second launch, other
// applications' "show this folder" and "show this item"): accepted or refused per request, held
// until start-up has restored the windows, then opened one at a time in arrival order, each
// after a helper has read the item. Main executor only.

#include "Client/WorkerClient.hpp"
#include "Model/FileItem.hpp"
#include "Operations/ExternalNavigation.hpp"
#include "Runtime/Task.hpp"

#include <deque>
#include <functional>
#include <memory>

namespace ferrowin {

class ExternalFileNavigation : public std::enable_shared_from_this<ExternalFileNavigation> {
public:
    using Lookup = std::function<Awaitable<std::optional<FileItem>>(std::string path)>;
    using Navigate = std::function<void(const ExternalNavigation::Destination&)>;

    ExternalFileNavigation(asio::any_io_executor main, Lookup lookup, Navigate navigate)
        : main_(std::move(main)), lookup_(std::move(lookup)), navigate_(std::move(navigate)) {}

    // True when the whole request was accepted. With `reveal` every item, a folder too, is
    // shown selected in its containing folder (a file manager's "show items").
    bool enqueue(const std::vector<std::string>& urls, bool reveal = false);
    // Lets queued paths through; set once the windows exist.
    void setReady();
    // Refuses every later request and stops the lookup in flight.
    void stop();
    // Called once, when the queue next runs empty without being stopped.
    void whenDrained(std::function<void()> drained) { drained_ = std::move(drained); }
    // A path no helper could read is told here: with the helper's failure when the lookup
    // failed, without one when the path does not exist or cannot be read.
    std::function<void(const std::string&, const std::optional<std::string>& failure)> unavailable;

    bool ready() const noexcept { return ready_; }
    std::size_t outstanding() const { return pending_.size() + (draining() ? 1 : 0); }

    // The item at the path as a helper reads it; nothing when the helper reports an error.
    static Awaitable<std::optional<FileItem>> metadata(std::string path,
                                                       std::shared_ptr<WorkerClient> client);

private:
    bool draining() const { return task_ && !task_.isDone(); }
    void drain();
    static Awaitable<void> run(std::weak_ptr<ExternalFileNavigation> queue);

    asio::any_io_executor main_;
    Lookup lookup_;
    Navigate navigate_;
    std::function<void()> drained_;
    struct Pending {
        std::string path;
        bool reveal = false;
    };
    std::deque<Pending> pending_;
    Task task_;
    bool ready_ = false;
    bool stopped_ = false;
};

} // namespace ferrowin
