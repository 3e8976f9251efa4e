/*
 * Logs the fault first, then repeats it on standard error, and aborts without unwinding.
 */
#include "shell/WiringFault.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/CQDLogManager.h"

void EndForWiringFault(const char* where, const std::string& what)
{
    CQDLogManager::WriteLog(1, "%s %s", where, what.c_str());
    std::fprintf(stderr, "velinta: %s\n", what.c_str());
    std::abort();
}
