/*
 * Fills one table of SQLite function pointers from the shared library on the first call to
 * Sqlite() and hands that same table to later callers.
 */
#include "data/SqliteLibrary.h"

#include "platform/LateLibrary.h"

const SqliteApi* Sqlite()
{
    // The static is initialised once, even when several threads make the first call together. Its
    // value then stays for the life of the process, so a nullptr from a failed load is kept and
    // not tried again.
    static const SqliteApi* const api = platform::LoadLateApi<SqliteApi>("libsqlite3.so.0", [](auto Bind,
                                                                                             SqliteApi& loaded) {
        // The chain stops at the first Bind that returns false and makes the whole result false. A
        // member added to SqliteApi needs its own Bind here.
        return Bind("sqlite3_threadsafe", loaded.threadsafe) && Bind("sqlite3_open_v2", loaded.open_v2) &&
               Bind("sqlite3_close", loaded.close) && Bind("sqlite3_close_v2", loaded.close_v2) &&
               Bind("sqlite3_busy_timeout", loaded.busy_timeout) &&
               Bind("sqlite3_get_autocommit", loaded.get_autocommit) && Bind("sqlite3_exec", loaded.exec) &&
               Bind("sqlite3_free", loaded.free) && Bind("sqlite3_errmsg", loaded.errmsg) &&
               Bind("sqlite3_errstr", loaded.errstr) &&
               Bind("sqlite3_extended_errcode", loaded.extended_errcode) && Bind("sqlite3_prepare_v2", loaded.prepare_v2) &&
               Bind("sqlite3_bind_text", loaded.bind_text) && Bind("sqlite3_bind_null", loaded.bind_null) &&
               Bind("sqlite3_bind_int64", loaded.bind_int64) && Bind("sqlite3_column_int64", loaded.column_int64) &&
               Bind("sqlite3_column_type", loaded.column_type) &&
               Bind("sqlite3_step", loaded.step) && Bind("sqlite3_changes", loaded.changes) &&
               Bind("sqlite3_column_text", loaded.column_text) &&
               Bind("sqlite3_reset", loaded.reset) && Bind("sqlite3_clear_bindings", loaded.clear_bindings) &&
               Bind("sqlite3_finalize", loaded.finalize);
    });
    return api;
}
