// EndForWiringFault — the end of a program whose parts were not wired as the program object wires them: a
// window or a link asked for a part that is not there, a second program object, a piece of the main window's
// commands left out. That is a fault of the program, not of its user or its peers: it is logged (with where
// it was found), told on standard error, and the process ends, instead of running on with a default.
//
// Threads: any.
#pragma once

#include <string>

[[noreturn]] void EndForWiringFault(const char* where, const std::string& what);
