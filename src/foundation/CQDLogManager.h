// CQDLogManager — the program's one logger. Channels: 0 "NOMAL" (progress), 1 "Error", 2 "File"
// (file transfer), 3 "Commit" (problem submissions), each a folder under <base>/Log with one file a day.
// No channel exists before InitLog(): lines logged earlier are dropped. InitLog() runs at the start of a
// log-in and again in its answer, with the user's folder ("<program>/users/<account>").
//
// Every line starts with "Class::Method". Texts from peers or files are arguments, never the format:
// WriteLog carries the printf format attribute and the build rejects a non-literal format.
//
// Threads: WriteLog from any thread. InitLog/UninitLog from any thread, also while others write: a new
// channel table is built aside and swapped in whole; a writer finishes its line either in the old folder
// or in the new one, and no channel is freed while a writer still uses it.
#pragma once

#include <string>

class CQDLogManager {
public:
    // The channel numbers the program uses.
    enum { kNormal = 0, kError = 1, kFile = 2, kCommit = 3 };
    // Formatted text is cut at this many characters before its "\n".
    static constexpr int kMaxText = 4086;

    // (Re)creates the channels under <dir>/Log; always returns 1 (folders that cannot be made cost only
    // their lines).
    static int InitLog(const std::string& dir);
    // Drops the channels; later lines are written nowhere until the next InitLog.
    static void UninitLog();
    // True while the channels exist (between InitLog and UninitLog): a line written now is kept.
    static bool IsOpen();

    // Formats and appends one line to the channel's file of today. Never fails towards the caller.
    static void WriteLog(int channel, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
