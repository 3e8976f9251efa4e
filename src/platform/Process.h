// Process — facts about running programs: this program's own file, and the search for a running process by
// the name of its program file (what the original found with a process snapshot).
//
// Threads: any.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The ids of the running processes, lowest first (/proc).
std::vector<pid_t> ListProcessIds();

// At most `maxBytes` of a file of /proc (a process's "cmdline", "environ"; "" when the process has gone or
// may not be read); with `firstWordOnly`, reading may stop after the first zero byte.
std::string ReadProcessFile(const std::string& path, std::size_t maxBytes, bool firstWordOnly = false);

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

// The id of another running process (not this one; the lowest id) whose program file is exactly `path`,
// or 0. Processes whose program file cannot be read (other users') are not seen.
pid_t FindOtherProcessOfFile(const std::string& path);

// Whether a process of this id exists (a zombie counts until it is reaped).
bool ProcessExists(pid_t pid);

// Whether the process `pid` may be a run of the program file `path`: true when it exists and runs `path`, or
// runs a file that may not be read (another user's process); false when it has ended or runs another program.
bool MayRunFile(pid_t pid, const std::string& path);

// Starts a program without waiting for it: `path` with the arguments `argv` (argv[0] included), this
// process's environment with the entries of `extraEnv` ("NAME=value") added or replacing, the current
// folder, and every descriptor that is not close-on-exec. Returns the new process's id, or -1.
pid_t SpawnDetached(const std::string& path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& extraEnv = {});

}  // namespace platform
