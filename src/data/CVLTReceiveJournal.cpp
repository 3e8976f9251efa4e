#include "data/CVLTReceiveJournal.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace {

std::mutex g_lock;
std::map<std::string, std::vector<std::string>> g_receives;   // key -> journal lines

std::string Folder() { return platform::JoinPath(platform::ProgramDir(), "Receiving"); }

// No process has a larger number (the kernel's limit on 64-bit machines).
constexpr pid_t kLargestProcess = 4194304;

// The process number a journal's name ("<pid>" or "<pid>.new") gives, or 0 when the name is none this journal
// writes: anything else in the folder (a number no process can have, another file) is left alone.
pid_t JournalProcess(const std::string& name)
{
    const std::string digits = name.substr(0, name.find('.'));
    if (digits.empty() || (name != digits && name != digits + ".new")) return 0;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid > kLargestProcess ||
        std::to_string(pid) != digits)
        return 0;
    return pid;
}

// Rewrites this process's journal (under g_lock); none is left while nothing is received.
void Write()
{
    const std::string path = platform::JoinPath(Folder(), std::to_string(getpid()));
    if (g_receives.empty()) {
        CVLTDataManager::DeleteFileByShell(path);
        return;
    }
    platform::MakeDirs(Folder());
    const std::string fresh = path + ".new";
    {
        std::ofstream out(platform::ToNativePath(fresh), std::ios::binary | std::ios::trunc);
        for (const auto& [key, lines] : g_receives)
            for (const std::string& line : lines) out << line << '\n';
        if (!out) CQDLogManager::WriteLog(1, "CVLTReceiveJournal::Write %s failed", fresh.c_str());
    }
    platform::Rename(fresh, path);
}

}  // namespace

void CVLTReceiveJournal::Begin(const std::string& key, const std::vector<std::string>& temporary)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_receives[key] = temporary;
    Write();
}

void CVLTReceiveJournal::End(const std::string& key)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_receives.erase(key) != 0) Write();
}

int CVLTReceiveJournal::RemoveLeftovers()
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::error_code ec;
    const std::filesystem::path folder(platform::ToNativePath(Folder()));
    if (!std::filesystem::is_directory(folder, ec)) return 0;
    int removed = 0;
    // Stepped with an error code: a folder that cannot be read further ends the look, it does not end the start.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        const pid_t pid = JournalProcess(name);
        std::error_code ignored;
        if (pid == 0 || !entry.is_regular_file(ignored)) {
            CQDLogManager::WriteLog(1, "CVLTReceiveJournal::RemoveLeftovers [%s] is no journal: skipped", name.c_str());
            continue;
        }
        const std::string digits = std::to_string(pid);
        // A journal of a process that still runs is its own business; one under this process's number was
        // left by an earlier process of that number (this one has written none yet, or keeps it in memory).
        if (pid != getpid() && platform::ProcessExists(pid)) continue;
        if (pid == getpid() && name == digits && !g_receives.empty()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            const bool reserved = line[0] == '?';
            const std::string path = reserved ? line.substr(1) : line;
            if (reserved && platform::FileSize(path) != 0) continue;
            if (CVLTDataManager::DeleteFileByShell(path)) {
                ++removed;
                CQDLogManager::WriteLog(1, "CVLTReceiveJournal::RemoveLeftovers %s", path.c_str());
            }
        }
        in.close();
        std::filesystem::remove(entry.path(), ignored);
    }
    return removed;
}
