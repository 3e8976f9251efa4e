// The user search in a whole client against the test chat server: the search requests as the server
// receives them (byte-exact), the answers paged into the result list with the mapping of their columns,
// the profile of a result, the friend request and the flock application with their checks, the Return key
// on each page, the pages the main menu opens, and the close and minimise buttons. A scripted peer (frank)
// is found, asked and answers; alice's client files him.
#include "dialogs/UserSearchInterface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <cstring>

#include "controls/CFriendTreeUI.h"
#include "dialogs/AddUserRspInterface.h"
#include "dialogs/DialogsTestSupport.h"
#include "link/CVLTLinkExchanges.h"
#include "link/VLTMessageTypes.h"
#include "peer/ChatBot.h"
#include "peer/ChatExchanges.h"
#include "peer/PeerFrame.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"

using namespace dialogs_test;

namespace {

// Each test gets its own server, a logged-in client for alice and a recorder for the message
// boxes. The tests work the window's controls by name, then check the frames the server received,
// the boxes recorded and the controls' texts. The members are destroyed in reverse order, so the
// temporary program directory outlives the client and the server.
class UserSearch : public ::testing::Test {
protected:
    // The server has to run before the client logs in, and the recorder is installed before the
    // log-in so that boxes raised from then on are caught. A fatal assertion here skips the test
    // body, but TearDown still runs.
    void SetUp() override
    {
        App();
        platform::SetProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        fixture = DemoFixture();
        server = std::make_unique<peer::ChatServer>(fixture);
        ASSERT_TRUE(server->Start());
        client = std::make_unique<Client>();
        boxes = std::make_unique<BoxRecorder>(client->desktop);
        ASSERT_TRUE(client->LogIn(*server, "alice", "alice123"));
        // The log-in returning does not mean the contact data is there. The tests check against
        // friends and flocks, so the set-up ends only when one of each has arrived.
        ASSERT_TRUE(WaitGui([&] { return client->data.GetFromFriendMap("erin") && client->data.GetFromFlockMap("800001"); }));
    }
    // Takes things down in the reverse order of SetUp: the recorder was built on the client's
    // desktop, so it goes before the client, and the client goes while the server still runs.
    void TearDown() override
    {
        boxes.reset();
        client.reset();
        if (server) server->Stop();
    }
    // Opens the window as the main menu does.
    UserSearchInterface* Open(int page)
    {
        // The page number is not the tab index: page 0 shows tab 0 of SearchTab, but page 2 shows
        // tab 4. The registry key is empty because there is one such window, so a second call
        // returns the window already open. The result is null if none is registered.
        client->main->OpenUserSearchInterface(page);
        auto* w = GetApp().GetWindowRegistry().FindAs<UserSearchInterface>(VLTWindowKind::UserSearchInterface, std::string());
        if (w) w->GetPaintManager()->UpdateLayout();
        return w;
    }
    CControlUI* C(UserSearchInterface* w, const char* name) { return w->GetPaintManager()->FindControl(QString::fromLatin1(name)); }
    // The cast is unchecked: the caller must name a control that really is a T. Use it only on
    // names known to exist, since the callers dereference the result at once.
    template <class T>
    T* As(UserSearchInterface* w, const char* name) { return static_cast<T*>(C(w, name)); }
    int Tab(UserSearchInterface* w, const char* tab) { return As<CTabLayoutUI>(w, tab)->GetCurSel(); }
    // Waits, because closing may finish only after further events have run. A window is closed
    // here when its entry has left the registry.
    bool Closed()
    {
        return WaitGui([] { return !GetApp().GetWindowRegistry().Contains(VLTWindowKind::UserSearchInterface, std::string()); }, 5s);
    }
    void SetEdit(UserSearchInterface* w, const char* name, const char* utf8) { As<CEditUI>(w, name)->SetText(U(utf8)); }
    // The next search request the server gets after `after`.
    std::optional<peer::RecordedFrame> NextSearch(uint64_t after) { return server->WaitFor(MSG_SEARCH_USER_REQ, nullptr, 5s, after); }
    // Both buttons have to be enabled, although they sit on different pages: a search from either
    // page disables the two together.
    bool FindEnabled(UserSearchInterface* w) { return C(w, "AccuratelyFindBtn")->IsEnabled() && C(w, "ConditionFindBtn")->IsEnabled(); }
    // Return pressed in the focused edit of the page.
    void Return(UserSearchInterface* w, const char* edit)
    {
        QLineEdit* line = As<CEditUI>(w, edit)->GetEditWidget();
        // A fatal assertion in a helper leaves only the helper. The calling test goes on and fails
        // at its own check of what Return should have done.
        ASSERT_NE(line, nullptr);
        line->setFocus();
        // sendEvent delivers the events synchronously, so the window has handled the key when this
        // helper returns. Whatever goes out to the server still has to be waited for.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(line, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(line, &release);
    }
    QString RowText(UserSearchInterface* w, int row, const char* label)
    {
        auto* item = dynamic_cast<CContainerUI*>(As<CListUI>(w, "SearchResultList")->GetItemAt(row));
        CControlUI* c = item ? item->FindSubControl(QString::fromLatin1(label)) : nullptr;
        return c ? c->GetText() : QString("<none>");
    }

    testing_support::TempDir home;
    peer::ChatFixture fixture;
    std::unique_ptr<peer::ChatServer> server;
    std::unique_ptr<Client> client;
    std::unique_ptr<BoxRecorder> boxes;
};

// Builds the expected body of 135 bytes, with the own account first and the criteria from offset
// 16. The texts have fixed widths, so each offset is the previous one plus its width: account 16 +
// 12 = 28, nick 28 + 40 = 68, sex 68 + 10 = 78. The numbers at 12, 127 and 131 are the same in
// each case tested.
std::vector<uint8_t> SearchBytes(const std::string& account, const std::string& nick, const std::string& sex, uint32_t age,
                                 uint8_t experience, const std::string& fields, uint32_t trading)
{
    return peer::BodyWriter(135).Text(0, 12, "alice").U32(12, 1).Text(16, 12, account).Text(28, 40, nick).Text(68, 10, sex)
        .U32(78, age).U8(82, experience).Text(83, 40, fields).U32(123, trading).U32(127, 0).U32(131, 25).Take();
}

}  // namespace

// Runs the cases through one window in turn and compares each whole body, so a shifted field or a
// stray byte in the padding fails too.
TEST_F(UserSearch, TheSearchRequestsAreSentByteExact)
{
    UserSearchInterface* w = Open(0);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetWidget()->windowTitle(), U("添加联系人"));
    EXPECT_FALSE(C(w, "FindResultsOpt")->IsEnabled());   // until results arrive
    EXPECT_FALSE(Screenshot(*w, "user-search-exact.png").empty());

    // Both edits empty: refused, nothing sent.
    Click(*w, "AccuratelyFindBtn");
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].text, U("Velinta账号、昵称至少输入一项"));
    EXPECT_EQ(boxes->boxes[0].title, U("查找联系人提示信息"));
    EXPECT_EQ(server->Count(MSG_SEARCH_USER_REQ), 0u);

    // One character per field of interest, '0' for not ticked. The last case ticks three of them
    // and expects '1' at positions 0, 7 and 22 of the 23.
    const std::string zeros(23, '0');
    struct Case {
        const char* name;
        std::function<void()> set;
        std::vector<uint8_t> bytes;
    };
    // The order matters, since the controls keep their values from case to case. The second case
    // sets only the account and still expects the nickname of the first. The third leaves both
    // edits filled and expects neither in the body, because the condition page sends only its own
    // criteria.
    const std::vector<Case> cases = {
        {"nickname alone", [&] { SetEdit(w, "CNameEdit", "李明"); }, SearchBytes("", G("李明"), "", 0, ' ', zeros, 0)},
        {"account and nickname", [&] { SetEdit(w, "UserNameEdit", "bob"); }, SearchBytes("bob", G("李明"), "", 0, ' ', zeros, 0)},
        {"every combo at 不限, nothing ticked", [] {}, SearchBytes("", "", "", 0, ' ', zeros, 0)},
        {"80后 alone", [&] { As<CComboUI>(w, "AgeCombo")->SelectItem(4); }, SearchBytes("", "", "", 80, ' ', zeros, 0)},
        {"女 alone",
         [&] {
             // Puts the age combo back to its first entry. Left at entry 4 by the case before, it
             // would still send 80.
             As<CComboUI>(w, "AgeCombo")->SelectItem(0);
             As<CComboUI>(w, "UserSexCombo")->SelectItem(2);
         },
         SearchBytes("", "", "1", 0, ' ', zeros, 0)},
        {"fields, trading methods, experience",
         [&] {
             // Sex entry 1 is sent as "0" and entry 2 as "1", age entry 1 as 50 and entry 4 as 80,
             // experience entry 3 as 'C'. An experience left alone is sent as a space, not as
             // zero. The two trading methods are bits that add up: 2 | 32 = 34.
             As<CComboUI>(w, "UserSexCombo")->SelectItem(1);
             As<CComboUI>(w, "AgeCombo")->SelectItem(1);
             As<CComboUI>(w, "ExperCombo")->SelectItem(3);
             As<COptionUI>(w, "FieldMacroEconomyOpt")->Selected(true);
             As<COptionUI>(w, "FieldGoldOpt")->Selected(true);
             As<COptionUI>(w, "FieldOtherOpt")->Selected(true);
             As<COptionUI>(w, "TradTrendAnalysisOpt")->Selected(true);
             As<COptionUI>(w, "TradOtherOpt")->Selected(true);
         },
         SearchBytes("", "", "0", 50, 'C', "10000001000000000000001", 2 | 32)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Only the first two cases belong to the exact page. A case added before them or between
        // them shifts this limit.
        const bool exact = i < 2;
        As<COptionUI>(w, exact ? "AccuratelyFindUserOpt" : "ConditionFindUserOpt")->Selected(true);
        c.set();
        // Taken before the click, so that the wait below cannot be satisfied by the request of an
        // earlier case.
        const uint64_t before = server->LastSeq();
        Click(*w, exact ? "AccuratelyFindBtn" : "ConditionFindBtn");
        const auto sent = NextSearch(before);
        ASSERT_TRUE(sent.has_value()) << c.name;
        EXPECT_EQ(sent->body, c.bytes) << c.name;
        // The answer enables the find buttons again (and shows the results).
        ASSERT_TRUE(WaitGui([&] { return FindEnabled(w); })) << c.name;
    }
    // Six cases make six requests, and the single box is still the refusal from the start, so no
    // case raised another one.
    EXPECT_EQ(server->Count(MSG_SEARCH_USER_REQ), cases.size());
    EXPECT_EQ(boxes->boxes.size(), 1u);
}

// The window disables its find buttons by itself after a search, and only an answer enables them.
// Return does not go through the buttons, so it keeps working meanwhile.
TEST_F(UserSearch, WhileASearchIsOutstandingTheFindButtonsWaitAndReturnStillSearches)
{
    // A copy of the standard handler, taken before it is replaced, so that it can be put back for
    // the last search.
    const peer::ChatHandler answer = server->Handler(MSG_SEARCH_USER_REQ);
    server->SetHandler(MSG_SEARCH_USER_REQ, {});   // the server keeps the search unanswered
    UserSearchInterface* w = Open(0);
    ASSERT_NE(w, nullptr);
    SetEdit(w, "UserNameEdit", "bob");
    uint64_t before = server->LastSeq();
    Click(*w, "AccuratelyFindBtn");
    ASSERT_TRUE(NextSearch(before).has_value());
    // Lets the client run its pending events first, so the check shows that the buttons stay
    // disabled and not merely that they were disabled at the click.
    Pump(100);
    EXPECT_FALSE(C(w, "AccuratelyFindBtn")->IsEnabled());
    EXPECT_FALSE(C(w, "ConditionFindBtn")->IsEnabled());
    // Return on the exact page and on the condition page searches anyway.
    before = server->LastSeq();
    Return(w, "UserNameEdit");
    ASSERT_TRUE(NextSearch(before).has_value());
    As<COptionUI>(w, "ConditionFindUserOpt")->Selected(true);
    before = server->LastSeq();
    // Calls the window's key handler directly, as no edit has the focus on this page. The exact
    // page above goes through a real key event instead.
    w->OnReturnKey();
    ASSERT_TRUE(NextSearch(before).has_value());
    // The answer to the last one enables them.
    server->SetHandler(MSG_SEARCH_USER_REQ, answer);
    before = server->LastSeq();
    // The fourth search of this test and the first to be answered. One answer is enough to enable
    // both buttons, whatever number of searches went without.
    w->OnReturnKey();
    ASSERT_TRUE(WaitGui([&] { return FindEnabled(w); }));
    EXPECT_TRUE(C(w, "FindResultsOpt")->IsEnabled());
    EXPECT_EQ(Tab(w, "SearchTab"), 2);
}

TEST_F(UserSearch, ThirtyResultsMakeTwoPagesWithTheColumnsMapped)
{
    // Fills the population up to 30 accounts in all, whatever the fixture holds. With its seven
    // accounts that adds 23, s001 to s023, so the first page has 25 rows and the second 5,
    // starting at s019 (7 + 19 = 26).
    server->Exchanges().SetSearchPopulation(30 - static_cast<int>(fixture.accounts.size()));
    // bob is busy, and the main contact tree shows him so.
    peer::ChatBot bob;
    ASSERT_TRUE(bob.Login(server->Port(0), "bob", "bob123"));
    bob.Send(142, {2});
    // The presence has to reach alice's client before the search, because the results take a
    // friend's icon from the presence the client knows.
    ASSERT_TRUE(WaitGui([&] {
        auto* node = dynamic_cast<CFriendTreeBaseNodeUI*>(client->main->GetFriendTree()->FindNode("bob"));
        return node && node->Label("FriendIcon")->GetBkImage() == "res='266' restype='PNG' dest='5,5,23,23'";
    }));
    UserSearchInterface* w = Open(0);
    ASSERT_NE(w, nullptr);
    As<COptionUI>(w, "ConditionFindUserOpt")->Selected(true);
    EXPECT_EQ(Tab(w, "SearchTab"), 1);
    EXPECT_FALSE(Screenshot(*w, "user-search-condition.png").empty());
    Click(*w, "ConditionFindBtn");
    // The page number turning 1 is the sign that the answer has been filed into the list; the
    // controls are read only after that.
    ASSERT_TRUE(WaitGui([&] { return w->CurrentPage() == 1; }));
    auto* list = As<CListUI>(w, "SearchResultList");
    EXPECT_EQ(Tab(w, "SearchTab"), 2);
    EXPECT_TRUE(As<COptionUI>(w, "FindResultsOpt")->IsSelected());
    EXPECT_EQ(C(w, "PageLabel")->GetText(), U("当前第1页，共2页"));
    EXPECT_FALSE(C(w, "PrevPageBtn")->IsEnabled());
    EXPECT_TRUE(C(w, "NextPageBtn")->IsEnabled());
    EXPECT_EQ(list->GetCount(), 25);
    EXPECT_EQ(list->GetCurSel(), 0);
    // A fixture account: nickname, the empty texts mapped (sex "" reads 0, age 0, no experience, no area).
    EXPECT_EQ(RowText(w, 0, "SearchItemUserName"), QString("alice"));
    EXPECT_EQ(RowText(w, 0, "SearchItemCName"), U("王小丽"));
    EXPECT_EQ(RowText(w, 0, "SearchItemUserSex"), U("男"));
    EXPECT_EQ(RowText(w, 0, "SearchItemAge"), U("未填写"));
    EXPECT_EQ(RowText(w, 0, "SearchItemTradeExp"), U("未填写"));
    EXPECT_EQ(RowText(w, 0, "SearchItemUserArea"), U("其他"));
    // The icons: a friend shows his presence as the contact tree draws it (bob busy, dave and the service
    // account offline), anybody else (alice herself, a made-up account) the plain user icon.
    const struct {
        const char* account;
        int icon;
        bool isFriend;
    } icons[] = {{"alice", 268, false}, {"bob", 266, true}, {"dave", 269, true}, {"service1", 269, true}, {"s001", 268, false}};
    // The expected icon number is checked first. For friends the image is then compared with the
    // one in the contact tree, where only the target rectangle differs, so the two views cannot
    // drift apart unnoticed.
    for (const auto& c : icons) {
        CControlUI* icon = nullptr;
        for (int i = 0; i < list->GetCount() && !icon; ++i)
            if (RowText(w, i, "SearchItemUserName") == QString::fromLatin1(c.account))
                icon = dynamic_cast<CContainerUI*>(list->GetItemAt(i))->FindSubControl("SearchItemUserIcon");
        ASSERT_NE(icon, nullptr) << c.account;
        EXPECT_EQ(icon->GetBkImage(), QString("res='%1' restype='PNG' dest='4,4,22,22'").arg(c.icon)) << c.account;
        if (!c.isFriend) continue;
        auto* node = dynamic_cast<CFriendTreeBaseNodeUI*>(client->main->GetFriendTree()->FindNode(QString::fromLatin1(c.account)));
        ASSERT_NE(node, nullptr) << c.account;
        EXPECT_EQ(icon->GetBkImage(), node->Label("FriendIcon")->GetBkImage().replace("5,5,23,23", "4,4,22,22")) << c.account;
    }
    EXPECT_FALSE(Screenshot(*w, "user-search-results.png").empty());

    // The label, the buttons and the list are checked straight after the click, with no wait for
    // the server in between.
    Click(*w, "NextPageBtn");
    EXPECT_EQ(C(w, "PageLabel")->GetText(), U("当前第2页，共2页"));
    EXPECT_TRUE(C(w, "PrevPageBtn")->IsEnabled());
    EXPECT_FALSE(C(w, "NextPageBtn")->IsEnabled());
    ASSERT_EQ(list->GetCount(), 5);
    EXPECT_EQ(list->GetCurSel(), 0);
    // s019 .. s023: the server's made-up profiles (sex n%3, age 40+10*(n%7), experience 'A'+n%6, area on odd n).
    const struct {
        // Worked from the formulas above, s019 has sex 19%3 = 1, age 40+10*5 = 90, experience
        // 'A'+1 = 'B' and, being odd, an area. s022 has age 40+10*1 = 50 and 'E', the highest
        // experience with a text of its own. Ages 40 and 100 lie outside the decades on offer and
        // read as not filled in, as does 'F'.
        const char *account, *nick, *sex, *age, *experience, *area;
    } rows[] = {
        {"s019", "s019", "女", "90后及以后", "1 - 2 年", "Area 19"},
        {"s020", "s020", "", "未填写", "3 - 5 年", "其他"},   // sex 2 leaves the label as built; age 100
        {"s021", "s021", "男", "未填写", "6 - 10年", "Area 21"},   // age 40
        {"s022", "s022", "女", "50后或更早", "10年以上", "其他"},
        {"s023", "s023", "", "60后", "未填写", "Area 23"},   // experience 'F'
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(RowText(w, i, "SearchItemUserName"), U(rows[i].account)) << i;
        EXPECT_EQ(RowText(w, i, "SearchItemCName"), U(rows[i].nick)) << i;   // no nickname: the account
        EXPECT_EQ(RowText(w, i, "SearchItemUserSex"), U(rows[i].sex)) << i;
        EXPECT_EQ(RowText(w, i, "SearchItemAge"), U(rows[i].age)) << i;
        EXPECT_EQ(RowText(w, i, "SearchItemTradeExp"), U(rows[i].experience)) << i;
        EXPECT_EQ(RowText(w, i, "SearchItemUserArea"), U(rows[i].area)) << i;
    }
    Click(*w, "PrevPageBtn");
    EXPECT_EQ(C(w, "PageLabel")->GetText(), U("当前第1页，共2页"));
    EXPECT_EQ(list->GetCount(), 25);
    // Return on the results page does nothing.
    const uint64_t before = server->LastSeq();
    // The pump gives a request the chance to go out before the short wait looks for it; without it
    // the check could pass too early.
    w->OnReturnKey();
    Pump(100);
    EXPECT_FALSE(server->WaitFor(MSG_SEARCH_USER_REQ, nullptr, 50ms, before).has_value());
    EXPECT_TRUE(boxes->boxes.empty());
}

// An empty answer is still an answer: it enables the find buttons for another try, but the user
// stays on the search page and the results option remains out of reach.
TEST_F(UserSearch, AnAnswerWithoutResultsSaysSoAndKeepsTheResultsDisabled)
{
    UserSearchInterface* w = Open(0);
    ASSERT_NE(w, nullptr);
    SetEdit(w, "UserNameEdit", "nobody");
    Click(*w, "AccuratelyFindBtn");
    ASSERT_TRUE(WaitGui([&] { return !boxes->boxes.empty(); }));
    EXPECT_EQ(boxes->boxes[0].text, U("没有查找到符合相关条件的用户"));
    EXPECT_EQ(boxes->boxes[0].title, U("查找联系人提示信息"));
    EXPECT_FALSE(C(w, "FindResultsOpt")->IsEnabled());
    EXPECT_TRUE(FindEnabled(w));
    EXPECT_EQ(Tab(w, "SearchTab"), 0);
}

TEST_F(UserSearch, TheProfileOfAResultFillsTheReadOnlyEditsAndBackClearsThem)
{
    UserSearchInterface* w = Open(0);
    ASSERT_NE(w, nullptr);
    // Without a selection nothing is asked.
    uint64_t before = server->LastSeq();
    // Called directly and not through its button, to reach the handler's own check for a
    // selection.
    w->OnBtn_ViewInfo();
    EXPECT_FALSE(server->WaitFor(MSG_USER_DETAIL_INFO_REQ_NEW, nullptr, 50ms, before).has_value());
    SetEdit(w, "UserNameEdit", "bob");
    Click(*w, "AccuratelyFindBtn");
    // The first row is selected when results arrive, so the profile button has its account without
    // a click in the list.
    ASSERT_TRUE(WaitGui([&] { return w->CurrentPage() == 1; }));
    before = server->LastSeq();
    Click(*w, "ViewInfoBtn");
    // ShowSearchTab is a second tab layout, apart from SearchTab. It switches at the click, before
    // the profile has come, which is why the texts are waited for below.
    EXPECT_EQ(Tab(w, "ShowSearchTab"), 1);
    const auto asked = server->WaitFor(MSG_USER_DETAIL_INFO_REQ_NEW, nullptr, 5s, before);
    ASSERT_TRUE(asked.has_value());
    // The account is a zero-padded text at the start of the body, so reading it as a C string
    // stops at the padding.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(asked->body.data())), "bob");
    // Only the account is waited for. The other edits are read once right after it, so they have
    // to be filled in the same step.
    ASSERT_TRUE(WaitGui([&] { return C(w, "DetailUsernameEdit")->GetText() == "bob"; }));
    const struct {
        const char *edit, *text;
    } shown[] = {
        {"DetailCNameEdit", "李明"}, {"DetailSignedEdit", "今天行情不错"}, {"DetailPhoneEdit", "(空)"},
        {"DetailMobilEdit", "(空)"}, {"DetailEmailEdit", "(空)"},        {"DetailIpAddrEdit", "(空)"},
        {"DetailAreaEdit", "(空)"},  {"DetailSexEdit", "男"},            {"DetailBirthEdit", "(空)"},
    };
    for (const auto& s : shown) {
        EXPECT_EQ(C(w, s.edit)->GetText(), U(s.text)) << s.edit;
        EXPECT_TRUE(As<CEditUI>(w, s.edit)->IsReadOnly()) << s.edit;
    }
    EXPECT_FALSE(Screenshot(*w, "user-search-profile.png").empty());
    Click(*w, "DetailBackBtn");
    EXPECT_EQ(Tab(w, "ShowSearchTab"), 0);
    for (const auto& s : shown) EXPECT_TRUE(C(w, s.edit)->GetText().isEmpty()) << s.edit;
    EXPECT_TRUE(C(w, "DetailUsernameEdit")->GetText().isEmpty());

    // The birthday and sex texts of a profile.
    const struct {
        const char *birthday, *shown;
    } birthdays[] = {{"5-8", "5月8日"}, {"12-31", "12月31日"}, {"0-5", "(空)"}, {"5-0", "(空)"}, {"", "(空)"}};
    // The stored form is month-day without leading zeros. A zero in either part, or an empty text,
    // counts as no birthday: "5-8" gives the 8th of May, "0-5" the empty mark.
    for (const auto& b : birthdays) EXPECT_EQ(UserSearchInterface::BirthdayText(b.birthday), U(b.shown)) << b.birthday;
}

// Follows one request from the search result to both friend lists: alice's refusals first, then
// the bytes sent, the peer's answer, and the filing on either side.
TEST_F(UserSearch, AFriendRequestIsCheckedSentAndAnsweredByThePeer)
{
    peer::ChatBot frank;
    ASSERT_TRUE(frank.Login(server->Port(0), "frank", "frank123"));
    UserSearchInterface* w = Open(0);
    ASSERT_NE(w, nullptr);
    // Without a selection the add button does nothing.
    Click(*w, "AddFriendBtn");
    EXPECT_EQ(Tab(w, "SearchTab"), 0);
    SetEdit(w, "UserNameEdit", "frank");
    Click(*w, "AccuratelyFindBtn");
    ASSERT_TRUE(WaitGui([&] { return w->CurrentPage() == 1; }));
    // Adding from the results moves to the friend page and carries the selected account into its
    // edit.
    Click(*w, "AddFriendBtn");
    EXPECT_EQ(Tab(w, "SearchTab"), 3);
    EXPECT_EQ(C(w, "AddUserNameEdit")->GetText(), QString("frank"));

    // Refusals, in their order, each titled "添加联系人提示信息"; nothing is sent.
    client->data.UpdateGroup("2-0", [](GROUP_INFO& g) { vlt::CopyField(g.name, ""); });
    // Each account fails one check: empty, the own account, then accounts already among the
    // contacts, where the text names the group. The group emptied just above is carol's, and it is
    // shown under the name for ungrouped users.
    const struct {
        const char *account, *text;
    } refusals[] = {
        {"", "请输入Velinta账号"},
        {"alice", "不可以添加自己为好友"},
        {"bob", "此账号已在您的联系人列表中，所在分组为\"我的好友\""},
        {"erin", "此账号已在您的联系人列表中，所在分组为\"家人\""},
        {"carol", "此账号已在您的联系人列表中，所在分组为\"未分组用户\""},      // a group without a name
        {"service1", "此账号已在您的联系人列表中，所在分组为\"服务\""},   // the service accounts' system group
    };
    const uint64_t before = server->LastSeq();
    for (const auto& r : refusals) {
        // Cleared in each round, so a count of one means that this refusal raised exactly one box.
        boxes->boxes.clear();
        SetEdit(w, "AddUserNameEdit", r.account);
        Click(*w, "SendInvitationsBtn");
        ASSERT_EQ(boxes->boxes.size(), 1u) << r.account;
        EXPECT_EQ(boxes->boxes[0].text, U(r.text)) << r.account;
        EXPECT_EQ(boxes->boxes[0].title, U("添加联系人提示信息"));
    }
    // One wait covers all six refusals, since the sequence number was taken before the first.
    EXPECT_FALSE(server->WaitFor(MSG_ADD_FRIEND_REQ, nullptr, 50ms, before).has_value());

    SetEdit(w, "AddUserNameEdit", "frank");
    SetEdit(w, "AddUserRemarkInfoEdit", "我是王小丽");
    EXPECT_FALSE(Screenshot(*w, "user-search-add-friend.png").empty());
    boxes->boxes.clear();
    Return(w, "AddUserRemarkInfoEdit");   // Return runs the page's action
    const auto sent = server->WaitFor(MSG_ADD_FRIEND_REQ, nullptr, 5s, before);
    ASSERT_TRUE(sent.has_value());
    // The size is 12 + 40 + 12 + 40 for the four texts plus 4 for the sequence number. It is
    // asserted as fatal because the copy below reads up to byte 108.
    ASSERT_EQ(sent->body.size(), 108u);
    std::vector<uint8_t> expected =
        peer::BodyWriter(108).Text(0, 12, "alice").Text(12, 40, G("王小丽")).Text(52, 12, "frank").Text(64, 40, G("我是王小丽")).Take();
    // The number cannot be predicted, so it is taken over from the frame itself. The comparison is
    // then strict for the 104 bytes before it.
    std::memcpy(expected.data() + 104, sent->body.data() + 104, 4);   // the client's sequence number
    EXPECT_EQ(sent->body, expected);
    EXPECT_TRUE(boxes->boxes.empty());
    EXPECT_TRUE(Closed());

    // frank gets the request and agrees; alice's answer window files him.
    const auto relayed = frank.WaitFor(MSG_ADD_FRIEND_REQ, nullptr, 5s);
    ASSERT_TRUE(relayed.has_value());
    // A fixed head of 72 bytes followed by the text. The 14 at offset 70 is the length of that
    // text, seven characters of two bytes each, so it has to change together with the text.
    auto answer = peer::BodyWriter(72).Text(0, 12, "frank").Text(12, 40, G("李华")).Text(52, 12, "alice").U32(64, 1).U16(68, 1)
                      .U16(70, 14).Take();
    const std::string text = G("添加好友成功！");
    answer.insert(answer.end(), text.begin(), text.end());
    ASSERT_TRUE(frank.Send(MSG_ADD_FRIEND_RSP, answer));
    // The answer window is registered under the peer's account, unlike the search window with its
    // empty key.
    ASSERT_TRUE(WaitGui([&] { return GetApp().GetWindowRegistry().Contains(VLTWindowKind::AddUserRspInterface, "frank"); }));
    auto* rsp = GetApp().GetWindowRegistry().FindAs<AddUserRspInterface>(VLTWindowKind::AddUserRspInterface, "frank");
    // The answer alone does not file frank; the friend map is checked after the window has been
    // confirmed.
    Click(*rsp, "IDOKButton");
    ASSERT_TRUE(WaitGui([&] { return client->data.GetFromFriendMap("frank") != nullptr; }));
    EXPECT_EQ(static_cast<int>(client->data.GetFromFriendMap("frank")->groupId), 0);
    // The friendship has to exist on the server from frank's side as well, not only in alice's
    // client.
    const auto friends = server->Exchanges().FriendsOf("frank");
    EXPECT_NE(std::find(friends.begin(), friends.end(), "alice"), friends.end());
}

// Applies twice, first for a flock alice has left and then for one she was never in. Each
// successful application closes the window, so it is opened again in between.
TEST_F(UserSearch, AFlockApplicationIsCheckedAndSent)
{
    UserSearchInterface* w = Open(2);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Tab(w, "SearchTab"), 4);
    const struct {
        const char *flock, *text;
    } refusals[] = {{"", "请输入群账号"}, {"800001", "您已经是该群的成员"}};
    const uint64_t before = server->LastSeq();
    for (const auto& r : refusals) {
        boxes->boxes.clear();
        SetEdit(w, "AddFlockNameEdit", r.flock);
        Click(*w, "ApplyAdmissionBtn");
        ASSERT_EQ(boxes->boxes.size(), 1u) << r.flock;
        EXPECT_EQ(boxes->boxes[0].text, U(r.text));
        EXPECT_EQ(boxes->boxes[0].title, U("添加群提示信息"));
    }
    EXPECT_FALSE(server->WaitFor(MSG_JOIN_FLOCK_REQ, nullptr, 50ms, before).has_value());
    // A flock the user has left stays in the flock map until the next log-in, but he may apply to join it
    // again.
    client->Link()->Exchanges()->ProcessQuitFlockRequest("800001");
    // The two checks set up the case: the flock is gone from the tree but still in the map. A
    // membership check that looked only at the map would refuse the application below.
    ASSERT_TRUE(WaitGui([&] { return !client->main->GetFlockTree()->FindNode("800001"); }));
    ASSERT_TRUE(client->data.GetFromFlockMap("800001"));
    boxes->boxes.clear();
    SetEdit(w, "AddFlockNameEdit", "800001");
    Click(*w, "ApplyAdmissionBtn");
    EXPECT_TRUE(boxes->boxes.empty());
    // The sequence number from before the refusals still serves, because the wait above showed
    // that they sent no application.
    const auto again = server->WaitFor(MSG_JOIN_FLOCK_REQ, nullptr, 5s, before);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(peer::ReadText(again->body, 52, 12), "800001");
    // The old window must have left the registry first, or the next Open could return the one that
    // is closing.
    ASSERT_TRUE(Closed());
    // A fresh mark, so that the application for 800001 is not taken for the one to 900009.
    const uint64_t beforeNew = server->LastSeq();
    w = Open(2);
    ASSERT_NE(w, nullptr);
    SetEdit(w, "AddFlockNameEdit", "900009");
    SetEdit(w, "AddFlockRemaekInfoEdit", "想加入");
    EXPECT_FALSE(Screenshot(*w, "user-search-join-flock.png").empty());
    Click(*w, "ApplyAdmissionBtn");
    const auto sent = server->WaitFor(MSG_JOIN_FLOCK_REQ, nullptr, 5s, beforeNew);
    ASSERT_TRUE(sent.has_value());
    // The same four texts at the same offsets as in the friend request, with the flock's id in
    // place of the account, but without the sequence number: 104 bytes, all compared.
    EXPECT_EQ(sent->body,
              peer::BodyWriter(104).Text(0, 12, "alice").Text(12, 40, G("王小丽")).Text(52, 12, "900009").Text(64, 40, G("想加入")).Take());
    EXPECT_TRUE(Closed());
}

// Opens the window through the menu three times without closing it, then closes it by each button
// in turn, with a new window for each.
TEST_F(UserSearch, PagesButtonsAndOneWindow)
{
    // The main menu's three commands open the one window on their page.
    struct {
        const char* menu;
        int tab;
    } menus[] = {{"MainSetupMenu_SearchUser", 0}, {"MainSetupMenu_AddFriend", 3}, {"MainSetupMenu_AddFlock", 4}};
    UserSearchInterface* first = nullptr;
    for (const auto& m : menus) {
        client->main->OnMenuClick(QString::fromLatin1(m.menu));
        auto* w = GetApp().GetWindowRegistry().FindAs<UserSearchInterface>(VLTWindowKind::UserSearchInterface, std::string());
        ASSERT_NE(w, nullptr) << m.menu;
        if (!first) first = w;
        // The same pointer each time: a further command switches the page of the open window and
        // does not build another.
        EXPECT_EQ(w, first) << m.menu;
        EXPECT_EQ(Tab(w, "SearchTab"), m.tab) << m.menu;
    }
    EXPECT_EQ(GetApp().GetWindowRegistry().Size(VLTWindowKind::UserSearchInterface), 1u);
    // An unknown page number is ignored, so the tab stays where the last menu command put it.
    first->ShowPage(7);   // no such page
    EXPECT_EQ(Tab(first, "SearchTab"), 4);
    // Return on the join page with an empty id: the page's check.
    Return(first, "AddFlockNameEdit");
    ASSERT_EQ(boxes->boxes.size(), 1u);
    EXPECT_EQ(boxes->boxes[0].text, U("请输入群账号"));
    Click(*first, "MinButton");
    EXPECT_TRUE(WaitGui([&] { return first->IsIconic(); }, 2s));
    // Brings the minimised window back, since the loop below starts with this same window.
    first->ShowWindow(true);

    // Every close button closes the window (CloseDialog: result 1).
    for (const char* button : {"CloseButton", "CloseAccuratelyFindBtn", "CloseConditionFindBtn", "CloseSearchResultBtn",
                               "CloseSendInvitationsBtn", "CloseApplyAdmissionBtn", "CloseDetailResultBtn"}) {
        // In the first round this is the window from above, in the later ones a new one. The
        // pointer kept in first is not to be used from here on, as its window is closed in the
        // first round.
        UserSearchInterface* w = Open(0);
        ASSERT_NE(w, nullptr);
        // The notification is built by hand and given to OnClick, so buttons on pages other than
        // the one shown can be tried without switching to them.
        TNotifyUI click;
        click.sType = "click";
        click.pSender = C(w, button);
        ASSERT_NE(click.pSender, nullptr) << button;
        w->OnClick(click);
        ASSERT_TRUE(Closed()) << button;
        // Lets what the closing left in the event queue run before the next window opens.
        Pump(150);
    }
}
