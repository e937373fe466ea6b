/*
 * Deletes listing folders on one thread that drains an asio queue. release() queues a single
 * removal and returns, while scavenge() queues a pass and blocks until its promise is set. A pass
 * reads the folder names once, then works through them in short turns that repost themselves, so
 * removals queued meanwhile run in between. Both routes end in removeNow(), which answers removed,
 * live or retained for one folder. The closing flag, set at exit, makes release() run on its
 * caller and the other calls return at once.
 */
#include "Listing/ListingCacheMaintenance.hpp"

#include "Listing/ListingCacheFiles.hpp"
#include "Listing/ListingCacheLocation.hpp"
#include "Platform/Crypto/Crypto.hpp"
#include "Platform/Descriptors/UniqueFd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/post.hpp>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <vector>

namespace ferrowin {
namespace {

using namespace listingcache;
using platform::UniqueFd;

constexpr std::string_view listingPrefix = "Tarnquill-Listing-";

// Tells whether the name in the root still leads to the folder that was opened and checked.
// Without it, a folder renamed or swapped in the meantime could be taken for the checked one.
bool sameFolder(int root, const std::string& name, const ListingCacheFile& identity) {
    struct stat s {};
    return fstatat(root, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(s.st_mode) &&
           identityOf(s) == identity;
}

constexpr std::size_t passStep = 16;

} // namespace

// One pass over a cache: its authority and root, the listing folders' names read first (removing
// entries while a stream reads them could skip some), and how far it got.
struct ListingCacheMaintenance::Pass {
    ListingCacheAuthority authority;
    std::vector<std::string> names;
    std::size_t next = 0;
    Result result;
    CancellationFlag cancelled = nullptr;
    // Every way a pass ends must set this, because the caller of scavengeParent() blocks on its
    // future.
    std::promise<Result> done;
};

ListingCacheMaintenance& ListingCacheMaintenance::shared() {
    // Never destroyed; its thread ends when the process exits.
    static auto* instance = new ListingCacheMaintenance();
    return *instance;
}

ListingCacheMaintenance::ListingCacheMaintenance()
    : work_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {
    // What removals use (the names, the receipts' HMAC) is set up before the exit handler is
    // registered, so that it is torn down only after the handler has let the queued removals
    // finish and the thread end.
    ListingCacheAuthority::dataNames();
    const std::uint8_t none = 0;
    platform::hmacSha256Verify({&none, 1}, {&none, 1}, {&none, 1});
    std::atexit([] { shared().finish(); });
}

void ListingCacheMaintenance::finish() {
    // Only the first call goes on. Dropping the work guard does not stop the loop: run() returns
    // once the queue is empty, so queued removals and a pass that still reposts itself finish
    // before join() returns.
    if (closing_.exchange(true))
        return;
    work_.reset();
    if (thread_.joinable())
        thread_.join();
}

ListingCacheMaintenance::Result
ListingCacheMaintenance::scavenge(const std::optional<std::string>& temporaryDirectory,
                                  CancellationFlag cancelled) {
    std::string parent;
    try {
        parent = ListingCacheLocation::parent(temporaryDirectory);
    } catch (...) {
        return {};
    }
    return scavengeParent(parent, cancelled);
}

void ListingCacheMaintenance::release(ListingCacheAuthority authority, std::string name,
                                      ListingCacheFile expected, int heldLock) {
    auto removal = [this, authority = std::move(authority), name = std::move(name), expected,
                    heldLock] {
        removeNow(authority, name, expected, heldLock);
        if (heldLock >= 0)
            close(heldLock);
    };
    // While the process exits the thread is gone: the releasing side removes the folder.
    if (closing_)
        removal();
    else
        asio::post(context_, std::move(removal));
}

void ListingCacheMaintenance::settle() {
    if (closing_)
        return;
    std::promise<void> done;
    auto settled = done.get_future();
    // Handlers run in the order they were posted, on one thread, so this marker runs after the
    // removals queued before it. Calling settle() from that thread would block it forever. The
    // reference to `done` is valid because the caller waits here.
    asio::post(context_, [&done] { done.set_value(); });
    settled.wait();
}

ListingCacheMaintenance::Result
ListingCacheMaintenance::scavengeParent(const std::string& parent, CancellationFlag cancelled) {
    if (closing_)
        return {};
    auto pass = std::make_shared<Pass>();
    pass->cancelled = cancelled;
    auto result = pass->done.get_future();
    asio::post(context_, [this, pass, parent] {
        std::optional<ListingCacheAuthority> authority;
        try {
            authority = ListingCacheAuthority::open(parent, false, pass->cancelled);
        } catch (...) {
        }
        UniqueFd root(authority ? authority->openRoot() : -1);
        // fdopendir takes over the descriptor it is given and closedir closes it, so the stream
        // gets a duplicate and `root` keeps its own. The duplicate is closed by hand only when no
        // stream was made.
        const int copy = root ? dup(root.get()) : -1;
        DIR* stream = copy >= 0 ? fdopendir(copy) : nullptr;
        if (!stream) {
            if (copy >= 0)
                close(copy);
            pass->done.set_value({});
            return;
        }
        std::unique_ptr<DIR, int (*)(DIR*)> owned(stream, closedir);
        // If already cancelled, no names are read, and scavengeSome() then ends the pass with
        // zeros.
        if (!isCancelled(pass->cancelled))
            while (const dirent* entry = readdir(stream)) {
                const std::string_view name = entry->d_name;
                if (name.starts_with(listingPrefix))
                    pass->names.emplace_back(name);
            }
        pass->authority = std::move(*authority);
        scavengeSome(pass);
    });
    return result.get();
}

// Up to 16 folders of a pass; then the pass goes to the back of the queue.
void ListingCacheMaintenance::scavengeSome(const std::shared_ptr<Pass>& pass) {
    // With 40 folders the turns handle 16, 16 and 8, and the third sets the result because `next`
    // has reached 40. A cancelled pass reports the counts reached so far.
    for (std::size_t handled = 0; handled < passStep && pass->next < pass->names.size();
         ++handled) {
        if (isCancelled(pass->cancelled)) {
            pass->done.set_value(pass->result);
            return;
        }
        switch (removeNow(pass->authority, pass->names[pass->next++], std::nullopt, std::nullopt)) {
        case Removal::removed:
            ++pass->result.removed;
            break;
        case Removal::live:
            ++pass->result.live;
            break;
        case Removal::retained:
            ++pass->result.retained;
            break;
        }
    }
    if (pass->next >= pass->names.size() || isCancelled(pass->cancelled)) {
        pass->done.set_value(pass->result);
        return;
    }
    asio::post(context_, [this, pass] { scavengeSome(pass); });
}

// Checks everything first and deletes only afterwards: the folder itself, its lock, its receipt,
// then each entry against that receipt. `expected` is empty for a pass, which knows only the name.
// An empty `heldLock` means the lock must be taken here, while a negative one means the caller has
// none, and the folder is retained.
ListingCacheMaintenance::Removal
ListingCacheMaintenance::removeNow(const ListingCacheAuthority& authority, const std::string& name,
                                   const std::optional<ListingCacheFile>& expected,
                                   const std::optional<int>& heldLock) {
    constexpr auto retained = Removal::retained;
    UniqueFd root(authority.openRoot());
    if (!root)
        return retained;
    UniqueFd folder(openat(root.get(), name.c_str(), directoryFlags));
    struct stat status {};
    if (!folder || fstat(folder.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != getuid() || (status.st_mode & 0777) != 0700)
        return retained;
    const ListingCacheFile identity = identityOf(status);
    if (expected && *expected != identity)
        return retained;

    UniqueFd ownLock;
    int lockFd = -1;
    if (heldLock) {
        if (*heldLock < 0)
            return retained;
        lockFd = *heldLock;
    } else {
        ownLock.reset(openat(folder.get(), ".lease", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!ownLock)
            return retained;
        // The lock is tried without waiting. EWOULDBLOCK means another open of the file holds it,
        // so the folder is still in use; another error proves nothing and retains it. `ownLock`
        // keeps the lock until this method returns.
        if (flock(ownLock.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? Removal::live : retained;
        lockFd = ownLock.get();
    }

    UniqueFd owner(openat(folder.get(), ".owner", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat ownerStatus {};
    if (!owner || fstat(owner.get(), &ownerStatus) != 0 || !privateFile(ownerStatus))
        return retained;
    ListingCacheReceipt receipt;
    std::vector<std::string> names;
    try {
        receipt = authority.receipt(
            ListingCacheAuthority::readSmall(owner.get(), ListingCacheAuthority::receiptLimit));
        names = ListingCacheAuthority::names(folder.get(), 7);
    } catch (...) {
        return retained;
    }
    // The receipt names the folder it was made for, so one copied into another folder does not
    // match.
    if (receipt.directory != identity)
        return retained;
    // One unrecorded entry retains the whole folder. A recorded file that is absent is accepted,
    // unless it is one of the two needed here, so a removal that stopped among the data files can
    // be taken up again.
    for (const auto& entry : names) {
        if (entry != ".owner" && !receipt.files.contains(entry))
            return retained;
    }
    struct stat lockStatus {};
    const auto lease = receipt.files.find(".lease");
    // The locked descriptor must be the recorded ".lease" itself. A lock on a file that has since
    // been replaced or unlinked says nothing about the owner.
    if (fstat(lockFd, &lockStatus) != 0 || lease == receipt.files.end() ||
        lease->second != identityOf(lockStatus) || !privateFile(lockStatus))
        return retained;

    std::map<std::string, ListingCacheFile> verified;
    for (const auto& entry : names) {
        struct stat s {};
        if (fstatat(folder.get(), entry.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0)
            return retained;
        if (entry == ".owner") {
            if (identityOf(s) != identityOf(ownerStatus) || !privateFile(s))
                return retained;
        } else if (receipt.files.at(entry) != identityOf(s) || !privateFile(s)) {
            return retained;
        }
        verified[entry] = identityOf(s);
    }
    // Nothing has been deleted up to here, so each return above leaves the folder whole.
    if (!sameFolder(root.get(), name, identity))
        return retained;

    std::vector<std::string> order;
    for (const auto& entry : names) {
        if (ListingCacheAuthority::dataNames().contains(entry))
            order.push_back(entry);
    }
    // These two go last, in this order. While data files remain, the receipt and the lock file are
    // still there for a later pass to check.
    for (const char* last : {".owner", ".lease"}) {
        if (verified.contains(last))
            order.emplace_back(last);
    }
    for (const auto& entry : order) {
        struct stat s {};
        // Each entry is compared again right before its unlink, since it may have changed after
        // the first check. Stopping here leaves the files already unlinked gone and the folder
        // retained.
        if (fstatat(folder.get(), entry.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0 ||
            identityOf(s) != verified.at(entry) || !privateFile(s) ||
            unlinkat(folder.get(), entry.c_str(), 0) != 0)
            return retained;
    }
    // AT_REMOVEDIR removes only an empty folder, so an entry added meanwhile makes this fail and
    // the folder stays.
    if (!sameFolder(root.get(), name, identity) ||
        unlinkat(root.get(), name.c_str(), AT_REMOVEDIR) != 0)
        return retained;
    return Removal::removed;
}

} // namespace ferrowin
