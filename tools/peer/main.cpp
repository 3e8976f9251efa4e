// velinta-peer — runs the test chat server from a fixture file until interrupted.
//   velinta-peer --fixture FILE [--ports P0,P1,...] [--proxy socks4|socks4a|socks5|http [--proxy-user U --proxy-password P]]
//                [--journal FILE [--echo-every N]] [--narrow BYTES]
// --ports opens the gateway listeners on those ports (a server started again where its clients reconnect).
// --journal writes the chat server's journal of where every chat message went (peer/ChatJournal.h) to FILE;
// --echo-every puts an echo request after every N chat messages written to a connection.
// --narrow makes every connection keep at most about BYTES its client sent unread, as over a real network.
// Commands on the standard input, one a line, for trying the client by hand:
//   hold ACCOUNT                the server reads nothing more of the account's logged-in connection (its frames
//                               wait in the connection, then in the client), as a server busy elsewhere;
//   read ACCOUNT                it reads the connection again;
//   send ACCOUNT TYPE HEXBODY   a frame of that type and body (hexadecimal) to the account's client;
//   kick ACCOUNT                the account's client is told it logged in elsewhere and its connection is cut,
//                               as a log-in of the account elsewhere does;
//   cut                         every open connection is cut;
//   count TYPE                  how many frames of the type the clients have sent so far ("ok count TYPE N").
// Each command is answered by a line "ok ..." or "unknown ...".
// Prints one line per gateway listener ("gateway N 127.0.0.1:PORT") so a script can point a client at it, the
// file server of the older protocol ("oldfiles 127.0.0.1:PORT"), the web store of flock pictures, which also
// takes the problem reports ("web 127.0.0.1:PORT"), and with --proxy a loopback proxy of that kind in front of it ("proxy KIND 127.0.0.1:PORT").
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "foundation/CBase64Coding.h"
#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"
#include "peer/PictureStore.h"
#include "peer/ServiceDesk.h"
#include "peer/TestProxy.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// One command of the standard input (see above).
void RunCommand(peer::ChatServer& server, const std::string& line)
{
    std::istringstream in(line);
    std::string verb, account;
    in >> verb >> account;
    bool done = false;
    if (verb == "hold" || verb == "read") {
        server.HoldReading(account, verb == "hold");
        done = !account.empty();
    } else if (verb == "send") {
        unsigned type = 0;
        std::string hex;
        in >> type >> hex;
        std::vector<uint8_t> body;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            body.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        done = type > 0 && type < 65536 && server.SendTo(account, static_cast<uint16_t>(type), std::move(body));
    } else if (verb == "kick") {
        const std::shared_ptr<peer::ChatConnection> connection = server.FindConnection(account);
        done = connection && server.SendAndCut(*connection, peer::msg::LoginElsewhere, {});
    } else if (verb == "cut") {
        server.CloseAll();
        done = true;
    } else if (verb == "count") {
        const unsigned long type = std::strtoul(account.c_str(), nullptr, 10);
        std::printf("ok count %lu %zu\n", type, type < 65536 ? server.Count(static_cast<uint16_t>(type)) : 0);
        std::fflush(stdout);
        return;
    }
    std::printf("%s %s\n", done ? "ok" : "unknown", line.c_str());
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv)
{
    std::string fixturePath, proxyKind, proxyUser, proxyPassword, journalPath;
    int echoEvery = 0, narrow = 0;
    std::vector<uint16_t> ports;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fixture") == 0 && i + 1 < argc)
            fixturePath = argv[++i];
        else if (std::strcmp(argv[i], "--ports") == 0 && i + 1 < argc) {
            std::istringstream list(argv[++i]);
            for (std::string port; std::getline(list, port, ',');)
                ports.push_back(static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10)));
        } else if (std::strcmp(argv[i], "--proxy") == 0 && i + 1 < argc)
            proxyKind = argv[++i];
        else if (std::strcmp(argv[i], "--proxy-user") == 0 && i + 1 < argc)
            proxyUser = argv[++i];
        else if (std::strcmp(argv[i], "--proxy-password") == 0 && i + 1 < argc)
            proxyPassword = argv[++i];
        else if (std::strcmp(argv[i], "--journal") == 0 && i + 1 < argc)
            journalPath = argv[++i];
        else if (std::strcmp(argv[i], "--echo-every") == 0 && i + 1 < argc)
            echoEvery = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--narrow") == 0 && i + 1 < argc)
            narrow = std::atoi(argv[++i]);
    }
    peer::TestProxy::Script script;
    const struct { const char* name; peer::TestProxy::Kind kind; } kinds[] = {
        {"socks4", peer::TestProxy::SOCKS4}, {"socks4a", peer::TestProxy::SOCKS4A},
        {"socks5", peer::TestProxy::SOCKS5}, {"http", peer::TestProxy::HTTP}};
    bool knownKind = proxyKind.empty();
    for (const auto& k : kinds) {
        if (proxyKind == k.name) {
            script.kind = k.kind;
            knownKind = true;
        }
    }
    if (!knownKind) {
        std::fprintf(stderr, "velinta-peer: unknown proxy kind %s\n", proxyKind.c_str());
        return 2;
    }
    script.requireAuth = !proxyUser.empty();
    script.user = proxyUser;
    script.password = proxyPassword;
    script.basicToken = CBase64Coding::EncodeStandard(proxyUser + ":" + proxyPassword);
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
    server.ListenOn(ports);
    if (!journalPath.empty()) {
        std::shared_ptr<peer::ChatJournal> journal = peer::ChatJournal::Open(journalPath, &error);
        if (!journal) {
            std::fprintf(stderr, "velinta-peer: %s\n", error.c_str());
            return 1;
        }
        server.SetJournal(std::move(journal));
        server.SetEchoEvery(echoEvery);
    }
    server.SetNarrowConnections(narrow);
    if (!server.Start(&error)) {
        std::fprintf(stderr, "velinta-peer: %s\n", error.c_str());
        return 1;
    }
    // Flock pictures travel through the web store (the WebServer setting of VLTClient.ini).
    peer::PictureStore pictures;
    if (!pictures.Start()) {
        std::fprintf(stderr, "velinta-peer: the picture store cannot listen\n");
        return 1;
    }
    // The service desk of the problem-submission form answers on the same web server (formula.ini's WebServer).
    peer::AnswerProblemReports(pictures.Web());
    // The file servers of the newer protocol reach the client in the chat server's list at log-in; the older
    // protocol's is a program setting (OldFileServer, OldFileServerPort of VLTClient.ini).
    std::printf("oldfiles 127.0.0.1:%u\n", static_cast<unsigned>(server.OldFiles().Port()));
    std::printf("web %s\n", pictures.HostPort().c_str());
    for (int i = 0; i < server.ListenerCount(); ++i)
        std::printf("gateway %d 127.0.0.1:%u\n", i, static_cast<unsigned>(server.Port(i)));
    peer::TestProxy proxy(script);
    if (!proxyKind.empty()) {
        if (!proxy.Start()) {
            std::fprintf(stderr, "velinta-peer: the proxy cannot listen\n");
            return 1;
        }
        std::printf("proxy %s 127.0.0.1:%u\n", proxyKind.c_str(), static_cast<unsigned>(proxy.Port()));
    }
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // The commands are read on a thread of their own; it is left blocked in its read at the end.
    std::thread([&server] {
        for (std::string line; std::getline(std::cin, line);)
            if (!line.empty())
                RunCommand(server, line);
    }).detach();
    while (!g_stop)
        ::pause();
    proxy.Stop();
    pictures.Stop();
    server.Stop();
    return 0;
}
