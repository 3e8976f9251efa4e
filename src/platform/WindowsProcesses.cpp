/*
 * Turns raw /proc text into program paths in three steps: the first word of a command line gives
 * the Windows path, the environment gives the prefix, and the two are then followed down the Linux
 * file system. ListWindowsProcesses runs these steps for each process id, with an empty string as
 * the shared sign of failure. No state is kept between calls.
 */
#include "platform/WindowsProcesses.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "platform/Process.h"

namespace platform {

namespace {

constexpr std::size_t kMaxCommandLine = 64 * 1024;
constexpr std::size_t kMaxEnvironment = 256 * 1024;

// Bytes outside A-Z pass unchanged, so UTF-8 text stays intact but accented letters match in the
// same case only.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a link counts as existing even when its target is gone.
    return ::lstat(path.c_str(), &st) == 0;
}

// The name in `folder` that equals `name` ignoring ASCII case, or "" (the first in the folder's order).
std::string FindIgnoringCase(const std::string& folder, std::string_view name)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) return {};
    while (dirent* e = ::readdir(dir.get()))
        if (SameIgnoringCase(e->d_name, name)) return e->d_name;
    return {};
}

}  // namespace

std::string WindowsImageOfCommandLine(std::string_view commandLine)
{
    std::string_view first = commandLine.substr(0, commandLine.find('\0'));
    // Quotes go first because they enclose the device prefix: "\\?\C:\a\b.exe" in quotes loses
    // them, then the four prefix characters, and gives C:\a\b.exe. A form such as C:/a fails the
    // drive test below.
    if (first.size() >= 2 && first.front() == '"' && first.back() == '"') first = first.substr(1, first.size() - 2);
    for (const std::string_view device : {"\\\\?\\", "\\??\\"})
        if (first.substr(0, device.size()) == device) first.remove_prefix(device.size());
    const bool drive = first.size() >= 3 && ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z')) &&
                       first[1] == ':' && first[2] == '\\';
    return drive ? std::string(first) : std::string();
}

std::string CompatPrefixOfEnvironment(std::string_view environment)
{
    std::string home;
    for (std::size_t start = 0; start < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', start), environment.size());
        const std::string_view entry = environment.substr(start, end - start);
        start = end + 1;
        // WINEPREFIX ends the search at once, wherever it stands, while HOME is just remembered in
        // case none follows. HOME=/home/u alone gives /home/u/.wine; with WINEPREFIX=/w after it
        // the result is /w. Empty values count as not set.
        if (entry.substr(0, 11) == "WINEPREFIX=" && entry.size() > 11) return std::string(entry.substr(11));
        if (entry.substr(0, 5) == "HOME=" && entry.size() > 5) home = std::string(entry.substr(5)) + "/.wine";
    }
    return home;
}

std::string MapWindowsPath(const std::string& prefix, std::string_view windowsPath)
{
    if (prefix.empty() || windowsPath.size() < 3 || windowsPath[1] != ':' || windowsPath[2] != '\\') return {};
    // The drive's link, e.g. <prefix>/dosdevices/c: (the layer writes the letters in lower case).
    std::string path = prefix + "/dosdevices/" + LowerAscii(windowsPath[0]) + ":";
    if (!Exists(path)) return {};
    std::size_t start = 3;
    while (start < windowsPath.size()) {
        const std::size_t end = std::min(windowsPath.find_first_of("\\/", start), windowsPath.size());
        const std::string_view part = windowsPath.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        // A ".." could climb out of the drive's folder, so the whole path is refused.
        if (part == "." || part == "..") return {};
        std::string exact = path + "/" + std::string(part);
        if (!Exists(exact)) {
            // The folder is searched when the exact spelling is missing: "Dir" becomes "dir" if
            // that is what the disk holds. With no match at all the given spelling stays, so the
            // result need not name an existing file.
            const std::string found = FindIgnoringCase(path, part);
            if (!found.empty()) exact = path + "/" + found;
        }
        path = std::move(exact);
    }
    return path;
}

std::vector<WindowsProcess> ListWindowsProcesses()
{
    std::vector<WindowsProcess> found;
    for (const pid_t pid : ListProcessIds()) {
        const std::string dir = "/proc/" + std::to_string(pid);
        WindowsProcess process;
        process.pid = pid;
        process.windowsPath = WindowsImageOfCommandLine(ReadProcessFile(dir + "/cmdline", kMaxCommandLine, true));
        // Native programs drop out here, before their environment is read.
        if (process.windowsPath.empty()) continue;
        process.path = MapWindowsPath(CompatPrefixOfEnvironment(ReadProcessFile(dir + "/environ", kMaxEnvironment)),
                                      process.windowsPath);
        if (!process.path.empty()) found.push_back(std::move(process));
    }
    return found;
}

}  // namespace platform
