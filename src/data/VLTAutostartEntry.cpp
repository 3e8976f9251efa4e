#include "data/VLTAutostartEntry.h"

#include <filesystem>
#include <system_error>

#include "foundation/CMD5.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"

namespace vlt {
namespace {

// The folder as the entry names it: absolute and normalised, in the system's own form.
std::string AbsoluteFolder(const std::string& programDir)
{
    std::error_code error;
    const std::filesystem::path native(platform::ToNativePath(programDir));
    const std::filesystem::path absolute = std::filesystem::absolute(native, error);
    std::string folder = (error ? native : absolute).lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();   // "dir/." normalises to "dir/"
    return folder;
}

}  // namespace

std::string AutostartName(const std::string& programDir)
{
    CMD5 md5;
    md5.Update(AbsoluteFolder(programDir));
    return std::string(kSharedAutostartName) + "-" + md5.ToString().substr(0, 16);
}

std::vector<std::string> AutostartCommand(const std::string& programDir)
{
    return {platform::ExecutablePath(), "--home", AbsoluteFolder(programDir)};
}

}  // namespace vlt
