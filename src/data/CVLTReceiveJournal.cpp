#include "data/CVLTReceiveJournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "data/CVLTDataManager.h"
#include "data/VLTReceiveNames.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace {

std::mutex g_lock;
std::map<std::string, std::vector<std::string>> g_receives;   // key -> journal lines
std::vector<std::string> g_unlogged;                          // what was done before the log existed

// A journal holds a few lines for each receive; one past this is no journal this program wrote, and what it
// names beyond is left. A line past the longest path names nothing.
constexpr std::size_t kLongestJournal = std::size_t{1} << 20;
constexpr std::size_t kLongestPath = PATH_MAX;
// Lines kept for the log while none exists; a start has no more to say.
constexpr std::size_t kMostUnlogged = 1000;

// A line of the clean-up for the error channel; the program's first start looks before its log-in opens a
// log, so the line waits for the next look that finds one (under g_lock).
void Note(const std::string& line)
{
    if (CQDLogManager::IsOpen())
        CQDLogManager::WriteLog(1, "%s", line.c_str());
    else if (g_unlogged.size() < kMostUnlogged)
        g_unlogged.push_back(line);
}

// Only what a receive of this user wrote goes: a plain file of his (no link, no folder) whose whole path has
// the form of a part. A journal made by hand or damaged may name anything else; that stays.
bool IsOwnPartFile(std::string_view path)
{
    if (!vlt::IsReceivePartPath(path)) return false;
    struct stat info {};
    return ::lstat(platform::ToNativePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
}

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
    if (CQDLogManager::IsOpen()) {
        for (const std::string& line : g_unlogged) CQDLogManager::WriteLog(1, "%s", line.c_str());
        g_unlogged.clear();
    }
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
            Note("CVLTReceiveJournal::RemoveLeftovers [" + name + "] is no journal: skipped");
            continue;
        }
        const std::string digits = std::to_string(pid);
        // A journal of a process that still runs is its own business; one under this process's number was
        // left by an earlier process of that number (this one has written none yet, or keeps it in memory).
        if (pid != getpid() && platform::ProcessExists(pid)) continue;
        if (pid == getpid() && name == digits && !g_receives.empty()) continue;
        std::string text(kLongestJournal + 1, '\0');
        {
            std::ifstream in(entry.path(), std::ios::binary);
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(in.gcount()));
        }
        if (text.size() > kLongestJournal) {
            text.resize(kLongestJournal);
            Note("CVLTReceiveJournal::RemoveLeftovers [" + name + "] is longer than a journal: the rest skipped");
        }
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t stop = std::min(text.find('\n', at), text.size());
            const std::string_view line(text.data() + at, stop - at);
            at = stop + 1;
            if (line.empty()) continue;
            if (line.size() > kLongestPath) {
                Note("CVLTReceiveJournal::RemoveLeftovers [" + name + "] names no part: a line of " +
                     std::to_string(line.size()) + " bytes left");
            } else if (IsOwnPartFile(line)) {
                if (CVLTDataManager::DeleteFileByShell(std::string(line))) {
                    ++removed;
                    Note("CVLTReceiveJournal::RemoveLeftovers " + std::string(line));
                }
            } else {
                Note("CVLTReceiveJournal::RemoveLeftovers [" + name + "] names no part: " + std::string(line) + " left");
            }
        }
        std::filesystem::remove(entry.path(), ignored);
    }
    return removed;
}
