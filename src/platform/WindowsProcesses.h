// WindowsProcesses — the running processes of Windows programs, as the Windows compatibility layer shows
// them: such a process's command line begins with its Windows program file ("C:\Program Files\...\x.exe"),
// and the layer maps each drive letter through its prefix (WINEPREFIX of the process, else ~/.wine):
// <prefix>/dosdevices/c: is a link to the folder that stands for drive C. A native program's command line
// begins with no drive letter, so it is passed over.
//
// Everything read here comes from other processes (their command line and environment) and may be
// anything: a path that cannot be mapped gives "", and processes that cannot be read (another user's, gone
// meanwhile) are skipped.
//
// Threads: pure functions and reads of /proc; any thread.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

struct WindowsProcess {
    pid_t pid = 0;
    std::string windowsPath;   // as the command line shows it (UTF-8)
    std::string path;          // the same file as a Linux path
};

// The Windows program file a command line (its words separated by zeros, as /proc/<pid>/cmdline holds them)
// begins with: "X:\..." (also "\\?\X:\..." or "\??\X:\..."), quotes around it dropped; "" for a native
// program.
std::string WindowsImageOfCommandLine(std::string_view commandLine);

// The prefix of a process's environment (zero-separated "NAME=value" texts): its WINEPREFIX, else its HOME
// with "/.wine"; "" when it has neither.
std::string CompatPrefixOfEnvironment(std::string_view environment);

// The Linux path of a Windows path under `prefix`: the drive's link in <prefix>/dosdevices, then each
// component of the rest, matched ignoring ASCII case where no exact name exists (Windows names ignore
// case). "" when the drive is not mapped or the path has a "." or ".." component.
std::string MapWindowsPath(const std::string& prefix, std::string_view windowsPath);

// Every readable process whose command line begins with a Windows program file that maps to a Linux path,
// in the order of their ids.
std::vector<WindowsProcess> ListWindowsProcesses();

}  // namespace platform
