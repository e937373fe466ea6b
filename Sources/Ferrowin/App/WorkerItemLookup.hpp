#pragma once
// The window's lookup of one item by a worker ("resolve-link", "metadata"): the target of a
// link, a typed location, the item whose Properties open. At most one runs: a newer lookup or
// cancel() silences the older one and tells its worker to stop. Its answer and failure arrive
// only while `current` holds (the window still shows what the lookup was asked from). Main
// thread only.

#include "Codec/Uuid.hpp"
#include "Model/FileItem.hpp"
#include "Protocol/WorkerRequest.hpp"
#include "Runtime/Alive.hpp"
#include "Runtime/Task.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ferrowin {

class WorkerClient;

class WorkerItemLookup {
public:
    explicit WorkerItemLookup(asio::any_io_executor main) : main_(std::move(main)) {}
    WorkerItemLookup(const WorkerItemLookup&) = delete;
    WorkerItemLookup& operator=(const WorkerItemLookup&) = delete;

    // Without a client the older lookup only ends: nothing is asked.
    void start(std::shared_ptr<WorkerClient> client, WorkerRequest request,
               std::function<bool()> current, std::function<void(FileItem)> completion,
               std::function<void(const std::string&)> failed);
    void cancel(const std::shared_ptr<WorkerClient>& client);
    // Cancels the lookup only once what it was asked from is no longer on show.
    void cancelIfStale(const std::shared_ptr<WorkerClient>& client);

private:
    asio::any_io_executor main_;
    Task task_;
    // The request of the lookup that may still answer.
    std::optional<Uuid> id_;
    std::function<bool()> current_;
    Alive alive_;
};

} // namespace ferrowin
