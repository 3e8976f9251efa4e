// The test chat server itself: its frame reader, its fixture file, and its behaviour on a real socket.
#include "peer/ChatServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "peer/ChatBot.h"
#include "peer/ChatServerHandlers.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// A bare client socket for poking the server.
class RawClient {
public:
    explicit RawClient(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{5, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawClient() { ::close(m_fd); }
    bool Connected() const { return m_connected; }
    void Send(uint16_t type, const std::vector<uint8_t>& body)
    {
        auto bytes = peer::EncodeFrame(type, body);
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void LogIn(const std::string& account, const std::string& password)
    {
        peer::BodyWriter w(78);
        w.Text(0, 12, account).Raw(12, peer::CombinePassword(account, password)).U8(44, 1);
        Send(peer::msg::LoginReq, w.Take());
    }
    void CloseSending() { ::shutdown(m_fd, SHUT_WR); }
    std::optional<peer::PeerFrame> Read()
    {
        for (;;) {
            if (auto f = m_reader.Next())
                return f;
            uint8_t buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return std::nullopt;
            m_reader.Append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    peer::PeerFrameReader m_reader;
};

// The velinta-peer program as a script runs it: the lines it prints read with a deadline, commands written to
// its standard input; ended (SIGTERM) with the object.
class PeerProgram {
public:
    explicit PeerProgram(const std::string& fixture)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        const std::string program = testing_support::BinaryDir() + "/bin/velinta-peer";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]})
                ::close(fd);
            ::execl(program.c_str(), program.c_str(), "--fixture", fixture.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~PeerProgram()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_in);
        ::close(m_out);
    }
    // The next line it prints (without its line end); empty when none came in time.
    std::string Line(std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::string();
            char chunk[512];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return std::string();
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The port of the first gateway, from the lines it prints at its start; 0 when it printed none.
    uint16_t Gateway()
    {
        for (std::string line = Line(); !line.empty(); line = Line()) {
            if (line.rfind("gateway 0 127.0.0.1:", 0) == 0)
                return static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
        }
        return 0;
    }
    // Writes the command and returns the line that answers it.
    std::string Tell(const std::string& command)
    {
        const std::string line = command + "\n";
        if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return std::string();
        return Line();
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
};

}  // namespace

TEST(PeerFrameReader, CutsFramesOutOfJunkAndPieces)
{
    std::vector<uint8_t> stream = {'x', 0, 'V', 'L', 'T'};            // junk with a zero byte and a false start
    auto a = peer::EncodeFrame(191, {});
    auto b = peer::EncodeFrame(757, {1, 2, 3});
    auto big = peer::EncodeHead(100, 40000);                          // announces more than a frame may hold
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), big.begin(), big.end());
    stream.insert(stream.end(), b.begin(), b.end());
    peer::PeerFrameReader r;
    std::vector<peer::PeerFrame> got;
    for (uint8_t byte : stream) {                                     // byte by byte
        r.Append(&byte, 1);
        while (auto f = r.Next())
            got.push_back(*f);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, 191);
    EXPECT_EQ(got[1].type, 757);
    EXPECT_EQ(got[1].body, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ChatFixture, ReadsEveryKindOfLine)
{
    const std::string text =
        "# demo\n"
        "listeners 3\npagesize 2\n"
        "account alice pw1 nick=\"Alice A\" type=1 presence=2 sign=hi\n"
        "group alice 1 \"My friends\" expanded=1\n"
        "sysgroup alice 7 Service\n"
        "friend alice bob 1\n"
        "flock 9001 \"Flock \\xb0\\xa1\" auth=1\n"
        "member 9001 alice 2\n"
        "gateway 127.0.0.1 8201\n"
        "fileserver 1 127.0.0.1 8205\n";
    peer::ChatFixture f;
    std::string error;
    ASSERT_TRUE(peer::ChatFixture::Parse(text, f, error)) << error;
    EXPECT_EQ(f.listeners, 3);
    EXPECT_EQ(f.pageSize, 2);
    ASSERT_EQ(f.accounts.size(), 1u);
    EXPECT_EQ(f.accounts[0].nick, "Alice A");
    EXPECT_EQ(f.accounts[0].type, 1);
    EXPECT_EQ(f.accounts[0].presence, 2);
    EXPECT_EQ(f.groups.at(0).expanded, 1);
    EXPECT_EQ(f.sysGroups.at(0).number, 7);
    EXPECT_EQ(f.friends.at(0).account, "bob");
    EXPECT_EQ(f.flocks.at(0).name, "Flock \xb0\xa1");
    EXPECT_EQ(f.members.at(0).role, 2);
    EXPECT_EQ(f.gateways.at(0).port, 8201);
    EXPECT_EQ(f.fileServers.at(0).index, 1);

    EXPECT_FALSE(peer::ChatFixture::Parse("friend alice\n", f, error));
    EXPECT_NE(error.find("line 1"), std::string::npos);
}

TEST(ChatServer, AnswersPingsAndListsItsGatewaysPageByPage)
{
    peer::ChatFixture fixture;
    fixture.listeners = 3;
    peer::ChatServer server(fixture);
    ASSERT_TRUE(server.Start());
    server.SetPageSize(2);
    RawClient client(server.Port(1));
    ASSERT_TRUE(client.Connected());
    client.Send(peer::msg::Ping, {});
    auto f = client.Read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, peer::msg::KeepAlive);

    client.Send(peer::msg::GatewayListReq, {});
    auto p1 = client.Read();
    auto p2 = client.Read();
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(p1->body.size(), 6u + 2 * 24);
    EXPECT_EQ(peer::ReadU16(p1->body, 0), 3);
    EXPECT_EQ(peer::ReadU16(p2->body, 2), 2);
    EXPECT_EQ(peer::ReadU16(p2->body, 4), 1);
    EXPECT_EQ(peer::ReadU32(p2->body, 6 + 20), server.Port(2));
    EXPECT_TRUE(server.WaitFor(peer::msg::GatewayListReq, nullptr, 5s));
    EXPECT_EQ(server.Accepted(1), 1);
}

TEST(ChatServer, RefusesAndAcceptsAgainOnTheSamePort)
{
    peer::ChatServer server(peer::ChatFixture{});
    ASSERT_TRUE(server.Start());
    const uint16_t port = server.Port(0);
    ASSERT_TRUE(server.SetRefusing(0, true));
    EXPECT_FALSE(RawClient(port).Connected());
    ASSERT_TRUE(server.SetRefusing(0, false));
    EXPECT_TRUE(RawClient(port).Connected());
}

TEST(ChatServer, SilentModeRecordsButDoesNotAnswer)
{
    peer::ChatServer server(peer::ChatFixture{});
    ASSERT_TRUE(server.Start());
    server.SetKeepAliveMode(peer::KeepAliveMode::Silent);
    RawClient client(server.Port(0));
    client.Send(peer::msg::Ping, {});
    ASSERT_TRUE(server.WaitFor(peer::msg::Ping, nullptr, 5s));
    server.SetKeepAliveMode(peer::KeepAliveMode::PingsOnly);
    client.Send(peer::msg::GatewayListReq, {});
    client.Send(peer::msg::Ping, {});
    auto f = client.Read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type, peer::msg::KeepAlive);                        // the gateway request got nothing
    EXPECT_EQ(server.Count(peer::msg::KeepAlive, false), 1u);
}

TEST(ChatServer, ALogInOnAConnectionTheClientClosedDoesNotLogTheLiveSessionOut)
{
    // A client that gave up on a slow server: its earlier attempt's log-in is handled only after the
    // client closed that connection, while its later log-in is live.
    peer::ChatFixture fixture;
    peer::FixtureAccount alice;
    alice.id = "alice";
    alice.password = "alice123";
    fixture.accounts.push_back(alice);
    peer::ChatServer server(fixture);
    ASSERT_TRUE(server.Start());
    RawClient live(server.Port(0));
    live.LogIn("alice", "alice123");
    auto answer = live.Read();
    ASSERT_TRUE(answer && answer->type == peer::msg::LoginRsp);
    ASSERT_EQ(peer::ReadU16(answer->body, 401), 1);

    server.SetLoginMode(peer::LoginMode::Late, 50ms);
    RawClient stale(server.Port(0));
    stale.LogIn("alice", "alice123");
    stale.CloseSending();
    EXPECT_FALSE(stale.Read());                    // no answer: the server only closes its side
    EXPECT_EQ(server.Logins(), 1);

    live.Send(peer::msg::Ping, {});
    auto next = live.Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, peer::msg::KeepAlive);   // not peer::msg::LoginElsewhere
}

// "kick ACCOUNT" on velinta-peer's input does what a log-in of the account elsewhere does: the account's client
// reads the notice and then the end of its connection, and the server no longer routes to it (a message for the
// account is kept); a connection of another account stays, and an account not logged in is not kicked.
TEST(ChatServerCommands, KickTellsTheAccountItLoggedInElsewhereAndCutsItsConnection)
{
    PeerProgram program(testing_support::SourceDir() + "/tools/faultrun/faultrun.fixture");
    const uint16_t port = program.Gateway();
    ASSERT_NE(port, 0);
    RawClient alice(port), bob(port);
    alice.LogIn("alice", "alice123");
    bob.LogIn("bob", "bob123");
    for (RawClient* client : {&alice, &bob}) {
        auto answer = client->Read();
        ASSERT_TRUE(answer && answer->type == peer::msg::LoginRsp);
        ASSERT_EQ(peer::ReadU16(answer->body, 401), 1);
    }
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {
        {"kick alice", "ok kick alice"},
        {"kick alice", "unknown kick alice"},   // cut already: no connection of hers is found
        {"kick carol", "unknown kick carol"},   // no such account
    };
    for (const auto& c : cases)
        EXPECT_EQ(program.Tell(c.command), c.answer) << c.command;
    // Frames written before the notice (the lists, presence pushes) are read first; the notice is the last.
    std::optional<peer::PeerFrame> last;
    for (auto f = alice.Read(); f; f = alice.Read())
        last = f;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->type, peer::msg::LoginElsewhere);
    // Bob's message for alice now finds no connection of hers: the server keeps it (bob's keep-alive after it
    // says his frame was handled) and hands it to her next log-in as a stored message.
    bob.Send(peer::msg::UserMessage, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067200, "after the kick"));
    bob.Send(peer::msg::Ping, {});
    std::optional<peer::PeerFrame> f;
    while ((f = bob.Read()) && f->type != peer::msg::KeepAlive) {
    }
    ASSERT_TRUE(f);
    RawClient again(port);
    again.LogIn("alice", "alice123");
    again.Send(peer::msg::KeepMsgReq, {});
    while ((f = again.Read()) && f->type != peer::msg::KeepMsgRsp) {
    }
    ASSERT_TRUE(f);
    EXPECT_NE(std::string(f->body.begin(), f->body.end()).find("after the kick"), std::string::npos);
}
