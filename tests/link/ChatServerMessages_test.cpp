// The test chat server's relaying, stored messages and presence pushes, driven by scripted peer accounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peer/ChatBot.h"
#include "peer/ChatJournal.h"
#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

peer::ChatFixture Fixture()
{
    peer::ChatFixture f;
    std::string error;
    EXPECT_TRUE(peer::ChatFixture::Parse("account alice pa nick=Alice\n"
                                         "account bob pb nick=Bob\n"
                                         "account carol pc\n"
                                         "flock 888 Traders\n"
                                         "member 888 alice 2\n"
                                         "member 888 bob 0\n"
                                         "member 888 carol 0\n"
                                         "friend bob alice 1\n",
                                         f, error))
        << error;
    return f;
}

// A connection of the account logged in by hand, for ends a ChatBot does not make: its socket (-1 when it could
// not connect), and the type of the first frame it read (a ChatBot waits for the log-in's answer by type).
int LogInByHand(uint16_t port, const std::string& account, const std::string& password, std::optional<uint16_t>* first)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    peer::BodyWriter w(78);
    w.Text(0, 12, account).Raw(12, peer::CombinePassword(account, password)).U8(44, 1);
    const std::vector<uint8_t> login = peer::EncodeFrame(peer::msg::LoginReq, w.Take());
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    peer::PeerFrameReader reader;
    uint8_t buffer[4096];
    if (::send(fd, login.data(), login.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(login.size())) {
        while (!*first) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reader.Append(buffer, static_cast<std::size_t>(n));
            if (auto frame = reader.Next()) *first = frame->type;
        }
    }
    return fd;
}

// The test chat server of Fixture() with its journal in a folder of its own.
struct JournalledServer {
    testing_support::TempDir dir;
    peer::ChatServer server{Fixture()};

    JournalledServer()
    {
        std::string error;
        std::shared_ptr<peer::ChatJournal> journal = peer::ChatJournal::Open(dir / "journal.txt", &error);
        EXPECT_TRUE(journal) << error;
        server.SetJournal(journal);
    }
    std::string Journal() const { return testing_support::ReadFile(dir / "journal.txt"); }
};

TEST(ChatServerMessages, RelaysOrKeepsFriendAndFlockMessages)
{
    peer::ChatServer server(Fixture());
    ASSERT_TRUE(server.Start());
    peer::ChatBot alice, bob;
    ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));
    ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));

    const auto toBob = peer::ChatBot::MessageBody("", "alice", "Alice", "bob", 1704067200, "[bs001]hi bob");
    const auto toCarol = peer::ChatBot::MessageBody("", "alice", "Alice", "carol", 1704067201, "[bs002]hi carol");
    const auto toFlock = peer::ChatBot::MessageBody("888", "alice", "Alice", "", 1704067202, "[bs003]hi all");
    ASSERT_TRUE(alice.Send(peer::msg::UserMessage, toBob));
    ASSERT_TRUE(alice.Send(peer::msg::UserMessage, toCarol));
    ASSERT_TRUE(alice.Send(peer::msg::FlockMessage, toFlock));

    auto atBob = bob.WaitFor(peer::msg::UserMessage, nullptr, 5s);
    ASSERT_TRUE(atBob);
    EXPECT_EQ(atBob->body, toBob);
    auto flockAtBob = bob.WaitFor(peer::msg::FlockMessage, nullptr, 5s);
    ASSERT_TRUE(flockAtBob);
    EXPECT_EQ(flockAtBob->body, toFlock);
    EXPECT_TRUE(alice.Received(peer::msg::FlockMessage).empty()) << "the sender does not get his own";
    // The flock message reaches bob before the server has kept carol's copy: wait for it.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return server.KeptCount("carol", peer::msg::FlockKeepMsgRsp) == 1; }));
    EXPECT_EQ(server.KeptCount("carol", peer::msg::KeepMsgRsp), 1u);

    peer::ChatBot carol;
    ASSERT_TRUE(carol.Login(server.Port(0), "carol", "pc"));
    ASSERT_TRUE(carol.Send(peer::msg::KeepMsgReq, {}));
    ASSERT_TRUE(carol.Send(peer::msg::FlockKeepMsgReq, {}));
    auto stored = carol.WaitFor(peer::msg::KeepMsgRsp, nullptr, 5s);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body, toCarol);
    auto storedFlock = carol.WaitFor(peer::msg::FlockKeepMsgRsp, nullptr, 5s);
    ASSERT_TRUE(storedFlock);
    EXPECT_EQ(storedFlock->body, toFlock);
    EXPECT_EQ(server.KeptCount("carol", peer::msg::KeepMsgRsp), 0u) << "handed out once";
    server.Stop();
}

// The journal tells where each chat message went, with the echo requests among them in the order they were
// written: bob's three messages to alice go live (an echo after every second), carol's is kept while she is
// off-line and handed out at her request, alice's answer to the echo is read back, and her second log-in cuts
// her first connection.
TEST(ChatServerMessages, TheJournalTellsWhereEachMessageWent)
{
    JournalledServer journalled;
    peer::ChatServer& server = journalled.server;
    server.SetEchoEvery(2);
    ASSERT_TRUE(server.Start());
    peer::ChatBot alice, bob;
    ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));
    ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(bob.Send(peer::msg::UserMessage, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067200 + i, "m" + std::to_string(i))));
    ASSERT_TRUE(alice.WaitFor(peer::msg::UserMessage, nullptr, 5s, 2));
    ASSERT_TRUE(bob.Send(peer::msg::UserMessage, peer::ChatBot::MessageBody("", "bob", "Bob", "carol", 1704067300, "k")));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return server.KeptCount("carol", peer::msg::KeepMsgRsp) == 1; }));
    const auto echo = alice.WaitFor(peer::msg::EchoReq, nullptr, 5s);
    ASSERT_TRUE(echo);
    ASSERT_TRUE(alice.Send(peer::msg::EchoRsp, echo->body));
    ASSERT_TRUE(server.WaitFor(peer::msg::EchoRsp, nullptr, 5s));
    peer::ChatBot carol;
    ASSERT_TRUE(carol.Login(server.Port(0), "carol", "pc"));
    ASSERT_TRUE(carol.Send(peer::msg::KeepMsgReq, {}));
    ASSERT_TRUE(carol.WaitFor(peer::msg::KeepMsgRsp, nullptr, 5s));
    // The server notes a message handed out once its write has returned, which carol may beat.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
        return journalled.Journal().find("\tout\t3\t116\t") != std::string::npos;
    }));
    peer::ChatBot alice2;
    ASSERT_TRUE(alice2.Login(server.Port(0), "alice", "pa"));
    ASSERT_TRUE(alice.WaitFor(peer::msg::LoginElsewhere, nullptr, 5s));
    server.Stop();

    // The lines without their times; connections 1 alice, 2 bob, 3 carol, 4 alice again.
    std::vector<std::string> lines;
    std::istringstream text(journalled.Journal());
    for (std::string line; std::getline(text, line);) {
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        if (line.compare(tab + 1, 4, "open") != 0) lines.push_back(line.substr(tab + 1));
    }
    const std::vector<std::string> expected = {
        "login\t1\talice",
        "login\t2\tbob",
        "in\t2\t117\tbob\talice\t1704067200\t6d30",
        "out\t1\t117\tbob\talice\t1704067200\t6d30\tok",
        "in\t2\t117\tbob\talice\t1704067201\t6d31",
        "out\t1\t117\tbob\talice\t1704067201\t6d31\tok",
        "echo\t1\t1\tok",
        "in\t2\t117\tbob\talice\t1704067202\t6d32",
        "out\t1\t117\tbob\talice\t1704067202\t6d32\tok",
        "in\t2\t117\tbob\tcarol\t1704067300\t6b",
        "kept\tcarol\t116\tbob\tcarol\t1704067300\t6b",
        "echoed\t1\t1",
        "login\t3\tcarol",
        "handout\t3\t116\t1",
        "out\t3\t116\tbob\tcarol\t1704067300\t6b\tok",
        "login\t4\talice",
        "cut\t1\t119",
    };
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
    // Then every connection's end (in the order they end), one line each.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("closed\t", 0) == 0; }), 4);
    // One echo reached alice, its byte counting the echoes.
    const auto received = alice.Received(peer::msg::EchoReq);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body, std::vector<uint8_t>{1});
}

// The journal tells when and by whom the server's reading of each connection ended, so that a run's check can
// place a connection's end among the frames written to it: the client ended alice's (she shuts her write side,
// as a client that ends cleanly) and bob's (reset); the server ended carol's first (cut by her second log-in)
// and, at its stop, the rest.
TEST(ChatServerMessages, TheJournalTellsHowEachConnectionsReadingEnded)
{
    JournalledServer journalled;
    peer::ChatServer& server = journalled.server;
    ASSERT_TRUE(server.Start());
    const auto logIn = [&server](const std::string& account, const std::string& password) {
        std::optional<uint16_t> first;
        const int fd = LogInByHand(server.Port(0), account, password, &first);
        EXPECT_EQ(first, std::optional<uint16_t>(peer::msg::LoginRsp)) << account;
        return fd;
    };
    const int alice = logIn("alice", "pa");
    const int bob = logIn("bob", "pb");
    const int carol = logIn("carol", "pc");
    const int carol2 = logIn("carol", "pc");
    ::shutdown(alice, SHUT_WR);
    const linger reset{1, 0};
    ::setsockopt(bob, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(bob);
    // The account of each connection, and how its reading ended, from the journal's lines.
    const auto ends = [&journalled] {
        std::map<std::string, std::string> accounts, how;
        std::istringstream text(journalled.Journal());
        for (std::string line; std::getline(text, line);) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
            if (f.size() == 4 && f[1] == "login") accounts[f[2]] = f[3];
            if (f.size() == 4 && f[1] == "end") how[f[2]] = f[3];
        }
        std::vector<std::string> out;
        for (const auto& [connection, account] : accounts)
            out.push_back(account + " " + connection + " " + (how.count(connection) ? how[connection] : "-"));
        return out;
    };
    const std::vector<std::string> before = {"alice 1 client", "bob 2 client", "carol 3 server", "carol 4 -"};
    EXPECT_TRUE(testing_support::WaitUntil([&] { return ends() == before; })) << ::testing::PrintToString(ends());
    server.Stop();
    EXPECT_EQ(ends(), (std::vector<std::string>{"alice 1 client", "bob 2 client", "carol 3 server", "carol 4 server"}));
    for (const int fd : {alice, carol, carol2})
        ::close(fd);
}

// The log-in's answer is the first frame of a connection, ahead of any message routed to the account it logs
// into: a client reads the messages its account is sent only once it knows the account is its own. Bob writes
// to alice without pause while she logs in again and again; each time her new connection's first frame is
// read. Before the answer went out with the log-in's mark, a routed message came first in about one log-in
// in six.
TEST(ChatServerMessages, TheLogInAnswerComesBeforeAnyMessageRoutedToTheAccount)
{
    peer::ChatServer server(Fixture());
    ASSERT_TRUE(server.Start());
    peer::ChatBot bob;
    ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        for (int32_t i = 0; !stop; ++i)
            if (!bob.Send(peer::msg::UserMessage, peer::ChatBot::MessageBody("", "bob", "Bob", "alice", 1704067200 + i, "m")))
                return;
    });
    const auto firstFrame = [&server]() {
        std::optional<uint16_t> type;
        if (const int fd = LogInByHand(server.Port(0), "alice", "pa", &type); fd >= 0) ::close(fd);
        return type;
    };
    int routedFirst = 0;
    for (int i = 0; i < 50; ++i) {
        const std::optional<uint16_t> type = firstFrame();
        ASSERT_TRUE(type) << "log-in " << i << " got no frame";
        if (*type != peer::msg::LoginRsp) ++routedFirst;
    }
    stop = true;
    flood.join();
    EXPECT_EQ(routedFirst, 0) << "of 50 log-ins, a message came before the answer";
    server.Stop();
}

// A presence change reaches the friends that list the account and the fellow flock members; hidden looks
// offline; when the account's last connection ends, it goes offline for them (a second log-in keeps it on).
TEST(ChatServerMessages, PresenceGoesToFriendsAndFlocksAndEndsWithTheLastConnection)
{
    peer::ChatServer server(Fixture());
    ASSERT_TRUE(server.Start());
    peer::ChatBot alice, alice2, bob, carol;
    ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
    ASSERT_TRUE(carol.Login(server.Port(0), "carol", "pc"));
    ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));

    const auto friendState = [](uint8_t presence) {
        return [presence](const peer::PeerFrame& f) {
            return f.body.size() == 13 && std::string(reinterpret_cast<const char*>(f.body.data())) == "alice" &&
                   f.body[12] == presence;
        };
    };
    const auto flockState = [](uint8_t presence) {
        return [presence](const peer::PeerFrame& f) {
            return f.body.size() == 25 && std::string(reinterpret_cast<const char*>(f.body.data())) == "888" &&
                   std::string(reinterpret_cast<const char*>(f.body.data() + 12)) == "alice" && f.body[24] == presence;
        };
    };
    constexpr uint16_t kFriendState = 140, kFlockUserState = 170;

    ASSERT_TRUE(alice.Send(peer::msg::OnlineState, {2}));
    EXPECT_TRUE(bob.WaitFor(kFriendState, friendState(2), 5s));
    EXPECT_TRUE(carol.WaitFor(kFlockUserState, flockState(2), 5s));
    EXPECT_TRUE(carol.Received(kFriendState).empty()) << "carol does not list alice as a friend";
    ASSERT_TRUE(alice.Send(peer::msg::OnlineState, {4}));
    EXPECT_TRUE(bob.WaitFor(kFriendState, friendState(0), 5s)) << "hidden is shown as offline";

    // A second log-in ends the first session (the notice, then the connection cut); she is still logged in
    // through the second: nobody is told she left.
    ASSERT_TRUE(alice2.Login(server.Port(0), "alice", "pa"));
    EXPECT_TRUE(alice.WaitFor(peer::msg::LoginElsewhere, nullptr, 5s));
    ASSERT_TRUE(alice2.Send(peer::msg::OnlineState, {1}));
    ASSERT_TRUE(bob.WaitFor(kFriendState, friendState(1), 5s));
    const std::size_t before = bob.Received(kFriendState).size();
    alice2.Close();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return bob.Received(kFriendState).size() == before + 1; }));
    EXPECT_TRUE(friendState(0)(bob.Received(kFriendState).back()));
    EXPECT_TRUE(carol.WaitFor(kFlockUserState, flockState(0), 5s));
    server.Stop();
}

}  // namespace
