/*
 * Vets the names in a downloaded update and applies the update to the program folder from a
 * separate process. ReadEntry turns records into entries, BuildArguments packs them into a command
 * line, and Main unpacks that line in the new process, waits for the old one and hands the entries
 * in order to ApplyEntry. ApplyEntry checks a name first as text and then as a resolved path,
 * because a link inside the program folder can lead elsewhere. An entry that is refused or fails
 * turns the result to 1 but does not stop the ones after it.
 */
#include "shell/CVLTUpdateStep.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace fs = std::filesystem;

namespace {

// Width of a record's name field. SafeRelativeName refuses names of this length or more, so a
// field filled without a terminator is refused.
constexpr std::size_t kNameField = 160;

// True when `path` is `root` itself or lies below it (both already resolved).
bool Inside(const fs::path& root, const fs::path& path)
{
    // Whole path components are compared, so /a/bc does not count as inside /a/b, which a plain
    // text prefix test would accept.
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return true;
}

// Resolves links and dot components as far as the path exists and keeps the rest, so a target
// still to be created can be checked too. An empty path reports failure.
fs::path Resolved(const std::string& nativePath)
{
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::path(nativePath), ec);
    return ec ? fs::path() : resolved;
}

bool CopyFileInPlace(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    // This error is not tested: copy_file sets ec anew and fails itself when the folder is
    // missing.
    fs::create_directories(to.parent_path(), ec);
    // A copy beside the target first, renamed over it: the target is never seen half written.
    const fs::path temporary = to.string() + ".update-part";
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temporary, to, ec);
    if (ec) {
        // A separate code for the clean-up keeps ec intact for the log line.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        CQDLogManager::WriteLog(1, "CVLTUpdateStep copy [%s] failed: %s", to.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

// The accounts' own folders below a resolved program folder: everything in users but users/System.
struct AccountFolders {
    fs::path users, system;
    explicit AccountFolders(const fs::path& root)
        : users(Resolved((root / "users").string())), system(Resolved((root / "users" / "System").string()))
    {
    }
    // With root /p, both /p/users and /p/users/12 are held, while /p/users/System/a.bmp is not. If
    // System cannot be resolved, everything in users is held.
    bool Holds(const fs::path& resolved) const
    {
        return !users.empty() && Inside(users, resolved) && (system.empty() || !Inside(system, resolved));
    }
};

// Copies a folder's files over `to`; what would land in an account's folder is left out (logged).
bool CopyFolderInPlace(const fs::path& from, const fs::path& to, const AccountFolders& accounts)
{
    std::error_code ec;
    fs::create_directories(to, ec);
    bool ok = !ec;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / fs::relative(it->path(), from);
        if (it->is_symlink()) continue;   // an archive's links are not followed or copied
        if (accounts.Holds(Resolved(target.string()))) {
            CQDLogManager::WriteLog(1, "CVLTUpdateStep refused [%s]: an account's folder under users", target.c_str());
            // Without this the walk would enter the refused folder and refuse and log its contents
            // one by one. The result becomes false, but the siblings are still copied.
            if (it->is_directory()) it.disable_recursion_pending();
            ok = false;
            continue;
        }
        if (it->is_directory()) fs::create_directories(target, ec);
        else if (it->is_regular_file()) ok = CopyFileInPlace(it->path(), target) && ok;
        // Leaves before the loop's increment overwrites ec, which would lose a create_directories
        // error.
        if (ec) break;
    }
    return ok && !ec;
}

}  // namespace

bool CVLTUpdateStep::IsSafeVersionText(std::string_view version)
{
    if (version.empty() || version.size() > 19 || version == "." || version == "..") return false;
    for (const char c : version) {
        // Explicit ranges instead of isalnum keep the test independent of the locale and refuse
        // bytes from 0x80 up.
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::string CVLTUpdateStep::SafeRelativeName(std::string_view gbkName)
{
    if (gbkName.empty() || gbkName.size() >= kNameField) return std::string();
    for (const char c : gbkName) {
        // Where char is signed, a GBK byte such as 0xB0 would be negative without the cast, count
        // as below 0x20 and get the name refused.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"' || c == '\'' || c == ':') return std::string();
    }
    // The GBK text as the system's name: separators become "/" (a GBK trail byte is never taken for one).
    const std::string native = platform::ToNativePath(gbkName);
    if (native.empty() || native.front() == '/') return std::string();
    std::size_t start = 0;
    // The <= lets the loop see an empty last part: "a/" has size 2, so a second round starts at 2,
    // finds nothing and refuses the name. "a/b" passes and ends with start at 4.
    while (start <= native.size()) {
        const std::size_t slash = std::min(native.find('/', start), native.size());
        const std::string_view part(native.data() + start, slash - start);
        if (part.empty() || part == "." || part == "..") return std::string();
        start = slash + 1;
    }
    return native;
}

UPDATE_ENTRY CVLTUpdateStep::ReadEntry(const std::array<char, 168>& record)
{
    UPDATE_ENTRY entry;
    entry.name.assign(record.data(), ::strnlen(record.data(), kNameField));
    // memcpy reads the numbers in the host's byte order and needs no alignment of the record.
    std::memcpy(&entry.action, record.data() + 160, 4);
    std::memcpy(&entry.kind, record.data() + 164, 4);
    return entry;
}

std::vector<std::string> CVLTUpdateStep::BuildArguments(const std::string& program, long pid,
                                                        const std::string& programDir, const std::string& updateDir,
                                                        const std::vector<UPDATE_ENTRY>& entries)
{
    // The first five places are fixed, and Main reads entries from index 5. Action 2, kind 0 and
    // the name old.dll become 2:0:old.dll.
    std::vector<std::string> argv = {program, kOption, std::to_string(pid), programDir, updateDir};
    for (const UPDATE_ENTRY& entry : entries)
        argv.push_back(std::to_string(entry.action) + ":" + std::to_string(entry.kind) + ":" + entry.name);
    return argv;
}

bool CVLTUpdateStep::ApplyEntry(const std::string& programDir, const std::string& updateDir, const UPDATE_ENTRY& entry)
{
    const std::string name = SafeRelativeName(entry.name);
    if (name.empty()) {
        CQDLogManager::WriteLog(1, "CVLTUpdateStep refused the name [%s]", entry.name.c_str());
        return false;
    }
    const fs::path root = Resolved(platform::ToNativePath(programDir));
    const fs::path target = Resolved(platform::JoinPath(platform::ToNativePath(programDir), name));
    // The root itself is refused as a target, since a folder delete on it would remove the whole
    // program.
    if (root.empty() || target.empty() || target == root || !Inside(root, target)) {
        CQDLogManager::WriteLog(1, "CVLTUpdateStep [%s] leaves the program folder", entry.name.c_str());
        return false;
    }
    // An account's folder is never changed, and users itself only copied onto (its users/System part).
    const AccountFolders accounts(root);
    const bool copy = entry.action == 0 || entry.action == 1;
    if (accounts.Holds(target) && !(target == accounts.users && copy && entry.kind == 1)) {
        CQDLogManager::WriteLog(1, "CVLTUpdateStep refused [%s]: it would change the accounts' folders under users",
                                entry.name.c_str());
        return false;
    }
    std::error_code ec;
    if (entry.action == 0 || entry.action == 1) {
        const fs::path sourceRoot = Resolved(platform::ToNativePath(updateDir));
        const fs::path source = Resolved(platform::JoinPath(platform::ToNativePath(updateDir), name));
        // The source is held to the unpacked update in the same way, after its links are resolved.
        if (sourceRoot.empty() || source.empty() || !Inside(sourceRoot, source)) return false;
        const fs::file_status status = fs::symlink_status(source, ec);
        // A source that is missing or not of the stated kind counts as applied; the copy runs only
        // when the type fits.
        if (entry.kind == 0) return !fs::is_regular_file(status) || CopyFileInPlace(source, target);
        if (entry.kind == 1) return !fs::is_directory(status) || CopyFolderInPlace(source, target, accounts);
        return true;
    }
    if (entry.action == 2) {
        const fs::file_status status = fs::symlink_status(target, ec);
        if (entry.kind == 0 && (fs::is_regular_file(status) || fs::is_symlink(status))) return fs::remove(target, ec) && !ec;
        // remove_all reports failure as the largest uintmax_t, hence the comparison beside the
        // error code.
        if (entry.kind == 1 && fs::is_directory(status)) return fs::remove_all(target, ec) != static_cast<std::uintmax_t>(-1) && !ec;
    }
    return true;
}

int CVLTUpdateStep::Main(int argc, char** argv, std::chrono::milliseconds wait, bool restart)
{
    if (argc < 5 || std::strcmp(argv[1], kOption) != 0) return 2;
    char* end = nullptr;
    const long pid = std::strtol(argv[2], &end, 10);
    // The test on end refuses trailing text, such as 12x.
    if (pid <= 0 || *end != '\0') return 2;
    const std::string programDir = argv[3];
    const std::string updateDir = argv[4];
    std::vector<UPDATE_ENTRY> entries;
    for (int i = 5; i < argc; ++i) {
        UPDATE_ENTRY entry;
        // sscanf returns 2 even when the second colon is missing, as in 2:0, so strchr looks for
        // it. The first colon must exist once two numbers have matched.
        if (std::sscanf(argv[i], "%d:%d:", &entry.action, &entry.kind) != 2) return 2;
        const char* name = std::strchr(std::strchr(argv[i], ':') + 1, ':');
        if (name == nullptr) return 2;
        entry.name = name + 1;
        entries.push_back(std::move(entry));
    }
    // The log opens only after the command line has been read, so a return of 2 writes nothing to
    // it.
    CQDLogManager::InitLog(programDir);
    // The old process must have ended before its files are replaced; the wait is bounded.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (platform::ProcessExists(static_cast<pid_t>(pid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int result = 0;
    for (const UPDATE_ENTRY& entry : entries)
        if (!ApplyEntry(programDir, updateDir, entry)) result = 1;
    // The program starts again whatever the result, so a partly refused update still brings it
    // back. A failed start is logged and leaves the result unchanged.
    if (restart) {
        const std::string program = platform::ExecutablePath();
        if (platform::SpawnDetached(program, {program}, {"VELINTA_HOME=" + platform::GbkToUtf8Std(programDir)}) <= 0)
            CQDLogManager::WriteLog(1, "CVLTUpdateStep the program [%s] did not start again", program.c_str());
    }
    CQDLogManager::UninitLog();
    return result;
}
