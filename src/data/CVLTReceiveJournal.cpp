#include "data/CVLTReceiveJournal.h"

#include <unistd.h>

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

void CVLTReceiveJournal::Begin(const std::string& key, const std::vector<std::string>& temporary, const std::string& target)
{
    std::vector<std::string> lines = temporary;
    if (!target.empty()) lines.push_back("?" + target);
    std::lock_guard<std::mutex> guard(g_lock);
    g_receives[key] = std::move(lines);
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
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string digits = name.substr(0, name.find('.'));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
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
        std::filesystem::remove(entry.path(), ec);
    }
    return removed;
}
