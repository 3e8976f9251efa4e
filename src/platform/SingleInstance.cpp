#include "platform/SingleInstance.h"

#include "platform/UserFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace platform {

std::string SingleInstanceLockPath(const std::string& name)
{
    const std::string folder = PrivateRuntimeFolder();
    return folder.empty() ? std::string() : folder + "/" + name + ".lock";
}

InstanceResult AcquireSingleInstance(const std::string& name)
{
    static std::mutex lock;
    static std::map<std::string, int> held;   // name -> descriptor, kept open for the life of the process
    std::lock_guard<std::mutex> guard(lock);
    if (held.count(name)) return InstanceResult::First;
    if (name.empty() || name.find('/') != std::string::npos) return InstanceResult::Failed;
    const std::string path = SingleInstanceLockPath(name);
    if (path.empty()) return InstanceResult::Failed;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return InstanceResult::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? InstanceResult::AlreadyRunning : InstanceResult::Failed;
    }
    held[name] = fd;
    return InstanceResult::First;
}

}  // namespace platform
