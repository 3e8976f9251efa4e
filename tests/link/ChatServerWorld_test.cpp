// The test chat server keeps what its users change for its whole run: friends made by agreement, flocks
// made, joined, left, renamed and dismissed, nicknames in a flock and changed profiles show in the lists
// that any account gets at its next log-in, and flock messages follow the flock's members as they are now.
// Driven by scripted peer accounts that log out and in again.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "peer/ChatBot.h"
#include "peer/ChatExchanges.h"
#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"
#include "support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kAddFriendReq = 130, kAddFriendRsp = 131, kDetailRsp = 104, kModifyUserReq = 134,
                   kModifyUserRsp = 135, kCreateFlockReq = 150, kCreateFlockRsp = 151, kDismissReq = 152,
                   kInviteReq = 154, kInviteRsp = 155, kSetAdminReq = 158, kSetAdminRsp = 159,
                   kCancelAdminReq = 160, kCancelAdminRsp = 161, kDelUserReq = 162, kDelUserRsp = 163, kQuitReq = 164,
                   kQuitRsp = 165, kModifyFlockReq = 166, kModifyFlockRsp = 167, kNickReq = 183, kNickRsp = 184,
                   kDetailReqNew = 247, kDetailRspNew = 248;

peer::ChatFixture Fixture()
{
    peer::ChatFixture f;
    std::string error;
    EXPECT_TRUE(peer::ChatFixture::Parse("account alice pa nick=Alice sign=Trading\n"
                                         "account bob pb nick=Bob\n"
                                         "account carol pc nick=Carol\n"
                                         "group alice 1 Friends expanded=1\n"
                                         "group alice 2 Work\n"
                                         "group carol 1 Friends\n"
                                         "friend alice bob 1\n"
                                         "friend bob alice 1\n"
                                         "flock 888 Traders auth=1\n"
                                         "member 888 alice 2\n"
                                         "member 888 bob 0\n",
                                         f, error))
        << error;
    return f;
}

std::string Text(const Bytes& body, std::size_t at, std::size_t width) { return peer::ReadText(body, at, width); }

// The entries of a paged list: asks with `request` and reads the answers of type `answer`, whose pages
// carry a `head`-byte prefix, the page head and entries of `size` bytes, until the list is complete.
std::vector<Bytes> List(peer::ChatBot& bot, uint16_t request, const Bytes& body, uint16_t answer, std::size_t head,
                        std::size_t size)
{
    std::size_t skip = bot.Received(answer).size();
    EXPECT_TRUE(bot.Send(request, body));
    std::vector<Bytes> entries;
    for (;;) {
        auto page = bot.WaitFor(answer, nullptr, 5s, skip++);
        if (!page || page->body.size() < head + 6)
            return entries;
        const std::size_t total = peer::ReadU16(page->body, head), start = peer::ReadU16(page->body, head + 2),
                          num = peer::ReadU16(page->body, head + 4);
        for (std::size_t i = 0; i < num && head + 6 + (i + 1) * size <= page->body.size(); ++i)
            entries.emplace_back(page->body.begin() + static_cast<std::ptrdiff_t>(head + 6 + i * size),
                                 page->body.begin() + static_cast<std::ptrdiff_t>(head + 6 + (i + 1) * size));
        if (start + num >= total)
            return entries;
    }
}

// "account:group nickname/signature" for each friend, in list order.
std::vector<std::string> Friends(peer::ChatBot& bot)
{
    std::vector<std::string> out;
    for (const Bytes& e : List(bot, peer::msg::FriendListReq, {}, peer::msg::FriendListRsp, 0, 122))
        out.push_back(Text(e, 0, 12) + ":" + std::to_string(peer::ReadU32(e, 118)) + " " + Text(e, 12, 40) + "/" +
                      Text(e, 54, 64));
    return out;
}

// "id name auth" for each flock, in list order.
std::vector<std::string> Flocks(peer::ChatBot& bot)
{
    std::vector<std::string> out;
    for (const Bytes& e : List(bot, peer::msg::FlockListReq, {}, peer::msg::FlockListRsp, 0, 53))
        out.push_back(Text(e, 0, 12) + " " + Text(e, 12, 40) + " " + std::to_string(e[52]));
    return out;
}

// "account:role nickname" for each member.
std::vector<std::string> Members(peer::ChatBot& bot, const std::string& flock)
{
    std::vector<std::string> out;
    for (const Bytes& e : List(bot, peer::msg::FlockUserListReq, peer::BodyWriter(12).Text(0, 12, flock).Take(),
                               peer::msg::FlockUserListRsp, 12, 118))
        out.push_back(Text(e, 0, 12) + ":" + std::to_string(e[52]) + " " + Text(e, 12, 40));
    return out;
}

using Strings = std::vector<std::string>;

// A friend request answered yes lists each for the other, at the end of the list, filed where each put
// him (199); one answered no lists nobody; both hold after logging out and in.
TEST(ChatServerWorld, FriendsMadeByAgreementAreListedForBothAfterTheNextLogIn)
{
    peer::ChatServer server(Fixture());
    ASSERT_TRUE(server.Start());
    {
        peer::ChatBot alice, bob, carol;
        ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));
        ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
        ASSERT_TRUE(carol.Login(server.Port(0), "carol", "pc"));
        auto request = [](const std::string& from, const std::string& to) {
            return peer::BodyWriter(108).Text(0, 12, from).Text(12, 40, from).Text(52, 12, to).Take();
        };
        auto answer = [](const std::string& from, const std::string& to, bool yes) {
            return peer::BodyWriter(72).Text(0, 12, from).Text(12, 40, from).Text(52, 12, to).U16(68, yes ? 1 : 0).Take();
        };
        auto file = [](const std::string& account, int32_t group) {
            return peer::BodyWriter(16).Text(0, 12, account).U32(12, static_cast<uint32_t>(group)).Take();
        };
        ASSERT_TRUE(carol.Send(kAddFriendReq, request("carol", "alice")));
        ASSERT_TRUE(alice.WaitFor(kAddFriendReq, nullptr, 5s));
        ASSERT_TRUE(alice.Send(kAddFriendRsp, answer("alice", "carol", true)));
        ASSERT_TRUE(alice.Send(peer::msg::TurnToGroup, file("carol", 2)));
        ASSERT_TRUE(carol.WaitFor(kAddFriendRsp, nullptr, 5s));
        ASSERT_TRUE(carol.Send(peer::msg::TurnToGroup, file("alice", 1)));

        ASSERT_TRUE(carol.Send(kAddFriendReq, request("carol", "bob")));
        ASSERT_TRUE(bob.WaitFor(kAddFriendReq, nullptr, 5s));
        ASSERT_TRUE(bob.Send(kAddFriendRsp, answer("bob", "carol", false)));
        ASSERT_TRUE(carol.WaitFor(kAddFriendRsp, nullptr, 5s, 1));
        // Carol's move reached the server once her list answers with it.
        ASSERT_TRUE(testing_support::WaitUntil([&] { return server.Exchanges().FriendGroup("carol", "alice", -1) == 1; }));
    }
    peer::ChatBot alice, bob, carol;
    ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));
    ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
    ASSERT_TRUE(carol.Login(server.Port(0), "carol", "pc"));
    EXPECT_EQ(Friends(alice), (Strings{"bob:1 Bob/", "carol:2 Carol/"}));
    EXPECT_EQ(Friends(carol), (Strings{"alice:1 Alice/Trading"}));
    EXPECT_EQ(Friends(bob), (Strings{"alice:1 Alice/Trading"})) << "a refused request lists nobody";
    // Presence follows the new friendship.
    ASSERT_TRUE(alice.Send(peer::msg::OnlineState, {2}));
    EXPECT_TRUE(carol.WaitFor(140, [](const peer::PeerFrame& f) { return Text(f.body, 0, 12) == "alice" && f.body[12] == 2; }, 5s));
    server.Stop();
}

// A flock made, joined by invitation, renamed, given a member's own nickname, left by one member and
// without another removed by its creator is listed as it now is for every account at its next log-in;
// its messages go to its members as they are now; a dismissed flock is listed for nobody.
TEST(ChatServerWorld, FlocksAreListedAsTheirMembersChangedThem)
{
    peer::ChatServer server(Fixture());
    ASSERT_TRUE(server.Start());
    std::string made;
    {
        peer::ChatBot alice, bob, carol;
        ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));
        ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
        ASSERT_TRUE(carol.Login(server.Port(0), "carol", "pc"));
        ASSERT_TRUE(carol.Send(kCreateFlockReq, peer::BodyWriter(124).Text(0, 40, "Night desk").Text(40, 80, "late").Take()));
        auto created = carol.WaitFor(kCreateFlockRsp, nullptr, 5s);
        ASSERT_TRUE(created);
        ASSERT_EQ(peer::ReadU16(created->body, 16), 1);
        made = Text(created->body, 0, 16);

        auto invite = [](const std::string& flock, const std::string& invited, const std::string& inviter) {
            return peer::BodyWriter(116).Text(0, 12, flock).Text(52, 12, invited).Text(64, 12, inviter).Take();
        };
        auto accept = [](const std::string& flock, const std::string& answerer, const std::string& inviter) {
            return peer::BodyWriter(80).Text(0, 12, flock).Text(12, 12, answerer).Text(64, 12, inviter).U16(76, 1).Take();
        };
        // Carol invites alice and bob into her new flock, alice invites carol into 888.
        for (peer::ChatBot* invited : {&alice, &bob}) {
            const std::string account = invited == &alice ? "alice" : "bob";
            ASSERT_TRUE(carol.Send(kInviteReq, invite(made, account, "carol")));
            ASSERT_TRUE(invited->WaitFor(kInviteReq, nullptr, 5s));
            ASSERT_TRUE(invited->Send(kInviteRsp, accept(made, account, "carol")));
            ASSERT_TRUE(carol.WaitFor(kInviteRsp, [&](const peer::PeerFrame& f) { return Text(f.body, 12, 12) == account; }, 5s));
        }
        ASSERT_TRUE(alice.Send(kInviteReq, invite("888", "carol", "alice")));
        ASSERT_TRUE(carol.WaitFor(kInviteReq, [](const peer::PeerFrame& f) { return Text(f.body, 0, 12) == "888"; }, 5s));
        ASSERT_TRUE(carol.Send(kInviteRsp, accept("888", "carol", "alice")));
        ASSERT_TRUE(alice.WaitFor(kInviteRsp, nullptr, 5s));

        // Alice renames 888 and lets anyone in; carol calls herself "Boss" there; bob leaves it.
        ASSERT_TRUE(alice.Send(kModifyFlockReq, peer::BodyWriter(349).Text(0, 12, "888").Text(12, 40, "Traders II").U8(52, 0).Take()));
        ASSERT_TRUE(alice.WaitFor(kModifyFlockRsp, nullptr, 5s));
        ASSERT_TRUE(carol.Send(kNickReq, peer::BodyWriter(64).Text(0, 12, "888").Text(12, 12, "carol").Text(24, 40, "Boss").Take()));
        ASSERT_TRUE(carol.WaitFor(kNickRsp, nullptr, 5s));
        ASSERT_TRUE(bob.Send(kQuitReq, peer::BodyWriter(12).Text(0, 12, "888").Take()));
        ASSERT_TRUE(bob.WaitFor(kQuitRsp, nullptr, 5s));
        // Carol removes alice from her flock.
        ASSERT_TRUE(carol.Send(kDelUserReq, peer::BodyWriter(24).Text(0, 12, made).Text(12, 12, "alice").Take()));
        ASSERT_TRUE(carol.WaitFor(kDelUserRsp, nullptr, 5s));
    }
    peer::ChatBot alice, bob, carol;
    ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));
    ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
    ASSERT_TRUE(carol.Login(server.Port(0), "carol", "pc"));
    EXPECT_EQ(Flocks(alice), (Strings{"888 Traders II 0"}));
    EXPECT_EQ(Flocks(bob), (Strings{made + " Night desk 1"}));
    EXPECT_EQ(Flocks(carol), (Strings{made + " Night desk 1", "888 Traders II 0"})) << "in the order she joined";
    EXPECT_EQ(Members(bob, "888"), (Strings{"alice:2 Alice", "carol:0 Boss"}));
    EXPECT_EQ(Members(alice, made), (Strings{"bob:0 Bob", "carol:2 Carol"}));

    // A message to 888 reaches carol, not bob, who left it.
    const auto toFlock = peer::ChatBot::MessageBody("888", "alice", "Alice", "", 1704067200, "[w001]hello");
    ASSERT_TRUE(alice.Send(peer::msg::FlockMessage, toFlock));
    EXPECT_TRUE(carol.WaitFor(peer::msg::FlockMessage, nullptr, 5s));
    ASSERT_TRUE(carol.Send(kDismissReq, peer::BodyWriter(12).Text(0, 12, made).Take()));
    ASSERT_TRUE(bob.WaitFor(180, nullptr, 5s));
    EXPECT_TRUE(bob.Received(peer::msg::FlockMessage).empty()) << "bob left 888";
    EXPECT_EQ(server.KeptCount("bob", peer::msg::FlockKeepMsgRsp), 0u);
    EXPECT_TRUE(Flocks(bob).empty()) << "the dismissed flock is gone";
    EXPECT_EQ(Flocks(carol), (Strings{"888 Traders II 0"}));
    server.Stop();
}

// Every notice of a flock change is written once the change is made: a member who asks for his lists as soon
// as he reads it (on his own connection, handled beside the one that made the change) finds it there. What the
// world says is read at the moment each notice is written.
TEST(ChatServerWorld, AFlockChangeIsMadeBeforeItsMembersAreToldOfIt)
{
    peer::ChatServer server(Fixture());
    using Check = std::function<bool(const peer::ChatExchanges&, const std::string& flock, const Bytes& body)>;
    auto role = [](int wanted) {
        return Check([wanted](const peer::ChatExchanges& world, const std::string& flock, const Bytes& body) {
            return world.RoleOf(flock, Text(body, 12, 12)) == wanted;
        });
    };
    const std::map<uint16_t, Check> checks = {
        {171, role(0)},     // joined
        {172, role(-1)},    // removed
        {173, role(-1)},    // left
        {174, role(1)},     // made a manager
        {175, role(0)},     // no longer one
        {176, [](const peer::ChatExchanges& world, const std::string& flock, const Bytes& body) {
             return world.FlockName(flock) == Text(body, 12, 40);
         }},
        {177, [](const peer::ChatExchanges& world, const std::string& flock, const Bytes& body) {
             return world.FlockNick(flock, Text(body, 12, 12)) == Text(body, 24, 40);
         }},
        {180, [](const peer::ChatExchanges& world, const std::string& flock, const Bytes&) { return !world.FlockExists(flock); }},
    };
    std::mutex lock;
    std::map<uint16_t, int> told, early;   // under lock
    server.SetBodyFilter([&](uint16_t type, Bytes& body) {
        auto check = checks.find(type);
        if (check == checks.end())
            return;
        const bool made = check->second(server.Exchanges(), Text(body, 0, 12), body);
        std::lock_guard<std::mutex> guard(lock);
        ++told[type];
        early[type] += made ? 0 : 1;
    });
    ASSERT_TRUE(server.Start());
    peer::ChatBot alice, bob, carol;
    ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));
    ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
    ASSERT_TRUE(carol.Login(server.Port(0), "carol", "pc"));
    auto member = [](const std::string& flock, const std::string& account) {
        return peer::BodyWriter(24).Text(0, 12, flock).Text(12, 12, account).Take();
    };
    auto join = [&](peer::ChatBot& inviter, const std::string& from, const std::string& flock, peer::ChatBot& invited,
                    const std::string& account) {
        ASSERT_TRUE(inviter.Send(kInviteReq, peer::BodyWriter(116).Text(0, 12, flock).Text(52, 12, account).Text(64, 12, from).Take()));
        ASSERT_TRUE(invited.WaitFor(kInviteReq, [&](const peer::PeerFrame& f) { return Text(f.body, 0, 12) == flock; }, 5s));
        ASSERT_TRUE(invited.Send(kInviteRsp, peer::BodyWriter(80).Text(0, 12, flock).Text(12, 12, account).Text(64, 12, from).U16(76, 1).Take()));
        ASSERT_TRUE(inviter.WaitFor(kInviteRsp, [&](const peer::PeerFrame& f) { return Text(f.body, 0, 12) == flock; }, 5s));
    };
    // In 888 (alice its creator, bob a member): carol joins, bob is made a manager and no longer one, the
    // flock is renamed, carol takes a nickname there, bob leaves and alice removes carol.
    join(alice, "alice", "888", carol, "carol");
    ASSERT_TRUE(alice.Send(kSetAdminReq, member("888", "bob")));
    ASSERT_TRUE(alice.WaitFor(kSetAdminRsp, nullptr, 5s));
    ASSERT_TRUE(alice.Send(kCancelAdminReq, member("888", "bob")));
    ASSERT_TRUE(alice.WaitFor(kCancelAdminRsp, nullptr, 5s));
    ASSERT_TRUE(alice.Send(kModifyFlockReq, peer::BodyWriter(349).Text(0, 12, "888").Text(12, 40, "Traders II").Take()));
    ASSERT_TRUE(alice.WaitFor(kModifyFlockRsp, nullptr, 5s));
    ASSERT_TRUE(carol.Send(kNickReq, peer::BodyWriter(64).Text(0, 12, "888").Text(12, 12, "carol").Text(24, 40, "Boss").Take()));
    ASSERT_TRUE(carol.WaitFor(kNickRsp, nullptr, 5s));
    ASSERT_TRUE(bob.Send(kQuitReq, peer::BodyWriter(12).Text(0, 12, "888").Take()));
    ASSERT_TRUE(bob.WaitFor(kQuitRsp, nullptr, 5s));
    ASSERT_TRUE(alice.Send(kDelUserReq, member("888", "carol")));
    ASSERT_TRUE(alice.WaitFor(kDelUserRsp, nullptr, 5s));
    // Carol makes a flock, bob joins it and she dismisses it.
    ASSERT_TRUE(carol.Send(kCreateFlockReq, peer::BodyWriter(124).Text(0, 40, "Night desk").Take()));
    auto created = carol.WaitFor(kCreateFlockRsp, nullptr, 5s);
    ASSERT_TRUE(created);
    const std::string made = Text(created->body, 0, 16);
    join(carol, "carol", made, bob, "bob");
    ASSERT_TRUE(carol.Send(kDismissReq, peer::BodyWriter(12).Text(0, 12, made).Take()));
    ASSERT_TRUE(bob.WaitFor(180, nullptr, 5s));
    server.Stop();

    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [type, check] : checks) {
        EXPECT_GE(told[type], 1) << type;
        EXPECT_EQ(early[type], 0) << type << " was sent before its change was made";
    }
}

// A changed profile is what the owner's next log-in answer, his friends' lists, the flocks' member lists
// and the detail answer show, and his friends that are logged in are sent it at once; a refused change
// keeps the old one.
TEST(ChatServerWorld, AChangedProfileShowsEverywhere)
{
    peer::ChatServer server(Fixture());
    ASSERT_TRUE(server.Start());
    auto profile = [](const std::string& nick, const std::string& sign) {
        return peer::BodyWriter(401).Text(0, 12, "alice").Text(12, 40, nick).U8(52, 7).Text(54, 64, sign)
            .Text(118, 32, "555-0100").Text(331, 40, "Shanghai").Take();
    };
    {
        peer::ChatBot alice, bob;
        ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));
        ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
        server.Exchanges().Refuse(kModifyUserReq, "busy");
        ASSERT_TRUE(alice.Send(kModifyUserReq, profile("Refused", "refused")));
        ASSERT_TRUE(alice.WaitFor(kModifyUserRsp, nullptr, 5s));
        server.Exchanges().Allow(kModifyUserReq);
        ASSERT_TRUE(alice.Send(kModifyUserReq, profile("Ally", "Long only")));
        ASSERT_TRUE(alice.WaitFor(kModifyUserRsp, nullptr, 5s, 1));
        auto pushed = bob.WaitFor(kDetailRsp, nullptr, 5s);
        ASSERT_TRUE(pushed);
        ASSERT_EQ(pushed->body.size(), 401u);
        EXPECT_EQ(Text(pushed->body, 12, 40), "Ally");
        EXPECT_EQ(Text(pushed->body, 54, 64), "Long only");
        EXPECT_EQ(pushed->body[53], 1) << "her presence";
        EXPECT_EQ(bob.Received(kDetailRsp).size(), 1u) << "the refused change was not sent";
    }
    peer::ChatBot alice, bob;
    ASSERT_TRUE(alice.Login(server.Port(0), "alice", "pa"));
    ASSERT_TRUE(bob.Login(server.Port(0), "bob", "pb"));
    const auto login = alice.Received(peer::msg::LoginRsp);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(Text(login[0].body, 12, 40), "Ally");
    EXPECT_EQ(Text(login[0].body, 54, 64), "Long only");
    EXPECT_EQ(Text(login[0].body, 118, 32), "555-0100");
    EXPECT_EQ(login[0].body[52], 0) << "the user type stays the server's";
    EXPECT_EQ(Friends(bob), (Strings{"alice:1 Ally/Long only"}));
    EXPECT_EQ(Members(bob, "888"), (Strings{"alice:2 Ally", "bob:0 Bob"}));
    ASSERT_TRUE(bob.Send(kDetailReqNew, peer::BodyWriter(12).Text(0, 12, "alice").Take()));
    auto detail = bob.WaitFor(kDetailRspNew, nullptr, 5s);
    ASSERT_TRUE(detail);
    EXPECT_EQ(Text(detail->body, 12, 40), "Ally");
    EXPECT_EQ(Text(detail->body, 118, 32), "555-0100");
    EXPECT_EQ(Text(detail->body, 401, 50), "Shanghai") << "the area she sent";
    server.Stop();
}

}  // namespace
