/*
 * Stores byte strings under text keys in an SQLite table and replaces a damaged database with a
 * new one at opening. The constructor creates the folders and calls prepare(); on damage it moves
 * the file away with keepAside() and calls prepare() once more. Afterwards saveBytes(),
 * loadBytes() and close() go through isolated() to reach the connection in db_, which they share.
 * Once close() has reset db_, saveNow() and loadNow() throw. StorageBootstrap runs the blocking
 * constructor in its own isolated() call.
 */
#include "Operations/StateStore.hpp"

#include "Model/ServiceError.hpp"
#include "Platform/UserFolders/HomeFolder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace ferrowin {
namespace {

constexpr std::string_view unavailable = "Database unavailable";

// Creates every missing folder of the path with mode 0700; existing folders are kept as they
// are.
void createFolders(const std::filesystem::path& folder) {
    // A bare file name has no parent folder, so there is nothing to create.
    if (folder.empty())
        return;
    std::filesystem::path partial;
    for (const auto& component : folder) {
        partial /= component;
        // For "/a/b" this tries "/", "/a" and "/a/b" in turn. EEXIST is also reported when the
        // name belongs to a plain file, hence the folder check after the loop.
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        throw std::filesystem::filesystem_error("Cannot create folder", partial,
                                                std::error_code(errno, std::generic_category()));
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        throw std::filesystem::filesystem_error("Cannot create folder", folder,
                                                std::make_error_code(std::errc::not_a_directory));
}

// An unset variable and an empty one both come back as an empty string.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

StateStore::StateStore(asio::any_io_executor executor, const std::string& path)
    : Actor(std::move(executor)) {
    createFolders(std::filesystem::path(path).parent_path());
    try {
        prepare(path);
    } catch (const sqlite::SqliteError& error) {
        // The connection is closed before the file is renamed or the error passed on.
        db_.reset();
        // Only damage leads to a new database. Any other failure leaves the file where it is, and
        // opened_ tells whether opening or a later step failed.
        if (!error.damaged())
            throw ServiceError(opened_ ? "Unable to initialize state database"
                                       : "Unable to open state database");
        // A damaged file is kept aside, never repaired in place or removed; the state starts
        // afresh beside it.
        keptAside_ = keepAside(path);
        try {
            prepare(path);
        } catch (const sqlite::SqliteError&) {
            db_.reset();
            throw ServiceError("Unable to initialize state database");
        }
    }
}

// Used for the first attempt and for the fresh file. It clears opened_ first and sets it once the
// connection exists, so that the constructor can choose its message.
void StateStore::prepare(const std::string& path) {
    opened_ = false;
    db_.emplace(sqlite::Connection::open(path, sqlite::OpenMode::readWriteCreate));
    opened_ = true;
    // Set before the first statement, so that the setup below already waits for a lock held
    // elsewhere.
    db_->setBusyTimeout(3000);
    // With a write-ahead log, FULL syncs the log at each commit, so a saved value survives a power
    // loss. An existing table is left as it is.
    db_->execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT "
                 "EXISTS state(key TEXT PRIMARY KEY, value BLOB NOT NULL);");
    // SQLite answers with the single row "ok" when it finds nothing wrong, otherwise with
    // descriptions of the problems. Anything but "ok" is raised as damage, which sends the
    // constructor down the keep-aside path.
    auto check = db_->prepare("PRAGMA quick_check");
    if (!check.step() || check.text(0) != "ok")
        throw sqlite::SqliteError::damage("The state database is damaged");
}

// "state-damaged-<date>-<time>.sqlite" beside the database (a number added when taken), with
// its write-ahead log; the new name.
std::string StateStore::keepAside(const std::string& path) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    const std::filesystem::path database(path);
    const std::string stem = database.stem().string() + "-damaged-" + stamp;
    // The first try has no number; the second ends in "-2" before the extension.
    for (int attempt = 1;; ++attempt) {
        const std::string name = stem + (attempt > 1 ? "-" + std::to_string(attempt) : "") +
                                 database.extension().string();
        const std::string aside = (database.parent_path() / name).string();
        // The flag makes the kernel refuse an existing target in the same step as the rename, so
        // no earlier kept copy is overwritten.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            // SQLite finds these files by the database's name, so a log left behind would be met
            // by the new database. Either may not exist, so the results are ignored.
            for (const char* companion : {"-wal", "-shm"})
                ::renameat2(AT_FDCWD, (path + companion).c_str(), AT_FDCWD,
                            (aside + companion).c_str(), RENAME_NOREPLACE);
            return aside;
        }
        // Only a taken name is worth another try, and the hundredth is the last.
        if (errno != EEXIST || attempt == 100)
            throw ServiceError("Unable to initialize state database");
    }
}

std::string StateStore::defaultPath() {
    if (const char* explicitPath = std::getenv("TARNQUILL_APP_STATE"))
        return explicitPath;
    std::string base = variable("XDG_STATE_HOME");
    // The base directory specification ignores relative values.
    if (base.empty() || base.front() != '/')
        base = platform::homeFolder() + "/.local/state";
    return base + "/Tarnquill/state.sqlite";
}

void StateStore::saveNow(const std::string& key, const std::string& bytes) {
    if (!db_)
        throw ServiceError(std::string(unavailable));
    try {
        // Insert and replace are one statement, so a key never has two rows and is not missing in
        // between.
        auto statement = db_->prepare("INSERT INTO state(key,value) VALUES(?,?) ON CONFLICT(key) "
                                      "DO UPDATE SET value=excluded.value");
        statement.bind(1, key);
        statement.bind(
            2, sqlite::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        statement.run();
    } catch (const sqlite::SqliteError& error) {
        throw ServiceError(error.what());
    }
}

std::optional<std::string> StateStore::loadNow(const std::string& key) {
    if (!db_)
        throw ServiceError(std::string(unavailable));
    try {
        auto statement = db_->prepare("SELECT value FROM state WHERE key=?");
        statement.bind(1, key);
        if (!statement.step())
            return std::nullopt;
        const auto blob = statement.blob(0);
        if (blob.empty())
            return std::nullopt;
        return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
    } catch (const sqlite::SqliteError& error) {
        throw ServiceError(error.what());
    }
}

Awaitable<void> StateStore::saveBytes(std::string key, std::string bytes) {
    // The closure owns the key and the bytes and keeps the store alive until the work has run.
    return isolated([self = shared_from_this(), key = std::move(key),
                     bytes = std::move(bytes)]() -> Awaitable<void> {
        self->saveNow(key, bytes);
        co_return;
    });
}

Awaitable<std::optional<std::string>> StateStore::loadBytes(std::string key) {
    return isolated([self = shared_from_this(),
                     key = std::move(key)]() -> Awaitable<std::optional<std::string>> {
        co_return self->loadNow(key);
    });
}

Awaitable<void> StateStore::close() {
    // saveNow() and loadNow() contain no suspension point, so on the strand the connection cannot
    // be closed halfway through one of them.
    return isolated([self = shared_from_this()]() -> Awaitable<void> {
        self->db_.reset();
        co_return;
    });
}

Awaitable<std::shared_ptr<StateStore>> StorageBootstrap::open(std::string path) {
    return isolated([executor = storeExecutor_,
                     path = std::move(path)]() -> Awaitable<std::shared_ptr<StateStore>> {
        // The store must be owned by a shared_ptr, because its asynchronous methods call
        // shared_from_this().
        co_return std::make_shared<StateStore>(executor, path);
    });
}

} // namespace ferrowin
