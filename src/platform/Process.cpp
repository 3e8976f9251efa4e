/*
 * Reads /proc to list, find and check processes, and starts new ones with posix_spawn. ReadLink
 * resolves the "exe" links on which the searches, MayRunFile and ExecutablePath rest; a link that
 * cannot be read gives an empty string, which the searches take as no match by file. Nothing is
 * cached, so an answer describes the moment of the scan, and the process may end right after it.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

extern char** environ;

namespace platform {
namespace {

std::string ReadLink(const std::string& path, int* error = nullptr)
{
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) {
        // An empty target leaves errno unset, so it is reported as EINVAL; on success `error` is
        // left untouched.
        if (error) *error = n < 0 ? errno : EINVAL;
        return {};
    }
    // readlink writes no terminating zero, so the returned count sets the length.
    std::string s(buf.data(), static_cast<std::size_t>(n));
    // Linux adds this suffix to the link of a program whose file was removed or replaced while it
    // runs. Without the cut, "/opt/a/tool (deleted)" would no longer match "/opt/a/tool".
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0)
        s.resize(s.size() - deleted.size());
    return s;
}

std::string LastComponent(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first word of a process's command line; "" when the process has gone meanwhile.
std::string FirstWordOfCommandLine(const std::string& pidDir)
{
    const std::string cmd = ReadProcessFile(pidDir + "/cmdline", 65536, true);
    return cmd.substr(0, cmd.find('\0'));
}

std::string ProgramNameOf(const std::string& pidDir)
{
    std::string exe = ReadLink(pidDir + "/exe");
    if (!exe.empty()) return LastComponent(exe);
    return LastComponent(FirstWordOfCommandLine(pidDir));
}

}  // namespace

// Read with the system's own calls: a stream reading the file of a process that ends under it fails with an
// exception.
std::string ReadProcessFile(const std::string& path, std::size_t maxBytes, bool firstWordOnly)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buf[512];
    while (text.size() < maxBytes) {
        // The request is capped by what is left, so the text never grows past maxBytes.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Bytes that followed the zero in the same chunk stay in the text, so the caller still has
        // to cut there.
        if (firstWordOnly && text.find('\0') != std::string::npos) break;
    }
    ::close(fd);
    return text;
}

std::vector<pid_t> ListProcessIds()
{
    std::vector<pid_t> ids;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) return ids;
    while (dirent* e = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // /proc also holds names such as "self" and "meminfo"; only a name that is a number to its
        // last character is a process.
        if (pid > 0 && *end == '\0') ids.push_back(static_cast<pid_t>(pid));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::string ExecutablePath() { return ReadLink("/proc/self/exe"); }

std::string ExecutableBaseName(const std::string& path)
{
    // The folder goes first, so that a dot in it cannot cut the name: "/opt/v1.2/tool" gives
    // "tool".
    std::string name = LastComponent(path);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

pid_t FindProcessByName(const std::string& name)
{
    if (name.empty()) return 0;
    // The folder handle is closed on every path; a process that ends during the scan is skipped.
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) return 0;
    pid_t best = 0;
    while (dirent* e = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        // readdir promises no order, so the scan goes through the whole folder and keeps the
        // lowest match; an id that cannot beat it is skipped before its link is read.
        if (best != 0 && pid >= best) continue;
        if (ProgramNameOf(std::string("/proc/") + e->d_name) == name) best = static_cast<pid_t>(pid);
    }
    return best;
}

pid_t FindOtherProcessOfFile(const std::string& path)
{
    if (path.empty()) return 0;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) return 0;
    const pid_t self = ::getpid();
    pid_t best = 0;
    while (dirent* e = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        if (best != 0 && pid >= best) continue;
        if (ReadLink(std::string("/proc/") + e->d_name + "/exe") == path) best = static_cast<pid_t>(pid);
    }
    return best;
}

bool ProcessExists(pid_t pid)
{
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and only checks the id. EPERM means that the process is there but
    // may not be signalled by this user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool MayRunFile(pid_t pid, const std::string& path)
{
    if (!ProcessExists(pid)) return false;
    int error = 0;
    const std::string file = ReadLink("/proc/" + std::to_string(pid) + "/exe", &error);
    // No program file at all (a zombie, a kernel thread) runs nothing; one that may not be read may be anything.
    if (file.empty()) return error != ENOENT;
    return file == path;
}

pid_t SpawnDetached(const std::string& path, const std::vector<std::string>& argv,
                    const std::vector<std::string>& extraEnv)
{
    if (path.empty() || argv.empty()) return -1;
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        // The name is compared together with its '=': an extra "PATH=/x" drops the inherited
        // "PATH=/bin" but keeps "PATHS=1".
        const std::size_t nameLen = eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e);
        bool replaced = false;
        for (const std::string& extra : extraEnv)
            if (extra.size() > nameLen && extra[nameLen] == '=' && extra.compare(0, nameLen, *e, nameLen) == 0)
                replaced = true;
        if (!replaced) env.emplace_back(*e);
    }
    // These arrays point into the strings of `argv` and `env`, so neither may change before
    // posix_spawn returns.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), envp.data()) != 0) return -1;
    return pid;
}

}  // namespace platform
