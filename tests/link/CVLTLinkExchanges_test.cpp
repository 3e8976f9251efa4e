// The handlers and requests of the chat link's smaller exchanges, without a socket: frames go in through
// Dispatch, window messages come out at a recording main window, boxes, questions and system lines at
// recording services, and the maps are the data manager's own.
#include "link/CVLTLinkExchanges.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "data/CVLTDataManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "link/ExchangeFixture.h"
#include "link/VLTExchangeFrames.h"
#include "link/VLTExchangeTexts.h"
#include "peer/PeerFrame.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/TcpSocket.h"
#include "support/TestSupport.h"

using exchange_test::FakeExchangeServices;
using exchange_test::RecordingWindow;
using peer::BodyWriter;
using namespace std::chrono_literals;

namespace {

// Builds the 116-byte body shared by the joined, removed, manager-set and manager-cancelled
// notices: flock 0-11, member 12-23, his nickname 24-63, the acting user 64-75, his nickname
// 76-115. The quit and nickname notices are 64 bytes and have no acting user, so those cases build
// their own body.
std::vector<uint8_t> MemberNotice(const char* flock, const char* member, const char* memberNick, const char* op,
                                  const char* opNick)
{
    return BodyWriter(116).Text(0, 12, flock).Text(12, 12, member).Text(24, 40, memberNick).Text(64, 12, op).Text(76, 40, opNick).Take();
}

// Puts variable text or further rows behind a fixed head. The first argument is taken by value, so
// a caller's named vector is left as it was.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives each test a data manager, recording services and a recording main window around one
// CVLTLinkExchanges. The own user is alice, type 0 and online, unless a test calls SetOwn again;
// the checks on whom a frame is addressed to compare with that record.
class CVLTLinkExchangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::RestartRouter();
        platform::SetGuiThread();
        window = std::make_unique<RecordingWindow>();
        // Must be set before the first Feed: this handle is where the tests look for what the
        // handlers post.
        services.mainWindow = window->Handle();
        SetOwn("alice", 0, VLT_STATE_ONLINE);
        // Typing notices are on by default here; TypingNotices switches the option off to see one
        // dropped.
        data.m_UserOptions.ShowInputState = 1;
    }
    void TearDown() override
    {
        // The exchanges go first, so that no new work starts. Messages still posted are then run
        // while the window exists, and the window goes once the question workers have ended.
        exchanges.reset();
        platform::ProcessPending();
        // A question's worker, still running after a failed wait, may call the services: they go after it.
        EXPECT_TRUE(CQDWorkerThreads::WaitAllDone(5s)) << "a question's worker still runs";
        window.reset();
        platform::ShutdownRouter();
    }

    // Replaces the whole own record, so a second call also puts the nickname back to "Al" unless
    // one is given. Tests use it midway to change the type or the presence.
    void SetOwn(const char* account, uint8_t type, uint8_t presence, const char* nick = "Al")
    {
        USER_DETAIL_INFO me;
        vlt::CopyField(me.user.account, account);
        vlt::CopyField(me.user.nickName, nick);
        me.user.userType = type;
        me.user.state = presence;
        data.SetOwnUserInfo(me);
    }

    // Hands the frame to the exchanges and runs what they posted.
    void Feed(uint16_t type, const std::vector<uint8_t>& body)
    {
        vlt::FrameView f;
        f.type = type;
        f.body = body;
        // Dispatch is expected to return true for a body it drops as well, such as a short one, so
        // this checks that the type is known and not that the frame was used. A failed ASSERT
        // leaves this helper and not the test that called it.
        ASSERT_TRUE(exchanges->Dispatch(f)) << type;
        // With the posted messages run here, a test can look at the window right after Feed. Work
        // done on a worker thread may still be going on and needs a wait.
        platform::ProcessPending();
    }

    // Files a flock and its members directly in the maps, with no frame involved. A member's
    // nickname is the first two letters of the account, so "alice" becomes "al" and "bob" becomes
    // "bo", which differs from the "Al" and "Bo" sent in notices and shows where a name came from.
    void AddFlockWithMembers(const char* flock, std::vector<std::pair<const char*, uint8_t>> members)
    {
        auto* f = new FLOCK_INFO();
        vlt::CopyField(f->flockId, flock);
        // The records are made with new, handed to the maps and not deleted here.
        data.AddToFlockMap(f);
        for (const auto& [account, role] : members) {
            auto* u = new USER_INFO();
            vlt::CopyField(u->account, account);
            vlt::CopyField(u->nickName, std::string(account).substr(0, 2));
            u->userType = role;
            data.AddToFlockUserMap(flock, u);
        }
    }

    // Copies a flock's members into a plain map from account to role and nickname, so that one
    // comparison shows missing, extra and changed members. Since it is a copy, indexing it with an
    // unknown account gives role 0 and leaves the data manager alone.
    std::map<std::string, std::pair<uint8_t, std::string>> Members(const char* flock)
    {
        std::map<std::string, std::pair<uint8_t, std::string>> out;
        data.ForEachFlockMember(flock, [&out](const std::string& key, const CVLTDataManager::UserPtr& u) {
            out[key] = {u->userType, vlt::FieldText(u->nickName)};
            return true;
        });
        return out;
    }

    // Members are destroyed in reverse order of declaration. The data manager and the services are
    // declared before the exchanges that use them, and so outlive them even when TearDown has not
    // reset the pointer.
    CVLTDataManager data;
    FakeExchangeServices services;
    std::unique_ptr<RecordingWindow> window;
    // The same fake fills both service parameters, so what goes through either one ends up in the
    // same records.
    std::unique_ptr<CVLTLinkExchanges> exchanges = std::make_unique<CVLTLinkExchanges>(data, services, services);
};

}  // namespace

TEST_F(CVLTLinkExchangesTest, PresenceChangesAreHandedOverSynchronously)
{
    Feed(MSG_FRIEND_STATE, BodyWriter(13).Text(0, 12, "bob").U8(12, VLT_STATE_BUSY).Take());
    Feed(MSG_FLOCK_USER_STATE, BodyWriter(25).Text(0, 12, "9001").Text(12, 12, "carol").U8(24, VLT_STATE_AWAY).Take());
    // The fake counts the records handed over by a direct send. One for the friend and one for the
    // member make two.
    EXPECT_EQ(services.synchronousSends, 2);
    const auto changes = window->Of(WM_VLT_USER_STATE_CHANGE);
    ASSERT_EQ(changes.size(), 2u);
    const auto friendChange = changes[0].As<USER_STATE_CHANGE>();
    EXPECT_EQ(vlt::FieldText(friendChange.flockId), "");
    EXPECT_EQ(vlt::FieldText(friendChange.account), "bob");
    // EXPECT_EQ takes its arguments by reference; the braces hand it a temporary int32_t and not
    // the field inside the record.
    EXPECT_EQ(int32_t{friendChange.state}, VLT_STATE_BUSY);
    // Kind 0 with an empty flock id marks a friend's change; the member's change below carries
    // kind 1 and its flock id.
    EXPECT_EQ(int32_t{friendChange.kind}, 0);
    const auto memberChange = changes[1].As<USER_STATE_CHANGE>();
    EXPECT_EQ(vlt::FieldText(memberChange.flockId), "9001");
    EXPECT_EQ(int32_t{memberChange.kind}, 1);

    // A service account above type 5 ignores friends' presence (but not members').
    SetOwn("alice", 6, VLT_STATE_ONLINE);
    // The frame is complete and well formed, so the own type 6 alone holds it back.
    Feed(MSG_FRIEND_STATE, BodyWriter(13).Text(0, 12, "bob").U8(12, 1).Take());
    Feed(MSG_FRIEND_STATE, {1, 2, 3});                       // short: dropped
    EXPECT_EQ(window->Of(WM_VLT_USER_STATE_CHANGE).size(), 2u);
}

TEST_F(CVLTLinkExchangesTest, TypingNotices)
{
    // No typing notice goes out while hidden.
    SetOwn("alice", 0, VLT_STATE_HIDE);
    // Anything sent before this point is dropped, so the next check sees just what SendInputState
    // does while hidden.
    services.frames.clear();
    exchanges->SendInputState("Alice", "Bob", 1);
    EXPECT_TRUE(services.Frames().empty());
    SetOwn("alice", 0, VLT_STATE_ONLINE);
    exchanges->SendInputState("Alice", "Bob", 1);
    ASSERT_EQ(services.Frames().size(), 1u);
    // The names were given as "Alice" and "Bob" but are expected in lower case in the frame.
    EXPECT_EQ(services.Frames()[0], vlt::BuildInputState("alice", "bob", 1));

    // Received: only addressed exactly to the own account, with the option on.
    const auto notice = [](const char* receiver) {
        // The body is 25 bytes: sender 0-11, receiver 12-23, typing state in byte 24.
        return BodyWriter(25).Text(0, 12, "bob").Text(12, 12, receiver).U8(24, 1).Take();
    };
    Feed(MSG_INPUT_STATE, notice("alice"));
    Feed(MSG_INPUT_STATE, notice("Alice"));                  // differs in case only: ignored
    Feed(MSG_INPUT_STATE, notice("carol"));
    data.m_UserOptions.ShowInputState = 0;
    // The same notice as the first one, which was posted. The option is looked at when a notice
    // arrives, so this one is ignored, and one message remains out of four notices.
    Feed(MSG_INPUT_STATE, notice("alice"));
    const auto posted = window->Of(WM_VLT_INPUT_STATE);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(vlt::FieldText(posted[0].As<INPUT_STATE_INFO>().sender), "bob");
}

TEST_F(CVLTLinkExchangesTest, ProfileChangeKeepsTheOldRecordOnFailureAndRefreshesTheHead)
{
    USER_DETAIL_INFO changed;
    vlt::CopyField(changed.user.account, "alice");
    vlt::CopyField(changed.user.nickName, "New");
    const auto answer = [&](uint16_t result, const std::string& text) {
        // The record fills bytes 0-400, the result stands in 401 and 402, and the server's text
        // starts at 405. With result 0 and "refused" the body is 405 + 7 = 412 bytes long.
        auto body = BodyWriter(405).Raw(0, EncodeRecord(changed)).U16(401, result).Take();
        return Concat(body, std::vector<uint8_t>(text.begin(), text.end()));
    };
    Feed(MSG_MODIFY_USER_INFO_RSP, answer(0, "refused"));
    // The refused answer carries the nickname "New" too; the own record must still say "Al",
    // because the carried record is taken over on success alone.
    EXPECT_EQ(vlt::FieldText(data.GetOwnUserInfo().user.nickName), "Al");
    ASSERT_EQ(services.Boxes().size(), 1u);
    EXPECT_EQ(services.Boxes()[0].text, "refused");
    EXPECT_EQ(services.Boxes()[0].title, vlt::texts::kProfileTitle);
    // The head is refreshed after the refusal as well, so the count is 1 here and 2 after the
    // success.
    EXPECT_EQ(services.myInfoUpdates, 1);
    Feed(MSG_MODIFY_USER_INFO_RSP, answer(1, ""));
    EXPECT_EQ(vlt::FieldText(data.GetOwnUserInfo().user.nickName), "New");
    EXPECT_EQ(services.myInfoUpdates, 2);
}

TEST_F(CVLTLinkExchangesTest, DetailAnswersAreHandedOnAndChainTheBulletinRequests)
{
    SetOwn("alice", 1, VLT_STATE_ONLINE);
    USER_DETAIL_INFO_NEW detail;
    vlt::CopyField(detail.detail.user.account, "shop");
    // The user looked up is of type 3 and the own user of type 1; with this pair the detail answer
    // leads to a request for product information, with no call from the test.
    detail.detail.user.userType = 3;
    vlt::CopyField(detail.areaText, "Area");
    Feed(MSG_USER_DETAIL_INFO_RSP_NEW, EncodeRecord(detail));
    ASSERT_EQ(window->Of(WM_VLT_USER_DETAIL_INFO).size(), 1u);
    EXPECT_EQ(vlt::FieldText(window->Of(WM_VLT_USER_DETAIL_INFO)[0].As<USER_DETAIL_INFO_NEW>().areaText), "Area");
    ASSERT_EQ(services.Frames().size(), 1u);
    EXPECT_EQ(services.Frames()[0], vlt::BuildIdRequest(MSG_USER_PRODUCT_INFO_REQ, "shop"));
    // For an own user of type 1 the answer is shown but the user is not filed as a friend. The
    // same frame is fed again below with own type 6, where he is.
    EXPECT_EQ(data.GetFromFriendMap("shop"), nullptr);

    // A service account files the user as a friend.
    SetOwn("alice", 6, VLT_STATE_ONLINE);
    Feed(MSG_USER_DETAIL_INFO_RSP_NEW, EncodeRecord(detail));
    EXPECT_NE(data.GetFromFriendMap("shop"), nullptr);
    // The older answer (401 bytes) arrives as the same record with an empty area.
    Feed(MSG_USER_DETAIL_INFO_RSP, EncodeRecord(detail.detail));
    // The window is not cleared in between: two newer answers and the older one make three. Index
    // 2 is the older one, and reading it as USER_DETAIL_INFO_NEW works because it was widened to
    // that record before it was posted.
    ASSERT_EQ(window->Of(WM_VLT_USER_DETAIL_INFO).size(), 3u);
    EXPECT_EQ(vlt::FieldText(window->Of(WM_VLT_USER_DETAIL_INFO)[2].As<USER_DETAIL_INFO_NEW>().areaText), "");
}

TEST_F(CVLTLinkExchangesTest, SearchResultsArriveByPageAndPostOnce)
{
    // Search results go to a window of their own, so they are looked for here and not at the main
    // window.
    RecordingWindow search;
    services.searchWindow = search.Handle();
    // The head is 32 bytes with the total at 16, the page number at 20 and the announced count at
    // 24; rows of 117 bytes follow, so row 1 starts at 32 + 117 = 149. The announced count and the
    // rows really present are separate arguments, so that a page can claim more than it holds.
    const auto page = [](uint32_t total, uint32_t number, uint32_t count, std::size_t present) {
        BodyWriter w(32 + 117 * present);
        w.U32(16, total).U32(20, number).U32(24, count);
        for (std::size_t i = 0; i < present; ++i)
            w.Text(32 + 117 * i, 12, std::string("u").append(std::to_string(number)).append("_").append(std::to_string(i)));
        return w.Take();
    };
    SEARCH_USER_REQ request;
    exchanges->ProcessSearchUserRequest(request);
    // 25 of 30 users have come, so nothing is posted yet. Page 2 brings the other 5 and with them
    // the single message.
    Feed(MSG_SEARCH_USER_RSP, page(30, 1, 25, 25));
    EXPECT_TRUE(search.Of(WM_VLT_SEARCH_RESULT).empty());
    Feed(MSG_SEARCH_USER_RSP, page(30, 2, 5, 5));
    EXPECT_EQ(search.Of(WM_VLT_SEARCH_RESULT).size(), 1u);
    EXPECT_EQ(data.GetResultFromSearchResultMap(1)->size(), 25u);
    EXPECT_EQ(data.GetResultFromSearchResultMap(2)->size(), 5u);

    // A new search empties the map; no result posts at once; a count beyond the body is cut to it.
    exchanges->ProcessSearchUserRequest(request);
    EXPECT_EQ(data.GetSearchResultPageCount(), 0);
    Feed(MSG_SEARCH_USER_RSP, page(0, 1, 0, 0));
    // This is the first search's message plus one for the empty result: a total of 0 is complete
    // with its first page.
    EXPECT_EQ(search.Of(WM_VLT_SEARCH_RESULT).size(), 2u);
    // The page announces 25 rows, but its body of 32 + 2 * 117 = 266 bytes holds two, and two are
    // stored. With 60 expected the search is not complete, so the message count stays at 2.
    Feed(MSG_SEARCH_USER_RSP, page(60, 1, 25, 2));
    EXPECT_EQ(data.GetResultFromSearchResultMap(1)->size(), 2u);
    EXPECT_EQ(search.Of(WM_VLT_SEARCH_RESULT).size(), 2u);
}

TEST_F(CVLTLinkExchangesTest, MemberNoticesChangeTheMapsAndWriteTheirLines)
{
    // One notice and everything it may change: the members left, the chat line, the box, the list
    // message and the flock itself. An effect expected to be absent is checked too, so a handler
    // that does too much fails as well.
    struct Case {
        const char* name;
        uint16_t type;
        std::vector<uint8_t> body;
        std::map<std::string, std::pair<uint8_t, std::string>> members;     // of 9001 (or 10032) afterwards
        std::string line;                                                     // "" none
        std::string box;                                                      // "" none
        bool listPosted;
        bool flockRemoved;
        const char* flock = "9001";
    };
    using M = std::map<std::string, std::pair<uint8_t, std::string>>;
    // The members as AddFlockWithMembers files them, alice with role 2 and bob with role 0. Cases
    // whose notice must leave the members alone expect this same value.
    const M start = {{"alice", {2, "al"}}, {"bob", {0, "bo"}}};
    // In "applied" the member is his own acting user, which selects the other line, and with no
    // nickname the account is shown twice. "never fetched" names 9002 while the map holds 9001, so
    // nothing happens. Flock 10032 changes its members and posts the list but writes no line.
    // "removed self" takes the flock out of the flock map and leaves the member map as it was.
    // "manager cancelled" sets alice's role from 2 to 0.
    const Case cases[] = {
        {"invited", MSG_FLOCK_USER_JOINED, MemberNotice("9001", "carol", "Cc", "bob", "Bo"),
         M{{"alice", {2, "al"}}, {"bob", {0, "bo"}}, {"carol", {0, "Cc"}}},
         vlt::FormatText(VLT_TEXT_LINE_INVITED, "Bo", "bob", "Cc", "carol"), "", true, false},
        {"applied", MSG_FLOCK_USER_JOINED, MemberNotice("9001", "carol", "", "carol", ""),
         M{{"alice", {2, "al"}}, {"bob", {0, "bo"}}, {"carol", {0, ""}}}, vlt::FormatText(VLT_TEXT_LINE_APPLIED, "carol", "carol"), "", true,
         false},
        {"never fetched", MSG_FLOCK_USER_JOINED, MemberNotice("9002", "carol", "Cc", "bob", "Bo"), start, "", "", false, false},
        {"removed", MSG_FLOCK_USER_REMOVED, MemberNotice("9001", "bob", "Bo", "alice", "Al"), M{{"alice", {2, "al"}}},
         vlt::FormatText(VLT_TEXT_LINE_REMOVED, "Al", "alice", "Bo", "bob"), "", true, false},
        {"removed self", MSG_FLOCK_USER_REMOVED, MemberNotice("9001", "alice", "Al", "bob", "Bo"), start, "",
         vlt::FormatText(VLT_TEXT_REMOVED_SELF, "Bo", "bob", "9001"), false, true},
        {"quiet flock", MSG_FLOCK_USER_REMOVED, MemberNotice("10032", "bob", "Bo", "alice", "Al"), M{{"alice", {2, "al"}}}, "", "",
         true, false, "10032"},
        {"quit", MSG_FLOCK_USER_QUIT, BodyWriter(64).Text(0, 12, "9001").Text(12, 12, "bob").Text(24, 40, "Bo").Take(),
         M{{"alice", {2, "al"}}}, vlt::FormatText(VLT_TEXT_LINE_QUIT, "Bo", "bob"), "", true, false},
        {"quit quiet", MSG_FLOCK_USER_QUIT, BodyWriter(64).Text(0, 12, "10032").Text(12, 12, "bob").Take(), M{{"alice", {2, "al"}}},
         "", "", true, false, "10032"},
        {"made manager", MSG_FLOCK_ADMIN_SET, MemberNotice("9001", "bob", "Bo", "alice", "Al"),
         M{{"alice", {2, "al"}}, {"bob", {1, "bo"}}}, vlt::FormatText(VLT_TEXT_LINE_ADMIN_SET, "Al", "alice", "Bo", "bob"), "", true, false},
        {"manager cancelled", MSG_FLOCK_ADMIN_CANCELLED, MemberNotice("9001", "alice", "Al", "alice", "Al"),
         M{{"alice", {0, "al"}}, {"bob", {0, "bo"}}}, vlt::FormatText(VLT_TEXT_LINE_ADMIN_CANCELLED, "Al", "alice", "Al", "alice"), "", true,
         false},
        {"manager unknown", MSG_FLOCK_ADMIN_SET, MemberNotice("9001", "dave", "", "alice", "Al"), start, "", "", false, false},
        {"nickname", MSG_FLOCK_USER_INFO_CHANGED,
         BodyWriter(64).Text(0, 12, "9001").Text(12, 12, "bob").Text(24, 40, "Bobby").Take(),
         M{{"alice", {2, "al"}}, {"bob", {0, "Bobby"}}}, "", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same flock and empty records; otherwise a line or message of
        // the case before would be counted again.
        data.ClearFlockUserMap();
        data.ClearFlockMap();
        AddFlockWithMembers(c.flock, {{"alice", 2}, {"bob", 0}});
        services.lines.clear();
        services.boxes.clear();
        window->Clear();
        Feed(c.type, c.body);
        EXPECT_EQ(Members(c.flock), c.members);
        const auto lines = services.Lines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // This has to be an ASSERT, since lines[0] is read next. When it fails, the remaining
            // cases do not run either.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, c.line);
            // Chat type 1 goes with a flock id as the key; the file offers further down write
            // their lines with chat type 0 and the other user's account.
            EXPECT_EQ(lines[0].chatType, 1);
            EXPECT_EQ(lines[0].key, c.flock);
            EXPECT_EQ(lines[0].kind, 1);
        }
        const auto boxes = services.Boxes();
        // With no box the comparison is between two empty strings, so a case that expects none
        // fails when one with text appears.
        EXPECT_EQ(boxes.empty() ? std::string() : boxes[0].text, c.box);
        EXPECT_EQ(window->Of(WM_VLT_FLOCK_USER_LIST).size(), c.listPosted ? 1u : 0u);
        if (c.listPosted) {
            EXPECT_EQ(window->Of(WM_VLT_FLOCK_USER_LIST)[0].Text(), c.flock);
        }
        // Both sides are booleans: the flock must be gone exactly in the case that says so, which
        // is "removed self".
        EXPECT_EQ(data.GetFromFlockMap(c.flock) == nullptr, c.flockRemoved);
        EXPECT_EQ(window->Of(WM_VLT_FLOCK_REMOVED).size(), c.flockRemoved ? 1u : 0u);
    }
}

TEST_F(CVLTLinkExchangesTest, AnswersToOwnRequests)
{
    AddFlockWithMembers("9001", {{"alice", 2}, {"bob", 0}});
    const auto memberAnswer = [](uint16_t result, const char* member, const std::string& text = "") {
        // The flock is at 0, the member at 12 and the result at 24; the server's text begins at
        // 28, after the fixed part.
        return Concat(BodyWriter(28).Text(0, 12, "9001").Text(12, 12, member).U16(24, result).Take(),
                      std::vector<uint8_t>(text.begin(), text.end()));
    };
    Feed(MSG_SET_FLOCK_ADMIN_RSP, memberAnswer(1, "bob"));
    EXPECT_EQ(Members("9001")["bob"].first, 1);
    Feed(MSG_CANCEL_FLOCK_ADMIN_RSP, memberAnswer(0, "bob", "no right"));
    // The refused cancel leaves bob at the role 1 he was given above. If he were missing, the copy
    // would give 0, so this also shows that he is still a member.
    EXPECT_EQ(Members("9001")["bob"].first, 1);
    ASSERT_EQ(services.Boxes().size(), 1u);
    EXPECT_EQ(services.Boxes()[0].text, "no right");
    EXPECT_EQ(services.Boxes()[0].title, vlt::texts::kCancelAdminFailed);
    Feed(MSG_DEL_FLOCK_USER_RSP, memberAnswer(1, "bob"));
    EXPECT_EQ(Members("9001").count("bob"), 0u);
    // This answer has no field for a member: flock, 40 bytes of nickname, then the result at 52.
    // The new name goes to the own account, alice.
    Feed(MSG_MODIFY_FLOCK_NICKNAME_RSP, BodyWriter(56).Text(0, 12, "9001").Text(12, 40, "Chief").U16(52, 1).Take());
    EXPECT_EQ(Members("9001")["alice"].second, "Chief");
    // Setting the manager, deleting bob and changing the nickname each posted the list; the
    // refused cancel did not.
    EXPECT_EQ(window->Of(WM_VLT_FLOCK_USER_LIST).size(), 3u);

    // Creation: an id is posted; a failure closes the dialog and warns.
    Feed(MSG_CREATE_FLOCK_RSP, BodyWriter(20).Text(0, 16, "9005").U16(16, 1).Take());
    ASSERT_EQ(window->Of(WM_VLT_FLOCK_CREATED).size(), 1u);
    EXPECT_EQ(window->Of(WM_VLT_FLOCK_CREATED)[0].Text(), "9005");
    // Nothing is written into the 20-byte head, so no success is announced, and the text "full"
    // follows from byte 20.
    Feed(MSG_CREATE_FLOCK_RSP, Concat(BodyWriter(20).Take(), {'f', 'u', 'l', 'l'}));
    EXPECT_EQ(services.dialogsClosed, 1);
    EXPECT_EQ(window->Of(WM_VLT_WARNING).at(0).Text(), "full");
    // A flock id that cannot name a folder is not taken.
    Feed(MSG_CREATE_FLOCK_RSP, BodyWriter(20).Text(0, 16, "../x").U16(16, 1).Take());
    // The result says success, yet the count stays at 1 because of the id "../x".
    EXPECT_EQ(window->Of(WM_VLT_FLOCK_CREATED).size(), 1u);

    // A successful quit leaves the flock in the map; a dismissal removes it.
    Feed(MSG_QUIT_FLOCK_RSP, BodyWriter(16).Text(0, 12, "9001").U16(12, 1).Take());
    EXPECT_NE(data.GetFromFlockMap("9001"), nullptr);
    Feed(MSG_DISMISS_FLOCK_RSP, BodyWriter(16).Text(0, 12, "9001").U16(12, 1).Take());
    EXPECT_EQ(data.GetFromFlockMap("9001"), nullptr);
    // The quit and the dismissal both post the removal, although the map changed at the dismissal
    // alone.
    EXPECT_EQ(window->Of(WM_VLT_FLOCK_REMOVED).size(), 2u);
}

TEST_F(CVLTLinkExchangesTest, FriendRequestsAndAnswersAreTakenOnlyForThisUser)
{
    const auto request = [](const char* from, const char* to) {
        // The sender is at 0, his nickname at 12, the receiver at 52 and the remark at 64. The
        // receiver decides whether the request is for this user.
        return BodyWriter(108).Text(0, 12, from).Text(12, 40, "X").Text(52, 12, to).Text(64, 40, "hello").Take();
    };
    Feed(MSG_ADD_FRIEND_REQ, request("bob", "alice"));
    Feed(MSG_ADD_FRIEND_REQ, request("bob", "carol"));        // not for this user
    Feed(MSG_ADD_FRIEND_REQ, request("../b", "alice"));       // an account that cannot name a folder
    ASSERT_EQ(window->Of(WM_VLT_ADD_FRIEND_REQ).size(), 1u);
    EXPECT_EQ(vlt::FieldText(window->Of(WM_VLT_ADD_FRIEND_REQ)[0].As<ADD_FRIEND_REQ>().remark), "hello");

    const auto answer = [](const char* requester, uint16_t agreed, const std::string& text) {
        // The head is 72 bytes with the decision at 68 and the text length at 70; the text follows
        // at 72.
        auto head = BodyWriter(72).Text(0, 12, "bob").Text(12, 40, "Bo").Text(52, 12, requester).U16(68, agreed)
                        .U16(70, static_cast<uint16_t>(text.size())).Take();
        return Concat(head, std::vector<uint8_t>(text.begin(), text.end()));
    };
    Feed(MSG_ADD_FRIEND_RSP, answer("alice", 1, "ok"));
    Feed(MSG_ADD_FRIEND_RSP, answer("carol", 1, "ok"));       // the requester is someone else
    ASSERT_EQ(window->Of(WM_VLT_ADD_FRIEND_RSP).size(), 1u);
    // The body fed was 72 + 2 = 74 bytes, and what is posted is 73: the head and the first byte of
    // "ok".
    EXPECT_EQ(window->Of(WM_VLT_ADD_FRIEND_RSP)[0].payload.size(), 73u);
    EXPECT_EQ(window->Of(WM_VLT_ADD_FRIEND_RSP)[0].payload[72], 'o');
    // A refusal with a lying text length shows only the bytes really there.
    auto refused = answer("alice", 0, "nope");
    // Changes the low byte of the length, so 4 becomes 255 while four bytes of text are there. The
    // box must show "nope" and nothing from beyond the body.
    refused[70] = 0xff;
    Feed(MSG_ADD_FRIEND_RSP, refused);
    ASSERT_EQ(services.Boxes().size(), 1u);
    EXPECT_EQ(services.Boxes()[0].text, "nope");
    EXPECT_EQ(services.Boxes()[0].title, vlt::texts::kAddFriendTitle);
}

TEST_F(CVLTLinkExchangesTest, InvitationIsAskedOnItsOwnThreadAndAnswered)
{
    const auto invite = [](const char* flock, const char* invited) {
        // The flock is at 0, its name at 12, the invited user at 52, the inviter at 64 and his
        // nickname at 76.
        return BodyWriter(116).Text(0, 12, flock).Text(12, 40, "Traders").Text(52, 12, invited).Text(64, 12, "bob")
            .Text(76, 40, "Bo").Take();
    };
    for (int ok : {1, 0}) {
        SCOPED_TRACE(ok);
        // Set before the frame is fed, because the question is answered on another thread as soon
        // as it is asked.
        services.answer = ok;
        // Makes Frames()[0] below the answer of this round.
        services.frames.clear();
        // Each round has its own flock: 9001 is filed by the agreement, so a refusal for the same
        // id could not show that nothing is added.
        const std::string flock = ok ? "9001" : "9002";
        Feed(MSG_INVITE_FLOCK_USER_REQ, invite(flock.c_str(), "alice"));
        // The answer is sent by the question's worker and not by Dispatch, so the test has to wait
        // for the frame.
        ASSERT_TRUE(testing_support::WaitUntil([&] { return !services.Frames().empty(); }, 5s, true));
        const auto frame = services.Frames()[0];
        const std::string text = vlt::FormatText(ok ? VLT_TEXT_INVITE_AGREED : VLT_TEXT_INVITE_REFUSED, "Traders");
        INVITE_FLOCK_USER_RSP head;
        vlt::CopyField(head.flockId, flock);
        vlt::CopyField(head.answerer, "alice");
        vlt::CopyField(head.answererNick, "Al");
        vlt::CopyField(head.inviter, "bob");
        head.agreed = static_cast<uint16_t>(ok);
        EXPECT_EQ(frame, vlt::BuildInviteFlockUserResponse(head, text));
        // The frame header is 8 bytes and the fixed part of the answer 80; the text follows
        // without padding.
        EXPECT_EQ(frame.size(), 8u + 80u + text.size());
        EXPECT_EQ(data.GetFromFlockMap(flock.c_str()) != nullptr, ok == 1);
    }
    ASSERT_EQ(services.questions.size(), 2u);
    EXPECT_EQ(services.questions[0].text, vlt::FormatText(VLT_TEXT_INVITE_QUESTION, "Bo", "Traders", "9001"));
    // The flock list is posted for the agreement and not for the refusal.
    EXPECT_EQ(window->Of(WM_VLT_FLOCK_LIST).size(), 1u);

    // Not for this user, or a flock id that cannot name a folder: no question.
    Feed(MSG_INVITE_FLOCK_USER_REQ, invite("9003", "carol"));
    Feed(MSG_INVITE_FLOCK_USER_REQ, invite("..", "alice"));
    // Gives a question asked by mistake the time to show up; without the pause the count could be
    // read before a worker had started.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(services.asked, 2);
}

TEST_F(CVLTLinkExchangesTest, AFloodOfInvitationsAsksOneAtATimeAndRefusesThosePastTheWaitingOnesUnasked)
{
    const auto invite = BodyWriter(116).Text(0, 12, "9001").Text(12, 40, "Traders").Text(52, 12, "alice").Text(64, 12, "bob")
                            .Text(76, 40, "Bo").Take();
    // What the question's worker touches is on the heap, and leaving this body (a failed wait too) lets the
    // question held open end, so the worker never outlives what it calls (TearDown waits for it).
    struct Flood {
        std::atomic<bool> hold{true};
        std::atomic<int> open{0}, most{0};
        std::atomic<std::size_t> answers[2]{};   // refused, agreed
    };
    // The callbacks hold their own shared pointer to this, so the counters live as long as a
    // worker may still call them.
    const auto flood = std::make_shared<Flood>();
    // The deleter frees nothing; it just clears hold. It runs at any way out of the body, a failed
    // ASSERT included, and before the shared pointer above goes, as it was declared later. Without
    // it a held question would spin on and TearDown's wait would run out.
    const std::unique_ptr<Flood, void (*)(Flood*)> release(flood.get(), [](Flood* f) { f->hold = false; });
    services.answer = 1;   // the user agrees to each invitation asked
    // Runs on the worker in place of the user thinking. open is the number of questions open at
    // this moment and most its highest value, so a second question beside the held one would make
    // it 2.
    services.onAsk = [flood] {
        const int now = ++flood->open;
        if (now > flood->most) flood->most = now;
        while (flood->hold) std::this_thread::sleep_for(1ms);
        --flood->open;
    };
    // Counted as sent: a wait that copied every frame sent so far at each poll held the lock the worker
    // sends under for most of the time, and on a loaded machine took the worker's pace down with it.
    services.onSend = [flood](const vlt::Frame& frame) {
        // An answer has the 8-byte frame header and then the decision in body bytes 76 and 77, low
        // byte first. The length check makes sure that both exist before they are read; 01 00
        // counts as agreed, 00 00 as refused.
        if (frame.size() > 8 + 78) {
            const int agreed = frame[8 + 76] | frame[8 + 77] << 8;
            if (agreed == 0 || agreed == 1) ++flood->answers[agreed];
        }
    };
    const auto answers = [&](int agreed) { return flood->answers[agreed].load(); };
    const int workersBefore = CQDWorkerThreads::Running();
    Feed(MSG_INVITE_FLOCK_USER_REQ, invite);
    // The first invitation must have left the queue and be open before the rest arrive. If it
    // still took a waiting place, one more than kPast would be refused.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return services.asked == 1; }));
    constexpr std::size_t kPast = 300;
    const std::size_t waiting = CVLTLinkExchanges::kWaitingInvitations;
    // Of these, the first kWaitingInvitations fill the queue behind the open question and the
    // other 300 find it full.
    for (std::size_t i = 0; i < waiting + kPast; ++i) Feed(MSG_INVITE_FLOCK_USER_REQ, invite);
    // However many wait, one worker serves them.
    EXPECT_EQ(CQDWorkerThreads::Running(), workersBefore + 1);
    // Those past the waiting ones are answered at once, refused, as the user's refusal answers them.
    EXPECT_EQ(answers(0), kPast);
    EXPECT_EQ(answers(1), 0u);
    flood->hold = false;
    // The rest are each asked in turn and answered as the user answered.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return answers(1) == waiting + 1; }, 30s)) << answers(1);
    // Once the queue is empty the worker ends and does not stay for later invitations.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return CQDWorkerThreads::Running() == workersBefore; }));
    // The open question plus the waiting ones; none of the 300 refused was put to the user.
    EXPECT_EQ(services.asked, static_cast<int>(waiting + 1));
    EXPECT_EQ(answers(0), kPast);
    EXPECT_EQ(flood->most, 1);
}

TEST_F(CVLTLinkExchangesTest, InvitationAnswersReachOnlyTheInviter)
{
    AddFlockWithMembers("9001", {{"alice", 2}});
    const auto answer = [](const char* inviter, uint16_t agreed, const std::string& text) {
        // The inviter is at 64, the decision at 76 and the text length at 78; the text starts at
        // 80.
        auto head = BodyWriter(80).Text(0, 12, "9001").Text(12, 12, "bob").Text(24, 40, "Bo").Text(64, 12, inviter).U16(76, agreed)
                        .U16(78, static_cast<uint16_t>(text.size())).Take();
        return Concat(head, std::vector<uint8_t>(text.begin(), text.end()));
    };
    Feed(MSG_INVITE_FLOCK_USER_RSP, answer("carol", 1, ""));
    // carol is named as the inviter and the own user is alice, so bob's agreement changes nothing
    // here.
    EXPECT_EQ(Members("9001").count("bob"), 0u);
    Feed(MSG_INVITE_FLOCK_USER_RSP, answer("alice", 1, ""));
    EXPECT_EQ(Members("9001").count("bob"), 1u);
    Feed(MSG_INVITE_FLOCK_USER_RSP, answer("alice", 0, "later"));
    ASSERT_EQ(services.Boxes().size(), 1u);
    // The box joins the nickname from the frame, a hyphen and the text: "Bo" and "later" give
    // "Bo-later".
    EXPECT_EQ(services.Boxes()[0].text, "Bo-later");
    EXPECT_EQ(services.Boxes()[0].title, vlt::texts::kInviteTitle);
}

TEST_F(CVLTLinkExchangesTest, BanListCountIsBoundedAndOwnBanReachesTheMainWindow)
{
    const auto page = [](uint16_t total, uint16_t pos, uint16_t num, std::vector<const char*> accounts) {
        // The head is 18 bytes: flock, total at 12, position at 14, wNum at 16. Each row takes 17:
        // account, a state byte and a 4-byte time. Row 1 starts at 35 with its state at 47 and its
        // time, 1001, at 48.
        BodyWriter w(18 + 17 * accounts.size());
        w.Text(0, 12, "9001").U16(12, total).U16(14, pos).U16(16, num);
        for (std::size_t i = 0; i < accounts.size(); ++i)
            w.Text(18 + 17 * i, 12, accounts[i]).U8(18 + 17 * i + 12, 1).U32(18 + 17 * i + 13, 1000 + static_cast<uint32_t>(i));
        return w.Take();
    };
    // wNum acts as the position where the page ends and not as a number of rows: from 3 to 5 gives
    // two rows, and from 4 to 2 gives none although two are in the body. The last case announces
    // nine with one present, and one is recorded.
    const struct { const char* name; std::vector<const char*> accounts; std::vector<uint8_t> body; std::size_t recorded; } cases[] = {
        {"Pos 0 wNum 3", {"a1", "a2", "a3"}, page(5, 0, 3, {"a1", "a2", "a3"}), 3},
        {"Pos 3 wNum 5", {"b1", "b2"}, page(5, 3, 5, {"b1", "b2"}), 2},
        {"Pos beyond wNum", {"c1", "c2"}, page(5, 4, 2, {"c1", "c2"}), 0},
        {"count beyond the body", {"d1"}, page(9, 0, 9, {"d1"}), 1},
    };
    for (const auto& c : cases) {
        Feed(MSG_FLOCK_BAN_USER_LIST_RSP, c.body);
        std::size_t recorded = 0;
        // The ban map is not cleared between the cases, which is why each case uses accounts of
        // its own.
        for (const char* account : c.accounts)
            recorded += data.GetBanUserState("9001", account) == 1 ? 1 : 0;
        EXPECT_EQ(recorded, c.recorded) << c.name;
    }
    EXPECT_EQ(data.GetBanUserTime("9001", "a2").GetTime(), 1001);
    EXPECT_TRUE(window->Of(WM_VLT_FLOCK_BAN_USER).empty());
    // alice is the own user and stands in row 1, so her record carries the time 1001. bob in row 0
    // is recorded without a message.
    Feed(MSG_FLOCK_BAN_USER_LIST_RSP, page(2, 0, 2, {"bob", "alice"}));
    const auto own = window->Of(WM_VLT_FLOCK_BAN_USER);
    ASSERT_EQ(own.size(), 1u);
    // The flock id travels in wParam and the ban record in the payload.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(own[0].wParam.data())), "9001");
    EXPECT_EQ(vlt::FieldText(own[0].As<BAN_USER_INFO>().account), "alice");
    EXPECT_EQ(int32_t{own[0].As<BAN_USER_INFO>().until}, 1001);

    // The requester's result box.
    CTimeValue::SetTimeZoneBiasForTest(-480);
    CTimeValue until;
    until.SetDateTime(2030, 1, 2, 3, 4, 5);
    const auto result = [&](const char* requester, uint8_t ban, uint8_t ok) {
        // The requester is at 12, the banned user at 24, the ban flag at 36, the end time at 37-40
        // and the success flag at 41.
        return BodyWriter(42).Text(0, 12, "9001").Text(12, 12, requester).Text(24, 12, "bob").U8(36, ban)
            .U32(37, static_cast<uint32_t>(until.GetTime())).U8(41, ok).Take();
    };
    Feed(MSG_BAN_FLOCK_USER_RSP, result("alice", 1, 1));
    Feed(MSG_BAN_FLOCK_USER_RSP, result("alice", 0, 1));
    Feed(MSG_BAN_FLOCK_USER_RSP, result("alice", 1, 0));
    Feed(MSG_BAN_FLOCK_USER_RSP, result("carol", 1, 1));       // someone else's answer
    // Put back before the first ASSERT below, so that a failure there cannot leave the offset set
    // for later tests.
    CTimeValue::ClearTimeZoneBiasForTest();
    const auto boxes = services.Boxes();
    // Ban, lifting and failure give one box each, in that order; the answer for carol gives none.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, vlt::FormatText(VLT_TEXT_BANNED, "bob", 2030, 1, 2, 3, 4, 5));
    EXPECT_EQ(boxes[1].text, vlt::FormatText(VLT_TEXT_BAN_LIFTED, "bob"));
    EXPECT_EQ(boxes[2].text, vlt::texts::kBanFailed);
    for (const auto& b : boxes)
        EXPECT_EQ(b.title, vlt::texts::kBanTitle);
}

TEST_F(CVLTLinkExchangesTest, LoggedInElsewhereAsksOffTheReceiveThread)
{
    services.answer = 0;
    Feed(MSG_LOGIN_ELSEWHERE, {});
    // Read right after Feed with no wait, so the flag has to be set before the frame's handling
    // ends and not once the user has answered.
    EXPECT_TRUE(services.stopFlag);
    // Answer 0 declines the new login: the main window is told, and no reconnect is made.
    ASSERT_TRUE(testing_support::WaitUntil([&] { return !window->Of(WM_VLT_KICKED_OFFLINE).empty(); }, 5s, true));
    EXPECT_EQ(services.reconnects, 0);
    EXPECT_EQ(services.questions.at(0).title, vlt::texts::kKickTitle);

    services.answer = 1;
    Feed(MSG_LOGIN_ELSEWHERE, {});
    ASSERT_TRUE(testing_support::WaitUntil([&] { return services.reconnects == 1; }, 5s, true));
    // Agreeing reconnects and clears the stop flag that this second notice had set again.
    EXPECT_FALSE(services.stopFlag);
    // Still the message of the declined round; agreeing adds none.
    EXPECT_EQ(window->Of(WM_VLT_KICKED_OFFLINE).size(), 1u);
}

TEST_F(CVLTLinkExchangesTest, TransferSignallingIsTakenOnlyWhenAddressedToThisUser)
{
    SetOwn("Alice", 0, VLT_STATE_ONLINE);                    // transfer accounts compare lower-cased
    const auto offer = [](const char* to) {
        // The sender is at 0, the receiver at 12, a number at 24 and the file name at 28.
        return BodyWriter(196).Text(0, 12, "bob").Text(12, 12, to).U32(24, 10).Text(28, 128, "f.txt").Take();
    };
    Feed(MSG_TRANS_FILE_REQ, offer("alice"));
    Feed(MSG_TRANS_FILE_REQ, offer("carol"));
    EXPECT_EQ(window->Of(WM_VLT_TRANS_FILE_REQ).size(), 1u);
    ASSERT_EQ(services.Lines().size(), 1u);
    EXPECT_EQ(services.Lines()[0].key, "bob");
    EXPECT_EQ(services.Lines()[0].chatType, 0);
    EXPECT_EQ(services.Lines()[0].text, vlt::texts::kOfferLine);

    // An older offer of a chat picture (kind 6) writes no line.
    const auto oldOffer = [](uint8_t kind) {
        return BodyWriter(202).Text(0, 12, "bob").Text(12, 12, "alice").U32(24, 41).U8(169, kind).Take();
    };
    Feed(MSG_OLD_TRANS_FILE_REQ, oldOffer(6));
    // The picture offer adds no line but is posted like the other one, which is why two messages
    // are counted after the next offer.
    EXPECT_EQ(services.Lines().size(), 1u);
    Feed(MSG_OLD_TRANS_FILE_REQ, oldOffer(0));
    EXPECT_EQ(services.Lines().size(), 2u);
    EXPECT_EQ(window->Of(WM_VLT_OLD_TRANS_FILE_REQ).size(), 2u);

    // A cancel this client sent, echoed back, is ignored.
    const auto cancel = [](const char* from, const char* to) {
        return BodyWriter(29).Text(0, 12, from).Text(12, 12, to).U32(24, 41).Take();
    };
    Feed(MSG_OLD_TRANS_FILE_CANCEL, cancel("alice", "bob"));
    Feed(MSG_OLD_TRANS_FILE_CANCEL, cancel("bob", "carol"));
    Feed(MSG_OLD_TRANS_FILE_CANCEL, cancel("bob", "alice"));
    // Of three cancels, the one with alice as the receiver is posted. The others name bob and
    // carol in that place.
    EXPECT_EQ(window->Of(WM_VLT_OLD_TRANS_FILE_CANCEL).size(), 1u);

    // A page state: head alone is handed on; a text too long for the record is dropped.
    auto page = BodyWriter(42).Text(0, 12, "bob").Text(12, 12, "alice").U32(24, 41).U32(36, 3).Take();
    Feed(MSG_OLD_TRANS_FILE_BLOCK, page);
    auto longPage = page;
    // The length is stored low byte first at 40: d6 07 is 0x07d6, which is 2006.
    longPage[40] = 0xd6;                                     // 2,006 bytes announced
    longPage[41] = 0x07;
    // The body really holds the announced 2006 bytes, so what drops it is the size of the record
    // and not a length that claims too much.
    longPage.resize(42 + 2006, 'x');
    Feed(MSG_OLD_TRANS_FILE_BLOCK, longPage);
    ASSERT_EQ(window->Of(WM_VLT_OLD_TRANS_FILE_PAGE).size(), 1u);

    // Answers and connection requests of the newer protocol, and the older link notices.
    Feed(MSG_TRANS_FILE_RSP, BodyWriter(69).Text(0, 12, "bob").Text(12, 12, "ALICE").U32(56, 1).Take());
    Feed(MSG_TRANS_FILE_CONNECT_REQ, BodyWriter(60).Text(0, 12, "bob").Text(12, 12, "alice").Take());
    Feed(MSG_TRANS_FILE_CONNECT_RSP, BodyWriter(60).Text(0, 12, "bob").Text(12, 12, "carol").Take());
    Feed(MSG_OLD_TRANS_FILE_RSP, BodyWriter(36).Text(0, 12, "bob").Text(12, 12, "alice").Take());
    // The second name decides here as well: this notice names alice there and is posted, the next
    // one names bob and is not.
    Feed(MSG_OLD_TRANS_FILE_LINK, BodyWriter(53).Text(0, 12, "bob").Text(12, 12, "alice").Take());   // to the sender
    Feed(MSG_OLD_TRANS_FILE_LINK, BodyWriter(53).Text(0, 12, "alice").Text(12, 12, "bob").Take());   // not for us
    Feed(MSG_OLD_TRANS_FILE_LINK_RSP, BodyWriter(29).Text(0, 12, "bob").Text(12, 12, "alice").Take());
    EXPECT_EQ(window->Of(WM_VLT_TRANS_FILE_RSP).size(), 1u);
    EXPECT_EQ(window->Of(WM_VLT_TRANS_FILE_CONNECT_REQ).size(), 1u);
    EXPECT_EQ(window->Of(WM_VLT_TRANS_FILE_CONNECT_RSP).size(), 0u);
    EXPECT_EQ(window->Of(WM_VLT_OLD_TRANS_FILE_RSP).size(), 1u);
    EXPECT_EQ(window->Of(WM_VLT_OLD_TRANS_FILE_LINK).size(), 1u);
    EXPECT_EQ(window->Of(WM_VLT_OLD_TRANS_FILE_LINK_RSP).size(), 1u);
}

TEST_F(CVLTLinkExchangesTest, PictureRequestsNameACachedPictureExactly)
{
    const auto request = [](const char* sender, const std::string& name) {
        // The picture name fills 32 raw bytes from 28 to 59 with no room for a terminator.
        return BodyWriter(60).Text(0, 12, "bob").Text(12, 12, sender).U32(24, 5)
            .Raw(28, std::vector<uint8_t>(name.begin(), name.end())).Take();
    };
    // The accepted form is 32 lower-case hexadecimal digits.
    const std::string good = "0123456789abcdef0123456789abcdef";
    Feed(MSG_UPLOAD_PICTURE_REQ, request("alice", good));
    Feed(MSG_UPLOAD_PICTURE_REQ, request("alice", "0"));                          // a prefix
    // The six characters of "../../" and 26 digits also make 32, so a check of the length alone
    // would let this name through.
    Feed(MSG_UPLOAD_PICTURE_REQ, request("alice", "../../0123456789abcdef0123456789"));
    // The right length and the right digits, but in upper case, which is not accepted.
    Feed(MSG_UPLOAD_PICTURE_REQ, request("alice", "0123456789ABCDEF0123456789ABCDEF"));
    Feed(MSG_UPLOAD_PICTURE_REQ, request("carol", good));
    const auto posted = window->Of(WM_VLT_UPLOAD_PICTURE_REQ);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(vlt::Md5FieldText(posted[0].As<UPLOAD_PICTURE_REQ>().szPicName), good);
}

TEST_F(CVLTLinkExchangesTest, FileServersAreResolvedKeptOrSkippedAndSavedOnTheLastPage)
{
    testing_support::TempDir home;
    // The server list is saved in VLTClient.ini below the program folder, so this points it at a
    // temporary one.
    platform::SetProgramDir(home.Path());
    // Answers for one host name and fails for any other, so the test does not depend on a name
    // server.
    platform::SetIPv4Resolver([](const std::string& host) -> std::optional<std::string> {
        if (host == "files.example")
            return std::string("127.0.0.1");
        return std::nullopt;
    });
    const auto entry = [](int32_t index, const char* host) {
        // A row is 28 bytes: the index, 20 bytes of host and a 4-byte number.
        return BodyWriter(28).U32(0, static_cast<uint32_t>(index)).Text(4, 20, host).U32(24, 8205).Take();
    };
    // The head gives the total, the position and the row count. Position 0 and two rows reach 2 of
    // 3, so this is not the last page and nothing is saved yet.
    Feed(MSG_FILE_SERVER_LIST_RSP,
         Concat(Concat(BodyWriter(6).U16(0, 3).U16(2, 0).U16(4, 2).Take(), entry(1, "files.example")), entry(2, "nowhere.invalid")));
    const std::string ini = home / "VLTClient.ini";
    EXPECT_EQ(platform::GetPrivateProfileInt("VLTFileServer", "Num", 0, ini), 0);
    // Position 2 and one row reach the total of 3, and now the list is saved.
    Feed(MSG_FILE_SERVER_LIST_RSP, Concat(BodyWriter(6).U16(0, 3).U16(2, 2).U16(4, 1).Take(), entry(3, "")));
    // Taken out before the checks, so that a failing ASSERT does not leave it in place for other
    // tests.
    platform::SetIPv4Resolver({});
    // Three rows came and two are counted, because the third was not kept.
    EXPECT_EQ(platform::GetPrivateProfileInt("VLTFileServer", "Num", 0, ini), 2);
    ASSERT_NE(data.GetFromFileServerMap(1), nullptr);
    EXPECT_EQ(vlt::FieldText(data.GetFromFileServerMap(1)->address), "127.0.0.1");
    ASSERT_NE(data.GetFromFileServerMap(2), nullptr);
    // A host that cannot be resolved keeps its name, so it is not lost from the list.
    EXPECT_EQ(vlt::FieldText(data.GetFromFileServerMap(2)->address), "nowhere.invalid");
    EXPECT_EQ(data.GetFromFileServerMap(3), nullptr);
}

TEST_F(CVLTLinkExchangesTest, NoticesBulletinsAndEcho)
{
    Feed(MSG_ECHO_REQ, {0x42});
    ASSERT_EQ(services.Frames().size(), 1u);
    // The byte received, 0x42, goes back unchanged.
    EXPECT_EQ(services.Frames()[0], vlt::BuildEchoResponse(0x42));

    Feed(MSG_SERVER_RESTART, BodyWriter(4).U32(0, 30).Take());
    ASSERT_EQ(services.Boxes().size(), 1u);
    EXPECT_EQ(services.Boxes()[0].text, vlt::FormatText(VLT_TEXT_RESTART_TEXT, 30));
    EXPECT_EQ(services.Boxes()[0].title, vlt::texts::kRestartTitle);

    Feed(MSG_ACCOUNT_EXTRA_RSP, Concat(BodyWriter(16).Text(0, 12, "alice").U32(12, 7).Take(), std::vector<uint8_t>(300, 'e')));
    EXPECT_EQ(exchanges->GetAccountExtraNumber(), 7);
    // 300 bytes follow the 16-byte head, and the first 200 of them are kept.
    EXPECT_EQ(exchanges->GetAccountExtraText(), std::string(200, 'e'));

    // Product information: "||" becomes CR LF.
    Feed(MSG_USER_PRODUCT_INFO_RSP, BodyWriter(544).Text(0, 32, "shop").Text(32, 512, "a||b||").Take());
    ASSERT_EQ(window->Of(WM_VLT_USER_PRODUCT_INFO).size(), 1u);
    // Each pair is replaced, the one at the end of the text too.
    EXPECT_EQ(vlt::FieldText(window->Of(WM_VLT_USER_PRODUCT_INFO)[0].As<USER_PRODUCT_INFO>().text), "a\r\nb\r\n");

    // The own bulletin of a type-1 user is stored; another user's is posted.
    SetOwn("alice", 1, VLT_STATE_ONLINE);
    Feed(MSG_USER_CHAT_BULLETIN_RSP, BodyWriter(524).Text(0, 12, "alice").Text(12, 512, "mine").Take());
    Feed(MSG_USER_CHAT_BULLETIN_RSP, BodyWriter(524).Text(0, 12, "bob").Text(12, 512, "his").Take());
    EXPECT_EQ(vlt::FieldText(data.GetOwnBulletin().bulletin), "mine");
    EXPECT_EQ(window->Of(WM_VLT_USER_CHAT_BULLETIN).size(), 1u);
    // A failed bulletin change keeps the old one and still refreshes the head.
    Feed(MSG_MODIFY_CHAT_BULLETIN_RSP, Concat(BodyWriter(528).Text(0, 12, "alice").Text(12, 512, "new").Take(), {'n', 'o'}));
    EXPECT_EQ(vlt::FieldText(data.GetOwnBulletin().bulletin), "mine");
    EXPECT_EQ(services.Boxes().back().text, "no");
    EXPECT_EQ(services.myInfoUpdates, 1);

    Feed(MSG_UNHANDLED_NOTICE, BodyWriter(24).Text(0, 12, "x").Take());
    Feed(MSG_FLOCK_FILE_SHARED, BodyWriter(149).Text(12, 12, "9001").U32(144, 3).Take());
    Feed(MSG_FLOCK_ALBUM_UPLOADED, BodyWriter(84).Text(0, 12, "9001").U32(72, 4).Take());
    EXPECT_EQ(window->Of(WM_VLT_UNHANDLED_NOTICE).size(), 1u);
    // Adding 0 makes a temporary value, as the braces do elsewhere, because EXPECT_EQ would
    // otherwise refer to the field in the record.
    EXPECT_EQ(window->Of(WM_VLT_FLOCK_FILE_SHARED).at(0).As<FLOCK_FILE_SHARE_NOTICE>().shareNo + 0, 3);
    EXPECT_EQ(window->Of(WM_VLT_FLOCK_ALBUM_UPLOADED).at(0).As<FLOCK_ALBUM_NOTICE>().pictureCount + 0, 4);
}

TEST_F(CVLTLinkExchangesTest, LinkNoticeGoesOutHalfASecondLaterAndNeverAfterTheLinkIsGone)
{
    OLD_TRANS_FILE_LINK_INFO link;
    vlt::CopyField(link.receiver, "bob");
    // Written by the thread that sends and read by the test, hence atomic; -1 means that nothing
    // has been sent.
    std::atomic<int64_t> sentAfterMs{-1};
    // Taken before the request, so the time measured cannot come out shorter than the delay
    // itself.
    const auto start = std::chrono::steady_clock::now();
    services.onSend = [&](const vlt::Frame&) {
        sentAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    exchanges->SendOldTransFileLink(link);
    // The call returns at once and leaves the sending for later.
    EXPECT_TRUE(services.Frames().empty());
    ASSERT_TRUE(testing_support::WaitUntil([&] { return sentAfterMs >= 0; }, 5s));
    EXPECT_GE(sentAfterMs.load(), 500);
    EXPECT_EQ(services.Frames().at(0), vlt::BuildOldTransFileLink(link));

    // The exchanges (and with them the link) go away during the delay: nothing is sent.
    exchanges->SetLinkNoticeDelayMs(100);
    exchanges->SendOldTransFileLink(link);
    exchanges.reset();
    // Three times the delay, so a notice that was still going to be sent would have been recorded
    // by now.
    std::this_thread::sleep_for(300ms);
    // This is the first notice; the second went away with the exchanges.
    EXPECT_EQ(services.Frames().size(), 1u);
}

TEST_F(CVLTLinkExchangesTest, EveryHandlerSurvivesShortAndTruncatedBodies)
{
    // Every type these exchanges take, fed every body length up to its full size filled with 0xff bytes
    // (lying counts and lengths, unterminated texts): nothing may read past the body.
    AddFlockWithMembers("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", {{"alice", 2}});
    // Questions that a body may raise are declined, so none waits for a user.
    services.answer = 0;
    const uint16_t types[] = {140, 170, 143, 135, 248, 104, 137, 130, 131, 133, 151, 153, 165, 180, 155, 156, 157,
                              159, 161, 163, 167, 182, 176, 171, 172, 173, 174, 175, 177, 184, 253, 255, 190, 141,
                              194, 195, 746, 302, 305, 763, 765, 767, 245, 210, 249, 241, 242, 243, 246, 120, 121,
                              122, 123, 222, 223};
    for (uint16_t type : types) {
        // Lengths 0 to 129 are tried one by one, where many of the fixed heads end; from 130 on
        // the step is 7, up to 557. That is 130 + 62 = 192 bodies for each type.
        for (std::size_t size = 0; size <= 560; size += (size < 130 ? 1 : 7)) {
            // The vector is exactly as long as the body, so a memory checker can notice a read
            // past its end.
            std::vector<uint8_t> body(size, 0xff);
            vlt::FrameView f;
            f.type = type;
            f.body = body;
            ASSERT_TRUE(exchanges->Dispatch(f)) << type;
        }
    }
    // What the loops posted is run here in one go, so the receiving side sees the records made
    // from these bodies too.
    platform::ProcessPending();
}
