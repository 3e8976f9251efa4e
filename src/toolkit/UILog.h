// UILog — the toolkit's one log line hook. The toolkit sits beside the foundation's logger, not above it,
// so the program installs a hook at start-up (VelintaProgram sends the lines to the log's error channel); without a
// hook the lines are dropped. Lines start with "Class::Method" like every log line of the program.
//
// Threads: SetUILogHook once at start-up; UILog from the GUI thread.
#pragma once

#include <functional>
#include <string>

namespace toolkit {

void SetUILogHook(std::function<void(const std::string& line)> hook);
void UILog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace toolkit
