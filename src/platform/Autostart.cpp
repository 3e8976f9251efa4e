/*
 * Builds an autostart entry as text and keeps the file on disk equal to it. EntryText makes the
 * whole file from a name and a command; IsAutostartSet compares that text byte for byte with the
 * stored one, and SetAutostart writes when the two differ. New text goes to a temporary file that
 * is then renamed into place, so a reader finds either the old entry or the complete new one. The
 * programPath overloads pass the path on as a one-word command.
 */
#include "platform/Autostart.h"

#include "platform/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform {
namespace {

bool MakeFolder(const std::string& path)
{
    // EEXIST also covers a plain file of that name, so stat decides whether a folder is there.
    // Missing parents are not made: mkdir then fails with ENOENT and the result is false.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

std::string EntryText(const std::string& name, const std::vector<std::string>& command)
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + DesktopExecLine(command) +
           "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::string ReadAll(const std::string& path)
{
    // A file that cannot be opened reads as an empty text, which never equals an entry, so a
    // missing entry counts as not set.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

std::string AutostartEntryPath(const std::string& name) { return ConfigHome() + "/autostart/" + name + ".desktop"; }

std::string DesktopExecLine(const std::vector<std::string>& command)
{
    // Inside the quotes '"', '`', '$' and '\' are escaped with '\'; then the string-value rule doubles every
    // '\' once more, and '%' (a field code) is written as "%%".
    std::string out;
    for (const std::string& word : command) {
        std::string quoted = "\"";
        for (char c : word) {
            // The word a$b becomes "a\$b" here and "a\\$b" in out, because the second loop doubles
            // the added backslash too.
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
        if (!out.empty()) out += ' ';
        for (char c : quoted) {
            if (c == '\\') out += "\\\\";
            else if (c == '%') out += "%%";
            else if (c == '\n' || c == '\r') out += ' ';
            else out += c;
        }
    }
    return out;
}

std::string DesktopExecLine(const std::string& programPath) { return DesktopExecLine(std::vector<std::string>{programPath}); }

bool IsAutostartSet(const std::string& name, const std::vector<std::string>& command)
{
    return ReadAll(AutostartEntryPath(name)) == EntryText(name, command);
}

bool IsAutostartSet(const std::string& name, const std::string& programPath)
{
    return IsAutostartSet(name, std::vector<std::string>{programPath});
}

AutostartResult SetAutostart(const std::string& name, const std::string& programPath)
{
    return SetAutostart(name, std::vector<std::string>{programPath});
}

AutostartResult SetAutostart(const std::string& name, const std::vector<std::string>& command)
{
    const std::string home = ConfigHome();
    if (!MakeFolder(home) || !MakeFolder(home + "/autostart")) return AutostartResult::NoFolder;
    if (IsAutostartSet(name, command)) return AutostartResult::Unchanged;
    const std::string path = AutostartEntryPath(name);
    const std::string text = EntryText(name, command);
    // The temporary file sits beside the entry, since rename cannot cross file systems.
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return AutostartResult::WriteFailed;
    // mkostemp creates the file with mode 0600, hence the fchmod. A short write counts as a
    // failure, so a partial entry is not renamed into place.
    bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmpl.data(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tmpl.data());
        return AutostartResult::WriteFailed;
    }
    return AutostartResult::Written;
}

bool RemoveAutostart(const std::string& name)
{
    const std::string path = AutostartEntryPath(name);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace platform
