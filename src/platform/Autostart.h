// Autostart — starting the program with the user's desktop session: an XDG autostart entry
// "<name>.desktop" in $XDG_CONFIG_HOME/autostart (~/.config/autostart when the variable is not set), whose
// Exec line runs a command (the program file and its arguments), each word quoted so that a path with
// blanks or quotes runs that same file.
//
// Threads: any; callers do not switch autostart from two threads at once.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class AutostartResult {
    Written,          // the entry was written
    Unchanged,        // the entry was there already, running the same program
    NoFolder,         // the autostart folder could not be made
    WriteFailed,      // the entry could not be written
};

// The entry's file: <config home>/autostart/<name>.desktop.
std::string AutostartEntryPath(const std::string& name);

// Writes the entry unless it exists and runs exactly this command already (the program file first).
AutostartResult SetAutostart(const std::string& name, const std::vector<std::string>& command);
AutostartResult SetAutostart(const std::string& name, const std::string& programPath);

// True when the entry exists and runs exactly this command.
bool IsAutostartSet(const std::string& name, const std::vector<std::string>& command);
bool IsAutostartSet(const std::string& name, const std::string& programPath);

// Removes the entry; true when it is gone afterwards.
bool RemoveAutostart(const std::string& name);

// The Exec value for a command: each word in double quotes, with the quoting and escaping the desktop-entry
// format asks for ("%" doubled), separated by blanks.
std::string DesktopExecLine(const std::vector<std::string>& command);
std::string DesktopExecLine(const std::string& programPath);

}  // namespace platform
