/*
 * Exercises the socket class over real loopback connections, then address parsing, name lookup and
 * the online check. Most socket tests start from a connected pair and measure elapsed time, which
 * tells a call that ended because of an event from one that ran into its time limit. The resolver
 * and the online override are shared by the whole process, so the tests that set them put them
 * back.
 */
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/Network.h"
#include "support/TestSupport.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

namespace {

// The descriptor of the listing itself is included, so a count has meaning just in comparison with
// another one made here.
int OpenDescriptors()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

long ElapsedMs(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A connected pair on 127.0.0.1: client connects, server is the accepted side.
struct Pair {
    TcpSocket listener, client, server;
    // Port 0 lets the system pick a free port, which LocalPort then reports, so parallel runs do
    // not collide. One thread is enough: the system completes the connection in the listener's
    // queue before Accept is called.
    Pair()
    {
        EXPECT_TRUE(listener.Listen("127.0.0.1", 0, 4));
        EXPECT_TRUE(client.Create());
        EXPECT_EQ(client.ConnectTimeout("127.0.0.1", listener.LocalPort(), 2000), 0);
        EXPECT_TRUE(listener.Accept(server, 2000));
    }
};

}  // namespace

TEST(TcpSocket, ConnectsSendsAndReceivesOnLoopback)
{
    Pair p;
    ASSERT_EQ(p.client.SendAll("hello", 5, 1000), 5);
    char buf[16] = {};
    ASSERT_EQ(p.server.RecvExact(buf, 5, 1000), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(TcpSocket, ReceiveResultsTellTimeOutFromClosedPeer)
{
    Pair p;
    char buf[8];
    auto start = Clock::now();
    EXPECT_EQ(p.client.RecvTimeout(buf, sizeof(buf), 100), TcpSocket::kTimedOut);
    // Slightly under the 100 ms asked for, to allow for rounding in the timers.
    EXPECT_GE(ElapsedMs(start), 90);
    p.server.ShutdownAndClose();
    start = Clock::now();
    // The limit is 5 seconds but the answer must come within one, so it is the peer's close that
    // ends the wait.
    EXPECT_EQ(p.client.RecvTimeout(buf, sizeof(buf), 5000), TcpSocket::kClosed);
    EXPECT_LT(ElapsedMs(start), 1000);
    TcpSocket none;
    EXPECT_EQ(none.RecvTimeout(buf, sizeof(buf), 10), TcpSocket::kError);
}

TEST(TcpSocket, RecvExactPutsTogetherAReplyInPiecesAndStopsAtItsLength)
{
    Pair p;
    // Sends the reply in two pieces 50 ms apart, the second with bytes beyond it. A single receive
    // could return just "ab"; one that asked for more than the missing two bytes would swallow
    // part of "EXTRA".
    std::thread writer([&] {
        p.server.SendAll("ab", 2, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.server.SendAll("cdEXTRA", 7, 1000);
    });
    char buf[8] = {};
    EXPECT_EQ(p.client.RecvExact(buf, 4, 2000), 4);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    writer.join();
    char rest[8] = {};
    EXPECT_EQ(p.client.RecvExact(rest, 5, 1000), 5);   // nothing after the reply was taken
    EXPECT_EQ(std::string(rest, 5), "EXTRA");
}

TEST(TcpSocket, RefusedConnectFailsAtOnce)
{
    TcpSocket listener;
    // Listening first yields a port number that was free a moment ago; once closed, it refuses
    // connections at once instead of letting them time out.
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0, 1));
    const uint16_t port = listener.LocalPort();
    listener.ShutdownAndClose();   // nobody listens there now
    TcpSocket s;
    ASSERT_TRUE(s.Create());
    auto start = Clock::now();
    EXPECT_EQ(s.ConnectTimeout("127.0.0.1", port, 2000), -1);
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(s.ConnectTimeout("localhost", port, 2000), -1);   // only dotted text is an address
}

TEST(TcpSocket, CloseFromAnotherThreadEndsAWaitingReceiveAndSend)
{
    Pair p;
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        p.client.ShutdownAndClose();
    });
    auto start = Clock::now();
    char buf[8];
    // The wait could last 20 seconds; ending within one shows that the close at about 100 ms woke
    // it.
    int rc = p.client.RecvTimeout(buf, sizeof(buf), 20000);
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_NE(rc, 5);
    closer.join();

    // The server never reads: its sends fill both buffers, then wait until the close.
    std::thread closer2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        p.server.ShutdownAndClose();
    });
    std::vector<char> big(16 << 20, 'x');
    start = Clock::now();
    EXPECT_EQ(p.server.SendAll(big.data(), big.size(), 20000), -1);
    EXPECT_LT(ElapsedMs(start), 1300);
    closer2.join();
}

TEST(TcpSocket, ClosingLeavesNoDescriptorBehind)
{
    // Counted before the pair exists and again after its block has ended, so the sockets'
    // destructors have run by then.
    const int before = OpenDescriptors();
    {
        Pair p;
        TcpSocket extra;
        ASSERT_TRUE(extra.Create());
        extra.ShutdownAndClose();
        extra.ShutdownAndClose();   // twice is harmless
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(TcpSocket, DottedTextAndNameLookup)
{
    // All four parts are required, each at most 255, with nothing after them: "1.2.3" and the
    // trailing blank are refused, though some system parsers take them.
    const struct { const char* text; bool dotted; } cases[] = {
        {"127.0.0.1", true}, {"0.0.0.0", true}, {"255.255.255.255", true}, {"256.0.0.1", false},
        {"1.2.3", false},    {"gw.test", false}, {"", false},               {"1.2.3.4 ", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDottedIPv4(c.text), c.dotted) << c.text;

    // Stands in for the system's lookup, so the names need no network. It knows a single host and
    // gives nothing for others.
    SetIPv4Resolver([](const std::string& host) -> std::optional<std::string> {
        if (host == "gw.test") return std::string("127.0.0.1");
        return std::nullopt;
    });
    EXPECT_EQ(ResolveIPv4("gw.test").value_or("-"), "127.0.0.1");
    EXPECT_FALSE(ResolveIPv4("gw.invalid").has_value());
    EXPECT_EQ(ResolveIPv4("10.1.2.3").value_or("-"), "10.1.2.3");   // dotted text is never looked up
    // An empty function removes the replacement; with it still in place, "localhost" would give
    // nothing.
    SetIPv4Resolver({});
    EXPECT_EQ(ResolveIPv4("localhost").value_or("-"), "127.0.0.1");
}

TEST(Network, ConnectivityFollowsTheOverrideBeforeTheInterfaces)
{
    SetInternetOverride(1);
    EXPECT_EQ(IsConnectedToInternet(), 1);
    SetInternetOverride(0);
    EXPECT_EQ(IsConnectedToInternet(), 0);
    // -1 lifts the override, and the environment variable decides next. It also leaves no forced
    // answer for later tests.
    SetInternetOverride(-1);
    ::setenv("VELINTA_ONLINE", "1", 1);
    EXPECT_EQ(IsConnectedToInternet(), 1);
    ::setenv("VELINTA_ONLINE", "0", 1);
    EXPECT_EQ(IsConnectedToInternet(), 0);
    ::unsetenv("VELINTA_ONLINE");
    // With neither set, the answer depends on the machine, so both values are accepted.
    const int fromInterfaces = IsConnectedToInternet();
    EXPECT_TRUE(fromInterfaces == 0 || fromInterfaces == 1);
}
