// TerminalWindow — the maker's market-data terminal for its capture: a Windows program that runs here under
// the Windows compatibility layer. Its processes are found by the product name in their program file's
// version information ("\StringFileInfo\<first translation>\ProductName" beginning "Quendal", same case);
// the first one found has its main window maximised and brought to the front.
//
// Threads: GUI thread (it speaks to the desktop over the toolkit's connection).
#pragma once

#include <vector>

#include "platform/WindowsProcesses.h"

// True when one of `processes` (the program: platform::ListWindowsProcesses()) is the terminal; its main
// window, if it has one, was maximised and raised.
bool ActivateTerminalWindow(const std::vector<platform::WindowsProcess>& processes);
