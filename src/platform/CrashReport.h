// CCrashReport — what the program leaves behind when it dies of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP, SIGSYS). Two forms, one after the other:
//
// - The text report: Install() puts the handlers in place first thing in main(). A fault appends one report
//   (version, signal and its name, fault address with module and offset, registers, call stack) to the
//   report file "<program dir>/<program name>.RPT", then hands the signal on to whatever handled it before.
//   The data manager offers that file for upload after the next log-in.
// - The dump: once start-up has come far enough (InstallMiniDumpFilter), a fault writes only our own dump
//   "<program dir>/dump/MMDD_hhmmss.dmp" (the same report followed by the memory map of the process), then
//   restores the default action and raises the signal again, so the process ends (with a core file when
//   those are enabled).
//
// The handlers run on an alternate signal stack and use only async-signal-safe calls: every path is
// prepared beforehand in fixed buffers, texts are formatted by hand, the local time comes from
// clock_gettime and the zone offset read at installation, module names from /proc/self/maps.
//
// Paths are the program's own text (GBK), converted once when they are set.
//
// Threads: Install/SetReportPath/InstallMiniDumpFilter/Uninstall on the main thread during start-up and
// shut-down; the handlers run on whichever thread faults.
#pragma once

#include <string>

#include "platform/Clock.h"

namespace platform {

class CCrashReport {
public:
    // The report file's name for a program file: the file name's extension (three characters or more)
    // replaced by "RPT", else ".RPT" appended ("VLTClient.exe" -> "VLTClient.RPT", "velinta" ->
    // "velinta.RPT"). Folders of the path play no part, so a dot in a folder name changes nothing.
    static std::string ReportFileName(const std::string& programPath);
    // "<programDir>/<ReportFileName(programPath)>".
    static std::string ReportPath(const std::string& programDir, const std::string& programPath);
    // "MMDD_hhmmss.dmp" of a local time.
    static std::string DumpFileName(const LocalTime& time);
    // The name a signal is reported under: the original exception names where one fits the signal and its
    // code (SIGSEGV "ACCESS_VIOLATION", SIGFPE/FPE_INTDIV "INT_DIVIDE_BY_ZERO", ...), else the system's
    // description of the signal ("Aborted").
    static const char* SignalName(int sig, int code);

    // Installs the text-report handlers (keeping the actions they replace) and the alternate stack.
    // `version` is written into every report. Installing again only changes the path and version.
    static bool Install(const std::string& reportPath, const std::string& version);
    static void SetReportPath(const std::string& reportPath);
    // The report file the handlers write (as set), or "" before Install: what the upload after an abnormal
    // exit reads.
    static std::string CurrentReportPath();
    // Switches to the dump: later faults write "<programDir>/dump/MMDD_hhmmss.dmp" only.
    static void InstallMiniDumpFilter(const std::string& programDir);
};

}  // namespace platform
