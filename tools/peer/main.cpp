// velinta-peer — runs the test chat server from a fixture file until interrupted.
//   velinta-peer --fixture FILE
// Prints one line per gateway listener ("gateway N 127.0.0.1:PORT") so a script can point a client at it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "peer/ChatServer.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    std::string fixturePath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fixture") == 0 && i + 1 < argc)
            fixturePath = argv[++i];
    }
    if (fixturePath.empty()) {
        std::fprintf(stderr, "usage: velinta-peer --fixture FILE\n");
        return 2;
    }
    peer::ChatFixture fixture;
    std::string error;
    if (!peer::ChatFixture::Load(fixturePath, fixture, error)) {
        std::fprintf(stderr, "velinta-peer: %s\n", error.c_str());
        return 1;
    }
    peer::ChatServer server(fixture);
    if (!server.Start(&error)) {
        std::fprintf(stderr, "velinta-peer: %s\n", error.c_str());
        return 1;
    }
    for (int i = 0; i < server.ListenerCount(); ++i)
        std::printf("gateway %d 127.0.0.1:%u\n", i, static_cast<unsigned>(server.Port(i)));
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop)
        ::pause();
    server.Stop();
    return 0;
}
