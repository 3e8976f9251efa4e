// Process — facts about running programs: this program's own file, and the search for a running process by
// the name of its program file (what the original found with a process snapshot).
//
// Threads: any.
#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// The full path of this program's file (/proc/self/exe); "" when it cannot be read.
std::string ExecutablePath();

// The program file's base name without its folder and without the part from its last '.'
// ("/opt/velinta/VLTClient.bin" -> "VLTClient").
std::string ExecutableBaseName(const std::string& path);

// The id of the first running process (lowest id) whose program file is named exactly `name`
// (case-sensitive), or 0. The full name is compared: /proc/<pid>/comm is cut at 15 characters, so the
// program file behind /proc/<pid>/exe is used, falling back to the first word of the command line for
// processes whose file cannot be read (other users' processes).
pid_t FindProcessByName(const std::string& name);

}  // namespace platform
