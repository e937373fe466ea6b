#pragma once
// The one thin RAII layer over SQLite: a connection, its prepared statements and transactions.
// No other code calls the SQLite API; every failure is thrown as SqliteError with SQLite's
// extended result code and message.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace ferrowin::sqlite {

class SqliteError : public std::runtime_error {
public:
    SqliteError(int code, const std::string& message);
    // The extended result code (SQLITE_BUSY, SQLITE_CORRUPT, SQLITE_INTERRUPT …).
    int code() const noexcept { return code_; }
    // The primary result code, the low byte of the extended one.
    int primaryCode() const noexcept { return code_ & 0xff; }
    bool interrupted() const noexcept;
    bool busy() const noexcept;
    // The file is no database, or a damaged one (SQLITE_NOTADB, SQLITE_CORRUPT).
    bool damaged() const noexcept;
    static SqliteError damage(const std::string& message);

private:
    int code_;
};

enum class OpenMode { readOnly, readWrite, readWriteCreate };

// durable: the default file system. disposable: a cache that is rebuilt after any crash, whose
// syncs reach only the kernel and whose log is written in large gathered writes (see
// DisposableFiles.hpp); every connection to such a file opens it so.
enum class Storage { durable, disposable };

// The storage class of a column value.
enum class ColumnType { integer, real, text, blob, null };

// A blob column or parameter.
using Bytes = std::span<const std::uint8_t>;

class Statement {
public:
    Statement() = default;
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    // Parameters count from 1, as in SQL. Text and blobs are copied by SQLite.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, Bytes blob);
    // The same without the copy, for bytes that stay as they are until the statement is reset,
    // finalized or bound anew.
    Statement& bindUncopied(int index, std::string_view text);
    Statement& bindUncopied(int index, Bytes blob);
    Statement& bind(int index, std::nullptr_t);
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    // Binds every argument in order from parameter 1.
    template <typename... Args>
    Statement& bindAll(const Args&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Runs one step: true when a row is ready, false when the statement is done.
    bool step();
    // Steps to the end, for statements without rows.
    void run();
    // Ready for another run with new bindings; the old bindings are cleared.
    void reset();

    int columnCount() const;
    bool isNull(int column) const;
    ColumnType columnType(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    // Views stay valid until the next step, reset or column call of another type.
    std::string_view text(int column) const;
    Bytes blob(int column) const;
    std::optional<std::int64_t> optionalInt64(int column) const;
    std::optional<std::string> optionalText(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    void check(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

class Connection {
public:
    // Comparison of two texts as collations see them: negative, zero or positive. Never throws.
    using Collation = std::function<int(std::string_view, std::string_view)>;
    // Asked every so many virtual machine steps; true interrupts the running statement.
    using InterruptCheck = std::function<bool()>;

    // Closed; the callbacks' holder is defined with the connection, so these are out of line.
    Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Opens path without following a final symbolic link and without URI parsing.
    static Connection open(const std::string& path, OpenMode mode,
                           Storage storage = Storage::durable);
    // A private in-memory database.
    static Connection memory();

    bool isOpen() const noexcept { return db_ != nullptr; }
    // Inside a transaction begun with BEGIN (not in autocommit mode).
    bool inTransaction() const noexcept;

    // Runs every statement of sql, which takes no parameters.
    void execute(std::string_view sql);
    Statement prepare(std::string_view sql);
    // The first column of the first row, or nothing when there is no row.
    std::optional<std::int64_t> queryInt64(std::string_view sql);

    void setBusyTimeout(int milliseconds);
    void addCollation(const std::string& name, Collation compare);
    // Calls check every `steps` virtual machine steps while a statement runs; none to remove.
    void setInterruptCheck(int steps, InterruptCheck check);

    std::int64_t lastInsertRowid() const;
    std::int64_t changes() const;

private:
    friend class Backup;
    struct Callbacks;
    explicit Connection(sqlite3* db);
    void close() noexcept;

    sqlite3* db_ = nullptr;
    std::unique_ptr<Callbacks> callbacks_;
};

// BEGIN on construction; ROLLBACK on destruction unless committed.
class Transaction {
public:
    enum class Kind { deferred, immediate, exclusive };
    explicit Transaction(Connection& connection, Kind kind = Kind::immediate);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    void commit();

private:
    Connection* connection_;
    bool open_ = true;
};

// An online copy of one connection's "main" database into another's; finished on destruction.
class Backup {
public:
    Backup(Connection& destination, Connection& source);
    Backup(const Backup&) = delete;
    Backup& operator=(const Backup&) = delete;
    ~Backup();
    // Copies up to `pages` more pages: true while pages remain. Busy and locked results are
    // errors like any other; an interrupted copy throws with SQLITE_INTERRUPT.
    bool step(int pages);
    // Ends the copy and reports its outcome.
    void finish();

private:
    sqlite3* destination_;
    sqlite3_backup* backup_;
};

} // namespace ferrowin::sqlite
