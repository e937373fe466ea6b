#pragma once
// SQLite, loaded by the first database a process opens rather than at its start: of the
// helpers' requests only a permanent deletion keeps a database, and the worker's every launch
// would map and relocate the library first. The functions are SQLite's own, typed by their
// declarations in its header.

#include <sqlite3.h>

namespace ferrowin::sqlite {

struct SqliteLibrary {
    decltype(::sqlite3_backup_finish)* sqlite3_backup_finish;
    decltype(::sqlite3_backup_init)* sqlite3_backup_init;
    decltype(::sqlite3_backup_step)* sqlite3_backup_step;
    decltype(::sqlite3_bind_blob64)* sqlite3_bind_blob64;
    decltype(::sqlite3_bind_double)* sqlite3_bind_double;
    decltype(::sqlite3_bind_int64)* sqlite3_bind_int64;
    decltype(::sqlite3_bind_null)* sqlite3_bind_null;
    decltype(::sqlite3_bind_text64)* sqlite3_bind_text64;
    decltype(::sqlite3_busy_timeout)* sqlite3_busy_timeout;
    decltype(::sqlite3_changes64)* sqlite3_changes64;
    decltype(::sqlite3_clear_bindings)* sqlite3_clear_bindings;
    decltype(::sqlite3_close_v2)* sqlite3_close_v2;
    decltype(::sqlite3_column_blob)* sqlite3_column_blob;
    decltype(::sqlite3_column_bytes)* sqlite3_column_bytes;
    decltype(::sqlite3_column_count)* sqlite3_column_count;
    decltype(::sqlite3_column_double)* sqlite3_column_double;
    decltype(::sqlite3_column_int64)* sqlite3_column_int64;
    decltype(::sqlite3_column_text)* sqlite3_column_text;
    decltype(::sqlite3_column_type)* sqlite3_column_type;
    decltype(::sqlite3_create_collation_v2)* sqlite3_create_collation_v2;
    decltype(::sqlite3_errcode)* sqlite3_errcode;
    decltype(::sqlite3_errmsg)* sqlite3_errmsg;
    decltype(::sqlite3_errstr)* sqlite3_errstr;
    decltype(::sqlite3_exec)* sqlite3_exec;
    decltype(::sqlite3_extended_errcode)* sqlite3_extended_errcode;
    decltype(::sqlite3_extended_result_codes)* sqlite3_extended_result_codes;
    decltype(::sqlite3_finalize)* sqlite3_finalize;
    decltype(::sqlite3_free)* sqlite3_free;
    decltype(::sqlite3_get_autocommit)* sqlite3_get_autocommit;
    decltype(::sqlite3_last_insert_rowid)* sqlite3_last_insert_rowid;
    decltype(::sqlite3_open_v2)* sqlite3_open_v2;
    decltype(::sqlite3_prepare_v3)* sqlite3_prepare_v3;
    decltype(::sqlite3_progress_handler)* sqlite3_progress_handler;
    decltype(::sqlite3_reset)* sqlite3_reset;
    decltype(::sqlite3_step)* sqlite3_step;
    decltype(::sqlite3_vfs_find)* sqlite3_vfs_find;
    decltype(::sqlite3_vfs_register)* sqlite3_vfs_register;
};

// Loaded at the first call and kept for the process's life; fails with SqliteError when the
// library cannot be loaded.
const SqliteLibrary& library();

} // namespace ferrowin::sqlite
