#pragma once
// A paged listing as a browser tab gets one: FileItems fed in batches to a real ListingStore
// whose rows spill past the window's paging threshold into its private database, read back
// through the snapshot's page source. The main thread is a loop the test drives; the store and
// its page sources work on an io_context the same loop polls.

#include "CacheHome.hpp"
#include "ListingTestRows.hpp"

#include "Listing/ListingStore.hpp"
#include "Runtime/MainExecutor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace ferrowin::testing {

inline constexpr std::int64_t browserPagingThreshold = 10000;
inline constexpr const char* pagedFolder = "/srv/big";

// "file 000042.txt": names sort as their numbers, so row n holds item n.
inline std::string pagedName(std::int64_t n, const char* prefix = "file") {
    char name[32];
    std::snprintf(name, sizeof name, "%s %06lld.txt", prefix, static_cast<long long>(n));
    return name;
}

inline std::string pagedPath(std::int64_t n, const char* prefix = "file") {
    return std::string(pagedFolder) + "/" + pagedName(n, prefix);
}

// Item n: a regular file, except that every 1000th from 7 on is empty and every 1000th from
// 11 on is a symbolic link.
inline FileItem pagedItem(std::int64_t n, const char* prefix = "file") {
    const bool link = n % 1000 == 11;
    const bool empty = n % 1000 == 7;
    const std::int64_t size = empty ? 0 : 100 + n;
    auto made = FileItem::make(pagedPath(n, prefix), false, link, false, size, 1e9 + n, 1e9, 1e9,
                               1000, 1000, 0644, link ? "Alias" : "Text");
    auto& fields = made.edit();
    const auto type = link ? S_IFLNK : S_IFREG;
    fields.entryIdentity = "1:" + std::to_string(1000 + n) + ":" + std::to_string(type);
    fields.parentIdentity = "1:10:16384";
    fields.metadataVersion = "1:" + std::to_string(1000 + n) + ":" + std::to_string(type | 0644) +
                             ":1:1000:1000:" + std::to_string(size) + ":1:1:1:1";
    return made;
}

class PagedWorld {
public:
    PagedWorld() { cacheHome(); }

    asio::any_io_executor main() { return loop.executor(); }

    // Runs the main loop and the io_context until neither has work left.
    void pump() {
        for (int round = 0; round < 1'000'000; ++round) {
            io.restart();
            auto ran = io.poll();
            ran += loop.runPending();
            if (ran == 0)
                return;
        }
        ADD_FAILURE() << "the loops never became idle";
    }

    template <class T>
    T await(Awaitable<T> operation) {
        std::optional<T> result;
        std::exception_ptr error;
        asio::co_spawn(main(), std::move(operation), [&](std::exception_ptr e, T value) {
            error = e;
            result = std::move(value);
        });
        pump();
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }

    void await(Awaitable<void> operation) {
        std::exception_ptr error;
        asio::co_spawn(main(), std::move(operation), [&](std::exception_ptr e) { error = e; });
        pump();
        if (error)
            std::rethrow_exception(error);
    }

    // A store as a browser tab has it; rows from..to-1 (with the prefix) fed in batches.
    std::unique_ptr<ListingStore> makeStore() {
        return std::make_unique<ListingStore>(io.get_executor(), std::nullopt,
                                              browserPagingThreshold, std::nullopt, 134'217'728);
    }
    ListingSnapshot feed(ListingStore& store, std::int64_t from, std::int64_t to,
                         const char* prefix = "file") {
        return await(feedBatches(store, from, to, prefix));
    }

    // A new snapshot of the same rows in the same layout: row n's size changed.
    ListingSnapshot retouched(ListingStore& store, std::int64_t n = 2) {
        auto item = pagedItem(n);
        item.edit().size += 1;
        await(store.ingest({item}, byName, false, true));
        return await(store.snapshot(byName, false));
    }

    asio::io_context io;
    ManualMainLoop loop;

private:
    static Awaitable<ListingSnapshot> feedBatches(ListingStore& store, std::int64_t from,
                                                  std::int64_t to, const char* prefix) {
        std::vector<FileItem> batch;
        for (std::int64_t n = from; n < to; ++n) {
            batch.push_back(pagedItem(n, prefix));
            if (batch.size() == ListingStore::batchSize || n + 1 == to) {
                co_await store.ingest(std::move(batch), byName, false);
                batch.clear();
            }
        }
        co_await store.finishEnumeration();
        co_return co_await store.snapshot(byName, false);
    }
};

} // namespace ferrowin::testing
