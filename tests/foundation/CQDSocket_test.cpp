#include "foundation/CQDSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer/LoopbackFrameServer.h"
#include "peer/LoopbackServer.h"
#include "peer/TestProxy.h"
#include "support/TestSupport.h"
#include "TestFrames.h"

using peer::LoopbackFrameServer;
using peer::TestProxy;
using Clock = std::chrono::steady_clock;

using test_frames::Frame;
using test_frames::Hex;

namespace {

// The sockets this process holds open. Only sockets are counted: the sanitizers' checks open and close
// short-lived pipes on whichever thread runs them, so a count of every descriptor taken while a server's
// thread is busy may hold one of those.
int OpenSockets()
{
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        n += std::filesystem::read_symlink(e.path(), gone).string().starts_with("socket:") ? 1 : 0;
    }
    return n;
}

long ElapsedMs(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

std::string PortBytes(uint16_t port)
{
    return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// The client's own lookup: only "local.test" is known here, so "gw.test" is left to the proxy.
std::string TestResolver(const std::string& host)
{
    return host == "local.test" ? "127.0.0.1" : host;
}

// Reads exactly n bytes through the socket (Recv waits at most a second each time).
std::string RecvBytes(CQDSocket& s, size_t n)
{
    std::string got;
    std::vector<char> buf(65536);
    for (int tries = 0; got.size() < n && tries < 20; ++tries) {
        int r = s.Recv(buf.data(), static_cast<int>(std::min(buf.size(), n - got.size())));
        if (r < 0) break;
        got.append(buf.data(), static_cast<size_t>(r));
    }
    return got;
}

// A frame goes through the connection and comes back whole: nothing of the stream was lost to a handshake.
void ExpectEcho(CQDSocket& s)
{
    const std::string f = Frame(117, "through the tunnel");
    ASSERT_EQ(s.Send(f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
    EXPECT_EQ(RecvBytes(s, f.size()), f);
}

struct ProxyCase {
    const char* name;
    TestProxy::Script script;
    const char* target;                 // host given to Init
    bool credentials;
    std::string user, password;
    const char* proxyHost;
    int expected;                       // ConnectServer's result
    // The handshake bytes the proxy must have seen (port of the frame server passed in); empty: not checked.
    std::function<std::string(uint16_t)> handshake;
    bool proxyContacted = true;
};

TestProxy::Script MakeScript(TestProxy::Kind kind, TestProxy::Fault fault = TestProxy::NONE)
{
    TestProxy::Script s;
    s.kind = kind;
    s.fault = fault;
    return s;
}

}  // namespace

TEST(CQDSocket, ConnectsDirectlyAndThroughEveryKindOfProxy)
{
    auto authScript = [](TestProxy::Kind kind, TestProxy::Fault fault = TestProxy::NONE) {
        TestProxy::Script s = MakeScript(kind, fault);
        s.requireAuth = true;
        s.user = "user";
        s.password = "pass";
        s.basicToken = "dXNlcjpwYXNz";   // standard Base64 of "user:pass": no trailing "=" for a full group
        return s;
    };
    auto split = [](TestProxy::Script s) {
        s.replyInPieces = true;
        return s;
    };
    auto http10 = MakeScript(TestProxy::HTTP);
    http10.http10 = true;
    const std::string longUser = "abcdefghijklmnopqrstuvwxyzA", longPass = "0123456789abcdefghijklmnop";
    auto longAuth = MakeScript(TestProxy::HTTP);
    longAuth.requireAuth = true;
    longAuth.basicToken = "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXpBOjAxMjM0NTY3ODlhYmNkZWZnaGlqa2xtbm9w";   // 54 bytes, one line

    const std::string loop = Hex("7F 00 00 01");
    const ProxyCase cases[] = {
        {"direct", MakeScript(TestProxy::SOCKS4), "127.0.0.1", false, "", "", nullptr, 0, nullptr, false},
        {"direct to a name resolved by the client", MakeScript(TestProxy::SOCKS4), "local.test", false, "", "", nullptr,
         0, nullptr, false},
        {"direct to an unresolvable name", MakeScript(TestProxy::SOCKS4), "gw.invalid", false, "", "", nullptr, -2,
         nullptr, false},
        {"SOCKS4 dotted target", MakeScript(TestProxy::SOCKS4), "127.0.0.1", false, "", "", "127.0.0.1", 0,
         [&](uint16_t p) { return Hex("04 01") + PortBytes(p) + loop + Hex("00"); }},
        {"SOCKS4 unresolvable name fails before sending", MakeScript(TestProxy::SOCKS4), "gw.test", false, "", "",
         "127.0.0.1", -2, [](uint16_t) { return std::string(); }, false},
        {"SOCKS4 refusal 5B", MakeScript(TestProxy::SOCKS4, TestProxy::REJECT), "127.0.0.1", false, "", "", "127.0.0.1",
         -2, nullptr},
        {"SOCKS4 wrong reply version", MakeScript(TestProxy::SOCKS4, TestProxy::WRONG_VERSION), "127.0.0.1", false, "",
         "", "127.0.0.1", -2, nullptr},
        {"SOCKS4 reply in pieces", split(MakeScript(TestProxy::SOCKS4)), "127.0.0.1", false, "", "", "127.0.0.1", 0,
         nullptr},
        {"SOCKS4a name goes as 0.0.0.1 and the name", MakeScript(TestProxy::SOCKS4A), "gw.test", false, "", "",
         "127.0.0.1", 0,
         [](uint16_t p) { return Hex("04 01") + PortBytes(p) + Hex("00 00 00 01 00") + "gw.test" + Hex("00"); }},
        {"SOCKS4a dotted target is a plain SOCKS4 request", MakeScript(TestProxy::SOCKS4A), "127.0.0.1", false, "", "",
         "127.0.0.1", 0, [&](uint16_t p) { return Hex("04 01") + PortBytes(p) + loop + Hex("00"); }},
        {"SOCKS5 without credentials", MakeScript(TestProxy::SOCKS5), "127.0.0.1", false, "", "", "127.0.0.1", 0,
         [&](uint16_t p) { return Hex("05 01 00") + Hex("05 01 00 01") + loop + PortBytes(p); }},
        {"SOCKS5 with credentials", authScript(TestProxy::SOCKS5), "127.0.0.1", true, "user", "pass", "127.0.0.1", 0,
         [&](uint16_t p) {
             return Hex("05 02 02 00") + Hex("01 04") + "user" + Hex("04") + "pass" + Hex("05 01 00 01") + loop +
                    PortBytes(p);
         }},
        {"SOCKS5 no acceptable method: no CONNECT follows", MakeScript(TestProxy::SOCKS5, TestProxy::NO_METHOD),
         "127.0.0.1", false, "", "", "127.0.0.1", -2, [](uint16_t) { return Hex("05 01 00"); }},
        {"SOCKS5 failed authentication", authScript(TestProxy::SOCKS5, TestProxy::AUTH_FAILURE), "127.0.0.1", true,
         "user", "pass", "127.0.0.1", -2,
         [](uint16_t) { return Hex("05 02 02 00") + Hex("01 04") + "user" + Hex("04") + "pass"; }},
        {"SOCKS5 wrong version", MakeScript(TestProxy::SOCKS5, TestProxy::WRONG_VERSION), "127.0.0.1", false, "", "",
         "127.0.0.1", -2, [](uint16_t) { return Hex("05 01 00"); }},
        {"SOCKS5 refused CONNECT", MakeScript(TestProxy::SOCKS5, TestProxy::REJECT), "127.0.0.1", false, "", "",
         "127.0.0.1", -2, nullptr},
        {"SOCKS5 name target uses ATYP 03", MakeScript(TestProxy::SOCKS5), "gw.test", false, "", "", "127.0.0.1", 0,
         [](uint16_t p) { return Hex("05 01 00") + Hex("05 01 00 03 07") + "gw.test" + PortBytes(p); }},
        {"SOCKS5 replies in pieces", split(authScript(TestProxy::SOCKS5)), "127.0.0.1", true, "user", "pass",
         "127.0.0.1", 0, nullptr},
        {"HTTP without credentials", MakeScript(TestProxy::HTTP), "127.0.0.1", false, "", "", "127.0.0.1", 0,
         [](uint16_t p) {
             const std::string hp = "127.0.0.1:" + std::to_string(p);
             return "CONNECT " + hp + " HTTP/1.1\r\nHost: " + hp + "\r\n\r\n";
         }},
        {"HTTP with credentials: two identical standard lines", authScript(TestProxy::HTTP), "127.0.0.1", true, "user",
         "pass", "127.0.0.1", 0,
         [](uint16_t p) {
             const std::string hp = "127.0.0.1:" + std::to_string(p);
             return "CONNECT " + hp + " HTTP/1.1\r\nHost: " + hp +
                    "\r\nAuthorization: Basic dXNlcjpwYXNz\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";
         }},
        {"HTTP with 54 bytes of credentials stays on one line", longAuth, "gw.test", true, longUser, longPass,
         "127.0.0.1", 0, nullptr},
        {"HTTP 407", MakeScript(TestProxy::HTTP, TestProxy::AUTH_FAILURE), "127.0.0.1", false, "", "", "127.0.0.1", -2,
         nullptr},
        {"HTTP/1.0 200", http10, "127.0.0.1", false, "", "", "127.0.0.1", 0, nullptr},
        {"HTTP reply in pieces", split(MakeScript(TestProxy::HTTP)), "127.0.0.1", false, "", "", "127.0.0.1", 0, nullptr},
        {"HTTP target text with a line break is refused", MakeScript(TestProxy::HTTP), "gw\r\nX: y", false, "", "",
         "127.0.0.1", -2, [](uint16_t) { return std::string(); }},
        {"proxy that closes without a word", MakeScript(TestProxy::SOCKS5, TestProxy::CLOSE_AT_ONCE), "127.0.0.1",
         false, "", "", "127.0.0.1", -2, nullptr},
        {"silent proxy", MakeScript(TestProxy::SOCKS5, TestProxy::SILENT), "127.0.0.1", false, "", "", "127.0.0.1", -2,
         nullptr},
        {"proxy named by a host name", MakeScript(TestProxy::SOCKS5), "127.0.0.1", false, "", "", "localhost", -2,
         [](uint16_t) { return std::string(); }, false},
    };

    std::thread([] {}).join();   // a sanitizer starts its own helper thread with the first thread
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int socketsBefore = OpenSockets();
        const std::set<int> threadsBefore = testing_support::ThreadIds();
        {
            LoopbackFrameServer target(LoopbackFrameServer::ECHO);
            ASSERT_TRUE(target.Start());
            TestProxy proxy(c.script);
            ASSERT_TRUE(proxy.Start());

            ProxySettings settings;
            if (c.proxyHost) {
                settings.kind = c.script.kind;
                settings.host = c.proxyHost;
                settings.port = proxy.Port();
                settings.withCredentials = c.credentials;
                settings.user = c.user;
                settings.password = c.password;
            }
            auto s = std::make_unique<CQDSocket>();
            s->Init(c.target, target.Port(), TestResolver, &settings);
            const auto start = Clock::now();
            EXPECT_EQ(s->ConnectServer(2), c.expected);
            EXPECT_LT(ElapsedMs(start), 1500);
            EXPECT_EQ(s->GetState(), c.expected == 0 ? SOCKET_STATE_CONNECTED : SOCKET_STATE_CLOSED);
            if (c.expected == 0) ExpectEcho(*s);
            if (c.proxyHost && c.proxyContacted) {
                EXPECT_TRUE(testing_support::WaitUntil([&] { return proxy.Accepted() == 1; }));
            } else if (c.proxyHost) {
                EXPECT_EQ(proxy.Accepted(), 0);
            }
            if (c.handshake) {
                // Give the proxy a moment to record what a failing client may still send (nothing is expected).
                std::this_thread::sleep_for(std::chrono::milliseconds(c.expected == 0 ? 0 : 50));
                EXPECT_EQ(proxy.Handshake(), c.handshake(target.Port()));
            }
            s.reset();
        }
        EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::ThreadsBeyond(threadsBefore) == 0; },
                                               std::chrono::seconds(2)));
        EXPECT_EQ(OpenSockets(), socketsBefore);
    }
}

TEST(CQDSocket, ConnectServerRulesForEmptyHostAndLoggedInState)
{
    CQDSocket none;
    none.Init("", 8000, TestResolver);
    EXPECT_EQ(none.ConnectServer(2), -1);

    LoopbackFrameServer server(LoopbackFrameServer::ECHO);
    ASSERT_TRUE(server.Start());
    CQDSocket s;
    s.Init("127.0.0.1", server.Port(), TestResolver);
    EXPECT_EQ(s.GetHost(), "127.0.0.1");
    ASSERT_EQ(s.ConnectServer(2), 0);
    s.SetLoginState();
    EXPECT_EQ(s.ConnectServer(2), 0);             // logged in: the connection is kept as it is
    EXPECT_EQ(s.GetState(), SOCKET_STATE_LOGIN);
    ExpectEcho(s);
    EXPECT_EQ(server.Accepted(), 1);
    s.ResetState();
    EXPECT_EQ(s.GetState(), SOCKET_STATE_CLOSED);

    CQDSocket longName;
    longName.Init("a-host-name-that-is-longer-than-thirty-one.test", 1, TestResolver);
    EXPECT_EQ(longName.GetHost(), "a-host-name-that-is-longer-than");
}

TEST(CQDSocket, RecvWaitsASecondOnSilenceAndNotAtAllOnAClosedPeer)
{
    LoopbackFrameServer silent(LoopbackFrameServer::SINK);
    ASSERT_TRUE(silent.Start());
    CQDSocket s;
    s.Init("127.0.0.1", silent.Port(), TestResolver);
    ASSERT_EQ(s.ConnectServer(2), 0);
    char buf[64];
    auto start = Clock::now();
    EXPECT_EQ(s.Recv(buf, sizeof(buf)), 0);
    EXPECT_GE(ElapsedMs(start), 900);
    EXPECT_LT(ElapsedMs(start), 1500);
    EXPECT_EQ(s.RecvOrClosed(buf, sizeof(buf)), 0) << "silence is no close";

    peer::LoopbackServer closing;
    ASSERT_TRUE(closing.Start([](platform::TcpSocket&) {}));
    CQDSocket t;
    t.Init("127.0.0.1", closing.Port(), TestResolver);
    ASSERT_EQ(t.ConnectServer(2), 0);
    ASSERT_TRUE(testing_support::WaitUntil([&] { return closing.Accepted() == 1; }));
    start = Clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Recv(buf, sizeof(buf)), 0);
    // The file links ask the other way, which tells the close apart, as often as they ask.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.RecvOrClosed(buf, sizeof(buf)), CQDSocket::kPeerClosed);
    EXPECT_LT(ElapsedMs(start), 500);

    CQDSocket never;
    EXPECT_EQ(never.Recv(buf, sizeof(buf)), -1);
    EXPECT_EQ(never.RecvOrClosed(buf, sizeof(buf)), -1);
    EXPECT_EQ(never.Send("x", 1), -1);
}

TEST(CQDSocket, CloseFromAnotherThreadEndsABlockedSendAndReceive)
{
    LoopbackFrameServer sink(LoopbackFrameServer::SILENT);   // never reads
    ASSERT_TRUE(sink.Start());
    CQDSocket s;
    s.Init("127.0.0.1", sink.Port(), TestResolver);
    ASSERT_EQ(s.ConnectServer(2), 0);
    ASSERT_TRUE(s.PushFrame(Frame(5, "queued").data(), 14));

    std::atomic<long> sendEndedAt{-1};
    const auto start = Clock::now();
    std::thread sender([&] {
        const std::string f = Frame(1, std::string(32000, 'z'));
        while (s.Send(f.data(), static_cast<int>(f.size())) > 0) {
        }
        sendEndedAt = ElapsedMs(start);
    });
    std::thread receiver([&] {
        char buf[64];
        while (s.Recv(buf, sizeof(buf)) >= 0) {
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));   // the peer's and our buffers are full by now
    ASSERT_EQ(sendEndedAt.load(), -1);
    const long closedAt = ElapsedMs(start);
    s.Close();
    sender.join();
    receiver.join();
    EXPECT_LT(sendEndedAt.load() - closedAt, 1000);
    EXPECT_LT(ElapsedMs(start) - closedAt, 1000);
    EXPECT_EQ(s.GetState(), SOCKET_STATE_CLOSED);
    EXPECT_EQ(s.GetQueuedFrames(), 0);                 // the close empties the queue
}

// A listening socket whose connections take in little unread (as over a narrow connection), on a port of
// 127.0.0.1; closed with the object.
struct NarrowListener {
    int fd = -1;
    uint16_t port = 0;
    NarrowListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int narrow = 2048;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &narrow, sizeof narrow);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
            port = ntohs(addr.sin_port);
    }
    ~NarrowListener() { ::close(fd); }
};

// What the far end gets from now until the connection ends, and how it ends.
struct FarEndRest {
    std::string bytes;
    bool reset = false;
};
FarEndRest ReadToTheEnd(int far)
{
    FarEndRest rest;
    std::vector<char> buffer(65536);
    for (;;) {
        pollfd p{far, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return rest;   // neither data nor the end came
        const ssize_t n = ::recv(far, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            rest.reset = n < 0;
            return rest;
        }
        rest.bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

// The frames kept as written: the one the far end has read is let go as acknowledged; those written after what
// its side takes in unread is full are handed back when the connection is let go, and never reach it (the close
// resets the connection); a frame written after that is not taken into the record. A new connection starts anew.
TEST(CQDSocket, LettingGoHandsBackTheKeptFramesTheFarEndHasNotAcknowledged)
{
    NarrowListener listening;
    ASSERT_NE(listening.port, 0);
    CQDSocket s;
    s.Init("127.0.0.1", listening.port, TestResolver);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(s.ConnectServer(2), 0);
        const int far = ::accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(far, 0);
        auto write = [&](const std::string& f, bool keep) {
            ASSERT_EQ(s.Send(f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
            std::vector<char> frame(f.begin(), f.end());
            EXPECT_TRUE(s.NoteWritten(frame, keep));
            EXPECT_EQ(frame.empty(), keep) << "a kept frame is taken";
        };
        const std::string first = Frame(117, "read by the far end");
        write(first, true);
        std::string got(first.size(), '\0');
        ASSERT_EQ(::recv(far, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(first.size()));
        EXPECT_EQ(got, first);
        // Filler the far end does not read, more than it takes in; then two frames kept.
        for (int i = 0; i < 4; ++i) write(Frame(192, std::string(2000, 'f')), false);
        const std::string late1 = Frame(117, "late one"), late2 = Frame(168, "late two");
        write(late1, true);
        write(late2, true);
        const std::vector<std::vector<char>> back = s.LetGoUnacknowledged();
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(std::string(back[0].begin(), back[0].end()), late1);
        EXPECT_EQ(std::string(back[1].begin(), back[1].end()), late2);
        std::vector<char> after(first.begin(), first.end());
        EXPECT_FALSE(s.NoteWritten(after, true));
        EXPECT_EQ(after.size(), first.size()) << "the frame stays with the caller";
        s.Close();
        // The far end reads what it had taken in, then the reset: never the late frames.
        const FarEndRest rest = ReadToTheEnd(far);
        EXPECT_TRUE(rest.reset) << "a reset, not an orderly end or silence";
        EXPECT_EQ(rest.bytes.find("late"), std::string::npos);
        EXPECT_LT(rest.bytes.size(), 4u * 2008u);
        ::close(far);
    }
}

// The system's counts for this process's end of the connection whose other end is `far`: the bytes taken for
// sending, and of them those the other end has acknowledged (both with the connection's SYN, which the system
// counts as acknowledged).
struct NearEndCounts {
    uint64_t taken = 0;
    uint64_t acknowledged = 0;
};
std::optional<NearEndCounts> CountsOfThePeerOf(int far)
{
    sockaddr_in farName{}, nearName{};
    socklen_t length = sizeof farName;
    if (::getsockname(far, reinterpret_cast<sockaddr*>(&farName), &length) != 0) return std::nullopt;
    length = sizeof nearName;
    if (::getpeername(far, reinterpret_cast<sockaddr*>(&nearName), &length) != 0) return std::nullopt;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in own{}, peer{};
        socklen_t ownLength = sizeof own, peerLength = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || own.sin_family != AF_INET ||
            own.sin_port != nearName.sin_port || peer.sin_port != farName.sin_port)
            continue;
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        int unacknowledged = 0;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0 ||
            ::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0)
            return std::nullopt;
        return NearEndCounts{info.tcpi_bytes_acked + static_cast<uint64_t>(unacknowledged), info.tcpi_bytes_acked};
    }
    return std::nullopt;
}

// The connection is let go while a long write is under way, after filler that fills what the far end takes in
// unread and five kept frames. Every kept frame either reaches the far end or is handed back, never both: the
// bytes the system took of the write under way are written bytes too, and the frames before them the far end
// acknowledged stay acknowledged.
TEST(CQDSocket, LettingGoDuringAWriteHandsBackEachKeptFrameTheFarEndNeverGets)
{
    const struct {
        const char* name;
        bool farReadsThem;   // the far end reads the filler and the kept frames before the let-go
    } cases[] = {
        {"the far end read them", true},
        {"the far end took nothing of them in", false},
    };
    NarrowListener listening;
    ASSERT_NE(listening.port, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQDSocket s;
        s.Init("127.0.0.1", listening.port, TestResolver);
        ASSERT_EQ(s.ConnectServer(2), 0);
        const int far = ::accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(far, 0);
        const auto start = CountsOfThePeerOf(far);
        ASSERT_TRUE(start.has_value());
        std::string before;
        auto write = [&](const std::string& f, bool keep) {
            ASSERT_EQ(s.Send(f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
            std::vector<char> frame(f.begin(), f.end());
            EXPECT_TRUE(s.NoteWritten(frame, keep));
            before += f;
        };
        for (int i = 0; i < 4; ++i) write(Frame(192, std::string(2000, 'f')), false);
        std::vector<std::string> kept;
        for (int i = 0; i < 5; ++i) {
            kept.push_back(Frame(117, "kept " + std::to_string(i)));
            write(kept.back(), true);
        }
        // More than the system takes for sending while the far end reads nothing more: the write stays under way.
        std::atomic<int> written{0};
        std::thread writer([&] {
            const std::string block(8 << 20, 'w');
            written = s.Send(block.data(), static_cast<int>(block.size()));
        });
        std::string read;
        if (c.farReadsThem) {
            read.resize(before.size());
            ASSERT_EQ(::recv(far, read.data(), read.size(), MSG_WAITALL), static_cast<ssize_t>(read.size()));
        }
        // The write under way, and the far end's acknowledgement of what it read come.
        ASSERT_TRUE(testing_support::WaitUntil([&] {
            const auto counts = CountsOfThePeerOf(far);
            return counts && counts->taken - start->taken > before.size() &&
                   counts->acknowledged - start->acknowledged >= read.size();
        }, std::chrono::seconds(10)));
        const std::vector<std::vector<char>> back = s.LetGoUnacknowledged();
        s.Close();
        writer.join();
        EXPECT_EQ(written.load(), -1) << "the close ends the write";
        const FarEndRest rest = ReadToTheEnd(far);
        EXPECT_TRUE(rest.reset);
        read += rest.bytes;
        for (const std::string& f : kept) {
            const bool handedBack = std::find(back.begin(), back.end(), std::vector<char>(f.begin(), f.end())) != back.end();
            const bool got = read.find(f) != std::string::npos;
            EXPECT_NE(handedBack, got) << f.substr(8) << (got ? ": got and handed back" : ": neither got nor handed back");
        }
        EXPECT_EQ(back.size(), c.farReadsThem ? 0u : kept.size());
        ::close(far);
    }
}

// Writes a whole frame on the socket and notes it as written (kept when asked).
void WriteNoted(CQDSocket& s, const std::string& f, bool keep)
{
    ASSERT_EQ(s.Send(f.data(), static_cast<int>(f.size())), static_cast<int>(f.size()));
    std::vector<char> frame(f.begin(), f.end());
    EXPECT_TRUE(s.NoteWritten(frame, keep));
}

// Through a proxy the system's acknowledgement is the proxy's, which proves nothing about the far end: a kept
// frame counts as acknowledged only once the far end has answered a request written after it. An answer to no
// request proves nothing. The far end reads a kept frame and the request behind it, and answers; the proxy then
// takes and acknowledges two kept frames more that the far end never reads: those two are handed back at the
// let-go, the first is not.
TEST(CQDSocket, ThroughAProxyOnlyAnAnsweredRequestShowsWhatTheFarEndRead)
{
    NarrowListener listening;
    ASSERT_NE(listening.port, 0);
    TestProxy proxy(MakeScript(TestProxy::SOCKS5));
    ASSERT_TRUE(proxy.Start());
    ProxySettings settings;
    settings.kind = PROXY_SOCKS5;
    settings.host = "127.0.0.1";
    settings.port = proxy.Port();
    CQDSocket s;
    s.Init("127.0.0.1", listening.port, TestResolver, &settings);
    ASSERT_EQ(s.ConnectServer(2), 0);
    const int far = ::accept4(listening.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(far, 0);
    auto write = [&s](const std::string& f, bool keep) { WriteNoted(s, f, keep); };
    const std::string first = Frame(117, "read by the far end"), request = Frame(191, "");
    write(first, true);
    s.NoteAnswered();
    s.NoteRequest(static_cast<int>(request.size()));
    write(request, false);
    std::string got(first.size() + request.size(), '\0');
    ASSERT_EQ(::recv(far, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, first + request);
    EXPECT_TRUE(s.AwaitsReadProof()) << "an answer to no request proved nothing";
    s.NoteAnswered();
    EXPECT_FALSE(s.AwaitsReadProof());

    const std::string late1 = Frame(117, "late one"), late2 = Frame(168, "late two");
    write(late1, true);
    write(late2, true);
    EXPECT_TRUE(s.AwaitsReadProof());
    // The proxy has taken and acknowledged every byte: this process's connection to it has none left to send.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        const auto counts = testing_support::SendCountsOfConnectionTo(proxy.Port());
        return counts && counts->acknowledged == counts->taken;
    }));
    const std::vector<std::vector<char>> back = s.LetGoUnacknowledged();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(std::string(back[0].begin(), back[0].end()), late1);
    EXPECT_EQ(std::string(back[1].begin(), back[1].end()), late2);
    EXPECT_TRUE(s.LetGoBehindUnacknowledged());
    EXPECT_FALSE(s.AwaitsReadProof());
    s.Close();
    ::close(far);
}

TEST(CQDSocket, QueueTakesTheTypeFromTheFrameHead)
{
    CQDSocket s;
    const std::string f = Frame(0x0102, "abc");
    ASSERT_TRUE(s.PushFrame(f.data(), static_cast<int>(f.size())));
    FRAME_ITEM_LONGDATA item;
    ASSERT_TRUE(s.PopFrame(item));
    EXPECT_EQ(item.type, 0x0102);
    EXPECT_EQ(std::string(item.data.begin(), item.data.end()), f);
    EXPECT_EQ(s.GetSendQueue().GetMaxSize(), CQDSocket::kMaxQueuedFrames);

    s.GetRecvBuffer().WriteBuffer(f.data(), static_cast<int>(f.size()));
    s.PushFrame(f.data(), static_cast<int>(f.size()));
    s.Close();
    EXPECT_EQ(s.GetRecvBuffer().GetBufferSize(), 0);
    EXPECT_FALSE(s.PopFrame(item));
}

TEST(CQDSocket, ConnectToAListenerWithAFullQueueTimesOut)
{
    platform::TcpSocket listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0, 0));
    // Fill the accept queue (never accepted) until a connect no longer completes at once.
    std::vector<std::unique_ptr<platform::TcpSocket>> fillers;
    for (int i = 0; i < 8; ++i) {
        auto f = std::make_unique<platform::TcpSocket>();
        ASSERT_TRUE(f->Create());
        const bool done = f->ConnectTimeout("127.0.0.1", listener.LocalPort(), 200) == 0;
        fillers.push_back(std::move(f));
        if (!done) break;
    }
    CQDSocket s;
    s.Init("127.0.0.1", listener.LocalPort(), TestResolver);
    const auto start = Clock::now();
    EXPECT_EQ(s.ConnectServer(2), -2);
    EXPECT_GE(ElapsedMs(start), 1900);
    EXPECT_LT(ElapsedMs(start), 3000);
    EXPECT_EQ(s.GetState(), SOCKET_STATE_CLOSED);
}

TEST(CQDSocket, RefusedProxyFailsAtOnceAndLeavesNothingBehind)
{
    LoopbackFrameServer target(LoopbackFrameServer::ECHO);
    ASSERT_TRUE(target.Start());
    platform::TcpSocket probe;
    ASSERT_TRUE(probe.Listen("127.0.0.1", 0, 1));
    const uint16_t closedPort = probe.LocalPort();
    probe.ShutdownAndClose();   // nobody listens there now
    const int socketsBefore = OpenSockets();
    for (int kind : {PROXY_SOCKS4, PROXY_SOCKS4A, PROXY_SOCKS5, PROXY_HTTP}) {
        SCOPED_TRACE(kind);
        ProxySettings settings;
        settings.kind = kind;
        settings.host = "127.0.0.1";
        settings.port = closedPort;
        CQDSocket s;
        s.Init("127.0.0.1", target.Port(), TestResolver, &settings);
        const auto start = Clock::now();
        EXPECT_EQ(s.ConnectServer(2), -2);
        EXPECT_LT(ElapsedMs(start), 1000);
        EXPECT_FALSE(s.HasSocket());
    }
    EXPECT_EQ(OpenSockets(), socketsBefore);
    EXPECT_EQ(target.Accepted(), 0);
}
