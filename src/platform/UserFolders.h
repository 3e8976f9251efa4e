// UserFolders — the per-user folders of the desktop session that the program keeps things in: the program
// directory a start without --home uses, and outside it the configuration home (autostart entries) and a
// private runtime folder (the single-instance lock, sounds unpacked for the player).
//
// Threads: any.
#pragma once

#include <string>

namespace platform {

// The program directory of a start without --home (system text, as the environment gives it):
// $VELINTA_HOME, else $XDG_DATA_HOME/velinta, else ~/.local/share/velinta.
std::string DefaultProgramDir();

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. Tests point the variable at a temporary
// folder.
std::string ConfigHome();

// $XDG_RUNTIME_DIR when it is a folder of this user that nobody else can enter; else the folder "velinta"
// below the user's cache folder ($XDG_CACHE_HOME or ~/.cache), made 0700. "" when neither can be had.
std::string PrivateRuntimeFolder();

}  // namespace platform
