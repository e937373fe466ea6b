/*
 * Opens SQLite's shared library on first need and fills the table of function pointers that the
 * rest of the layer calls through. library() builds one LoadedSqlite, whose constructor looks up
 * the functions by name, and hands out its SqliteLibrary base from then on. If loading throws
 * SharedLibraryError, the caller gets a SqliteError and the next call tries again.
 */
#include "Platform/Sqlite/SqliteLibrary.hpp"

#include "Platform/SharedLibrary/SharedLibrary.hpp"
#include "Platform/Sqlite/Sqlite.hpp"

namespace ferrowin::sqlite {
namespace {

struct LoadedSqlite : SqliteLibrary {
    platform::SharedLibrary library{"libsqlite3.so.0"};

    // The library member is opened before this body runs. SqliteLibrary() starts the pointers at
    // null, so a function added to the struct needs a line here too, or a call would go through
    // null.
    LoadedSqlite() : SqliteLibrary() {
        FERROWIN_BIND(library, *this, sqlite3_backup_finish);
        FERROWIN_BIND(library, *this, sqlite3_backup_init);
        FERROWIN_BIND(library, *this, sqlite3_backup_step);
        FERROWIN_BIND(library, *this, sqlite3_bind_blob64);
        FERROWIN_BIND(library, *this, sqlite3_bind_double);
        FERROWIN_BIND(library, *this, sqlite3_bind_int64);
        FERROWIN_BIND(library, *this, sqlite3_bind_null);
        FERROWIN_BIND(library, *this, sqlite3_bind_text64);
        FERROWIN_BIND(library, *this, sqlite3_busy_timeout);
        FERROWIN_BIND(library, *this, sqlite3_changes64);
        FERROWIN_BIND(library, *this, sqlite3_clear_bindings);
        FERROWIN_BIND(library, *this, sqlite3_close_v2);
        FERROWIN_BIND(library, *this, sqlite3_column_blob);
        FERROWIN_BIND(library, *this, sqlite3_column_bytes);
        FERROWIN_BIND(library, *this, sqlite3_column_count);
        FERROWIN_BIND(library, *this, sqlite3_column_double);
        FERROWIN_BIND(library, *this, sqlite3_column_int64);
        FERROWIN_BIND(library, *this, sqlite3_column_text);
        FERROWIN_BIND(library, *this, sqlite3_column_type);
        FERROWIN_BIND(library, *this, sqlite3_create_collation_v2);
        FERROWIN_BIND(library, *this, sqlite3_errcode);
        FERROWIN_BIND(library, *this, sqlite3_errmsg);
        FERROWIN_BIND(library, *this, sqlite3_errstr);
        FERROWIN_BIND(library, *this, sqlite3_exec);
        FERROWIN_BIND(library, *this, sqlite3_extended_errcode);
        FERROWIN_BIND(library, *this, sqlite3_extended_result_codes);
        FERROWIN_BIND(library, *this, sqlite3_finalize);
        FERROWIN_BIND(library, *this, sqlite3_free);
        FERROWIN_BIND(library, *this, sqlite3_get_autocommit);
        FERROWIN_BIND(library, *this, sqlite3_last_insert_rowid);
        FERROWIN_BIND(library, *this, sqlite3_open_v2);
        FERROWIN_BIND(library, *this, sqlite3_prepare_v3);
        FERROWIN_BIND(library, *this, sqlite3_progress_handler);
        FERROWIN_BIND(library, *this, sqlite3_reset);
        FERROWIN_BIND(library, *this, sqlite3_step);
        FERROWIN_BIND(library, *this, sqlite3_vfs_find);
        FERROWIN_BIND(library, *this, sqlite3_vfs_register);
    }
};

} // namespace

const SqliteLibrary& library() {
    // The static is set once even when threads race for the first call. The object is never
    // deleted, so connections and statements destroyed while the process exits can still call
    // through it.
    static const SqliteLibrary* const loaded = [] {
        try {
            return static_cast<const SqliteLibrary*>(new LoadedSqlite);
        } catch (const platform::SharedLibraryError& error) {
            // The generic code carries the loader's message, as SQLite never ran to give one.
            throw SqliteError(SQLITE_ERROR, error.what());
        }
    }();
    return *loaded;
}

} // namespace ferrowin::sqlite
