#pragma once
// The state database: one SQLite table of keys and whole JSON values, where the application
// keeps its queue, preferences, bookmarks, windows, the disk-access reminder and the update
// check between launches. The store is an actor: every statement runs on its strand.

#include "Codec/JsonCodec.hpp"
#include "Platform/Sqlite/Sqlite.hpp"
#include "Runtime/Actor.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ferrowin {

class StateStore : public Actor, public std::enable_shared_from_this<StateStore> {
public:
    // Creates the missing folders of path (0700), opens or creates the database and prepares
    // it; a damaged database is kept aside (keptAside()) and a fresh one made. Fails with the
    // file system's error, "Unable to open state database" or "Unable to initialize state
    // database". Blocks: StorageBootstrap runs it away from the main thread.
    StateStore(asio::any_io_executor executor, const std::string& path);

    // Stores the value's JSON under the key, replacing what was there. An encoding failure
    // throws before the database is touched; a failed statement throws ServiceError with
    // SQLite's message ("Database unavailable" once closed).
    template <class T>
    Awaitable<void> save(const T& value, std::string key) {
        std::string bytes = json::encode(value);
        co_await saveBytes(std::move(key), std::move(bytes));
    }

    // The value stored under the key, or nothing when no value (or an empty one) is stored. A
    // value that does not decode throws the decoder's error and stays stored; a failed read
    // (a busy timeout, a step error) throws ServiceError, so that it is never taken for an
    // absent value.
    template <class T>
    Awaitable<std::optional<T>> load(std::string key) {
        auto bytes = co_await loadBytes(std::move(key));
        if (!bytes)
            co_return std::nullopt;
        co_return json::decode<T>(*bytes);
    }

    Awaitable<void> saveBytes(std::string key, std::string bytes);
    Awaitable<std::optional<std::string>> loadBytes(std::string key);
    // Closes the connection; every later save and load fails. A second close does nothing.
    Awaitable<void> close();

    // Where a damaged database (one SQLite finds is no database, or whose check fails) was kept
    // aside when the store started afresh in its place; once per opening.
    const std::optional<std::string>& keptAside() const { return keptAside_; }

    // The database of this user: TARNQUILL_APP_STATE when set, else
    // $XDG_STATE_HOME/Tarnquill/state.sqlite with ~/.local/state as the default.
    static std::string defaultPath();

private:
    void prepare(const std::string& path);
    static std::string keepAside(const std::string& path);
    void saveNow(const std::string& key, const std::string& bytes);
    std::optional<std::string> loadNow(const std::string& key);

    std::optional<sqlite::Connection> db_; // absent before opening and after close()
    bool opened_ = false;
    std::optional<std::string> keptAside_;
};

// Opens the store on its own strand, so that creating folders and opening the database never
// block the caller's thread.
class StorageBootstrap : public Actor {
public:
    // The store's statements run on `storeExecutor`.
    StorageBootstrap(asio::any_io_executor executor, asio::any_io_executor storeExecutor)
        : Actor(executor), storeExecutor_(std::move(storeExecutor)) {}

    Awaitable<std::shared_ptr<StateStore>> open(std::string path);

private:
    asio::any_io_executor storeExecutor_;
};

} // namespace ferrowin
