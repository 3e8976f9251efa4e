// The message manager offscreen over a user's stored history written into a temporary program folder:
// its trees, paging, member lists, day picks, the download question, the search in both storage forms
// (values taken before the worker starts, notices, pages of results), the links, and its pure rules.
#include "chat/HistoryBoxInterface.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTextDocument>

#include <filesystem>
#include <functional>
#include <thread>

#include "controls/CFriendTreeBaseNodeUI.h"
#include "chat/ChatTestSupport.h"
#include "controls/CChatHistoryEditUI.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTPictureCache.h"
#include "data/CVLTPictureTransfer.h"
#include "data/IVLTFileTransferServices.h"
#include "platform/Profile.h"
#include "data/VLTChatRecords.h"
#include "shell/ShowInfoInterface.h"
#include "client/RecordingDesktop.h"
#include "support/ScopedClock.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"

using chat_test::Gbk;
using chat_test::Pump;
using chat_test::WaitGui;

namespace {

// Builds a local time from its parts. The default of 10:00:00 lets a test name just a day, so
// records written with the default on the same day share one time, and the 11 o'clock records in
// MakeUser come after them.
CTimeValue At(int year, int month, int day, int hour = 10, int minute = 0, int second = 0)
{
    CTimeValue t(int64_t{0});
    t.SetDateTime(year, month, day, hour, minute, second);
    return t;
}

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// One message box as the viewer asked for it, kept so that a test can check its wording
// afterwards. In the tests below a plain notice carries buttons 0, while the download question and
// the database failure carry 1.
struct Box {
    QString text, title;
    int type, buttons;
};

// Stands in for the transfer service, so a queued transfer leaves a name behind and moves no file.
// The task belongs to the call and dies with it, which is why the sender is copied out as a string
// first.
class RecordingTransfers : public IVLTFileTransferServices {
public:
    int StartTransAFile(std::unique_ptr<TRANS_FILE_TASK> task) override
    {
        tasks.push_back(vlt::FieldText(task->sender));
        return 0;
    }
    std::vector<std::string> tasks;
};

// Holds the database lock on a thread of its own, as a long statement elsewhere would, until released
// (at most 10 s).
class DatabaseHolder {
public:
    // The constructor returns only once the lock is held or the wait has failed its expectation,
    // so a search started afterwards blocks in the database. The lock sits on another thread
    // because the mutex is recursive: held by the GUI thread, it would let that same thread
    // straight through.
    explicit DatabaseHolder(CVLTDataManager& data)
        : m_thread([this, &data] {
              std::lock_guard<std::recursive_mutex> guard(data.GetDBLock());
              m_locked = true;
              for (int i = 0; i < 5000 && !m_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          })
    {
        EXPECT_TRUE(WaitGui([&] { return m_locked.load(); }));
    }
    // Release has to come before join, or the join would sit out the rest of the holding loop. The
    // join itself cannot be left out, since destroying a joinable std::thread ends the program.
    ~DatabaseHolder()
    {
        Release();
        m_thread.join();
    }
    void Release() { m_release = true; }

private:
    // The flags must stay declared before the thread. Members are initialised in this order, and
    // the thread starts reading and writing both flags as soon as it is constructed.
    std::atomic<bool> m_locked{false}, m_release{false};
    std::thread m_thread;
};

class HistoryBoxFixture : public ::testing::Test {
protected:
    // Prepares the surroundings but neither the user nor the window. Each test calls MakeUser and
    // Open itself, because some must set the DBFlag before the history is written and others need
    // settings or files in place before the window opens.
    void SetUp() override
    {
        chat_test::App();
        // A fixed zone offset keeps the day files, time labels and date headings the same on any
        // machine. TearDown clears it again, as it is not held by the fixture.
        CTimeValue::SetTimeZoneBiasForTest(-480);
        chat_test::PrepareProgramDir(home.Path());
        platform::RestartRouter();
        platform::SetGuiThread();
        data.SetFileTransferServices(&transfers);
    }
    // Closes the viewer if the test left it open. A test that closes the viewer itself must set
    // box to nullptr, or this would use a window that is already gone. The closed event is fetched
    // before Close, so the wait does not go through the window.
    void TearDown() override
    {
        if (box) {
            auto closed = box->GetClosedEvent();
            box->Close(1);
            toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(5));
        }
        // The data manager is reached by reference and is not part of the fixture, while transfers
        // dies with it. The pointer is taken back here, after the viewer has closed, so that none
        // is left dangling.
        data.SetFileTransferServices(nullptr);
        CTimeValue::ClearTimeZoneBiasForTest();
    }

    // alice (own user type `type`) with groups, friends, flocks and their history.
    void MakeUser(int type = 0)
    {
        // Own user type 0 hides the viewer's download button and type 3 shows it, which is why the
        // type is a parameter of MakeUser.
        USER_DETAIL_INFO own;
        vlt::CopyField(own.user.account, "alice");
        vlt::CopyField(own.user.nickName, Gbk("王小丽"));
        own.user.userType = static_cast<uint8_t>(type);
        data.SetOwnUserInfo(own);
        AddGroup(1, "我的好友", 1);
        AddGroup(2, "同事", 0);
        // The records made with new here and in AddGroup and AddFriend are handed to the data
        // manager as raw pointers, and the fixture does not delete them. Deleting one would pull
        // it from under the lists the viewer is built from.
        auto* sys = new SYS_GROUP_INFO;
        sys->groupId = 1;
        vlt::CopyField(sys->name, Gbk("客服"));
        data.AddToSysGroupMap(sys);
        // The last two arguments are group and type, which together pick the tree node. For
        // example bob (1, 0) goes under "1-0", carol (2, 3) under "2-0" and service1 (0, 1) under
        // "0-1".
        AddFriend("bob", "李明", 1, 0);
        AddFriend("erin", "孙悦", 1, 0);
        AddFriend("frank", "周杰", 1, 0);       // no history
        AddFriend("carol", "陈静", 2, 3);       // type 3: "%d-0"
        AddFriend("gina", "吴芳", 2, 4);        // "2-4" names no node: "0-0"
        AddFriend("service1", "客服中心", 0, 1);
        auto* flock = new FLOCK_INFO;
        vlt::CopyField(flock->flockId, "100001");
        vlt::CopyField(flock->name, Gbk("早盘交流群"));
        data.AddToFlockMap(flock);

        // The store must know its folder before the first Write, since the records go to files
        // below it.
        store().SetBaseDir(dataDir());
        // Gives bob seven day files, 1 to 7 January. The viewer puts three day files on a page, so
        // he has three pages: days 1 to 3, days 4 to 6, and day 7 alone.
        for (int d = 1; d <= 7; ++d) Write("bob", "bob", "李明", At(2024, 1, d), "bob day " + std::to_string(d));
        // Adds 119 records to day 7, which with the one above makes 120, enough for three
        // rendering ticks of 50. The seconds run on: i = 118 gives minute 1 and second 58, so the
        // last is at 11:01:58. Even numbers come from bob, odd ones from alice. A search for
        // "late" finds exactly these 119.
        for (int i = 0; i < 119; ++i) Write("bob", i % 2 ? "alice" : "bob", i % 2 ? "王小丽" : "李明", At(2024, 1, 7, 11, i / 60, i % 60), "late " + std::to_string(i));
        Write("erin", "erin", "孙悦", At(2024, 1, 7, 11, 1, 58), "erin hello");   // the same last time as bob's
        Write("carol", "carol", "陈静", At(2023, 12, 20), "carol once");
        Write("service1", "service1", "客服中心", At(2023, 12, 21), "service line");
        Write("gina", "gina", "吴芳", At(2023, 12, 22), "gina line");
        // dave is in no friend list and 100002 in no flock map. They are known only from their
        // stored history, and their names come from the contact headers written next to it. The
        // trees must still show them, under "0-3" and "1-0-1".
        Write("dave", "dave", "赵强", At(2023, 11, 2), "dave was a friend");
        store().WriteContactHeader("dave", Gbk("赵强"), 0);
        Write("100001", "bob", "李明", At(2024, 1, 5), "flock talk", 1);
        Write("100002", "carol", "陈静", At(2023, 10, 5), "old flock talk", 1);
        store().WriteContactHeader("100002", Gbk("旧群"), 1);
        // Clearing comes before loading, so the contacts the viewer lists are those LoadHistory
        // finds in the stored history.
        store().ClearHistoryIndex();
        ASSERT_TRUE(data.LoadHistory());
    }
    void AddGroup(int id, const char* name, int expanded)
    {
        auto* g = new GROUP_INFO;
        g->groupId = id;
        vlt::CopyField(g->name, Gbk(name));
        g->expanded = static_cast<uint8_t>(expanded);
        data.AddToGroupMap(g);
    }
    void AddFriend(const char* account, const char* nick, int group, int type)
    {
        auto* f = new FRIEND_INFO;
        vlt::CopyField(f->user.account, account);
        vlt::CopyField(f->user.nickName, Gbk(nick));
        f->user.userType = static_cast<uint8_t>(type);
        f->groupId = group;
        data.AddToFriendMap(f);
    }
    // Files one message under a conversation, which is an account, or a flock id when flock is 1.
    // The name is given in UTF-8 and converted to GBK here, but the text is stored byte for byte,
    // so the callers pass ASCII text.
    void Write(const std::string& conversation, const char* sender, const char* name, const CTimeValue& when,
               const std::string& text, int flock = 0)
    {
        CVLTChatHistoryInfo r;
        r.nMsgType = 1;
        r.SetSender(sender, Gbk(name).c_str());
        r.tmSendTime = when;
        r.SetText(text.data(), static_cast<int>(text.size()));
        // Filed under its own day; a client's threads keep the real clock meanwhile.
        const testing_support::ScopedClock day(testing_support::ScopedClock::At(when.GetTime()),
                                               testing_support::ScopedClock::Threads::OnThisThread);
        store().WriteHistory(conversation, r, flock);
    }
    CVLTChatHistoryList& store() { return data.GetChatHistoryList(); }
    std::string dataDir() const { return home.Path() + "/users/alice/data"; }

    // Opens the viewer with its message boxes, outside opens, contact cards and clock replaced by
    // recorders. It may be called again while the viewer is open: the same window comes back, as
    // the tests on a second opening check. The handlers capture the fixture, so the viewer has to
    // be closed before the fixture goes, which TearDown sees to.
    HistoryBoxInterface& Open()
    {
        HistoryBoxInterface::Seams seams = HistoryBoxInterface::DefaultSeams();
        seams.desktop = desktop.Get();
        // Each box is recorded and answered at once with the current boxAnswer, so no test waits
        // for a user. Set boxAnswer before the action that asks.
        desktop.AnswerBoxes([this](const testing_support::AskedBox& asked) {
            boxes.push_back({asked.text, asked.title, asked.type, asked.buttons});
            return boxAnswer;
        });
        desktop.AnswerOpens([this](const testing_support::AskedOpen& open, const std::function<void()>&) {
            (open.file ? opened : urls).push_back(open.target);
            return true;
        });
        seams.openContactCard = [this](const std::string& account) { cards.push_back(account); };
        // The desktop clock counts milliseconds, hence the factor 1000, worked out in 64 bits
        // because the product does not fit into 32. It stands at 20 January 2024, after the stored
        // history, and gives the date label its first value.
        desktop.SetClock([] { return int64_t{At(2024, 1, 20).GetTime()} * 1000; });
        box = HistoryBoxInterface::Open(data, registry, seams);
        EXPECT_NE(box, nullptr);
        box->GetPaintManager()->UpdateLayout();
        return *box;
    }
    // Gives null both when no control has the name and when the control is of another type than T.
    // Without a template argument any control matches.
    template <class T = CControlUI>
    T* Find(const char* name) { return dynamic_cast<T*>(box->FindControl(name)); }
    QString Label(const char* name) { return Find(name) ? Find(name)->GetText() : QString("<none>"); }
    // Writes the states of the four page buttons in the order first, previous, next, last. "1101"
    // therefore means that only the next button is off, as on the last page of several.
    std::string Buttons()
    {
        std::string out;
        for (const char* name : {"FirstButton", "PrevButton", "NextButton", "LastButton"}) out += Find(name)->IsEnabled() ? '1' : '0';
        return out;
    }
    QString ViewText() { return chat_test::ViewText(box->HistoryEdit()); }
    // Renders every record of the page (the 20 ms timer's ticks, run at once).
    void RenderAll()
    {
        // A page of 120 records takes four rounds: three that render 50, 50 and 20, and a fourth
        // that finds nothing left and stops the timer. The limit of 100 rounds ends the loop even
        // if the timer were never stopped.
        for (int i = 0; i < 100 && box->IsTimerActive(HistoryBoxInterface::TM_SHOWHISTORY); ++i)
            box->OnTimer(HistoryBoxInterface::TM_SHOWHISTORY);
    }
    void Click(const char* name) { box->GetPaintManager()->SendNotify(Find(name), "click"); }
    // Sends the notice that the return key would cause, after putting the text in place. The
    // viewer reads the text from the edit while handling it, so the order matters.
    void PressReturnIn(const char* name, const QString& text)
    {
        Find<CEditUI>(name)->SetText(text);
        box->GetPaintManager()->SendNotify(Find(name), "return");
    }
    // Lists the names of a group's children in tree order. A group that is not there gives the
    // single entry "<no group>", which cannot be mistaken for a group without members.
    std::vector<std::string> TreeChildren(CFriendTreeUI* tree, const char* group)
    {
        std::vector<std::string> out;
        auto* node = dynamic_cast<CTreeNodeUI*>(tree->FindNode(group));
        if (!node) return {"<no group>"};
        for (int i = 0; i < node->GetCountChild(); ++i) out.push_back(node->GetChildNode(i)->GetName().toStdString());
        return out;
    }
    // Saves a picture for a person to look at and checks nothing. Layout and a short pump come
    // first so that pending changes are drawn before the window is grabbed.
    void Screenshot(const std::string& name)
    {
        box->GetPaintManager()->UpdateLayout();
        Pump(30);
        box->GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/" + name));
    }
    // Runs a search from the window and waits until its results are shown (or its end, for none).
    void RunSearch(const QString& text, int range, int period)
    {
        // Range 0 is every conversation, 3 the selected group and 4 the shown contact or flock.
        // Period 3 sets no limit in time. Both have to be chosen before the return, since the
        // search takes its values when it starts.
        Find<CComboUI>("ComboRange")->SelectItem(range, false, false);
        Find<CComboUI>("ComboTime")->SelectItem(period, false, false);
        PressReturnIn("search_edit", text);
        // Both conditions are needed. The results are still being rendered on a timer after the
        // worker has delivered them, so the end of the search alone would come too early for
        // checks on the text.
        ASSERT_TRUE(WaitGui([&] { return !box->IsSearching() && !box->IsTimerActive(HistoryBoxInterface::TM_SHOWSEARCHRESULT); }));
    }

    // Members are destroyed in reverse order, so the temporary folder goes last, after the
    // recorders and the registry declared below it.
    testing_support::TempDir home;
    CVLTDataManager& data = GetDataManager();
    CVLTWindowRegistry registry;
    RecordingTransfers transfers;
    // Not owned by the fixture. It is set by Open and goes back to nullptr in tests that close the
    // window themselves.
    HistoryBoxInterface* box = nullptr;
    testing_support::RecordingDesktop desktop;
    std::vector<Box> boxes;
    // 1 answers OK, 0 declines. The download test uses both.
    int boxAnswer = 1;
    std::vector<std::string> urls, opened, cards;
};

}  // namespace

TEST(HistoryBoxRules, PageButtonsGroupKeysMemberOrderAndPageInput)
{
    using P = HistoryBoxInterface;
    // Pages count from 1. First and last are on as soon as there is a page, previous needs a
    // current page above 1 and next one below the count. Values out of range still give usable
    // states: 0 of 3 acts like page 1, and 4 of 3 like page 3.
    const struct {
        int count, current;
        const char* buttons;   // first prev next last
    } pages[] = {{0, 0, "0000"}, {-1, 0, "0000"}, {1, 1, "1001"}, {3, 1, "1011"}, {3, 0, "1011"},
                 {3, 3, "1101"}, {3, 4, "1101"}, {3, 2, "1111"}};
    for (const auto& c : pages) {
        const P::PageButtons b = P::PageButtonStates(c.count, c.current);
        const std::string got = {b.first ? '1' : '0', b.prev ? '1' : '0', b.next ? '1' : '0', b.last ? '1' : '0'};
        EXPECT_EQ(got, c.buttons) << c.count << "/" << c.current;
    }
    // Type 1 drops the group number, so group 5 still gives "0-1". Types 0 and 3 are both filed as
    // "5-0", while type 4 keeps its own suffix as "5-4", a key that may name no node in the tree.
    const struct {
        int type, group;
        const char* key;
    } keys[] = {{1, 5, "0-1"}, {3, 5, "5-0"}, {0, 5, "5-0"}, {4, 5, "5-4"}, {2, 0, "0-2"}};
    for (const auto& c : keys) {
        FRIEND_INFO f;
        f.user.userType = static_cast<uint8_t>(c.type);
        f.groupId = c.group;
        EXPECT_EQ(P::HistoryGroupKey(f), c.key) << c.type;
    }
    // Newer first; equal times by nickname bytes (李 C0EE before 孙 CBEF); no history last.
    EXPECT_TRUE(P::MemberRowBefore("2024-01-07 11:01:58:000", Gbk("孙悦"), "2024-01-06 11:00:00:000", Gbk("李明")));
    EXPECT_TRUE(P::MemberRowBefore("2024-01-07 11:01:58:000", Gbk("李明"), "2024-01-07 11:01:58:000", Gbk("孙悦")));
    EXPECT_FALSE(P::MemberRowBefore("2024-01-07 11:01:58:000", Gbk("孙悦"), "2024-01-07 11:01:58:000", Gbk("李明")));
    // A stored time wins over a missing one however old it is, and before nicknames are looked at:
    // "z" from 2020 comes before "a" without history.
    EXPECT_TRUE(P::MemberRowBefore("2020-01-01 00:00:00:000", "z", "", "a"));
    // Zero stands for "no page", so the caller needs a single check. The text must be digits from
    // start to end: "12a" gives 0 and not 12, and a leading blank or minus sign is refused as
    // well.
    const struct {
        const char* text;
        int page;
    } inputs[] = {{"2", 2}, {"12", 12}, {"0", 0}, {"12a", 0}, {"", 0}, {" 2", 0}, {"-1", 0}};
    for (const auto& c : inputs) EXPECT_EQ(P::PageOfInput(c.text), c.page) << c.text;
}

TEST_F(HistoryBoxFixture, TreesHoldEveryConversationUnderItsGroup)
{
    MakeUser(0);
    HistoryBoxInterface& viewer = Open();
    EXPECT_EQ(Label("TitleLabel"), U("Quendal Finance - Velinta - 消息管理器"));
    // Today by the test's clock, since no conversation has been chosen yet. For the same reason
    // the page label reads 0/0 and the four buttons are off.
    EXPECT_EQ(Label("DateLabel"), "2024-01-20");
    EXPECT_FALSE(Find("DownLoadButton")->IsVisible());
    EXPECT_EQ(Label("PageNumberLabel"), "0/0");
    EXPECT_EQ(Buttons(), "0000");

    CFriendTreeUI* friends = viewer.FriendTree();
    std::vector<std::string> groups;
    // The tree control keeps groups and contacts in one flat list, so the groups are picked out as
    // the nodes without a parent.
    for (int i = 0; i < friends->GetCount(); ++i) {
        auto* node = dynamic_cast<CTreeNodeUI*>(friends->GetItemAt(i));
        if (node && !node->GetParentNode()) groups.push_back(node->GetName().toStdString());
    }
    // Sorted because this check is about which groups exist and not about their order on screen.
    // "0-2" is among them although no contact of this user belongs there.
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, (std::vector<std::string>{"0-0", "0-1", "0-2", "0-3", "1-0", "2-0"}));
    // Every contact of the store's headers (the friend list feeds them too, so frank has a row).
    EXPECT_EQ(TreeChildren(friends, "1-0"), (std::vector<std::string>{"bob", "erin", "frank"}));
    EXPECT_EQ(TreeChildren(friends, "2-0"), (std::vector<std::string>{"carol"}));
    EXPECT_EQ(TreeChildren(friends, "0-0"), (std::vector<std::string>{"gina"}));
    EXPECT_EQ(TreeChildren(friends, "0-1"), (std::vector<std::string>{"service1"}));
    EXPECT_EQ(TreeChildren(friends, "0-3"), (std::vector<std::string>{"dave"}));
    // "1-0-0" holds the flock from the flock map, "1-0-1" the one that has nothing but stored
    // history.
    EXPECT_EQ(TreeChildren(viewer.FlockTree(), "1-0-0"), (std::vector<std::string>{"100001"}));
    EXPECT_EQ(TreeChildren(viewer.FlockTree(), "1-0-1"), (std::vector<std::string>{"100002"}));
    // Counters count only; the stored expansion is kept.
    auto* group = dynamic_cast<CTreeNodeUI*>(friends->FindNode("1-0"));
    EXPECT_TRUE(group->IsExpanded());
    EXPECT_FALSE(dynamic_cast<CTreeNodeUI*>(friends->FindNode("2-0"))->IsExpanded());
    EXPECT_TRUE(dynamic_cast<CTreeNodeUI*>(viewer.FlockTree()->FindNode("1-0-0"))->IsExpanded());
    // The label shows the number of members, here bob, erin and frank, without a second figure for
    // those online.
    EXPECT_EQ(box->GetPaintManager()->FindSubControlByName(group, "GroupState")->GetText(), "(3)");
    // The former friend keeps his header name.
    auto* dave = friends->FindNode("dave");
    ASSERT_NE(dave, nullptr);
    auto* daveRow = dynamic_cast<CFriendTreeBaseNodeUI*>(dave);
    ASSERT_NE(daveRow, nullptr);
    EXPECT_EQ(daveRow->LabelText("FriendName"), U("赵强"));   // rows out of view keep their texts until shown

    // Maximise and restore swap their buttons; a second opening shows the window normally and raises it.
    viewer.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Pump(30);
    EXPECT_FALSE(Find("MaxButton")->IsVisible());
    EXPECT_TRUE(Find("RestoreButton")->IsVisible());
    // No seams are passed, and none are needed: the viewer found in the registry is returned with
    // those it was first opened with.
    EXPECT_EQ(HistoryBoxInterface::Open(data, registry), &viewer);
    Pump(30);
    EXPECT_FALSE(viewer.IsZoomed());
    EXPECT_TRUE(Find("MaxButton")->IsVisible());
    EXPECT_FALSE(Find("RestoreButton")->IsVisible());
    EXPECT_EQ(registry.Size(VLTWindowKind::HistoryBoxInterface), 1u);
}

TEST_F(HistoryBoxFixture, AConversationOpensOnItsLastPageAndPagesThroughItsDayFiles)
{
    // The own user type 3 makes the download button visible, which the last part of this test
    // needs.
    MakeUser(3);
    HistoryBoxInterface& viewer = Open();
    EXPECT_TRUE(Find("DownLoadButton")->IsVisible());
    viewer.ShowUserHistory("bob", 1, 0);
    // Seven day files at three to a page make three pages, and a conversation opens on the last.
    // That page holds day 7 alone.
    EXPECT_EQ(Label("PageNumberLabel"), "3/3");
    EXPECT_EQ(Buttons(), "1101");
    EXPECT_EQ(viewer.ShownContact(), "bob");
    EXPECT_TRUE(viewer.IsTimerActive(HistoryBoxInterface::TM_SHOWHISTORY));
    // Day file 6 holds 120 records: 50 per tick.
    CChatHistoryEditUI* edit = viewer.HistoryEdit();
    EXPECT_EQ(edit->GetRecordCount(), 120u);
    // Showing a conversation loads the page's records but renders none of them yet. That is left
    // to the timer, so a long day does not hold up the window.
    EXPECT_EQ(edit->GetRenderedCount(), 0);
    viewer.OnTimer(HistoryBoxInterface::TM_SHOWHISTORY);
    EXPECT_EQ(edit->GetRenderedCount(), 50);
    viewer.OnTimer(HistoryBoxInterface::TM_SHOWHISTORY);
    EXPECT_EQ(edit->GetRenderedCount(), 100);
    viewer.OnTimer(HistoryBoxInterface::TM_SHOWHISTORY);
    EXPECT_EQ(edit->GetRenderedCount(), 120);
    // The tick after the last record renders nothing and only stops the timer. A test that waits
    // for the timer to end needs this extra tick.
    viewer.OnTimer(HistoryBoxInterface::TM_SHOWHISTORY);
    EXPECT_FALSE(viewer.IsTimerActive(HistoryBoxInterface::TM_SHOWHISTORY));
    EXPECT_TRUE(ViewText().contains(U("日期:20240107")));
    // The tree shows the conversation; the range is the current contact.
    EXPECT_EQ(viewer.FriendTree()->GetCurSel(), viewer.FriendTree()->GetItemIndex(viewer.FriendTree()->FindNode("bob")));
    EXPECT_EQ(Find<CComboUI>("ComboRange")->GetCurSel(), 4);
    Screenshot("history-box-conversation.png");

    Click("FirstButton");
    RenderAll();
    EXPECT_EQ(Label("PageNumberLabel"), "1/3");
    EXPECT_EQ(Buttons(), "1011");
    EXPECT_TRUE(ViewText().contains("bob day 1") && ViewText().contains("bob day 3") && !ViewText().contains("bob day 4"));

    // Page_edit: only a page other than the current one is taken.
    for (const char* input : {"0", "12a", "1", "4"}) {
        PressReturnIn("Page_edit", input);
        EXPECT_EQ(Find<CEditUI>("Page_edit")->GetText(), "") << input;
        EXPECT_EQ(Label("PageNumberLabel"), "1/3") << input;
    }
    PressReturnIn("Page_edit", "2");
    RenderAll();
    EXPECT_EQ(Label("PageNumberLabel"), "2/3");
    EXPECT_EQ(Find<CEditUI>("Page_edit")->GetText(), "2");
    EXPECT_TRUE(ViewText().contains("bob day 4") && ViewText().contains("bob day 6") && !ViewText().contains("bob day 3"));

    // One day file: 1/1, First and Last only.
    viewer.ShowUserHistory("carol", 1, 0);
    EXPECT_EQ(Label("PageNumberLabel"), "1/1");
    EXPECT_EQ(Buttons(), "1001");

    // The download asks and queues the history file only on OK.
    boxAnswer = 0;
    Click("DownLoadButton");
    EXPECT_TRUE(transfers.tasks.empty());
    boxAnswer = 1;
    Click("DownLoadButton");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, U("是否要从服务器下载聊天记录？"));
    EXPECT_EQ(boxes[0].title, U("操作提示"));
    EXPECT_EQ(boxes[0].buttons, 1);
    EXPECT_EQ(transfers.tasks, (std::vector<std::string>{"HISTORYFILE"}));
}

TEST_F(HistoryBoxFixture, AGroupListsItsMembersAndARowShowsItsConversation)
{
    MakeUser(0);
    HistoryBoxInterface& viewer = Open();
    // A click on a group turns the right side to tab 1, the member list, and sets the range to 3,
    // the selected group. No conversation counts as shown from then on, so ShownContact is empty.
    // Selection kind 0 means a group, 1 a contact.
    box->GetPaintManager()->SendNotify(viewer.FriendTree()->FindNode("1-0"), "itemclick");
    EXPECT_EQ(Find<CTabLayoutUI>("HistoryBoxShowTab")->GetCurSel(), 1);
    EXPECT_EQ(Find<CComboUI>("ComboRange")->GetCurSel(), 3);
    EXPECT_EQ(viewer.SelectionKey(), "1-0");
    EXPECT_EQ(viewer.SelectionKind(), 0);
    EXPECT_EQ(viewer.ShownContact(), "");
    CListUI* list = viewer.HistoryList();
    ASSERT_EQ(list->GetCount(), 3);
    auto cell = [&](int row, const char* name) {
        return box->GetPaintManager()->FindSubControlByName(list->GetItemAt(row), name)->GetText();
    };
    EXPECT_EQ(cell(0, "UserName"), "bob");   // the same last time as erin's: 李明 before 孙悦
    EXPECT_EQ(cell(0, "CName"), U("李明"));
    EXPECT_EQ(cell(0, "LastSessionTime"), "2024-01-07 11:01:58:001");
    EXPECT_EQ(cell(1, "UserName"), "erin");
    EXPECT_EQ(cell(2, "UserName"), "frank");   // no history: last, without a time
    EXPECT_EQ(cell(2, "LastSessionTime"), "");
    Screenshot("history-box-members.png");

    // Activating a member row has the same effect as choosing the contact in the tree: tab 0 with
    // the conversation, range 4, and the tree's selection moved along to the same contact.
    box->GetPaintManager()->SendNotify(list->GetItemAt(1), "itemactivate");
    EXPECT_EQ(Find<CTabLayoutUI>("HistoryBoxShowTab")->GetCurSel(), 0);
    EXPECT_EQ(viewer.ShownContact(), "erin");
    EXPECT_EQ(viewer.SelectionKind(), 1);
    EXPECT_EQ(Find<CComboUI>("ComboRange")->GetCurSel(), 4);
    EXPECT_EQ(viewer.FriendTree()->GetCurSel(), viewer.FriendTree()->GetItemIndex(viewer.FriendTree()->FindNode("erin")));

    // The flock option switches the tree and the range.
    Find<COptionUI>("FlockOption")->Selected(true);
    EXPECT_EQ(Find<CTabLayoutUI>("MainShowTab")->GetCurSel(), 1);
    EXPECT_EQ(Find<CComboUI>("ComboRange")->GetCurSel(), 2);
    EXPECT_EQ(Find<CComboUI>("ComboRange")->GetItemAt(4)->GetText(), U("当前群"));
    EXPECT_EQ(viewer.ShownContact(), "");
    box->GetPaintManager()->SendNotify(viewer.FlockTree()->FindNode("100002"), "itemclick");
    EXPECT_EQ(viewer.ShownContact(), "100002");
    EXPECT_EQ(viewer.SelectionTree(), 1);
    // A friend row of the other tree is not this page's: ignored.
    box->GetPaintManager()->SendNotify(viewer.FriendTree()->FindNode("bob"), "itemclick");
    EXPECT_EQ(viewer.ShownContact(), "100002");
}

// Messages come while the viewer is open; opening it again (the main menu) shows them in what it shows,
// on the conversation's last page; search results the user asked for stay as they are.
TEST_F(HistoryBoxFixture, OpenedAgainItShowsWhatCameSinceButKeepsSearchResults)
{
    MakeUser(0);
    // The cases share one store, so what an earlier case wrote is still there in the next. Moving
    // on a day each time keeps the new messages last in their conversations. The first case writes
    // on the 8th.
    int day = 7;   // each case's messages come on a day of their own, after everything before
    const struct {
        const char* name;
        std::function<void()> show;
        std::function<void()> check;   // after the new messages and the second opening
    } cases[] = {
        {"bob's conversation, paged back",   // day files 1 to 8: the last page holds days 7 and 8
         [this] {
             box->ShowUserHistory("bob", 1, 0);
             RenderAll();
             Click("FirstButton");
             RenderAll();
             ASSERT_EQ(Label("PageNumberLabel"), "1/3");
         },
         [this] {
             // The running timer shows that the second opening loaded the page anew. Only after
             // RenderAll does the text hold the new messages.
             EXPECT_TRUE(box->IsTimerActive(HistoryBoxInterface::TM_SHOWHISTORY));
             RenderAll();
             EXPECT_EQ(box->ShownContact(), "bob");
             // The eighth day file does not add a page: at three to a page the third now holds
             // days 7 and 8, so day 6 must not appear.
             EXPECT_EQ(Label("PageNumberLabel"), "3/3");
             EXPECT_EQ(Buttons(), "1101");
             EXPECT_TRUE(ViewText().contains("bob new 1") && ViewText().contains("bob new 2")) << ViewText().toStdString();
             EXPECT_TRUE(ViewText().contains("bob day 7") && !ViewText().contains("bob day 6"));
             EXPECT_EQ(box->SelectionKey(), "bob");
             EXPECT_EQ(box->SelectionTree(), 0);
             EXPECT_EQ(box->FriendTree()->GetCurSel(), box->FriendTree()->GetItemIndex(box->FriendTree()->FindNode("bob")));
             Screenshot("history-box-opened-again.png");
         }},
        {"a group's member list",
         [this] { box->GetPaintManager()->SendNotify(box->FriendTree()->FindNode("1-0"), "itemclick"); },
         [this, &day] {
             EXPECT_EQ(Find<CTabLayoutUI>("HistoryBoxShowTab")->GetCurSel(), 1);
             ASSERT_EQ(box->HistoryList()->GetCount(), 3);
             auto* row = box->HistoryList()->GetItemAt(0);
             // erin's new message comes one second after bob's last of the same day. Row 0
             // therefore changes from bob to erin, which proves that the list was sorted again and
             // not merely repainted.
             EXPECT_EQ(box->GetPaintManager()->FindSubControlByName(row, "UserName")->GetText(), "erin");
             EXPECT_TRUE(box->GetPaintManager()->FindSubControlByName(row, "LastSessionTime")->GetText().startsWith(
                 QString::asprintf("2024-01-%02d 10:00:02", day)));
             EXPECT_EQ(box->SelectionKey(), "1-0");
             EXPECT_EQ(box->SelectionKind(), 0);
             EXPECT_EQ(box->SelectionTree(), 0);
         }},
        {"search results",
         [this] {
             box->ShowUserHistory("bob", 1, 0);
             RunSearch("late", 4, 3);
             ASSERT_EQ(Label("PageNumberLabel"), "3/3");
         },
         [this] {
             // No timer may start here. Loading the day files again would replace the results that
             // the user is reading.
             EXPECT_FALSE(box->IsTimerActive(HistoryBoxInterface::TM_SHOWHISTORY));
             EXPECT_EQ(box->HistoryEdit()->m_nSearchResultMode, 1);
             EXPECT_EQ(Label("PageNumberLabel"), "3/3");
             EXPECT_TRUE(ViewText().contains("late 118") && !ViewText().contains("bob new")) << ViewText().toStdString();
         }},
        {"nothing chosen yet", [] {},
         [this] {
             EXPECT_EQ(box->ShownContact(), "");
             EXPECT_FALSE(box->IsTimerActive(HistoryBoxInterface::TM_SHOWHISTORY));
             EXPECT_TRUE(ViewText().trimmed().isEmpty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Raised before the case runs. The check that refers to day holds it by reference and so
        // sees this case's value.
        ++day;
        HistoryBoxInterface& viewer = Open();
        c.show();
        Write("bob", "bob", "李明", At(2024, 1, day), "bob new 1");
        Write("bob", "alice", "王小丽", At(2024, 1, day, 10, 0, 1), "bob new 2");
        Write("erin", "erin", "孙悦", At(2024, 1, day, 10, 0, 2), "erin new");
        EXPECT_EQ(&Open(), &viewer);
        c.check();
        auto closed = box->GetClosedEvent();
        // Each case gets a new window over the grown history, so a selection or search from one
        // case cannot help the next to pass.
        box->Close(1);
        ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(5)));
        box = nullptr;
    }
}

TEST_F(HistoryBoxFixture, APickedDayShowsItsPageAndADayWithoutHistoryOnlyTheDate)
{
    MakeUser(0);
    HistoryBoxInterface& viewer = Open();
    viewer.ShowUserHistory("bob", 1, 0);
    RenderAll();
    Click("CalendarButton");
    CalendarInterface& picker = viewer.Calendar();
    ASSERT_TRUE(picker.IsOpen());
    EXPECT_EQ(picker.GetYear(), 2024);
    EXPECT_EQ(picker.GetMonth(), 1);
    // January 2024 starts on a Monday: the 2nd is button 3.
    ASSERT_TRUE(picker.DayButtonAt(3)->IsEnabled());
    picker.GetPaintManager()->SendNotify(picker.DayButtonAt(3), "click");
    // The pick reaches the viewer through the event loop, so the day is waited for and not read
    // right after the click.
    ASSERT_TRUE(WaitGui([&] { return viewer.ShownDay() == 2; }));
    RenderAll();
    EXPECT_EQ(Label("DateLabel"), "2024-01-02");
    EXPECT_EQ(Label("PageNumberLabel"), "1/3");
    const long caret = viewer.HistoryEdit()->GetTextEdit()->textCursor().position();
    // The view jumps to the heading of the picked day. Day 1 stands above it on the same page, so
    // a position of 0 would mean that no jump took place.
    EXPECT_EQ(caret, viewer.HistoryEdit()->GetDatePos(Gbk("日期:20240102")));
    EXPECT_GT(caret, 0);

    // A day without a day file: the date only.
    Click("LastButton");
    RenderAll();
    EXPECT_EQ(Label("PageNumberLabel"), "3/3");
    // The picker offers days with history only, so the 15th could not be clicked without this.
    picker.SetEnableAll(true);
    Click("CalendarButton");
    ASSERT_TRUE(picker.IsOpen());
    picker.GetPaintManager()->SendNotify(picker.DayButtonAt(16), "click");   // the 15th
    ASSERT_TRUE(WaitGui([&] { return viewer.ShownDay() == 15; }));
    EXPECT_EQ(Label("DateLabel"), "2024-01-15");
    // No page holds the 15th, so the label moves to the picked date while the page and its text
    // stay where they were.
    EXPECT_EQ(Label("PageNumberLabel"), "3/3");
    EXPECT_TRUE(ViewText().contains("bob day 7"));
    // Closing the picker without a pick changes nothing.
    Click("CalendarButton");
    picker.SendMessage(WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_TRUE(WaitGui([&] { return !picker.IsOpen(); }));
    // Gives a late pick the chance to arrive. Without the pause the unchanged label would prove
    // little.
    Pump(30);
    EXPECT_EQ(Label("DateLabel"), "2024-01-15");
}

// Both storage forms over the same history: with DBFlag 2 the store writes every message to its day file
// and to the database, with 0 to the day file only.
class HistoryBoxSearchForms : public HistoryBoxFixture, public ::testing::WithParamInterface<int> {};

TEST_P(HistoryBoxSearchForms, SearchesOpenOnTheirLastPage)
{
    const int flag = GetParam();
    // Has to come before MakeUser, because the flag decides where the history is written. Set
    // later, the search would look in a database that has none of these messages.
    data.SetDBFlag(flag);
    MakeUser(0);
    HistoryBoxInterface& viewer = Open();
    viewer.ShowUserHistory("bob", 1, 0);
    RunSearch("late", 4, 3);   // the current contact, everything
    // The 119 hits are shown 50 to a page: 0 to 49, 50 to 99 and 100 to 118. Like a conversation,
    // a search opens on its last page, so "late 99" is just out of view.
    EXPECT_EQ(Label("PageNumberLabel"), "3/3");
    EXPECT_EQ(Buttons(), "1101");
    EXPECT_TRUE(ViewText().contains("late 100") && ViewText().contains("late 118") && !ViewText().contains("late 99"));
    EXPECT_EQ(viewer.SelectionKey(), "bob");
    Screenshot(flag == 2 ? "history-box-search.png" : "history-box-search-dayfiles.png");
    Click("FirstButton");
    // Turning a page of results renders through the search timer and not the history timer, so
    // RenderAll would not help here.
    ASSERT_TRUE(WaitGui([&] { return !viewer.IsTimerActive(HistoryBoxInterface::TM_SHOWSEARCHRESULT); }));
    EXPECT_EQ(Label("PageNumberLabel"), "1/3");
    EXPECT_TRUE(ViewText().contains("late 0") && ViewText().contains("late 49") && !ViewText().contains("late 50"));

    // One conversation: names as they are.
    EXPECT_FALSE(ViewText().contains("(bob)-"));
    // Every conversation: both forms label each sender with his conversation.
    RunSearch("hello", 0, 3);
    EXPECT_EQ(Label("PageNumberLabel"), "1/1");
    EXPECT_TRUE(ViewText().contains("erin hello"));
    EXPECT_TRUE(ViewText().contains(U("(erin)-孙悦")));
    // Upper-case ASCII finds lower case in the database form only.
    RunSearch("ERIN HELLO", 0, 3);
    EXPECT_EQ(Label("PageNumberLabel"), flag == 2 ? "1/1" : "0/0");
    // A selected conversation and "当前分组": the notice, then nothing.
    boxes.clear();
    // The tree still has bob selected, a contact and not a group, so range 3 has nothing to work
    // on. The viewer says so and clears the page label and buttons.
    RunSearch("late", 3, 3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, U("未选中分组"));
    EXPECT_EQ(boxes[0].title, U("搜索历史消息提示"));
    EXPECT_EQ(boxes[0].buttons, 0);
    EXPECT_EQ(Label("PageNumberLabel"), "0/0");
    EXPECT_EQ(Buttons(), "0000");
    // The group still searches its members after a search of everything.
    box->GetPaintManager()->SendNotify(viewer.FriendTree()->FindNode("1-0"), "itemclick");
    RunSearch("hello", 0, 3);
    // "o" is chosen because it also occurs in "carol once". That line stays out because carol is
    // in another group, not because the text fails to match. bob and erin are members and are
    // found.
    RunSearch("o", 3, 3);
    EXPECT_EQ(viewer.SelectionKey(), "1-0");
    EXPECT_TRUE(ViewText().contains("erin hello") && ViewText().contains("bob day") && !ViewText().contains("carol"))
        << ViewText().toStdString();
    // The flock tree has no group search.
    boxes.clear();
    Find<COptionUI>("FlockOption")->Selected(true);
    // A flock group is selected here, so the notice is about the tree and not about a missing
    // selection.
    box->GetPaintManager()->SendNotify(viewer.FlockTree()->FindNode("1-0-0"), "itemclick");
    RunSearch("talk", 3, 3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, U("群历史消息不支持分组查询"));
    // An empty text does nothing.
    PressReturnIn("search_edit", "");
    EXPECT_FALSE(viewer.IsSearching());
    EXPECT_EQ(Find<CTabLayoutUI>("HistoryBoxSearchTab")->GetCurSel(), 0);
}

INSTANTIATE_TEST_SUITE_P(DBFlag, HistoryBoxSearchForms, ::testing::Values(2, 0));

TEST_F(HistoryBoxFixture, TheWorkerReadsNoWindowAndAClosedViewerStopsIt)
{
    data.SetDBFlag(2);
    MakeUser(0);
    HistoryBoxInterface& viewer = Open();
    viewer.ShowUserHistory("bob", 1, 0);
    // The database lock held elsewhere keeps the worker waiting in its first statement.
    std::atomic<bool> locked{false}, release{false};
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> guard(data.GetDBLock());
        locked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    ASSERT_TRUE(WaitGui([&] { return locked.load(); }));
    // The range needs no setting: showing bob's conversation has already put it on the current
    // contact.
    Find<CComboUI>("ComboTime")->SelectItem(3, false, false);
    PressReturnIn("search_edit", "late");
    EXPECT_TRUE(viewer.IsSearching());
    // Tab 1 replaces the search button while a search runs. Tab 0 brings it back.
    EXPECT_EQ(Find<CTabLayoutUI>("HistoryBoxSearchTab")->GetCurSel(), 1);
    // Meanwhile: the window's values change, a second search and tree clicks are ignored.
    Find<CEditUI>("search_edit")->SetText("nothing");
    Find<CComboUI>("ComboRange")->SelectItem(1, false, false);
    PressReturnIn("search_edit", "other");
    box->GetPaintManager()->SendNotify(viewer.FriendTree()->FindNode("carol"), "itemclick");
    EXPECT_EQ(viewer.ShownContact(), "bob");
    release = true;
    holder.join();
    // The lock is free from here on, so the worker finishes, its results arrive and the timer
    // renders them.
    ASSERT_TRUE(WaitGui([&] { return !viewer.IsSearching() && !viewer.IsTimerActive(HistoryBoxInterface::TM_SHOWSEARCHRESULT); }));
    EXPECT_EQ(Label("PageNumberLabel"), "3/3");   // what was taken at the start: "late" in bob's conversation
    EXPECT_TRUE(ViewText().contains("late 118"));
    // Now the tree answers again and returns to the day files.
    box->GetPaintManager()->SendNotify(viewer.FriendTree()->FindNode("carol"), "itemclick");
    EXPECT_EQ(viewer.ShownContact(), "carol");
    // Mode 0 is the stored conversation, 1 a page of search results. A click in the tree leaves
    // the results behind.
    EXPECT_EQ(viewer.HistoryEdit()->m_nSearchResultMode, 0);

    // A viewer closed while its worker waits: the close waits for the worker, which ends at once.
    locked = false;
    release = false;
    std::thread again([&] {
        std::lock_guard<std::recursive_mutex> guard(data.GetDBLock());
        locked = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    ASSERT_TRUE(WaitGui([&] { return locked.load(); }));
    Find<CComboUI>("ComboRange")->SelectItem(0, false, false);
    PressReturnIn("search_edit", "late");
    ASSERT_TRUE(viewer.IsSearching());
    // The lock has to be let go by another thread, because this one is about to close the viewer,
    // and the close waits for the worker that the lock holds up.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    auto closed = viewer.GetClosedEvent();
    viewer.Close(1);
    EXPECT_TRUE(toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(5)));
    box = nullptr;
    // Joined only after the close has finished. Joining earlier would free the worker first and
    // leave nothing for the close to wait for.
    releaser.join();
    again.join();
    EXPECT_EQ(registry.Size(VLTWindowKind::HistoryBoxInterface), 0u);
}

// The user goes to another view while a search waits in the database: the search is given up there and
// then. Its results, coming later, are dropped; the view shown stays, and the next search shows its own.
TEST_F(HistoryBoxFixture, ASearchLeftForAnotherViewNeverShowsItsResultsThere)
{
    data.SetDBFlag(2);
    MakeUser(0);
    // Each case gives what to do before the search, how the user leaves during it, and what must
    // then be shown. None of them leads back to bob, whose own conversation contains the searched
    // "late 118" and would hide a wrongly shown result.
    const struct {
        const char* name;
        std::function<void()> before, leave;
        const char* shownContact;
        const char* viewHolds;   // "" for an empty view
    } cases[] = {
        {"the flock tab", {}, [this] { Find<COptionUI>("FlockOption")->Selected(true); }, "", ""},
        {"a chat window's command", {}, [this] { box->ShowUserHistory("carol", 1, 0); }, "carol", "carol once"},
        {"a member row", [this] { box->GetPaintManager()->SendNotify(box->FriendTree()->FindNode("1-0"), "itemclick"); },
         [this] { box->GetPaintManager()->SendNotify(box->HistoryList()->GetItemAt(1), "itemactivate"); }, "erin",
         "erin hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryBoxInterface& viewer = Open();
        viewer.ShowUserHistory("bob", 1, 0);
        RenderAll();
        if (c.before) c.before();
        // Taken after the view is set up and before the search starts, so the search is sure to be
        // still waiting when the user leaves.
        DatabaseHolder holder(data);
        Find<CComboUI>("ComboRange")->SelectItem(0, false, false);
        Find<CComboUI>("ComboTime")->SelectItem(3, false, false);
        PressReturnIn("search_edit", "late");
        ASSERT_TRUE(viewer.IsSearching());

        c.leave();
        // Giving up takes effect for the user at once, while the thread is still blocked in the
        // database. IsSearching tells the first and IsSearchWorkerRunning the second, and the two
        // differ from here until the lock is free.
        EXPECT_FALSE(viewer.IsSearching());
        EXPECT_EQ(Find<CTabLayoutUI>("HistoryBoxSearchTab")->GetCurSel(), 0);   // the button is back
        holder.Release();
        ASSERT_TRUE(WaitGui([&] { return !viewer.IsSearchWorkerRunning(); }));
        // The worker's end is delivered through the event loop after the thread has finished.
        // Pumping past that point gives stale results the chance to appear, so the checks below
        // mean something.
        Pump(50);   // its end arrives
        RenderAll();
        EXPECT_EQ(viewer.ShownContact(), c.shownContact);
        EXPECT_EQ(viewer.HistoryEdit()->m_nSearchResultMode, 0);
        EXPECT_FALSE(ViewText().contains("late 118")) << ViewText().toStdString();
        if (*c.viewHolds) {
            EXPECT_TRUE(ViewText().contains(c.viewHolds)) << ViewText().toStdString();
            if (c.before) Screenshot("history-box-search-given-up.png");
        } else {
            EXPECT_TRUE(ViewText().trimmed().isEmpty()) << ViewText().toStdString();
        }

        // A search of the new view shows its own results.
        RunSearch("hello", 0, 3);
        EXPECT_EQ(Label("PageNumberLabel"), "1/1");
        EXPECT_TRUE(ViewText().contains("erin hello") && !ViewText().contains("late")) << ViewText().toStdString();
        auto closed = box->GetClosedEvent();
        box->Close(1);
        ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, std::chrono::seconds(5)));
        box = nullptr;
    }
}

// A search started while one given up is still in the database waits for that one to end, then runs.
TEST_F(HistoryBoxFixture, ASearchRightAfterOneGivenUpRuns)
{
    // Only the database form makes a search wait for the lock that DatabaseHolder takes.
    data.SetDBFlag(2);
    MakeUser(0);
    HistoryBoxInterface& viewer = Open();
    viewer.ShowUserHistory("bob", 1, 0);
    DatabaseHolder holder(data);
    Find<CComboUI>("ComboTime")->SelectItem(3, false, false);
    Find<CComboUI>("ComboRange")->SelectItem(4, false, false);
    PressReturnIn("search_edit", "late");
    ASSERT_TRUE(viewer.IsSearching());
    // Moving to erin gives up the search for "late", but its thread cannot end before the lock is
    // free. The next line checks that this overlap really exists.
    viewer.ShowUserHistory("erin", 1, 0);
    ASSERT_TRUE(viewer.IsSearchWorkerRunning());
    // The release has to come from another thread and after a delay: this one is by then inside
    // RunSearch, whose search cannot begin before the old worker has ended.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder.Release();
    });
    RunSearch("hello", 4, 3);   // erin's
    releaser.join();
    EXPECT_EQ(Label("PageNumberLabel"), "1/1");
    // Lets the end of the first search arrive too, so its hits would be seen if they were not
    // dropped.
    Pump(50);
    EXPECT_TRUE(ViewText().contains("erin hello") && !ViewText().contains("late")) << ViewText().toStdString();
}

TEST_F(HistoryBoxFixture, ADatabaseThatCannotBeOpenedIsReportedAndTriedAgain)
{
    MakeUser(0);
    // Set only after MakeUser has written the history, so this form's database gets none of it.
    // That explains the 0/0 at the end, although bob's day files hold 119 matching lines.
    data.SetDBFlag(2);
    HistoryBoxInterface& viewer = Open();
    viewer.ShowUserHistory("bob", 1, 0);
    // The database file's place is taken by a folder.
    std::filesystem::create_directories(dataDir() + "/alice.db");
    RunSearch("late", 4, 3);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, U("连接数据库失败！"));
    EXPECT_EQ(boxes[0].title, U("提示警告"));
    EXPECT_EQ(boxes[0].buttons, 1);
    EXPECT_EQ(Find<CTabLayoutUI>("HistoryBoxSearchTab")->GetCurSel(), 0);
    // The folder is empty and so can be removed like a file. The next search then opens the
    // database afresh, and the unchanged box count shows that the earlier failure was not
    // remembered.
    std::filesystem::remove(dataDir() + "/alice.db");
    RunSearch("late", 4, 3);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Label("PageNumberLabel"), "0/0");   // a new, empty database: its table is made, nothing found
}

TEST_F(HistoryBoxFixture, LinksOpenPagesFilesAndCards)
{
    MakeUser(0);
    // The host settings are written before the viewer opens, so they are in place when the first
    // link is followed.
    const std::string ini = data.GetClientConfigPath();
    platform::WritePrivateProfileString("options", "ErpWebServer", "erp.example.com", ini);
    platform::WritePrivateProfileString("options", "HelpWebServer", "help.example.com", ini);
    platform::WritePrivateProfileString("web", "AccountHost", "a-very-long-configured-product-web-host.example.com:8080", ini);
    HistoryBoxInterface& viewer = Open();

    // Web addresses: the key only for the configured hosts.
    const std::string stockKey = data.GetQDStockKey(false);
    // A board page on the first configured host is not opened directly. The address goes, fully
    // escaped, into the jump field of the host's index page together with the user and the key.
    // Even dots and underscores are escaped: "." becomes %2E and "_" becomes %5F.
    viewer.OpenLinkText("http://erp.example.com/bbs_dispbbs.asp?id=1", 0);
    // The address already carries a key, and the old value is replaced, not followed by a second
    // one.
    viewer.OpenLinkText("http://help.example.com/faq?x=1&key=old", 0);
    // The configured host and page name occur only in the query part. The host itself decides, so
    // the address is opened unchanged and gets no key.
    viewer.OpenLinkText("http://evil.example/?help.example.com&bbs_dispbbs", 0);
    // An address that starts with www gets the http scheme put in front. The file address on the
    // next line is not opened at all, so five links lead to four entries.
    viewer.OpenLinkText("www.example.org/a", 0);
    viewer.OpenLinkText("file:///bin/sh", 0);
    ASSERT_EQ(urls.size(), 4u);
    EXPECT_EQ(urls[0], "http://erp.example.com/api/index.asp?uid=alice&jump=http%3A%2F%2Ferp%2Eexample%2Ecom%2Fbbs%5Fdispbbs%2Easp%3Fid%3D1&Key=" +
                           data.GetQDStockKey(true));
    EXPECT_EQ(urls[1], "http://help.example.com/faq?x=1&key=" + stockKey);
    EXPECT_EQ(urls[2], "http://evil.example/?help.example.com&bbs_dispbbs");
    EXPECT_EQ(urls[3], "http://www.example.org/a");
    urls.clear();

    // Share and album pages only while a flock conversation is shown, for the shown flock.
    auto linkId = [&](long end) { return CQDRichEdit::MakeLinkId(viewer.HistoryEdit(), end); };
    data.AddToLinkFileMap(linkId(40), Gbk("[#share(F77)]"));
    viewer.ShowUserHistory("bob", 1, 0);
    viewer.OpenLinkText(Gbk("下载"), 40);
    EXPECT_TRUE(urls.empty());
    viewer.ShowUserHistory("100001", 1, 1);
    RunSearch("talk", 0, 3);   // a search of everything leaves the shown flock as it is
    // The same stored entry serves both links. The wording that was clicked decides between the
    // share page, where F77 becomes fid, and the album page, where it becomes aid. The link to the
    // whole list needs no entry and sends no id.
    viewer.OpenLinkText(Gbk("下载"), 40);
    viewer.OpenLinkText(Gbk("浏览图片"), 40);
    viewer.OpenLinkText(Gbk("查看全部"), 0);
    const std::string key = CVLTPictureTransfer::MakeUploadKey("alice", "");
    const std::string page = "http://a-very-long-configured-product-web-host.example.com:8080/loading.aspx?uid=alice";
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_EQ(urls[0], page + "&to=share&key=" + key + "&gid=100001&fid=F77");
    EXPECT_EQ(urls[1], page + "&to=album&key=" + key + "&gid=100001&aid=F77");
    EXPECT_EQ(urls[2], page + "&to=share&key=" + key + "&gid=100001");

    // Friends by account, else by nickname.
    viewer.OpenLinkText("carol", 0);
    viewer.OpenLinkText(Gbk("孙悦"), 0);
    viewer.OpenLinkText("nobody", 0);
    EXPECT_EQ(cards, (std::vector<std::string>{"carol", "erin"}));

    // Received files: the path between the second "“" and the next "”".
    const std::string files = home.Path() + "/users/alice/files";
    platform::MakeDirs(files);
    ASSERT_TRUE(testing_support::WriteFile(files + "/report.txt", "x"));
    // The stored notice is GBK, while the path is inserted as it stands. The first quoted part is
    // the file's name and the second its path, and the path is what gets opened.
    data.AddToLinkFileMap(linkId(70), Gbk("您成功地接收了文件“report.txt”，保存在“") + files + "/report.txt" + Gbk("”[#file]"));
    data.AddToLinkFileMap(linkId(80), Gbk("您成功地接收了文件“moved.txt”，保存在“") + files + "/moved.txt" + Gbk("”[#file]"));
    data.AddToLinkFileMap(linkId(90), Gbk("您成功地接收了文件“gone.txt”，保存在“") + files + "/gone/gone.txt" + Gbk("”[#file]"));
    boxes.clear();
    viewer.OpenLinkText(Gbk("打开文件"), 70);
    viewer.OpenLinkText(Gbk("打开文件夹"), 80);   // the file moved, its folder is there: the folder opens
    // Here the folder is missing as well, so nothing can be opened and the notice appears. It is
    // the only box of the four clicks.
    viewer.OpenLinkText(Gbk("打开文件夹"), 90);
    viewer.OpenLinkText(Gbk("打开文件"), 99);     // no recorded text: nothing
    EXPECT_EQ(opened, (std::vector<std::string>{files + "/report.txt", files}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, U("文件路径不存在"));
    EXPECT_EQ(boxes[0].title, U("提示"));
}

TEST(HistoryBoxRules, NoticePathsThumbnailsAndHosts)
{
    const std::string notice = Gbk("您成功地接收了文件“a.txt”，保存在“/home/u/files/a.txt”[#file]");
    EXPECT_EQ(HistoryBoxInterface::NoticeFilePath(notice), "/home/u/files/a.txt");
    // A notice with a single quoted part has no path, and the result is empty, not the file name.
    EXPECT_EQ(HistoryBoxInterface::NoticeFilePath(Gbk("只有“一个”")), "");
    const struct {
        const char* path;
        bool ok;
        const char* name;
        const char* month;
    } thumbs[] = {
        {"/p/users/a/ImageCache/202401/Tmp/0123456789abcdef0123456789abcdef.png", true, "0123456789abcdef0123456789abcdef", "202401"},
        {"/p/users/a/ImageCache/Tmp/0123456789abcdef0123456789abcdef.jpg", true, "0123456789abcdef0123456789abcdef", ""},
        {"C:\\p\\users\\a\\ImageCache\\202312\\Tmp\\abc.png", true, "abc", "202312"},
        {"/p/users/a/Picture/abc.png", false, "", ""},
    };
    for (const auto& c : thumbs) {
        std::string name, month;
        EXPECT_EQ(HistoryBoxInterface::ThumbnailName(c.path, name, month), c.ok) << c.path;
        if (!c.ok) continue;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(month, c.month) << c.path;
    }
    // A share page on a long host keeps every field.
    const std::string host(60, 'h');
    const std::string page = HistoryBoxInterface::FlockPage(host, false, "alice", std::string(32, 'k'), "100001", "F77");
    EXPECT_EQ(page, "http://" + host + "/loading.aspx?uid=alice&to=share&key=" + std::string(32, 'k') + "&gid=100001&fid=F77");
}

// A picture in the history shows as its thumbnail; a press on it opens the cache's full picture through the
// desktop's handler, and a press beside it opens nothing.
TEST_F(HistoryBoxFixture, APressOnAPictureOpensItsFullPicture)
{
    MakeUser(0);
    CVLTPictureCache& cache = data.GetPictureCache();
    cache.SetRoot(home.Path() + "/users/alice/ImageCache");
    cache.CreateMonthImageCacheDir();
    QImage picture(240, 160, QImage::Format_RGB32);
    picture.fill(QColor(0x30, 0x80, 0xC0));
    const std::string source = home.Path() + "/shot.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(source), "PNG"));
    // Filed in the month folder of the record's day (its thumbnail is made when the view asks for it).
    const std::string name = CVLTPictureCache::GetFileMD5(source);
    const std::string full = home.Path() + "/users/alice/ImageCache/202401/" + name + ".png";
    std::filesystem::create_directories(home.Path() + "/users/alice/ImageCache/202401");
    std::filesystem::copy_file(source, full);
    // frank had no history before, so this picture is his whole conversation and the page holds no
    // other message.
    Write("frank", "frank", "周杰", At(2024, 1, 8), "<#pic=" + name + ">");

    HistoryBoxInterface& viewer = Open();
    viewer.ShowUserHistory("frank", 1, 0);
    RenderAll();
    box->GetPaintManager()->UpdateLayout();
    Pump(30);
    CChatHistoryEditUI* edit = viewer.HistoryEdit();
    // The record's thumbnail among the view's pictures (the header's pictures come first).
    RichPictureInfo shown;
    bool found = false;
    // The loop stops at the first match, so shown keeps that picture's data. The path is checked
    // for the Tmp folder because the view displays the thumbnail, not the full file.
    for (int i = 0; i < edit->GetPictureCount() && !found; ++i)
        found = edit->GetPicture(i, shown) && shown.path.find("/Tmp/" + name) != std::string::npos;
    ASSERT_TRUE(found);
    // The place on screen is known only once the view has been laid out, hence the layout and pump
    // above. The presses below are worked out from it.
    ASSERT_TRUE(shown.hasRect);
    // A full click in window coordinates, button down and then up. The pump lets the open request
    // come through before the test looks at the result.
    auto press = [&](int x, int y) {
        box->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, platform::MakeLParam(x, y));
        box->SendMessage(WM_LBUTTONUP, 0, platform::MakeLParam(x, y));
        Pump(20);
    };
    // At the picture's height but 40 pixels to the right of it, so only the horizontal position
    // keeps this press from counting.
    press(shown.right + 40, (shown.top + shown.bottom) / 2);
    EXPECT_TRUE(opened.empty());
    press((shown.left + shown.right) / 2, (shown.top + shown.bottom) / 2);
    ASSERT_EQ(opened.size(), 1u);
    // The full picture is opened and not the thumbnail that was pressed, with its path in the
    // platform's own form.
    EXPECT_EQ(opened[0], platform::ToNativePath(full));
}

// Through the program: alice logged in to the test chat server, her main menu and a chat window.
class HistoryBoxProgram : public chat_test::ChatLinkFixture {};

TEST_F(HistoryBoxProgram, TheMainMenuAndAChatWindowOpenTheOneViewer)
{
    LogInAlice();
    CVLTChatHistoryInfo r;
    r.nMsgType = 1;
    r.SetSender("bob", Gbk("李明").c_str());
    // The real clock is used here, because this client runs as the whole program and not with the
    // fixture's fixed day.
    r.tmSendTime = CTimeValue::GetCurrentTime();
    r.SetText("hello alice", 11);
    ASSERT_TRUE(client->data.GetChatHistoryList().WriteHistory("bob", r, 0));

    client->main->OnMenuClick("MainSetupMenu_HistoryBox");
    // The viewer is registered under its kind with an empty key, so there can be one for the
    // program, unlike windows that are kept per contact.
    auto* viewer = client->registry.FindAs<HistoryBoxInterface>(VLTWindowKind::HistoryBoxInterface, std::string());
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->IsWindowVisible());
    ASSERT_NE(viewer->FriendTree()->FindNode("bob"), nullptr);
    EXPECT_NE(viewer->FlockTree()->FindNode("1-0-0"), nullptr);
    client->main->OnMenuClick("MainSetupMenu_HistoryBox");
    EXPECT_EQ(client->registry.Size(VLTWindowKind::HistoryBoxInterface), 1u);
    EXPECT_EQ(viewer->ShownContact(), "");

    // A chat window's "全部": the viewer shows that conversation 100 ms later.
    MergeChatInterface& chat = OpenChat(0, "bob");
    CControlUI* button = chat.GetPaintManager()->FindControl("HistoryBoxButton");
    ASSERT_NE(button, nullptr);
    chat.GetPaintManager()->SendNotify(button, "click");
    // Checked before any event is handled, so the conversation cannot have changed yet. It proves
    // that the button leaves the switch to a later moment.
    EXPECT_EQ(viewer->ShownContact(), "");
    ASSERT_TRUE(WaitGui([&] { return viewer->ShownContact() == "bob"; }));
    EXPECT_EQ(viewer->SelectionKind(), 1);
    EXPECT_EQ(viewer->SelectionTree(), 0);
    ASSERT_TRUE(WaitGui([&] { return chat_test::ViewText(viewer->HistoryEdit()).contains("hello alice"); }));
    // A friend's id in the history opens his contact card from the main window.
    viewer->OpenLinkText("bob", 0);
    // The card is opened by the main window and not by the viewer, so it is waited for there and
    // closed again before the client goes.
    ASSERT_TRUE(WaitGui([&] { return client->main->FindShowInfoInterface("bob") != nullptr; }));
    client->main->FindShowInfoInterface("bob")->Close(1);
}

// bob writes while the viewer shows his conversation: the main menu's command and the chat window's
// button both bring the viewer up with his new messages.
TEST_F(HistoryBoxProgram, OpenedAgainTheViewerShowsTheMessagesThatCameMeanwhile)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    // Gives each message a prefix of its own: [bs030], then [bs031] and [bs032]. No two of them
    // are the same line.
    int stamp = 30;
    auto bobWrites = [&](const char* text) {
        const std::string line = "[bs0" + std::to_string(stamp++) + "]" + Gbk(text);
        ASSERT_TRUE(bob.Send(chat_test::kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice",
                                                                                 CTimeValue::GetCurrentTime().GetTime(), line)));
    };
    MergeChatInterface& chat = OpenChat(0, "bob");
    auto chatShows = [&](const char* text) { return chat_test::ViewText(chat.GetShowEdit()).contains(QString::fromUtf8(text)); };
    bobWrites("第一条");
    // The chat window shows when the message has come through the server. Opening the viewer
    // before that could find nothing to show.
    ASSERT_TRUE(WaitGui([&] { return chatShows("第一条"); }));
    chat.GetPaintManager()->SendNotify(chat.GetPaintManager()->FindControl("HistoryBoxButton"), "click");
    auto* viewer = client->registry.FindAs<HistoryBoxInterface>(VLTWindowKind::HistoryBoxInterface, std::string());
    ASSERT_NE(viewer, nullptr);
    auto viewerShows = [&](const char* text) {
        return WaitGui([&] { return chat_test::ViewText(viewer->HistoryEdit()).contains(QString::fromUtf8(text)); }, std::chrono::seconds(3));
    };
    ASSERT_TRUE(viewerShows("第一条"));

    const struct {
        const char* name;
        const char* text;
        std::function<void()> open;
    } cases[] = {
        {"the main menu", "第二条", [&] { client->main->OnMenuClick("MainSetupMenu_HistoryBox"); }},
        {"the chat window's button", "第三条",
         [&] { chat.GetPaintManager()->SendNotify(chat.GetPaintManager()->FindControl("HistoryBoxButton"), "click"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bobWrites(c.text);
        // The message must have arrived before the viewer is looked at. Otherwise its absence
        // there would only mean that it was still on its way.
        ASSERT_TRUE(WaitGui([&] { return chatShows(c.text); }));
        // Gives the viewer time to change by itself, so the next check really shows that it takes
        // in new messages on being opened again and not before.
        Pump(100);
        EXPECT_FALSE(chat_test::ViewText(viewer->HistoryEdit()).contains(QString::fromUtf8(c.text)));
        c.open();
        EXPECT_EQ(client->registry.Size(VLTWindowKind::HistoryBoxInterface), 1u);
        EXPECT_TRUE(viewerShows(c.text)) << chat_test::ViewText(viewer->HistoryEdit()).toStdString();
        EXPECT_EQ(viewer->ShownContact(), "bob");
    }
    // The picture is taken by hand because this fixture comes from the chat tests and has no
    // Screenshot helper.
    viewer->GetPaintManager()->UpdateLayout();
    Pump(30);
    viewer->GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/history-box-program-opened-again.png"));
}
