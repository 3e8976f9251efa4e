// CVLTUpdateStep — what is allowed of a downloaded update, and the update step that puts it in place.
//
// The version server names the update by a version text and lists the program's files and folders the
// update changes (relative names with an action: 0 or 1 put the new copy in place, 2 delete; a kind: 0 file,
// 1 folder). Neither is trusted: a version text is used only when it is made of [0-9A-Za-z._-] (not "." or
// ".."), an entry's name only when it is relative, has no "." or ".." component, no drive, no leading
// separator, no quote or control character, and its target stays inside the program folder once resolved.
//
// Nor does an update touch the accounts' own folders (users/<account>: every account's history and
// configuration): an entry that would delete or overwrite one, or delete the users folder itself, is refused
// (by the update step, which logs it) and the rest of the update goes on; users/System, the program's shared
// pictures, stays updatable. A copy of the whole users folder puts in place only what lands in users/System.
//
// The update step runs in a new process of this program ("--apply-update", started when the program ends):
// it waits (bounded) for the old process to end, applies the entries itself (no script: a copy goes through
// a temporary file beside its target, then a rename), and starts the program again. With no entries it only
// starts the program again (a failed download). Every name is checked again there.
//
// Threads: pure functions and one blocking Main; any thread.
#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

struct UPDATE_ENTRY {
    int action = 0;         // 0 or 1 copy from the update, 2 delete; others do nothing
    int kind = 0;           // 0 file, 1 folder
    std::string name;       // GBK, relative to the program folder and to the unpacked update
};

class CVLTUpdateStep {
public:
    static constexpr const char* kOption = "--apply-update";

    static bool IsSafeVersionText(std::string_view version);
    // The name as the system path below a folder ("\" and "/" separators), or "" when it is refused.
    static std::string SafeRelativeName(std::string_view gbkName);
    // One 168-byte record: the name (160 bytes, zero-terminated GBK), the action and the kind.
    static UPDATE_ENTRY ReadEntry(const std::array<char, 168>& record);

    // The update step's command line: program, option, the process to wait for, the program folder, the
    // unpacked update and one "action:kind:name" per entry.
    static std::vector<std::string> BuildArguments(const std::string& program, long pid, const std::string& programDir,
                                                   const std::string& updateDir, const std::vector<UPDATE_ENTRY>& entries);

    // Applies one entry (copy or delete inside the program folder, the accounts' folders left alone). False
    // when it was refused (also in part) or failed; an entry whose source (copy) or target (delete) is
    // missing does nothing and is true.
    static bool ApplyEntry(const std::string& programDir, const std::string& updateDir, const UPDATE_ENTRY& entry);

    // The step's process: argv as BuildArguments made it. Waits at most `wait` for the old process, applies
    // the entries in order and starts the program again (with VELINTA_HOME the program folder); what it
    // refuses is logged under the program folder's Log. 0 when all entries were applied, 1 when one was
    // refused or failed, 2 for a command line it cannot read.
    static int Main(int argc, char** argv, std::chrono::milliseconds wait = std::chrono::seconds(30),
                    bool restart = true);
};
