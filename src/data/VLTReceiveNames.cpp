#include "data/VLTReceiveNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"

namespace vlt {

namespace {

constexpr int kMaxNames = 10000;

enum class Take { Done, Taken, Failed };

// Walks the names of the rule from `name` on, each as `prefix` + name (the folder with its "/"), until `take`
// has one: the path it took, empty when it failed or no name was left.
template <typename TakeName>
std::string WalkUniqueNames(const std::string& prefix, const std::string& name, TakeName take)
{
    std::string candidate = name;
    for (int n = 0; n < kMaxNames; ++n) {
        const std::string path = prefix + candidate;
        switch (take(path, n)) {
        case Take::Done: return path;
        case Take::Failed: return std::string();
        case Take::Taken: break;
        }
        candidate = NextUniqueName(candidate, n);
    }
    return std::string();
}

}  // namespace

std::string ReceivePartPath(const std::string& target, int index) { return target + ".part" + std::to_string(index); }

bool IsReceivePartPath(std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
    for (std::size_t at = 1; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view component = path.substr(at, end - at);
        if (component.empty() || component == "." || component == "..") return false;
        at = end + 1;
    }
    const std::string_view last = path.substr(path.find_last_of('/') + 1);
    constexpr std::string_view kPart = ".part";
    if (last.size() < kPart.size() + 2) return false;   // a name, ".part" and the index
    const char index = last.back();
    return index >= '0' && index < '0' + kMaxReceiveParts && last.substr(last.size() - 1 - kPart.size(), kPart.size()) == kPart;
}

std::string NextUniqueName(const std::string& name, int n)
{
    char search[32], next[32];
    if (n == 0) std::snprintf(search, sizeof search, ".");
    else std::snprintf(search, sizeof search, "(%d).", n);
    std::snprintf(next, sizeof next, "(%d).", n + 1);
    std::size_t at = name.rfind(search);
    if (at != std::string::npos) return name.substr(0, at) + next + name.substr(at + std::strlen(search));
    if (n > 0) {
        char last[32], replaced[32];
        std::snprintf(last, sizeof last, "(%d)", n);
        std::snprintf(replaced, sizeof replaced, "(%d)", n + 1);
        at = name.rfind(last);
        if (at != std::string::npos) return name.substr(0, at) + replaced + name.substr(at + std::strlen(last));
    }
    return name + "(1)";
}

std::string GetUniqueFilePath(const std::string& folder, const std::string& name, bool reserve)
{
    const std::string path = WalkUniqueNames(folder + "/", name, [reserve](const std::string& path, int) {
        if (platform::FileExists(path)) return Take::Taken;
        const std::string first = ReceivePartPath(path, 0);
        if (!reserve) return platform::FileExists(first) ? Take::Taken : Take::Done;
        // The first part is made here, so that a second transfer chosen before the first is written finds the
        // name taken. A part that cannot be made for another reason than its being there leaves the name to
        // the receive, which reports what fails.
        return platform::CreateNewFile(first) || errno != EEXIST ? Take::Done : Take::Taken;
    });
    return path.empty() ? folder + "/" + name : path;
}

std::string ClaimReceiveTarget(const std::string& target, bool& held)
{
    if (held || target.empty()) return target;
    if (platform::CreateNewFile(ReceivePartPath(target, 0))) {
        held = !platform::FileExists(target) && !platform::DirExists(target);
        return target;
    }
    // A part that cannot be made for another reason than its being there leaves the target to the receive,
    // which reports what fails when it opens the part.
    const std::size_t slash = target.find_last_of('/');
    if (errno != EEXIST || slash == std::string::npos) return target;
    const std::string next = GetUniqueFilePath(target.substr(0, slash), target.substr(slash + 1), true);
    CQDLogManager::WriteLog(1, "vlt::ClaimReceiveTarget %s is another receive's: receiving as %s", target.c_str(), next.c_str());
    held = true;
    return next;
}

std::string TakeReceivedFileName(const std::string& part, const std::string& target, bool heldName)
{
    if (part.empty() || target.empty()) return std::string();
    if (!heldName) return platform::Rename(part, target) ? target : std::string();
    const std::size_t slash = target.find_last_of('/');
    const std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string used = WalkUniqueNames(prefix, target.substr(prefix.size()), [&part](const std::string& path, int n) {
        // Another receive's first part holds its name as well; the target's own first part is this file.
        if (n > 0 && platform::FileExists(ReceivePartPath(path, 0))) return Take::Taken;
        const int error = platform::RenameNoReplace(part, path);
        if (error == 0) return Take::Done;
        if (error == EEXIST) return Take::Taken;
        CQDLogManager::WriteLog(1, "vlt::TakeReceivedFileName %s to %s failed errno=%d", part.c_str(), path.c_str(), error);
        return Take::Failed;
    });
    if (!used.empty() && used != target)
        CQDLogManager::WriteLog(1, "vlt::TakeReceivedFileName %s was taken meanwhile: received as %s", target.c_str(), used.c_str());
    return used;
}

}  // namespace vlt
