// The test chat server's relaying and stored messages, driven by scripted peer accounts.
#include <gtest/gtest.h>

#include "peer/ChatBot.h"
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
                                         "member 888 carol 0\n",
                                         f, error))
        << error;
    return f;
}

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

}  // namespace
