#pragma once
// The one place that deletes private listing folders: a released lease's folder at once, while
// the releasing side still holds its ".lease" lock, and at launch every folder whose owner is
// gone. A folder goes only when every file in it is proved, by device, inode, type, owner, mode
// and link count, to be the file its authenticated receipt records, and only while the remover
// holds its lock; everything else stays and counts as retained. Calls run one at a time.

#include "Listing/ListingCacheAuthority.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace ferrowin {

// Every call runs on the maintenance's own thread, one at a time, so a launch's clean-up pass
// and the removals of released leases never interleave, and neither holds up the caller: a
// release only queues its removal, and a pass yields to queued removals every 16 folders.
class ListingCacheMaintenance {
public:
    struct Result {
        int removed = 0;
        int live = 0;
        int retained = 0;
        bool operator==(const Result&) const = default;
    };
    enum class Removal { removed, live, retained };

    static ListingCacheMaintenance& shared();

    // The protected parent (an override must name it); zeros when it is unavailable. The caller
    // waits for the pass; `cancelled` must outlive the call.
    Result scavenge(const std::optional<std::string>& temporaryDirectory = std::nullopt,
                    CancellationFlag cancelled = nullptr);
    // Earlier versions kept no cache in the temporary folder on Linux: nothing to find.
    Result scavengeLegacyTemporary() { return {}; }

    // A released lease's folder, removed on the maintenance thread while `heldLock`, the
    // folder's locked ".lease", is held; the maintenance closes it afterwards.
    void release(ListingCacheAuthority authority, std::string name, ListingCacheFile expected,
                 int heldLock);
    // Returns once every removal released before the call has run.
    void settle();

private:
    struct Pass;
    ListingCacheMaintenance();
    // At exit: the queued removals run, then the thread ends; later calls run on the caller.
    void finish();
    Result scavengeParent(const std::string& parent, CancellationFlag cancelled);
    void scavengeSome(const std::shared_ptr<Pass>& pass);
    Removal removeNow(const ListingCacheAuthority& authority, const std::string& name,
                      const std::optional<ListingCacheFile>& expected,
                      const std::optional<int>& heldLock);

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
    std::atomic<bool> closing_ = false;
};

} // namespace ferrowin
