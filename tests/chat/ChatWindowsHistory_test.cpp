// The history tab of a chat window in a client logged in to the test chat server: opening and closing it
// (the side column and the window's width), the page rendering, the page label and the paging buttons, the
// search of the stored messages, the download question, and the tab's own menu.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextCursor>

#include "chat/CalendarInterface.h"
#include "chat/ChatTestSupport.h"
#include "controls/CChatHistoryEditUI.h"
#include "support/ScopedClock.h"
#include "link/CVLTTransFileManager.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CMenuWnd.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CTabLayoutUI.h"

using namespace chat_test;
using testing_support::ScopedClock;

namespace {

constexpr int32_t kDay = 86400;
constexpr int32_t kFirstDay = 1700006400;   // 2023-11-15 00:00 UTC

struct ChatWindowsHistory : ChatLinkFixture {
    void SetUp() override
    {
        // The store is the process's: its index of day files starts empty for this test's user folder, not
        // with the files of folders earlier tests removed (the page counts depend on it).
        GetDataManager().GetChatHistoryList().ClearHistoryIndex();
        ChatLinkFixture::SetUp();
    }
    void TearDown() override
    {
        GetDataManager().GetChatHistoryList().ClearHistoryIndex();
        ChatLinkFixture::TearDown();
    }
    // One stored message of bob's on each of `days` days (the store names the file by the day it is written;
    // the client's own threads keep the real clock meanwhile).
    void StoreDays(const std::string& id, int days, const std::vector<std::string>& texts = {})
    {
        CVLTChatHistoryList& history = client->data.GetChatHistoryList();
        for (int d = 0; d < days; ++d) {
            const int32_t when = kFirstDay + d * kDay + 12 * 3600;
            const ScopedClock clock(ScopedClock::At(when), ScopedClock::Threads::OnThisThread);
            const std::vector<std::string> day = texts.empty() ? std::vector<std::string>{"day " + std::to_string(d)} : texts;
            for (std::size_t i = 0; i < day.size(); ++i) {
                CVLTChatHistoryInfo record;
                record.nMsgType = CVLTChatHistoryInfo::kChat;
                record.SetSender("bob", Gbk("李明").c_str());
                record.tmSendTime.SetTime(when);
                record.nMsec = static_cast<int>(i % 1000);
                const std::string text = "[bs000]" + day[i];
                record.SetText(text.data(), static_cast<int>(text.size()));
                ASSERT_TRUE(history.WriteHistory(id, record, 0));
            }
        }
    }
    static std::string Buttons(ChatInterface& window)
    {
        std::string out;
        for (const char* name : {"FirstButton", "PrevButton", "NextButton", "LastButton"}) out += window.FindControl(name)->IsEnabled() ? '1' : '0';
        return out;
    }
    static QString Label(ChatInterface& window) { return window.FindControl("PageNumberLabel")->GetText(); }
    static bool Rendered(ChatInterface& window) { return !window.IsTimerActive(ChatInterface::TM_SHOWHISTORY); }
    struct SearchControls {
        CEditUI* edit;
        CTabLayoutUI* tab;
        CChatHistoryEditUI* history;
    };
    // Opens the history tab, waits for its page and shows the search bar.
    static SearchControls OpenTabWithSearchBar(ChatInterface& window)
    {
        window.ToggleHistoryPane();
        EXPECT_TRUE(WaitGui([&] { return Rendered(window); }));
        window.ToggleHistorySearchBar();
        return {dynamic_cast<CEditUI*>(window.FindControl("HistorySearchEdit")),
                dynamic_cast<CTabLayoutUI*>(window.FindControl("HistorySearchTab")),
                dynamic_cast<CChatHistoryEditUI*>(window.FindControl("HistoryEdit"))};
    }
};

TEST_F(ChatWindowsHistory, TheTabOpensWiderRendersThePageAndPagesWithTheButtons)
{
    Bot("bob", "bob123");
    Bot("carol", "carol123");
    LogInAlice();
    StoreDays("bob", 7);
    StoreDays("carol", 1);
    MergeChatInterface& window = OpenChat(0, "dave");
    const QRect before = window.GetWindowRect();
    CControlUI* side = window.FindControl("UserInfoShow");

    // dave has no history: 0/0 and no paging.
    window.ToggleHistoryPane();
    EXPECT_TRUE(window.IsHistoryPaneOpen());
    EXPECT_EQ(side->GetFixedWidth(), 300);
    EXPECT_EQ(window.GetWindowRect().width(), before.width() + 100);
    EXPECT_EQ(window.GetWindowRect().topLeft(), before.topLeft());
    EXPECT_TRUE(dynamic_cast<COptionUI*>(window.FindControl("HistoryOption"))->IsSelected());
    ASSERT_TRUE(WaitGui([&] { return Rendered(window); }));
    EXPECT_EQ(Label(window), "0/0");
    EXPECT_EQ(Buttons(window), "0000");

    // carol: one page.
    window.ShowConversation(0, "carol");
    ASSERT_TRUE(WaitGui([&] { return Rendered(window) && Label(window) == "1/1"; }));
    EXPECT_EQ(Buttons(window), "1001");

    // bob: seven days, three a page: the last page first.
    window.ShowConversation(0, "bob");
    ASSERT_TRUE(WaitGui([&] { return Rendered(window) && Label(window) == "3/3"; })) << Label(window).toStdString() << " "
        << client->data.GetChatHistoryList().GetDayFileCount("bob");
    EXPECT_EQ(Buttons(window), "1101");
    auto* history = dynamic_cast<CChatHistoryEditUI*>(window.FindControl("HistoryEdit"));
    EXPECT_TRUE(history->GetDocument()->toPlainText().contains("day 6"));
    window.GetPaintManager()->SendNotify(window.FindControl("PrevButton"), "click");
    EXPECT_EQ(Label(window), "2/3");
    EXPECT_EQ(Buttons(window), "1111");
    ASSERT_TRUE(WaitGui([&] { return Rendered(window); }));
    const QString page2 = history->GetDocument()->toPlainText();
    EXPECT_TRUE(page2.contains("day 3") && page2.contains("day 5") && !page2.contains("day 6")) << page2.toStdString();
    EXPECT_FALSE(SaveScreenshot(window, "chat-history-page2.png").empty());
    window.GetPaintManager()->SendNotify(window.FindControl("FirstButton"), "click");
    EXPECT_EQ(Label(window), "1/3");
    EXPECT_EQ(Buttons(window), "1011");

    // Closing gives the width back (the merged list came meanwhile); a maximised window keeps its place
    // and size both ways.
    const QRect opened = window.GetWindowRect();
    window.ToggleHistoryPane();
    EXPECT_FALSE(window.IsHistoryPaneOpen());
    EXPECT_EQ(side->GetFixedWidth(), 200);
    EXPECT_EQ(window.GetWindowRect(), QRect(opened.topLeft(), QSize(opened.width() - 100, opened.height())));
    EXPECT_TRUE(dynamic_cast<COptionUI*>(window.FindControl("UserInfoOption"))->IsSelected());
    window.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    Pump(50);
    const QRect maximised = window.GetWindowRect();
    window.ToggleHistoryPane();
    EXPECT_EQ(window.GetWindowRect(), maximised);
    window.ToggleHistoryPane();
    EXPECT_EQ(window.GetWindowRect(), maximised);
}

// The results of a search are paged 50 a page, newest page first, and the pager counts those pages: its
// buttons go through them; the day pages come back with the button's next use after another conversation.
TEST_F(ChatWindowsHistory, TheSearchListsStoredMessagesHoldingTheTextPageByPage)
{
    Bot("bob", "bob123");
    LogInAlice();
    std::vector<std::string> texts;
    for (int i = 0; i < 120; ++i) texts.push_back("apple pie " + std::to_string(i));
    texts.push_back("Apple");
    texts.push_back("banana");
    StoreDays("bob", 1, texts);
    MergeChatInterface& window = OpenChat(0, "bob");
    window.ToggleHistoryPane();
    ASSERT_TRUE(WaitGui([&] { return Rendered(window); }));
    EXPECT_EQ(Label(window), "1/1");
    window.GetPaintManager()->SendNotify(window.FindControl("ShowSearchButton"), "click");
    EXPECT_TRUE(window.FindControl("HistorySearch")->IsVisible());
    auto* edit = dynamic_cast<CEditUI*>(window.FindControl("HistorySearchEdit"));
    auto* tab = dynamic_cast<CTabLayoutUI*>(window.FindControl("HistorySearchTab"));
    auto* history = dynamic_cast<CChatHistoryEditUI*>(window.FindControl("HistoryEdit"));

    edit->SetText("apple");
    window.OnBtn_HistorySearch();
    EXPECT_EQ(tab->GetCurSel(), 1);
    // A second start while the first runs is ignored.
    edit->SetText("banana");
    window.OnBtn_HistorySearch();
    ASSERT_TRUE(WaitGui([&] { return tab->GetCurSel() == 0 && history->GetRecordCount() == 120; }));
    ASSERT_TRUE(WaitGui([&] { return !window.IsTimerActive(ChatInterface::TM_SHOWSEARCHRESULT); }));
    // Page by page, by the buttons: which results each shows.
    const struct {
        const char* button;   // nullptr: as the search showed them
        const char* label;
        const char* buttons;
        int first, last;      // the results shown
    } pages[] = {
        {nullptr, "3/3", "1101", 100, 119},
        {"PrevButton", "2/3", "1111", 50, 99},
        {"FirstButton", "1/3", "1011", 0, 49},
        {"NextButton", "2/3", "1111", 50, 99},
        {"LastButton", "3/3", "1101", 100, 119},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.label);
        if (page.button) window.GetPaintManager()->SendNotify(window.FindControl(page.button), "click");
        Pump(60);
        EXPECT_EQ(Label(window), page.label);
        EXPECT_EQ(Buttons(window), page.buttons);
        const QString shown = history->GetDocument()->toPlainText();
        for (int i = 0; i < 120; ++i)
            EXPECT_EQ(shown.contains(QString("apple pie %1\n").arg(i)), i >= page.first && i <= page.last) << i;
        EXPECT_FALSE(shown.contains("Apple\n") || shown.contains("banana"));
    }
    EXPECT_FALSE(SaveScreenshot(window, "chat-history-search-pages.png").empty());

    // An empty text only gives the button back.
    edit->SetText("");
    window.GetPaintManager()->SendNotify(edit, "return");
    ASSERT_TRUE(WaitGui([&] { return tab->GetCurSel() == 0; }));
    Pump(100);
    EXPECT_EQ(history->GetRecordCount(), 120u);
    EXPECT_EQ(Label(window), "3/3");
    // Closing the search bar brings the day pages back.
    window.GetPaintManager()->SendNotify(window.FindControl("ShowSearchButton"), "click");
    ASSERT_TRUE(WaitGui([&] { return Rendered(window) && history->GetRecordCount() == 122; }));
    EXPECT_EQ(Label(window), "1/1");
    EXPECT_TRUE(history->GetDocument()->toPlainText().contains("banana"));

    // Another conversation: its day pages.
    window.ShowConversation(0, "carol");
    ASSERT_TRUE(WaitGui([&] { return window.GetChatId() == "carol" && Rendered(window); }));
    EXPECT_EQ(Label(window), "0/0");
    EXPECT_EQ(Buttons(window), "0000");
}

// A picture arriving (or its download ending) draws the conversation again; a search of the history tab
// that is showing its results goes on: its busy picture goes and every result comes, whether the picture
// came before the first results were shown or while they were shown fifty at a time.
TEST_F(ChatWindowsHistory, APictureArrivingDoesNotStopTheSearchShowingItsResults)
{
    Bot("bob", "bob123");
    LogInAlice();
    std::vector<std::string> texts;
    for (int i = 0; i < 120; ++i) texts.push_back("apple pie " + std::to_string(i));
    StoreDays("bob", 1, texts);
    MergeChatInterface& window = OpenChat(0, "bob");
    const auto [edit, tab, history] = OpenTabWithSearchBar(window);
    ASSERT_TRUE(Rendered(window));
    const auto pictureArrives = [&] {
        // What the picture download posts to the main window once a picture is in the cache.
        client->main->SendMessage(WM_VLT_PICTURE_RECEIVED, 0, reinterpret_cast<LPARAM>(new char[128]()));
    };
    const struct {
        const char* when;
        std::function<bool()> moment;
    } cases[] = {
        {"results found, none shown yet",
         [&] { return tab->GetCurSel() == 1 && window.IsTimerActive(ChatInterface::TM_SHOWSEARCHRESULT); }},
        {"the last page of results shown", [&] { return tab->GetCurSel() == 0 && history->GetRenderPos() == 120; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        // Back to the history's page: the search bar closed takes its results with it.
        window.ToggleHistorySearchBar();
        ASSERT_TRUE(WaitGui([&] { return Rendered(window); }));
        window.ToggleHistorySearchBar();
        ASSERT_TRUE(WaitGui([&] { return Rendered(window); }));
        edit->SetText("apple");
        window.OnBtn_HistorySearch();
        ASSERT_TRUE(WaitGui(c.moment, 10s));
        pictureArrives();
        ASSERT_TRUE(WaitGui([&] {
            return tab->GetCurSel() == 0 && !window.IsTimerActive(ChatInterface::TM_SHOWSEARCHRESULT);
        }, 3s)) << "the busy picture stays";
        EXPECT_EQ(history->GetRecordCount(), 120u);
        EXPECT_EQ(history->GetRenderPos(), 120);
        EXPECT_TRUE(ViewText(history).contains("apple pie 119"));
    }
    EXPECT_FALSE(SaveScreenshot(window, "chat-history-search-after-picture.png").empty());
}

// The history tab open on the last page takes in the conversation's messages as they are written: bob's and
// the user's own come in below what it shows, and the view stays where the user scrolled it. On an earlier
// page or with search results the view is left as it is; the last page shows them when the user goes there.
TEST_F(ChatWindowsHistory, TheLastPageTakesInMessagesWrittenWhileTheTabIsOpen)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogInAlice();
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back("old " + std::to_string(i));
    StoreDays("bob", 4, texts);   // two pages: days 0 to 2, and day 3
    MergeChatInterface& window = OpenChat(0, "bob");
    window.ToggleHistoryPane();
    ASSERT_TRUE(WaitGui([&] { return Rendered(window) && Label(window) == "2/2"; }));
    window.ToggleHistorySearchBar();
    auto* history = dynamic_cast<CChatHistoryEditUI*>(window.FindControl("HistoryEdit"));
    auto* edit = dynamic_cast<CEditUI*>(window.FindControl("HistorySearchEdit"));
    QScrollBar* bar = history->GetTextEdit()->verticalScrollBar();
    int stamp = 100;
    const auto bobWrites = [&](const std::string& text) {
        const int32_t now = CTimeValue::GetCurrentTime().GetTime();
        ASSERT_TRUE(bob.Send(kUserMessage, peer::ChatBot::MessageBody("", "bob", Gbk("李明"), "alice", now,
                                                                    "[bs" + std::to_string(stamp++) + "]" + text)));
        ASSERT_TRUE(WaitGui([&] { return ViewText(window.GetShowEdit()).contains(QString::fromStdString(text)); }));
    };
    const auto aliceWrites = [&](const std::string& text) {
        SetInput(window.GetInputEdit(), text);
        window.SendMsg();
        ASSERT_TRUE(ViewText(window.GetShowEdit()).contains(QString::fromStdString(text)));
    };

    // The last page, scrolled to its end (the search bar took some of its height): both messages come in
    // at the end, the view follows them.
    Pump(50);
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum());
    bobWrites("fresh from bob");
    aliceWrites("fresh from alice");
    QString shown = ViewText(history);
    EXPECT_TRUE(shown.trimmed().endsWith("fresh from alice")) << shown.toStdString();
    EXPECT_LT(shown.indexOf("old 19"), shown.indexOf("fresh from bob"));
    EXPECT_LT(shown.indexOf("fresh from bob"), shown.indexOf("fresh from alice"));
    EXPECT_EQ(shown.count("old 19"), 1);
    EXPECT_EQ(Label(window), "2/2");   // today's file joined day 3 on the last page
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(SaveScreenshot(window, "chat-history-live.png").empty());

    // Scrolled up to read: the message comes in below, the view stays where it is.
    bar->setValue(0);
    bobWrites("while reading");
    EXPECT_TRUE(ViewText(history).contains("while reading"));
    EXPECT_EQ(bar->value(), 0);

    // An earlier page stays as it is; the last page has everything when the user goes back to it.
    window.GetPaintManager()->SendNotify(window.FindControl("PrevButton"), "click");
    ASSERT_TRUE(WaitGui([&] { return Rendered(window) && Label(window) == "1/2"; }));
    const QString page1 = ViewText(history);
    bobWrites("while on page one");
    aliceWrites("also sent on page one");
    EXPECT_EQ(ViewText(history), page1);
    EXPECT_EQ(Label(window), "1/2");
    window.GetPaintManager()->SendNotify(window.FindControl("LastButton"), "click");
    ASSERT_TRUE(WaitGui([&] { return Rendered(window) && Label(window) == "2/2"; }));
    window.ShowMoreHistory();   // every record of the page
    ASSERT_TRUE(WaitGui([&] { return Rendered(window); }));
    shown = ViewText(history);
    for (const char* text : {"fresh from bob", "fresh from alice", "while reading", "while on page one", "also sent on page one"})
        EXPECT_EQ(shown.count(text), 1) << text << "\n" << shown.toStdString();

    // Search results stay as they are.
    edit->SetText("fresh");
    window.OnBtn_HistorySearch();
    ASSERT_TRUE(WaitGui([&] { return !window.IsTimerActive(ChatInterface::TM_SHOWSEARCHRESULT) && history->GetRecordCount() == 2; }));
    const QString results = ViewText(history);
    bobWrites("fresh while searching");
    EXPECT_EQ(ViewText(history), results);
}

// A day of its own beyond a full last page opens a new last page, which the tab then shows; a conversation
// without any history gets its first page the same way.
TEST_F(ChatWindowsHistory, AMessageOnANewPageMovesTheTabToThatPage)
{
    Bot("bob", "bob123");
    LogInAlice();
    StoreDays("carol", 3);   // one full page
    const struct {
        const char* id;
        const char* before;
        const char* after;
    } cases[] = {
        {"carol", "1/1", "2/2"},
        {"dave", "0/0", "1/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        MergeChatInterface& window = OpenChat(0, c.id);
        if (!window.IsHistoryPaneOpen()) window.ToggleHistoryPane();
        ASSERT_TRUE(WaitGui([&] { return Rendered(window) && Label(window) == c.before; }));
        auto* history = dynamic_cast<CChatHistoryEditUI*>(window.FindControl("HistoryEdit"));
        const std::string text = std::string("first of today to ") + c.id;
        SetInput(window.GetInputEdit(), text);
        window.SendMsg();
        EXPECT_EQ(Label(window), c.after);
        EXPECT_EQ(Buttons(window), std::string(c.after) == "2/2" ? "1101" : "1001");
        const QString shown = ViewText(history);
        EXPECT_TRUE(shown.contains(QString::fromStdString(text))) << shown.toStdString();
        EXPECT_FALSE(shown.contains("day 2")) << shown.toStdString();
    }
}

// Switching the merged window to another conversation lists that one's whole history with an empty search
// text: the last conversation's text does not stand over a list it did not make.
TEST_F(ChatWindowsHistory, AnotherConversationListsItsHistoryWithAnEmptySearchText)
{
    Bot("bob", "bob123");
    LogInAlice();
    StoreDays("bob", 1, {"apple", "banana"});
    StoreDays("carol", 1, {"cherry"});
    MergeChatInterface& window = OpenChat(0, "bob");
    window.ToggleHistoryPane();
    ASSERT_TRUE(WaitGui([&] { return Rendered(window); }));
    window.GetPaintManager()->SendNotify(window.FindControl("ShowSearchButton"), "click");
    auto* edit = dynamic_cast<CEditUI*>(window.FindControl("HistorySearchEdit"));
    auto* history = dynamic_cast<CChatHistoryEditUI*>(window.FindControl("HistoryEdit"));
    edit->SetText("apple");
    window.OnBtn_HistorySearch();
    ASSERT_TRUE(WaitGui([&] { return !window.IsTimerActive(ChatInterface::TM_SHOWSEARCHRESULT) && history->GetRecordCount() == 1; }));

    ASSERT_EQ(&OpenChat(0, "carol"), &window);
    ASSERT_TRUE(WaitGui([&] { return history->GetContact() == "carol" && Rendered(window); }));
    EXPECT_EQ(edit->GetText(), QString());
    EXPECT_TRUE(history->GetDocument()->toPlainText().contains("cherry"));
}

// The search runs on a worker, and its results may come when the user has gone on: to another
// conversation of the merged window, or the history tab closed. They are the left conversation's and are
// dropped; the search button is back at once, and a search in the conversation in front shows its own.
TEST_F(ChatWindowsHistory, ResultsOfASearchLeftBehindAreNeverShownElsewhere)
{
    Bot("bob", "bob123");
    LogInAlice();
    StoreDays("bob", 1, {"apple one", "apple two", "banana"});
    StoreDays("carol", 1, {"cherry", "apple of carol"});
    OpenChat(0, "carol");
    MergeChatInterface& window = OpenChat(0, "bob");
    const auto [edit, tab, history] = OpenTabWithSearchBar(window);
    ASSERT_TRUE(Rendered(window));
    const auto searchShown = [&] { return tab->GetCurSel() == 0 && !window.IsTimerActive(ChatInterface::TM_SHOWSEARCHRESULT); };

    // bob's search ends on its worker while the GUI thread is busy with the user's switch to carol: its
    // end comes after the switch.
    edit->SetText("apple");
    window.OnBtn_HistorySearch();
    ASSERT_EQ(tab->GetCurSel(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    window.ShowConversation(0, "carol");
    EXPECT_EQ(tab->GetCurSel(), 0);
    ASSERT_TRUE(WaitGui([&] { return history->GetContact() == "carol" && Rendered(window); }));
    Pump(100);
    EXPECT_FALSE(window.IsTimerActive(ChatInterface::TM_SHOWSEARCHRESULT));
    EXPECT_EQ(history->GetRecordCount(), 2u);
    EXPECT_TRUE(ViewText(history).contains("cherry"));
    EXPECT_FALSE(ViewText(history).contains("apple one")) << ViewText(history).toStdString();
    EXPECT_FALSE(SaveScreenshot(window, "chat-history-search-left-behind.png").empty());

    // carol's own search finds carol's message.
    edit->SetText("apple");
    window.OnBtn_HistorySearch();
    ASSERT_TRUE(WaitGui([&] { return searchShown() && history->GetRecordCount() == 1; }));
    EXPECT_TRUE(ViewText(history).contains("apple of carol"));
    EXPECT_FALSE(ViewText(history).contains("apple one"));

    // Away and back before the results come: they were given up with the conversation.
    edit->SetText("cherry");
    window.OnBtn_HistorySearch();
    window.ShowConversation(0, "bob");
    window.ShowConversation(0, "carol");
    ASSERT_TRUE(WaitGui([&] { return history->GetContact() == "carol" && Rendered(window); }));
    Pump(100);
    EXPECT_EQ(history->GetRecordCount(), 2u);

    // The tab closed while the search runs: nothing comes into it; opened again it lists the history.
    edit->SetText("cherry");
    window.OnBtn_HistorySearch();
    window.ToggleHistoryPane();
    EXPECT_EQ(tab->GetCurSel(), 0);
    Pump(100);
    EXPECT_EQ(history->GetRecordCount(), 0u);
    window.ToggleHistoryPane();
    ASSERT_TRUE(WaitGui([&] { return Rendered(window) && history->GetRecordCount() == 2; }));
    EXPECT_FALSE(window.IsTimerActive(ChatInterface::TM_SHOWSEARCHRESULT));
}

TEST_F(ChatWindowsHistory, TheDownloadAsksFirstAndTheMenuOpensTheTab)
{
    Bot("bob", "bob123");
    LogInAlice();
    MergeChatInterface& window = OpenChat(0, "bob");
    std::vector<std::string> asked;
    client->desktop.AnswerBoxes([&](const testing_support::AskedBox& box) {
        const QString& text = box.text;
        const QString& title = box.title;
        const int buttons = box.buttons;
        asked.push_back((title + "|" + text).toStdString() + "|" + std::to_string(buttons));
        return 0;
    });
    window.OnBtn_HistoryDownLoad();
    EXPECT_EQ(asked, (std::vector<std::string>{"操作提示|是否要从服务器下载聊天记录？|1"}));
    EXPECT_FALSE(client->parts.Transfers().IsRunning("HISTORYFILE"));

    window.ShowHistoryMenu();
    CMenuWnd* menu = window.GetOpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->Choose("HistoryButtonMenu_Record"));
    ASSERT_TRUE(WaitGui([&] { return window.IsHistoryPaneOpen(); }));
}

}  // namespace

namespace {

TEST_F(ChatWindowsHistory, TheDatePickerOpensOnceWithTheDaysOfHistoryAndAPickShowsThatDay)
{
    Bot("bob", "bob123");
    LogInAlice();
    StoreDays("bob", 7);   // 2023-11-15 to 2023-11-21
    MergeChatInterface& window = OpenChat(0, "bob");
    window.ToggleHistoryPane();
    ASSERT_TRUE(WaitGui([&] { return Rendered(window); }));
    window.GetChatData()->historyYear = 2023;
    window.GetChatData()->historyMonth = 11;
    CControlUI* button = window.FindControl("CalendarButton");
    ASSERT_NE(button, nullptr);
    window.GetPaintManager()->SendNotify(button, "click");
    CalendarInterface* picker = window.GetDatePicker();
    ASSERT_TRUE(picker && picker->IsOpen());
    const QPoint corner = window.GetWidget()->mapToGlobal(button->GetPos().topLeft());
    EXPECT_EQ(picker->GetWindowRect(), QRect(corner - QPoint(118, 194), QSize(245, 185)));
    // Only the days with history can be picked.
    std::vector<int> days;
    CButtonUI* seventeenth = nullptr;
    for (int i = 1; i <= CalendarInterface::kButtons; ++i) {
        CButtonUI* day = picker->DayButtonAt(i);
        if (day && day->IsEnabled() && !day->GetText().isEmpty()) days.push_back(day->GetText().toInt());
        if (day && day->GetText() == "17") seventeenth = day;
    }
    EXPECT_EQ(days, (std::vector<int>{15, 16, 17, 18, 19, 20, 21}));
    // A second press while it shows opens nothing more.
    const HWND shown = picker->GetHWND();
    window.GetPaintManager()->SendNotify(button, "click");
    EXPECT_EQ(window.GetDatePicker(), picker);
    EXPECT_EQ(picker->GetHWND(), shown);

    ASSERT_NE(seventeenth, nullptr);
    picker->GetPaintManager()->SendNotify(seventeenth, "click");
    ASSERT_TRUE(WaitGui([&] { return window.FindControl("DateLabel")->GetText() == "2023-11-17"; }));
    auto* history = dynamic_cast<CChatHistoryEditUI*>(window.FindControl("HistoryEdit"));
    ASSERT_TRUE(WaitGui([&] { return Rendered(window) && ViewText(history).contains("day 2"); }));
    EXPECT_EQ(window.GetChatData()->historyDay, 17);
}

}  // namespace

// A right click on the history pane opens its menu (复制, enabled only while the pane has a selection), and
// 复制 puts the selected text on the clipboard, in the merged window and in a chat window of its own.
TEST_F(ChatWindowsHistory, TheHistoryPanesMenuCopiesItsSelection)
{
    LogInAlice();
    StoreDays("bob", 1, {"first stored words", "second stored line"});
    for (const int merged : {1, 0}) {
        SCOPED_TRACE(merged ? "merged" : "separate");
        for (auto& closed : client->registry.CloseAll())
            if (closed) toolkit::WaitPumpingEvents(*closed, 5s);
        client->parts.Router().ChangeChatShowMode(merged);
        client->parts.Router().OnShowChatInterface(0, "bob", false);
        ChatInterface* window = nullptr;
        ASSERT_TRUE(WaitGui([&] {
            window = merged ? static_cast<ChatInterface*>(client->Merged()) : client->windows.FindChatWindow(0, "bob");
            return window && window->GetChatId() == "bob";
        }));
        window->ToggleHistoryPane();
        CChatHistoryEditUI* history = window->GetHistoryEdit();
        ASSERT_NE(history, nullptr);
        ASSERT_TRUE(WaitGui([&] { return Rendered(*window) && history->GetDocument()->toPlainText().contains("second stored line"); }));
        window->GetPaintManager()->UpdateLayout();
        QWidget* viewport = history->GetTextEdit()->viewport();
        // The right button as the desktop reports it over the pane.
        auto rightClick = [&] {
            const QPoint at(20, 20);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
            QApplication::sendEvent(viewport, &event);
            return CMenuWnd::GetOpenMenu(window->GetHWND());
        };

        // Nothing selected: 复制 is there, disabled.
        QTextCursor none(history->GetDocument());
        history->GetTextEdit()->setTextCursor(none);
        CMenuWnd* menu = rightClick();
        ASSERT_NE(menu, nullptr);
        ASSERT_NE(menu->FindItem("ChatHistoryMenu_Copy"), nullptr);
        EXPECT_EQ(menu->FindItem("ChatHistoryMenu_Copy")->text(), QString::fromUtf8("复制"));
        EXPECT_FALSE(menu->FindItem("ChatHistoryMenu_Copy")->isEnabled());
        menu->Close();

        // The words of the first message selected: 复制 copies exactly them.
        QGuiApplication::clipboard()->clear();
        const QString words = "first stored words";
        QTextCursor found = history->GetDocument()->find(words);
        ASSERT_FALSE(found.isNull());
        history->GetTextEdit()->setTextCursor(found);
        menu = rightClick();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->FindItem("ChatHistoryMenu_Copy")->isEnabled());
        if (merged) {
            menu->GetMenu()->adjustSize();
            EXPECT_TRUE(menu->GetMenu()->grab().save(QString::fromStdString(testing_support::OutputDir() + "/chat-history-menu.png")));
        }
        ASSERT_TRUE(menu->Choose("ChatHistoryMenu_Copy"));
        menu->Close();
        ASSERT_TRUE(WaitGui([&] { return QGuiApplication::clipboard()->text() == words; }))
            << QGuiApplication::clipboard()->text().toStdString();
    }
}
