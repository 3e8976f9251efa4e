#include "platform/SingleInstance.h"

#include "platform/UserFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace platform {
namespace {

std::mutex g_lock;
std::map<std::string, int> g_held;   // name -> descriptor, kept open for the life of the process

// A descriptor handed on by the copy that restarted us, when it is the lock file at `path`; -1 otherwise.
// The variable is consumed either way, so it does not reach programs we start.
int TakeInheritedLock(const std::string& path)
{
    const char* text = std::getenv(kInheritedLockVariable);
    if (!text) return -1;
    char* end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    ::unsetenv(kInheritedLockVariable);
    if (end == text || *end != '\0' || fd < 3 || fd > 65535) return -1;
    struct stat held, named;
    if (::fstat(static_cast<int>(fd), &held) != 0 || ::lstat(path.c_str(), &named) != 0) return -1;
    if (!S_ISREG(held.st_mode) || held.st_dev != named.st_dev || held.st_ino != named.st_ino) return -1;
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
}

}  // namespace

std::string SingleInstanceLockPath(const std::string& name)
{
    const std::string folder = PrivateRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + name + ".lock";
}

std::string SingleInstanceChannelPath(const std::string& name)
{
    const std::string folder = PrivateRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + name + ".raise";
}

InstanceResult AcquireSingleInstance(const std::string& name)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_held.count(name)) return InstanceResult::First;
    if (name.empty() || name.find('/') != std::string::npos) return InstanceResult::Failed;
    const std::string path = SingleInstanceLockPath(name);
    if (path.empty()) return InstanceResult::Failed;
    // The inherited descriptor shares the open file (and so the lock) of the copy that restarted us;
    // flock on it succeeds at once, and it keeps the lock after that copy has ended.
    int fd = TakeInheritedLock(path);
    if (fd < 0) fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return InstanceResult::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? InstanceResult::AlreadyRunning : InstanceResult::Failed;
    }
    g_held[name] = fd;
    return InstanceResult::First;
}

std::string InheritSingleInstanceLock(const std::string& name)
{
    std::lock_guard<std::mutex> guard(g_lock);
    const auto it = g_held.find(name);
    if (it == g_held.end()) return std::string();
    if (::fcntl(it->second, F_SETFD, 0) != 0) return std::string();
    return std::string(kInheritedLockVariable) + "=" + std::to_string(it->second);
}

}  // namespace platform
