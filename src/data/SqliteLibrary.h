// SqliteLibrary — SQLite, opened when the history database is first opened rather than with the program
// (platform/LateLibrary.h): the log-in window needs no database. The functions keep the library's names
// less their "sqlite3_" prefix.
//
// Threads: any.
#pragma once

#include <sqlite3.h>

struct SqliteApi {
    decltype(&sqlite3_threadsafe) threadsafe;
    decltype(&sqlite3_open_v2) open_v2;
    decltype(&sqlite3_close) close;
    decltype(&sqlite3_close_v2) close_v2;
    decltype(&sqlite3_busy_timeout) busy_timeout;
    decltype(&sqlite3_get_autocommit) get_autocommit;
    decltype(&sqlite3_exec) exec;
    decltype(&sqlite3_free) free;
    decltype(&sqlite3_errmsg) errmsg;
    decltype(&sqlite3_errstr) errstr;
    decltype(&sqlite3_extended_errcode) extended_errcode;
    decltype(&sqlite3_prepare_v2) prepare_v2;
    decltype(&sqlite3_bind_text) bind_text;
    decltype(&sqlite3_bind_null) bind_null;
    decltype(&sqlite3_bind_int64) bind_int64;
    decltype(&sqlite3_step) step;
    decltype(&sqlite3_changes) changes;
    decltype(&sqlite3_column_text) column_text;
    decltype(&sqlite3_column_int64) column_int64;
    decltype(&sqlite3_column_type) column_type;
    decltype(&sqlite3_reset) reset;
    decltype(&sqlite3_clear_bindings) clear_bindings;
    decltype(&sqlite3_finalize) finalize;
};

// The loaded library, or nullptr when it cannot be loaded (no database opens then). Every function that
// takes a connection or a statement may use Sqlite()-> directly: neither exists without the library.
const SqliteApi* Sqlite();
