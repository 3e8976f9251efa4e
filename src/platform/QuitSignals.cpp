/*
 * Signals leave handler context through a pipe: OnQuitSignal writes one byte, and TakeQuitSignal
 * drains the pipe later in ordinary code. The pipe is made once and stays open through
 * RestoreQuitSignals, so a descriptor returned earlier stays valid. g_installed tells whether
 * g_previous holds actions still to be put back.
 */
#include "platform/QuitSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kQuitSignalCount = sizeof kQuitSignals / sizeof kQuitSignals[0];

int g_writeEnd = -1;
int g_readEnd = -1;
bool g_installed = false;
struct sigaction g_previous[kQuitSignalCount];

void OnQuitSignal(int signalNumber)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

int InstallQuitSignals()
{
    if (g_readEnd < 0) {
        int fds[2];
        // Non-blocking at both ends: a full pipe cannot stall the handler, and draining ends with
        // EAGAIN instead of waiting.
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
        g_readEnd = fds[0];
        g_writeEnd = fds[1];
    }
    struct sigaction action = {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    // Installed again (a signal reset its handler): the actions from before the first install are kept.
    for (int i = 0; i < kQuitSignalCount; ++i) ::sigaction(kQuitSignals[i], &action, g_installed ? nullptr : &g_previous[i]);
    g_installed = true;
    return g_readEnd;
}

void RestoreQuitSignals()
{
    if (!g_installed) return;
    for (int i = 0; i < kQuitSignalCount; ++i) ::sigaction(kQuitSignals[i], &g_previous[i], nullptr);
    g_installed = false;
    TakeQuitSignal(g_readEnd);
}

int TakeQuitSignal(int fd)
{
    int last = 0;
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(fd, bytes, sizeof bytes);
        if (n > 0) {
            // The newest byte wins: with SIGINT (2) then SIGTERM (15) waiting, the result is 15.
            last = bytes[n - 1];
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return last;
    }
}

}  // namespace platform
