// StartCommandLine — what start-up reads from the command line: nothing (an ordinary start), "restart"
// (the program restarting itself), or an auto-login request "n,account,password,backupfolder" from the
// market-data terminal, which logs in at once.
//
// The request's rules: the text must begin with "1"; without any comma the program ends silently, as it
// does when the first field, read as a decimal number, is below 10; without a second comma it ends with
// "账号有误，登录失败", without a third with "密码有误，登录失败"; the fourth field takes the rest. An account that
// would not be a plain folder name (empty, "." or "..", a path separator, a control character) takes the
// account error too, since it becomes users/<account>. The account is cut to 31 bytes, the password to 31
// and the backup folder to 255 before use.
//
// The password must not stay readable in /proc/<pid>/cmdline: ReadStartCommandLine overwrites its bytes in
// the argument memory as soon as the text is parsed, and main() calls it before it makes anything else. "--login-stdin" takes the four fields from the first
// line of standard input instead, so a launcher can keep them off the command line altogether.
//
// Texts are GBK (the command line of the terminal is the program's own text). Threads: pure functions,
// any thread; ReadStartCommandLine once, on the main thread, before other threads read argv.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "data/VLTContactRecords.h"

struct START_COMMAND_LINE {
    enum Kind {
        Ordinary,        // no request: the log-in window fills its remembered accounts
        Restart,         // "restart": the window opens with after-restart set, no automatic log-in
        EndSilently,     // a malformed request: the program ends without a window
        AccountError,    // the system box "账号有误，登录失败" (title "提示"), then the program ends
        PasswordError,   // the system box "密码有误，登录失败" (title "提示"), then the program ends
        Login,           // log in as `user` at once, after importing `backupFolder` when it is not empty
    };
    Kind kind = Ordinary;
    LOGIN_USER_INFO user;        // Login: remember 1, auto log-in 1, last used 1, presence 0
    std::string backupFolder;    // Login: GBK, at most 255 bytes, possibly empty
    // AccountError / PasswordError: the box's text and title (GBK).
    std::string message;
    std::string title;
};

// The decision on the whole command-line text (argv[1..] joined by single blanks).
START_COMMAND_LINE ParseStartCommandLine(std::string_view text);

// True for an account usable as one folder name below users/ (the typed account is checked the same way).
bool IsAcceptableAccount(std::string_view account);

// argv[1..] joined by single blanks, leaving out the program's own options ("--home DIR", "--home=DIR",
// "--login-stdin"); the request's text, and "restart".
std::string JoinStartCommandLine(int argc, char** argv);

// Joins, parses and wipes: the password's bytes in argv are overwritten with zero bytes once parsed. With
// "--login-stdin" among the arguments the text is the first line read from `in` instead (the line's bytes
// are wiped from the buffer read too).
START_COMMAND_LINE ReadStartCommandLine(int argc, char** argv, std::FILE* in = stdin);
