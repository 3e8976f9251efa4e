// VLTAutostartEntry — the autostart entry of one program folder: each folder has an entry of its own, named
// after the folder's absolute path, which starts the program with "--home" and that folder, so switching it
// off in one folder leaves the entries of the others. CVLTDataManager::SetAutoRun and DeleteAutoRun write
// and remove it.
//
// Threads: any.
#pragma once

#include <string>
#include <vector>

namespace vlt {

// "VLTClient-" and 16 hexadecimal digits of the MD5 of the folder's absolute path (GBK path text in).
std::string AutostartName(const std::string& programDir);
// The program file, "--home" and the folder's absolute path (system text).
std::vector<std::string> AutostartCommand(const std::string& programDir);
// The name of the entry older versions shared between all folders; it started the default program folder.
constexpr const char* kSharedAutostartName = "VLTClient";

}  // namespace vlt
