#include "platform/Process.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform {
namespace {

std::string ReadLink(const std::string& path)
{
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    std::string s(buf.data(), static_cast<std::size_t>(n));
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

std::string ProgramNameOf(const std::string& pidDir)
{
    std::string exe = ReadLink(pidDir + "/exe");
    if (!exe.empty()) return LastComponent(exe);
    std::ifstream in(pidDir + "/cmdline", std::ios::binary);
    std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return LastComponent(cmd.substr(0, cmd.find('\0')));
}

}  // namespace

std::string ExecutablePath() { return ReadLink("/proc/self/exe"); }

std::string ExecutableBaseName(const std::string& path)
{
    std::string name = LastComponent(path);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

pid_t FindProcessByName(const std::string& name)
{
    if (name.empty()) return 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    pid_t best = 0;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        if (best != 0 && pid >= best) continue;
        if (ProgramNameOf(std::string("/proc/") + e->d_name) == name) best = static_cast<pid_t>(pid);
    }
    ::closedir(proc);
    return best;
}

}  // namespace platform
