/*
 * Walks the process list in order and stops at the first one whose version data gives the expected
 * product name prefix. Processes with unreadable version data or no product name are passed over.
 */
#include "chat/TerminalWindow.h"

#include "foundation/CQDLogManager.h"
#include "platform/PeVersionInfo.h"
#include "toolkit/DesktopWindows.h"

bool ActivateTerminalWindow(const std::vector<platform::WindowsProcess>& processes)
{
    for (const platform::WindowsProcess& process : processes) {
        const auto block = platform::PeVersionInfo::ReadFile(process.path);
        if (!block) continue;
        const auto product = platform::PeVersionInfo::QueryString(*block, "ProductName");
        if (!product || product->rfind("Quendal", 0) != 0) continue;
        // Zero means no main window; the match still ends the search with true.
        const uintptr_t window = toolkit::FindProcessMainWindow(process.pid);
        if (window != 0) toolkit::MaximiseAndRaiseWindow(window);
        CQDLogManager::WriteLog(0, "ActivateTerminalWindow pid=%ld window=0x%lx [%s]", static_cast<long>(process.pid),
                                static_cast<unsigned long>(window), process.path.c_str());
        return true;
    }
    return false;
}
