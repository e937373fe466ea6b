#pragma once
// The one place that deletes private listing folders: a released lease's folder at once, while
// the releasing side still holds its ".lease" lock, and at launch every folder whose owner is
// gone. A folder goes only when every file in it is proved, by device, inode, type, owner, mode
// and link count, to be the file its authenticated receipt records, and only while the remover
// holds its lock; everything else stays and counts as retained. Calls run one at a time.

#include "Listing/ListingCacheAuthority.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace ferrowin {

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

    // The protected parent (an override must name it); zeros when it is unavailable.
    Result scavenge(const std::optional<std::string>& temporaryDirectory = std::nullopt,
                    CancellationFlag cancelled = nullptr);
    // Earlier versions kept no cache in the temporary folder on Linux: nothing to find.
    Result scavengeLegacyTemporary() { return {}; }

    // heldLock: the folder's ".lease" descriptor, already locked by the caller, who closes it.
    Removal remove(const ListingCacheAuthority& authority, const std::string& name,
                   const std::optional<ListingCacheFile>& expected,
                   const std::optional<int>& heldLock);

private:
    Result scavengeParent(const std::string& parent, CancellationFlag cancelled);
    Removal removeNow(const ListingCacheAuthority& authority, const std::string& name,
                      const std::optional<ListingCacheFile>& expected,
                      const std::optional<int>& heldLock);

    std::recursive_mutex mutex_;
};

} // namespace ferrowin
