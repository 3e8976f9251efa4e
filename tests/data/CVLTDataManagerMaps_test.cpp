/*
 * Checks how the in-memory maps of CVLTDataManager add, refuse, look up, search, update and clear
 * records. Small builders make heap records, a test hands them to an Add call, which takes them
 * over, and then reads them back through shared pointers or map snapshots. Null arguments and
 * duplicate keys are tried along the way. The last two tests run a writer thread against a reading
 * thread and rely on the sanitizers to report races or freed memory.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "data/CVLTDataManager.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

namespace {

// Sets just the id and the name; the tests then find the record under the id followed by "-0", as
// in "3-0".
GROUP_INFO* Group(int id, const char* name)
{
    auto* g = new GROUP_INFO;
    g->groupId = id;
    vlt::CopyField(g->name, name);
    return g;
}

// The account is the map key. An empty nick stands for a friend known only by id, which matters
// for replacement and for the contact header's name.
FRIEND_INFO* Friend(const char* account, const char* nick, int group = 0)
{
    auto* f = new FRIEND_INFO;
    vlt::CopyField(f->user.account, account);
    vlt::CopyField(f->user.nickName, nick);
    f->groupId = group;
    return f;
}

FLOCK_INFO* Flock(const char* id, const char* name)
{
    auto* f = new FLOCK_INFO;
    vlt::CopyField(f->flockId, id);
    vlt::CopyField(f->name, name);
    return f;
}

USER_INFO* Member(const char* account, const char* nick)
{
    auto* u = new USER_INFO;
    vlt::CopyField(u->account, account);
    vlt::CopyField(u->nickName, nick);
    return u;
}

// Copies the keys in iteration order. A null map gives an empty list, so a search without hits can
// be compared with {} like the others. Passing .get() of a returned pointer is fine because the
// temporary lives until the end of the full expression.
template <class Map>
std::vector<std::string> Keys(const Map* m)
{
    std::vector<std::string> keys;
    if (m)
        for (const auto& [k, v] : *m) keys.push_back(k);
    return keys;
}

// The mark that searches put around a hit in their result keys. Expected keys are built from these
// two, so a change of colour or tag needs an edit only here.
const std::string kOpen = "<c #3A90FF>";
const std::string kClose = "</c>";

// GoogleTest builds a new fixture for each test, so the maps start empty. Members are destroyed in
// reverse order, so the manager goes before the temporary directory; keep that declaration order.
class MapsTest : public ::testing::Test {
protected:
    // Runs after both members are constructed, so the manager's constructor has finished before
    // the program directory is set.
    void SetUp() override { platform::SetProgramDir(m_dir.Path()); }
    testing_support::TempDir m_dir;
    CVLTDataManager m_dm;
};

}  // namespace

// Every refused record below is freed by the map (AddressSanitizer would report a leak or a double free).
TEST_F(MapsTest, GroupMapAddsFindsDeletesAndClears)
{
    EXPECT_EQ(m_dm.GetMaxGroupID(), 0);   // the first new group gets id 1
    EXPECT_EQ(m_dm.AddToGroupMap(nullptr), -1);
    EXPECT_EQ(m_dm.AddToGroupMap(Group(3, "friends")), 0);
    EXPECT_EQ(m_dm.AddToGroupMap(Group(3, "other")), -1);   // key "3-0" taken: the stored one stays
    // A negative id is stored under "-5-0" but does not raise the maximum, which stays 3 below and
    // falls back to 0 once group 3 is deleted.
    EXPECT_EQ(m_dm.AddToGroupMap(Group(-5, "negative")), 0);
    EXPECT_EQ(vlt::FieldText(m_dm.GetFromGroupMap("3-0")->name), "friends");
    // The whole key must match: the same id with another second part finds nothing. The name
    // lookup is just as strict, so "friend" does not match "friends".
    EXPECT_EQ(m_dm.GetFromGroupMap("3-1"), nullptr);
    EXPECT_EQ(m_dm.GetFromGroupMap(nullptr), nullptr);
    EXPECT_TRUE(m_dm.FindNameFromGroupMap("friends"));
    EXPECT_FALSE(m_dm.FindNameFromGroupMap("friend"));
    EXPECT_EQ(m_dm.GetMaxGroupID(), 3);

    auto held = m_dm.GetFromGroupMap("3-0");
    EXPECT_EQ(m_dm.DelFromGroupMap("3-0"), 0);
    // Deleting an absent key counts as success; only the null key gives -1.
    EXPECT_EQ(m_dm.DelFromGroupMap("9-0"), 0);
    EXPECT_EQ(m_dm.DelFromGroupMap(nullptr), -1);
    EXPECT_EQ(m_dm.GetFromGroupMap("3-0"), nullptr);
    EXPECT_EQ(vlt::FieldText(held->name), "friends");   // a holder keeps its record
    EXPECT_EQ(m_dm.GetMaxGroupID(), 0);                 // only a negative id left
    EXPECT_EQ(m_dm.ClearGroupMap(), 0);
    EXPECT_EQ(m_dm.GetFromGroupMap("-5-0"), nullptr);
}

TEST_F(MapsTest, SystemGroupsAreKeyedZeroDashId)
{
    // The key parts are the other way round from ordinary groups: id 4 is found under "0-4", not
    // "4-0".
    auto* sys = new SYS_GROUP_INFO;
    sys->groupId = 4;
    EXPECT_EQ(m_dm.AddToSysGroupMap(sys), 0);
    EXPECT_NE(m_dm.GetFromSysGroupMap("0-4"), nullptr);
    auto* dup = new SYS_GROUP_INFO;
    dup->groupId = 4;
    EXPECT_EQ(m_dm.AddToSysGroupMap(dup), -1);
    EXPECT_EQ(m_dm.AddToSysGroupMap(nullptr), -1);
    m_dm.ClearSysGroupMap();
    EXPECT_EQ(m_dm.GetFromSysGroupMap("0-4"), nullptr);
}

TEST_F(MapsTest, AFriendKnownOnlyByIdIsReplacedAFullOneIsKept)
{
    // The stored nickname decides. With "Alice" stored, a second add returns -1 and "Alice" stays;
    // with an empty one stored, the add returns 0 and the new record takes its place.
    const struct { const char* storedNick; const char* newNick; int result; const char* kept; } cases[] = {
        {"Alice", "Other", -1, "Alice"},
        {"", "Alice", 0, "Alice"},
    };
    for (const auto& c : cases) {
        // Both cases use account 8201. Without the clear, "Alice" from the first case would still
        // be stored and the second case's first add would return -1.
        m_dm.ClearFriendMap();
        ASSERT_EQ(m_dm.AddToFriendMap(Friend("8201", c.storedNick)), 0);
        EXPECT_EQ(m_dm.AddToFriendMap(Friend("8201", c.newNick)), c.result) << c.storedNick;
        EXPECT_EQ(vlt::FieldText(m_dm.GetFromFriendMap("8201")->user.nickName), c.kept);
    }
    EXPECT_EQ(m_dm.AddToFriendMap(nullptr), -1);
    EXPECT_EQ(m_dm.AddToFriendMap(Friend("", "nobody")), -1);
    EXPECT_EQ(m_dm.GetFromFriendMap(""), nullptr);
    EXPECT_EQ(m_dm.GetFromFriendMap(nullptr), nullptr);
    // Looks up by nickname instead of account. It relies on the last loop case having left "Alice"
    // in the map.
    EXPECT_EQ(m_dm.GetCNFromFriendMap("Alice")->user.account[0], '8');
    EXPECT_EQ(m_dm.GetCNFromFriendMap("Bob"), nullptr);
}

TEST_F(MapsTest, FriendAndFlockAddsWriteTheContactHeaders)
{
    m_dm.AddToFriendMap(Friend("8201", "Alice"));
    m_dm.AddToFriendMap(Friend("8202", ""));
    m_dm.AddToFlockMap(Flock("900", "Traders"));
    m_dm.AddToFlockMap(Flock("901", ""));
    // The header takes the nickname or flock name, and falls back to the id when that is empty, as
    // for 8202 and 901. Kind 0 is a friend, 1 a flock.
    const struct { const char* key; int kind; const char* name; } cases[] = {
        {"8201", 0, "Alice"}, {"8202", 0, "8202"}, {"900", 1, "Traders"}, {"901", 1, "901"}};
    for (const auto& c : cases) {
        CONTACT_HEADER h;
        ASSERT_TRUE(m_dm.GetContactHeader(c.key, h)) << c.key;
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(vlt::FieldText(h.name), c.name);
    }
    m_dm.ClearFriendMap();   // the headers stay
    CONTACT_HEADER h;
    EXPECT_TRUE(m_dm.GetContactHeader("8201", h));
}

TEST_F(MapsTest, SearchesMarkTheFirstHit)
{
    m_dm.AddToFriendMap(Friend("1234", "first"));
    m_dm.AddToFriendMap(Friend("5512", "second"));
    m_dm.AddToFriendMap(Friend("7000", "x12y"));
    m_dm.AddToFriendMap(Friend("8000", "none"));
    // The result key is the text that matched, with the mark inside. For "12", accounts 5512 and
    // 1234 match by number, while 7000 matches through its nickname "x12y". Expected keys stand in
    // byte order: '5' (0x35), '<' (0x3C), 'x' (0x78). An empty text hits at position 0 of the
    // account and leaves an empty mark there.
    const struct { const char* text; std::vector<std::string> keys; } cases[] = {
        {"12", {"55" + kOpen + "12" + kClose, kOpen + "12" + kClose + "34", "x" + kOpen + "12" + kClose + "y"}},
        {"", {kOpen + kClose + "1234", kOpen + kClose + "5512", kOpen + kClose + "7000", kOpen + kClose + "8000"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Keys(m_dm.GetSearchFromFriendMap(c.text).get()), c.keys) << c.text;
    EXPECT_EQ(m_dm.GetSearchFromFriendMap("zzz"), nullptr);
    EXPECT_EQ(m_dm.GetSearchFromFriendMap(nullptr), nullptr);
}

// GBK: "\xB0\xA1" is one character and "\xA1\xB0" another; the bytes of the second also stand across the
// first and the next character. Only a whole-character match is a hit, and the mark wraps whole characters.
TEST_F(MapsTest, TheSearchMarkNeverSplitsADoubleByteCharacter)
{
    // The first friend's name is the bytes B0 A1 B0 A1, so a plain byte search would find A1 B0 at
    // offset 1, in the middle of a character. The third is 78 A1 B0 79, where offset 1 is a true
    // character start. Testing for even offsets would therefore not do; the text has to be walked
    // from its beginning.
    const std::string ah = "\xB0\xA1", quote = "\xA1\xB0";
    m_dm.AddToFriendMap(Friend("8201", (ah + ah).c_str()));            // A1 B0 only across two characters
    m_dm.AddToFriendMap(Friend("8202", (ah + quote).c_str()));         // across, then a real one
    m_dm.AddToFriendMap(Friend("8203", ("x" + quote + "y").c_str()));  // after a single byte
    // The key starting with "x" comes first because std::string compares bytes as unsigned, so
    // 0x78 sorts before 0xB0.
    EXPECT_EQ(Keys(m_dm.GetSearchFromFriendMap(quote.c_str()).get()),
              (std::vector<std::string>{"x" + kOpen + quote + kClose + "y", ah + kOpen + quote + kClose}));
    // A flock member's search and its plain filter follow the same rule.
    m_dm.AddToFlockUserMap("900", Member("8301", (ah + ah).c_str()));
    m_dm.AddToFlockUserMap("900", Member("8302", (ah + quote).c_str()));
    EXPECT_EQ(Keys(m_dm.GetSearchFromGroupMap("900", quote.c_str()).get()),
              (std::vector<std::string>{ah + kOpen + quote + kClose}));
    // This filter returns plain accounts as keys, where the search above returns the marked text.
    EXPECT_EQ(Keys(m_dm.GetSearchFromFlockUserMap("900", quote.c_str()).get()), (std::vector<std::string>{"8302"}));
}

TEST_F(MapsTest, TwoFriendsWithTheSameNicknameAreBothFound)
{
    // Both friends yield the same marked text, "Le" in the mark followed by "e". A result that
    // kept one entry per text would lose one of them, so the size of 2 is the point here.
    m_dm.AddToFriendMap(Friend("8201", "Lee"));
    m_dm.AddToFriendMap(Friend("8202", "Lee"));
    auto found = m_dm.GetSearchFromFriendMap("Le");
    ASSERT_NE(found, nullptr);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ(vlt::FieldText(found->begin()->second->user.account), "8201");
    EXPECT_EQ(vlt::FieldText(std::next(found->begin())->second->user.account), "8202");
}

TEST_F(MapsTest, MarkupInANicknameIsEscaped)
{
    // Matching works on the raw nickname and escaping comes after. That is why typing "<b>" finds
    // the first three characters, and the mark then encloses their escaped form "&lt;b&gt;".
    // Escaping before the search would make "<b>" miss.
    m_dm.AddToFriendMap(Friend("8201", "<b>Bo&b</b>"));
    auto found = m_dm.GetSearchFromFriendMap("Bo");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->begin()->first, "&lt;b&gt;" + kOpen + "Bo" + kClose + "&amp;b&lt;/b&gt;");
    auto typed = m_dm.GetSearchFromFriendMap("<b>");
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->begin()->first, kOpen + "&lt;b&gt;" + kClose + "Bo&amp;b&lt;/b&gt;");
}

TEST_F(MapsTest, FlockMapAndItsSearch)
{
    EXPECT_EQ(m_dm.AddToFlockMap(Flock("900", "Traders")), 0);
    EXPECT_EQ(m_dm.AddToFlockMap(Flock("900", "Again")), -1);
    EXPECT_EQ(m_dm.AddToFlockMap(nullptr), -1);
    EXPECT_EQ(vlt::FieldText(m_dm.GetFromFlockMap("900")->name), "Traders");
    // A hit in the name gives the marked name as key, and a hit in the id gives the marked id, as
    // the next check shows with "90" in 900.
    EXPECT_EQ(Keys(m_dm.GetSearchFromFlockMap("rad").get()), std::vector<std::string>{"T" + kOpen + "rad" + kClose + "ers"});
    EXPECT_EQ(Keys(m_dm.GetSearchFromFlockMap("90").get()), std::vector<std::string>{kOpen + "90" + kClose + "0"});
    EXPECT_TRUE(m_dm.UpdateFlock("900", [](FLOCK_INFO& f) { f.authType = 2; }));
    EXPECT_EQ(m_dm.GetFromFlockMap("900")->authType, 2);
    EXPECT_EQ(m_dm.DelFromFlockMap("900"), 0);
    EXPECT_EQ(m_dm.DelFromFlockMap(nullptr), -1);
    EXPECT_EQ(m_dm.GetFromFlockMap("900"), nullptr);
}

TEST_F(MapsTest, FlockMembers)
{
    EXPECT_EQ(m_dm.GetSearchFromGroupMap("900", "a"), nullptr);   // no member list yet
    EXPECT_EQ(m_dm.AddToFlockUserMap("900", Member("8201", "ann")), 0);
    EXPECT_EQ(m_dm.AddToFlockUserMap("900", Member("8202", "bob")), 0);
    EXPECT_EQ(m_dm.AddToFlockUserMap("900", Member("8201", "dup")), -1);
    EXPECT_EQ(m_dm.AddToFlockUserMap(nullptr, Member("8203", "x")), -1);
    EXPECT_EQ(m_dm.AddToFlockUserMap("900", nullptr), -1);
    EXPECT_EQ(vlt::FieldText(m_dm.GetFromFlockUserMap("900", "8201")->nickName), "ann");
    EXPECT_EQ(m_dm.GetFromFlockUserMap("901", "8201"), nullptr);
    EXPECT_EQ(m_dm.GetFromFlockUserMap("900", "8209"), nullptr);

    auto list = m_dm.GetListFromFlockUserMap("900");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ(m_dm.GetListFromFlockUserMap("901"), nullptr);

    // An empty text lists the members under their plain accounts, without the empty mark that the
    // friend search adds.
    EXPECT_EQ(Keys(m_dm.GetSearchFromGroupMap("900", "").get()), (std::vector<std::string>{"8201", "8202"}));
    EXPECT_EQ(Keys(m_dm.GetSearchFromGroupMap("900", "bo").get()), std::vector<std::string>{kOpen + "bo" + kClose + "b"});
    EXPECT_EQ(Keys(m_dm.GetSearchFromFlockUserMap("900", "an").get()), std::vector<std::string>{"8201"});
    EXPECT_EQ(Keys(m_dm.GetSearchFromFlockUserMap("900", "").get()), (std::vector<std::string>{"8201", "8202"}));

    EXPECT_TRUE(m_dm.UpdateFlockMember("900", "8202", [](USER_INFO& u) { u.state = 1; }));
    EXPECT_EQ(m_dm.GetFromFlockUserMap("900", "8202")->state, 1);
    EXPECT_TRUE(m_dm.DelFromFlockUserMap("900", "8202"));
    EXPECT_TRUE(m_dm.DelFromFlockUserMap("900", "8202"));   // absent: still true
    EXPECT_FALSE(m_dm.DelFromFlockUserMap(nullptr, "8202"));
    EXPECT_EQ(list->size(), 2u);   // the snapshot handed out earlier is unchanged
    // The list taken earlier shares ownership of its members, so "ann" can still be read from it
    // after the clear.
    m_dm.ClearFlockUserMap();
    EXPECT_EQ(m_dm.GetListFromFlockUserMap("900"), nullptr);
    EXPECT_EQ(vlt::FieldText(list->at("8201")->nickName), "ann");
}

TEST_F(MapsTest, SearchResultsArePagesInArrivalOrder)
{
    auto result = [](const char* account) {
        auto* r = new SEARCH_RESULT_INFO;
        vlt::CopyField(r->account, account);
        return r;
    };
    EXPECT_EQ(m_dm.AddToSearchResultMap(1, nullptr), -1);
    m_dm.AddToSearchResultMap(1, result("b"));
    m_dm.AddToSearchResultMap(1, result("a"));
    // Taken between the adds on purpose: the third add must leave this page at two records, while
    // a new lookup sees three.
    auto page1 = m_dm.GetResultFromSearchResultMap(1);
    m_dm.AddToSearchResultMap(1, result("b"));   // no refusal of duplicates
    m_dm.AddToSearchResultMap(2, result("c"));
    EXPECT_EQ(m_dm.GetSearchResultPageCount(), 2);
    ASSERT_NE(page1, nullptr);
    EXPECT_EQ(page1->size(), 2u);   // a page handed out is not changed under its reader
    // "b" was added before "a" and stays at index 0, so a page is not sorted by account.
    EXPECT_EQ(vlt::FieldText(page1->at(0)->account), "b");
    EXPECT_EQ(m_dm.GetResultFromSearchResultMap(1)->size(), 3u);
    EXPECT_EQ(m_dm.GetResultFromSearchResultMap(3), nullptr);
    m_dm.ClearSearchResultMap();
    EXPECT_EQ(m_dm.GetSearchResultPageCount(), 0);
}

TEST_F(MapsTest, FileServersAndRememberedAccounts)
{
    auto server = [](int index, const char* address) {
        auto* s = new FILE_SERVER_INFO;
        s->index = index;
        vlt::CopyField(s->address, address);
        return s;
    };
    EXPECT_EQ(m_dm.AddToFileServerMap(server(1, "127.0.0.1")), 0);
    // The index alone is the key, so a different address does not make the second server
    // acceptable.
    EXPECT_EQ(m_dm.AddToFileServerMap(server(1, "127.0.0.2")), -1);
    EXPECT_EQ(m_dm.AddToFileServerMap(nullptr), -1);
    auto held = m_dm.GetFromFileServerMap(1);
    m_dm.ClearFileServerMap();   // as the file-server list answer does on the receive thread
    EXPECT_EQ(m_dm.GetFromFileServerMap(1), nullptr);
    EXPECT_EQ(vlt::FieldText(held->address), "127.0.0.1");

    auto login = [](const char* name) {
        auto* l = new LOGIN_USER_INFO;
        vlt::CopyField(l->userName, name);
        return l;
    };
    EXPECT_EQ(m_dm.AddToLoginUserMap(login("alice")), 0);
    EXPECT_EQ(m_dm.AddToLoginUserMap(login("alice")), -1);
    EXPECT_EQ(m_dm.AddToLoginUserMap(nullptr), -1);
    EXPECT_TRUE(m_dm.UpdateLoginUser("alice", [](LOGIN_USER_INFO& l) { l.autoLogin = 1; }));
    EXPECT_EQ(m_dm.GetFromLoginUserMap("alice")->autoLogin, 1);
    EXPECT_EQ(m_dm.GetFromLoginUserMap("bob"), nullptr);
    EXPECT_EQ(m_dm.DelFromLoginUserMap("alice"), 0);
    EXPECT_EQ(m_dm.DelFromLoginUserMap(nullptr), -1);
    EXPECT_EQ(m_dm.GetFromLoginUserMap("alice"), nullptr);
}

TEST_F(MapsTest, FlockAlertModes)
{
    // A flock without an entry reads as mode 1, but a null id reads as 0, so callers can tell the
    // two apart.
    EXPECT_EQ(m_dm.GetFromFlockMsgAlertMap("900"), 1);   // no entry
    EXPECT_EQ(m_dm.GetFromFlockMsgAlertMap(nullptr), 0);
    EXPECT_EQ(m_dm.AddToFlockMsgAlertMap(nullptr, 2), -1);
    EXPECT_EQ(m_dm.AddToFlockMsgAlertMap("900", 3), 0);
    EXPECT_EQ(m_dm.AddToFlockMsgAlertMap("900", 2), 0);   // overwrites
    // With the common option off, a flock's own entry counts: 2 for 900, and the default 1 for
    // 901. With it on, the common type 3 wins for both, even over the stored 2.
    m_dm.m_UserOptions.UseCommonFlockMsgAlert = 0;
    EXPECT_EQ(m_dm.GetFlockMsgAlert("900"), 2);
    EXPECT_EQ(m_dm.GetFlockMsgAlert("901"), 1);
    m_dm.m_UserOptions.UseCommonFlockMsgAlert = 1;
    m_dm.m_UserOptions.CommonFlockMsgAlertType = 3;
    EXPECT_EQ(m_dm.GetFlockMsgAlert("900"), 3);
    EXPECT_EQ(m_dm.GetFlockMsgAlert("901"), 3);
    // The lookups of 901 must not create an entry, so the size is still 1.
    EXPECT_EQ(m_dm.GetFlockMsgAlertMap().size(), 1u);
    m_dm.ClearFlockMsgAlertMap();
    EXPECT_EQ(m_dm.GetFromFlockMsgAlertMap("900"), 1);
}

// Friends, flock members and remembered accounts: an update never changes a record in place. A record a
// reader holds stays as it was; the next lookup gives the changed copy. Under ThreadSanitizer a change in
// place would be a reported race with the reader below, which reads its records without the lock.
TEST_F(MapsTest, UpdatesReplaceTheRecordWithAChangedCopy)
{
    m_dm.AddToFriendMap(Friend("8201", "a"));
    m_dm.AddToFlockUserMap("900", Member("8301", "m"));
    auto* user = new LOGIN_USER_INFO;
    vlt::CopyField(user->userName, "amy");
    m_dm.AddToLoginUserMap(user);
    const auto heldFriend = m_dm.GetFromFriendMap("8201");
    const auto heldMember = m_dm.GetFromFlockUserMap("900", "8301");
    const auto heldUser = m_dm.GetFromLoginUserMap("amy");
    // The member list is taken before the update too, because an update must leave the old record
    // in such a snapshot as well.
    const auto members = m_dm.GetListFromFlockUserMap("900");
    EXPECT_TRUE(m_dm.UpdateFriend("8201", [](FRIEND_INFO& f) { f.user.state = 3; }));
    EXPECT_TRUE(m_dm.UpdateFlockMember("900", "8301", [](USER_INFO& u) { u.state = 2; }));
    EXPECT_TRUE(m_dm.UpdateLoginUser("amy", [](LOGIN_USER_INFO& u) { u.onlineState = 4; }));
    EXPECT_FALSE(m_dm.UpdateFriend("nobody", [](FRIEND_INFO&) {}));
    EXPECT_EQ(heldFriend->user.state, 0);
    EXPECT_EQ(heldMember->state, 0);
    EXPECT_EQ(heldUser->onlineState, 0);
    EXPECT_EQ(members->at("8301")->state, 0);
    EXPECT_EQ(m_dm.GetFromFriendMap("8201")->user.state, 3);
    // The replacement starts as a copy of the old record, so fields the callback does not touch,
    // such as the nickname, carry over.
    EXPECT_EQ(vlt::FieldText(m_dm.GetFromFriendMap("8201")->user.nickName), "a");
    EXPECT_EQ(m_dm.GetFromFlockUserMap("900", "8301")->state, 2);
    EXPECT_EQ(m_dm.GetFromLoginUserMap("amy")->onlineState, 4);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            const auto v = static_cast<uint8_t>(i & 3);
            m_dm.UpdateFriend("8201", [v](FRIEND_INFO& f) { f.user.state = v; });
            m_dm.UpdateFlockMember("900", "8301", [v](USER_INFO& u) { u.state = v; });
            m_dm.UpdateLoginUser("amy", [v](LOGIN_USER_INFO& u) { u.onlineState = v; });
        }
        stop = true;
    });
    long sum = 0;
    // Nothing is removed during this test, so the three lookups are used without null checks. If
    // the writer finishes first, the loop may not run at all and the sum stays 0, which the last
    // check allows.
    while (!stop) {
        const auto f = m_dm.CurrentFriend("8201");
        const auto m = m_dm.GetFromFlockUserMap("900", "8301");
        const auto u = m_dm.GetFromLoginUserMap("amy");
        sum += f->user.state + m->state + u->onlineState;   // read without the maps' locks
    }
    // The thread must be joined before the body ends, since destroying a joinable std::thread
    // terminates the program. An ASSERT that returns early between start and join would cause just
    // that.
    writer.join();
    EXPECT_GE(sum, 0);
}

// A receive-like thread fills and empties the maps while a GUI-like thread reads the records it got;
// run under ThreadSanitizer and AddressSanitizer, no reader may touch a freed record.
TEST_F(MapsTest, ReadersNeverSeeAFreedRecordWhileAnotherThreadClears)
{
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        for (int round = 0; round < 300; ++round) {
            for (int i = 0; i < 20; ++i) {
                const std::string id = std::to_string(8200 + i);
                m_dm.AddToFriendMap(Friend(id.c_str(), "nick"));
                auto* s = new FILE_SERVER_INFO;
                s->index = i;
                m_dm.AddToFileServerMap(s);
                m_dm.AddToFlockUserMap("900", Member(id.c_str(), "m"));
                m_dm.UpdateFriend(id.c_str(), [&](FRIEND_INFO& f) { f.user.state = static_cast<uint8_t>(round & 3); });
            }
            // Emptying the maps each round lets the next round's adds store new records instead of
            // being refused as duplicates, and drops records the reader may be holding at that
            // moment.
            m_dm.ClearFriendMap();
            m_dm.ClearFileServerMap();
            m_dm.ClearFlockUserMap();
        }
        stop = true;
    });
    long seen = 0;
    while (!stop) {
        for (int i = 0; i < 20; ++i) {
            const std::string id = std::to_string(8200 + i);
            // Unlike the test above, any lookup may come back null here, because the receiver can
            // clear the map at any time.
            if (auto f = m_dm.GetFromFriendMap(id.c_str())) {
                FRIEND_INFO copy;
                // The friend may be cleared between the lookup and this call, so the copy's state
                // is multiplied by 0 and the count depends only on the held record.
                m_dm.UpdateFriend(id.c_str(), [&](FRIEND_INFO& live) { copy = live; });
                seen += vlt::FieldText(f->user.nickName).size() + copy.user.state * 0;
            }
            if (auto s = m_dm.GetFromFileServerMap(i)) seen += s->index >= 0;
            if (auto m = m_dm.GetFromFlockUserMap("900", id.c_str())) seen += m->account[0] == '8';
        }
        // "82" begins each account from 8200 to 8219, so whatever friends are present are hits.
        // The variable in the if keeps the result map alive for the whole loop.
        if (auto found = m_dm.GetSearchFromFriendMap("82"))
            for (const auto& [key, f] : *found) seen += f->user.account[0] == '8';
        if (auto list = m_dm.GetListFromFlockUserMap("900"))
            for (const auto& [key, m] : *list) seen += m->nickName[0] == 'm';
    }
    receiver.join();
    EXPECT_GE(seen, 0);
}
