// SingleInstance — the test that keeps a second copy of the program from starting: an exclusive flock() on
// "<name>.lock" in the user's runtime folder ($XDG_RUNTIME_DIR, a private folder of the session; without it a
// private folder "velinta" made 0700 under the user's cache folder). The file is opened with O_NOFOLLOW, so
// a planted link is never followed. The lock is held until the process ends.
//
// A restart hands the lock on: InheritSingleInstanceLock() lets the held descriptor survive exec and names
// it in the environment variable the new copy reads (kInheritedLockVariable), so the new copy goes on
// holding the lock after the old one has ended. AcquireSingleInstance() adopts such a descriptor when it
// is the lock file of the same name.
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

// The local socket beside the lock through which a second copy asks the first to come forward.
std::string SingleInstanceChannelPath(const std::string& name);

// The variable that carries the inherited descriptor ("<fd>") to the restarted copy.
inline constexpr const char* kInheritedLockVariable = "VELINTA_INSTANCE_LOCK_FD";

// Makes the held lock's descriptor survive exec and returns "VELINTA_INSTANCE_LOCK_FD=<fd>" for the new
// copy's environment; "" when this process holds no lock of that name.
std::string InheritSingleInstanceLock(const std::string& name);

}  // namespace platform
