/*
 * Wraps SQLite handles in C++ objects and turns result codes into SqliteError. A Connection opens
 * the database and compiles SQL into Statements, which callers bind, step through and reset for
 * another run; Transaction and Backup work on connections that already exist. Calls go through the
 * table that library() returns, so the first of them loads SQLite itself. An error text belongs to
 * its handle and must be read before another call on that handle replaces it. The collation and
 * interrupt callbacks catch what the C++ function throws, since nothing may unwind through
 * SQLite's C frames.
 */
#include "Platform/Sqlite/Sqlite.hpp"

#include "Platform/Sqlite/DisposableFiles.hpp"
#include "Platform/Sqlite/SqliteLibrary.hpp"

#include <sqlite3.h>

#include <utility>

namespace ferrowin::sqlite {

namespace {

// The handle's extended code and message say more than rc. A misuse error may not be stored on the
// handle, which then still reports 0; rc takes its place so that the exception does not carry a
// success code.
[[noreturn]] void fail(sqlite3* db, int rc) {
    const int code = db ? library().sqlite3_extended_errcode(db) : rc;
    throw SqliteError(code ? code : rc,
                      db ? library().sqlite3_errmsg(db) : library().sqlite3_errstr(rc));
}

int compareTexts(void* context, int leftLength, const void* left, int rightLength,
                 const void* right) {
    const auto& compare = *static_cast<Connection::Collation*>(context);
    try {
        return compare({static_cast<const char*>(left), static_cast<std::size_t>(leftLength)},
                       {static_cast<const char*>(right), static_cast<std::size_t>(rightLength)});
    } catch (...) {
        // A collation must not unwind through SQLite; equal keeps the order stable.
        return 0;
    }
}

void destroyCollation(void* context) {
    delete static_cast<Connection::Collation*>(context);
}

// SQLITE_TRANSIENT copies the bytes at once; SQLITE_STATIC reads them until the step.
int bindText(sqlite3_stmt* statement, int index, std::string_view text,
             sqlite3_destructor_type keeping) {
    return library().sqlite3_bind_text64(statement, index, text.data(), text.size(), keeping,
                                         SQLITE_UTF8);
}

int bindBlob(sqlite3_stmt* statement, int index, Bytes blob, sqlite3_destructor_type keeping) {
    // A null pointer would bind NULL; an empty blob stays a blob.
    static const std::uint8_t empty = 0;
    return library().sqlite3_bind_blob64(statement, index, blob.empty() ? &empty : blob.data(),
                                         blob.size(), keeping);
}

} // namespace

SqliteError::SqliteError(int code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

bool SqliteError::interrupted() const noexcept {
    return primaryCode() == SQLITE_INTERRUPT;
}

// Comparing primary codes catches the extended variants too: SQLITE_CORRUPT_INDEX is 779, and 779
// & 0xff is 11, SQLITE_CORRUPT.
bool SqliteError::damaged() const noexcept {
    return primaryCode() == SQLITE_NOTADB || primaryCode() == SQLITE_CORRUPT;
}

SqliteError SqliteError::damage(const std::string& message) {
    return SqliteError(SQLITE_CORRUPT, message);
}

bool SqliteError::busy() const noexcept {
    return primaryCode() == SQLITE_BUSY || primaryCode() == SQLITE_LOCKED;
}

// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_(std::exchange(other.statement_, nullptr)) {
}

// The statement held so far is finalized before its pointer is overwritten, or it would leak.
// Without the self check, a self-move would finalize it and keep the dangling pointer.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        library().sqlite3_finalize(statement_);
        db_ = std::exchange(other.db_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    library().sqlite3_finalize(statement_);
}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK)
        fail(db_, rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(library().sqlite3_bind_int64(statement_, index, value));
    return *this;
}

Statement& Statement::bind(int index, double value) {
    check(library().sqlite3_bind_double(statement_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    check(bindText(statement_, index, text, SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, Bytes blob) {
    check(bindBlob(statement_, index, blob, SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bindUncopied(int index, std::string_view text) {
    check(bindText(statement_, index, text, SQLITE_STATIC));
    return *this;
}

Statement& Statement::bindUncopied(int index, Bytes blob) {
    check(bindBlob(statement_, index, blob, SQLITE_STATIC));
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    check(library().sqlite3_bind_null(statement_, index));
    return *this;
}

bool Statement::step() {
    const int rc = library().sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // A busy database and an interrupt end up here too; callers tell them apart with busy() and
    // interrupted().
    fail(db_, rc);
}

void Statement::run() {
    while (step()) {
    }
}

// sqlite3_reset keeps the bindings, so they are cleared separately. Its result is ignored because
// it only repeats the failure of the last step, which step already threw.
void Statement::reset() {
    library().sqlite3_reset(statement_);
    library().sqlite3_clear_bindings(statement_);
}

int Statement::columnCount() const {
    return library().sqlite3_column_count(statement_);
}

bool Statement::isNull(int column) const {
    return library().sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

ColumnType Statement::columnType(int column) const {
    switch (library().sqlite3_column_type(statement_, column)) {
    case SQLITE_INTEGER:
        return ColumnType::integer;
    case SQLITE_FLOAT:
        return ColumnType::real;
    case SQLITE_TEXT:
        return ColumnType::text;
    case SQLITE_BLOB:
        return ColumnType::blob;
    default:
        return ColumnType::null;
    }
}

std::int64_t Statement::int64(int column) const {
    return library().sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const {
    return library().sqlite3_column_double(statement_, column);
}

std::string_view Statement::text(int column) const {
    // The order matters: sqlite3_column_text may convert the value, say from a number, and only
    // then does sqlite3_column_bytes give the length of the converted text. NULL comes back as a
    // null pointer and becomes an empty view; isNull tells it from an empty text.
    const auto* data =
        reinterpret_cast<const char*>(library().sqlite3_column_text(statement_, column));
    const int size = library().sqlite3_column_bytes(statement_, column);
    return data ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
}

Bytes Statement::blob(int column) const {
    // SQLite returns a null pointer for an empty blob as well as for NULL, so both become an empty
    // Bytes; isNull tells them apart.
    const auto* data =
        static_cast<const std::uint8_t*>(library().sqlite3_column_blob(statement_, column));
    const int size = library().sqlite3_column_bytes(statement_, column);
    return data ? Bytes(data, static_cast<std::size_t>(size)) : Bytes();
}

std::optional<std::int64_t> Statement::optionalInt64(int column) const {
    // Asked first because sqlite3_column_int64 gives 0 for NULL.
    if (isNull(column))
        return std::nullopt;
    return int64(column);
}

std::optional<std::string> Statement::optionalText(int column) const {
    if (isNull(column))
        return std::nullopt;
    return std::string(text(column));
}

// Connection

struct Connection::Callbacks {
    // The progress handler reaches this through a raw pointer. The struct lives on the heap so
    // that its address stays the same when the Connection moves.
    InterruptCheck interrupt;
};

Connection::Connection() = default;

Connection::Connection(sqlite3* db) : db_(db), callbacks_(std::make_unique<Callbacks>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), callbacks_(std::move(other.callbacks_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        // Closing comes first because the old handle's progress handler points at the callbacks
        // that the last assignment frees.
        close();
        db_ = std::exchange(other.db_, nullptr);
        callbacks_ = std::move(other.callbacks_);
    }
    return *this;
}

Connection::~Connection() {
    close();
}

void Connection::close() noexcept {
    // Statements are owned by their holders, who finalize them; v2 defers the close until then.
    if (db_)
        library().sqlite3_close_v2(db_);
    db_ = nullptr;
}

Connection Connection::open(const std::string& path, OpenMode mode, Storage storage) {
    // SQLITE_OPEN_NOMUTEX drops the per-connection mutex, so a connection and its statements must
    // not be used by two threads at once.
    int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    switch (mode) {
    case OpenMode::readOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case OpenMode::readWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::readWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    }
    sqlite3* db = nullptr;
    const int rc = library().sqlite3_open_v2(
        path.c_str(), &db, flags, storage == Storage::disposable ? disposableFiles() : nullptr);
    // A failed open usually still leaves a handle, which holds the error text and has to be
    // closed, so the error is built before the close. If not even the handle could be allocated,
    // db is null and closing it does nothing.
    if (rc != SQLITE_OK) {
        SqliteError error(db ? library().sqlite3_extended_errcode(db) : rc,
                          db ? library().sqlite3_errmsg(db) : library().sqlite3_errstr(rc));
        library().sqlite3_close_v2(db);
        throw error;
    }
    library().sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection Connection::memory() {
    return open(":memory:", OpenMode::readWriteCreate);
}

void Connection::execute(std::string_view sql) {
    // exec needs a terminated text.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = library().sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string what = message ? message : library().sqlite3_errstr(rc);
        library().sqlite3_free(message);
        throw SqliteError(library().sqlite3_extended_errcode(db_), what);
    }
}

// The length is passed, so sql needs no terminator. With no tail pointer given, only the first
// statement in sql is compiled and the rest is ignored without an error.
Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = library().sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                                SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    if (rc != SQLITE_OK)
        fail(db_, rc);
    return Statement(db_, statement);
}

// A NULL in that column gives nothing too, as max() over an empty table does, so callers can't
// tell it from a missing row.
std::optional<std::int64_t> Connection::queryInt64(std::string_view sql) {
    Statement statement = prepare(sql);
    if (!statement.step())
        return std::nullopt;
    return statement.optionalInt64(0);
}

void Connection::setBusyTimeout(int milliseconds) {
    library().sqlite3_busy_timeout(db_, milliseconds);
}

// The Collation goes to the heap because SQLite keeps its address. On success SQLite owns it and
// frees it through destroyCollation; on failure it still belongs to this method.
void Connection::addCollation(const std::string& name, Collation compare) {
    auto* context = new Collation(std::move(compare));
    const int rc = library().sqlite3_create_collation_v2(db_, name.c_str(), SQLITE_UTF8, context,
                                                         compareTexts, destroyCollation);
    if (rc != SQLITE_OK) {
        // On failure SQLite does not call the destructor.
        delete context;
        fail(db_, rc);
    }
}

void Connection::setInterruptCheck(int steps, InterruptCheck check) {
    callbacks_->interrupt = std::move(check);
    // An empty function must not reach the handler: calling it would throw, and the handler would
    // take that for an interrupt.
    if (!callbacks_->interrupt) {
        library().sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        return;
    }
    library().sqlite3_progress_handler(
        db_, steps,
        [](void* context) -> int {
            auto& interrupt = static_cast<Callbacks*>(context)->interrupt;
            // A check that throws counts as a request to stop: the statement ends with
            // SQLITE_INTERRUPT and the exception itself is dropped.
            try {
                return interrupt() ? 1 : 0;
            } catch (...) {
                return 1;
            }
        },
        callbacks_.get());
}

std::int64_t Connection::lastInsertRowid() const {
    return library().sqlite3_last_insert_rowid(db_);
}

bool Connection::inTransaction() const noexcept {
    return db_ && library().sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Connection::changes() const {
    return library().sqlite3_changes64(db_);
}

// Transaction

Transaction::Transaction(Connection& connection, Kind kind) : connection_(&connection) {
    // If BEGIN fails, the constructor throws and the destructor never runs, so no rollback is
    // tried. The Connection is held by address and must neither move nor go away before this
    // object.
    switch (kind) {
    case Kind::deferred:
        connection.execute("BEGIN DEFERRED");
        break;
    case Kind::immediate:
        connection.execute("BEGIN IMMEDIATE");
        break;
    case Kind::exclusive:
        connection.execute("BEGIN EXCLUSIVE");
        break;
    }
}

Transaction::~Transaction() {
    if (!open_)
        return;
    try {
        connection_->execute("ROLLBACK");
    } catch (...) {
        // The transaction is already gone when SQLite rolled it back itself.
    }
}

void Transaction::commit() {
    // If COMMIT throws, for instance because the database is busy, open_ stays true and the
    // destructor rolls back what is still open.
    connection_->execute("COMMIT");
    open_ = false;
}

// Backup

Backup::Backup(Connection& destination, Connection& source)
    : destination_(destination.db_),
      backup_(library().sqlite3_backup_init(destination.db_, "main", source.db_, "main")) {
    // sqlite3_backup_init leaves its error on the destination handle, so that is the one asked.
    if (!backup_)
        fail(destination_, library().sqlite3_errcode(destination_));
}

Backup::~Backup() {
    if (backup_)
        library().sqlite3_backup_finish(backup_);
}

bool Backup::step(int pages) {
    const int rc = library().sqlite3_backup_step(backup_, pages);
    if (rc == SQLITE_OK)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw SqliteError(rc, library().sqlite3_errstr(rc));
}

void Backup::finish() {
    // The pointer is cleared before the result is examined; otherwise a throw here would let the
    // destructor finish the backup again.
    const int rc = library().sqlite3_backup_finish(std::exchange(backup_, nullptr));
    if (rc != SQLITE_OK)
        fail(destination_, rc);
}

} // namespace ferrowin::sqlite
