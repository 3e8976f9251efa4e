// The process's resident memory, as the start-up benchmarks read and report it: in the benchmark itself, or
// in a child that writes it on a pipe once its window shows.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// VmRSS of /proc/self/status, in KiB (0 when unreadable).
inline long ResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// One line on the pipe fd: the resident memory in KiB. False when it could not be written.
inline bool ReportResidentKb(int fd)
{
    const std::string text = std::to_string(ResidentKb()) + "\n";
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace bench
