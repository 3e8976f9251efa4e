/*
 * Formats a printf-style line into a fixed buffer and passes it to the one installed hook; without
 * a hook it returns before formatting.
 */
#include "toolkit/UILog.h"

#include <cstdarg>
#include <cstdio>

namespace toolkit {
namespace {

std::function<void(const std::string&)>& Hook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

}  // namespace

void SetUILogHook(std::function<void(const std::string& line)> hook) { Hook() = std::move(hook); }

void UILog(const char* format, ...)
{
    if (!Hook()) return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // Text beyond 2047 bytes is cut, still terminated.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    Hook()(buffer);
}

}  // namespace toolkit
