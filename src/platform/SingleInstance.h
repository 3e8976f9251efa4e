// SingleInstance — the test that keeps a second copy of the program from starting: an exclusive flock() on
// "<name>.lock" in the user's runtime folder ($XDG_RUNTIME_DIR, a private folder of the session; without it a
// private folder "velinta" made 0700 under the user's cache folder). The file is opened with O_NOFOLLOW, so
// a planted link is never followed. The lock is held until the process ends.
//
// Threads: any; the program calls it once at start-up.
#pragma once

#include <string>

namespace platform {

enum class InstanceResult {
    First,            // this process now holds the lock
    AlreadyRunning,   // another process holds it
    Failed,           // no lock could be taken (no folder, no file); callers treat it as First
};

// Takes the lock named `name` (the program file's base name). Calling it again in a process that holds
// the lock answers First.
InstanceResult AcquireSingleInstance(const std::string& name);

// The lock file's path for a name.
std::string SingleInstanceLockPath(const std::string& name);

}  // namespace platform
