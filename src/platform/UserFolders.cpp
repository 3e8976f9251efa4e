/*
 * Works out per-user folders from environment variables, with fallbacks below $HOME. The
 * configuration and program folders are only named here, while the runtime folder is also created
 * if needed and checked for privacy.
 */
#include "platform/UserFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

bool IsPrivateFolder(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link is refused even if its target is private.
    // Mode 0700 passes; 0750 fails, since 0750 & 0077 leaves 0050.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0077) == 0;
}

std::string HomeSub(const char* xdgVar, const char* fallback)
{
    const char* xdg = std::getenv(xdgVar);
    // A relative value is ignored, as it would depend on the current directory.
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + fallback;
}

}  // namespace

std::string ConfigHome() { return HomeSub("XDG_CONFIG_HOME", "/.config"); }

std::string DefaultProgramDir()
{
    if (const char* home = std::getenv("VELINTA_HOME"); home != nullptr && *home != '\0') return home;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0')
        return std::string(xdg) + "/velinta";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != '\0' ? home : ".") + "/.local/share/velinta";
}

std::string PrivateRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && IsPrivateFolder(runtime)) return runtime;
    const std::string base = HomeSub("XDG_CACHE_HOME", "/.cache");
    ::mkdir(base.c_str(), 0700);
    const std::string folder = base + "/velinta";
    ::mkdir(folder.c_str(), 0700);
    // The mkdir results do not matter, since the folder may already exist; this check decides.
    return IsPrivateFolder(folder) ? folder : std::string();
}

}  // namespace platform
