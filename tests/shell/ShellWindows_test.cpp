// The close choice, the contact card and the log conversion's progress window, as the main window opens
// them: the stored choice per (option, tick, stored values), the card's texts and its filling by the
// dispatcher's answers, and the progress window's row, progress and close.
#include "app/VelintaProgram.h"
#include "client/RecordingDesktop.h"
#include <gtest/gtest.h>

#include <QTimer>

#include "data/VLTWindowMessages.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "shell/CTransferDBInterface.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/QuitInterface.h"
#include "shell/ShellText.h"
#include "shell/ShowInfoInterface.h"
#include "support/TestSupport.h"
#include "support/WithdrawingDesktop.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CProgressUI.h"

using namespace main_test;

namespace {

// Text fields of the data records are filled through this where the text is not plain ASCII; "bob"
// or "fund A" goes in directly, since ASCII bytes are the same in GBK and UTF-8.
std::string G(const char* utf8) { return shell::Gbk(utf8); }

// Hands the window a ready-made click notification instead of a mouse event, so layout, visibility
// and focus play no part. The ASSERT leaves only this helper: with an unknown name the test
// records a failure and carries on without the click.
void Click(WindowImplBase& window, const char* name)
{
    TNotifyUI click;
    click.sType = "click";
    click.pSender = window.GetPaintManager()->FindControl(name);
    ASSERT_NE(click.pSender, nullptr) << name;
    window.OnClick(click);
}

// Pumps inside the condition, because a closed window leaves the registry only while the GUI loop
// runs. Returns false if the window is still registered when the wait ends.
bool Gone(VLTWindowKind kind, const std::string& id)
{
    return testing_support::WaitUntil([&] {
        Pump(5);
        return !GetApp().GetWindowRegistry().Contains(kind, id);
    });
}

class ShellWindows : public testing::Test {
protected:
    testing_support::RecordingDesktop desktop;   // hot keys recorded, all succeed
    // Has to stay below desktop: members are built in declaration order and this one takes
    // desktop.Get() in its initialiser. On destruction the order is reversed, so the desktop
    // outlives the program.
    VelintaProgram program{desktop.Get()};       // the program's parts, wired as main() wires them
protected:
    void SetUp() override
    {
        App();
        // The fixture's members are built before SetUp runs, so the program parts already exist
        // when the directory moves to this test's temporary one.
        platform::SetProgramDir(m_dir.Path());
        SetOwnUser(data(), "alice", "Alice", 3, 1);
    }
    // Also runs after a failed ASSERT, so it closes whatever a test left open. Cards and progress
    // windows go first and get loop time for their deletion, then the main window, and last the
    // friend records those windows may show.
    void TearDown() override
    {
        for (auto kind : {VLTWindowKind::ShowInfoInterface, VLTWindowKind::CTransferDBInterface})
            GetApp().GetWindowRegistry().CloseKind(kind);
        Pump(150);
        // Stays null in tests that never call OpenMain.
        if (m_main) CloseAndDelete(m_main);
        data().ClearFriendMap();
    }
    static CVLTDataManager& data() { return GetDataManager(); }
    void OpenMain()
    {
        // Set before the window is created, so that hot keys it asks for during creation already
        // get the answer.
        desktop.AnswerHotKeys(true);
        m_main = MainInterface::CreateMainWindow(data(), program.GetDesktop(), program.MainCommands());
        ASSERT_NE(m_main, nullptr);
    }
    testing_support::TempDir m_dir;
    MainInterface* m_main = nullptr;
};

}  // namespace

// Each row stores two option values, opens the dialog on them, makes its choices, presses one
// button and then compares the modal result, the options in memory and the ini file. Result 1
// stands for OK, 2 for both Cancel and Close.
TEST_F(ShellWindows, CloseChoiceStoresTheChoiceAndSavesOnlyChanges)
{
    // Example, second row: stored 1/0, the quit option and the tick are chosen and OK pressed, so
    // the options become 0/1 and are written. In the sixth row the same choice ends with Cancel,
    // so 1/0 stays and no file appears.
    const struct {
        int closeToTray, unShow;        // stored before
        const char* option;             // the option clicked (null: none)
        bool tick;                      // "下次不再提示" ticked
        const char* button;
        int result, closeToTrayAfter, unShowAfter;
        bool saved;
    } cases[] = {
        {1, 0, nullptr, false, "IDOKButton", 1, 1, 0, false},           // opened on the tray option, unchanged
        {1, 0, "CloseToOutOpt", true, "IDOKButton", 1, 0, 1, true},     // quit and never ask again
        {0, 0, "CloseToTrayOpt", false, "IDOKButton", 1, 1, 0, true},
        {0, 1, nullptr, false, "IDOKButton", 1, 0, 1, false},           // unticked never clears it
        {5, 0, nullptr, false, "IDOKButton", 1, 1, 0, true},            // not 0 counts as the tray
        {1, 0, "CloseToOutOpt", true, "CancelButton", 2, 1, 0, false},
        {0, 0, "CloseToTrayOpt", true, "CloseButton", 2, 0, 0, false},
    };
    const std::string ini = data().GetClientConfigPath();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option ? c.option : "-") + " " + c.button + " " + std::to_string(c.closeToTray));
        // The file's existence is the sign of a save, so one left by the previous row would hide a
        // missing or unwanted write. A file that isn't there is fine; the result is ignored.
        std::remove(ini.c_str());
        data().m_ClientOptions.CloseToTray = c.closeToTray;
        data().m_ClientOptions.UnShowNextTime = c.unShow;
        // Not deleted by the test. After ShowModal returns the row no longer touches the dialog,
        // and the Pump at its end gives a delayed deletion time to run.
        auto* dialog = new QuitInterface(data());
        ASSERT_TRUE(dialog->Create(nullptr, QString(), UI_WNDSTYLE_DIALOG, 0));
        auto* tray = dynamic_cast<COptionUI*>(dialog->GetPaintManager()->FindControl("CloseToTrayOpt"));
        auto* out = dynamic_cast<COptionUI*>(dialog->GetPaintManager()->FindControl("CloseToOutOpt"));
        ASSERT_TRUE(tray && out);
        EXPECT_EQ(tray->IsSelected(), c.closeToTray != 0);
        EXPECT_EQ(out->IsSelected(), c.closeToTray == 0);
        if (c.option) dynamic_cast<COptionUI*>(dialog->GetPaintManager()->FindControl(c.option))->Selected(true);
        if (c.tick) dynamic_cast<COptionUI*>(dialog->GetPaintManager()->FindControl("UnShowNextTimeOpt"))->Selected(true);
        // Only the first row meets this condition, so one picture is written, showing the dialog
        // before any choice.
        if (c.closeToTray == 1 && !c.option && c.unShow == 0) {
            EXPECT_TRUE(dialog->GetPaintManager()->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/close-choice.png")));
        }
        // ShowModal blocks until the dialog closes, so the click is queued beforehand and
        // delivered by the modal loop. Capturing by reference works because that happens while the
        // row's variables are still alive.
        QTimer::singleShot(0, [&] { Click(*dialog, c.button); });
        EXPECT_EQ(dialog->ShowModal(), c.result);
        EXPECT_EQ(data().m_ClientOptions.CloseToTray, c.closeToTray == 5 && c.result == 2 ? 5 : c.closeToTrayAfter);
        EXPECT_EQ(data().m_ClientOptions.UnShowNextTime, c.unShowAfter);
        EXPECT_EQ(platform::FileExists(ini), c.saved);
        if (c.saved) {
            // The default -1 matches no expected value, so a key missing from the file fails the
            // check instead of passing as 0.
            EXPECT_EQ(platform::GetPrivateProfileInt("options", "CloseToTray", -1, ini), c.closeToTrayAfter);
            EXPECT_EQ(platform::GetPrivateProfileInt("options", "UnShowNextTime", -1, ini), c.unShowAfter);
        }
        Pump(150);
    }
}

TEST(ShowInfoTexts, PresenceTitleSexAndBirthday)
{
    const struct {
        // Values outside 0 to 3 read as online: 4 and 9 give the same text as 1.
        int presence;
        const char* text;
    } presences[] = {{0, "离线"}, {1, "在线"}, {2, "忙碌"}, {3, "离开"}, {4, "在线"}, {9, "在线"}};
    for (const auto& c : presences) EXPECT_EQ(ShowInfoInterface::PresenceText(c.presence), QString::fromUtf8(c.text)) << c.presence;

    USER_INFO u;
    // With only the account set the title falls back to it; once a nickname is filled in below,
    // the nickname takes its place.
    vlt::CopyField(u.account, "bob");
    u.state = 2;
    EXPECT_EQ(ShowInfoInterface::TitleText(u), QString::fromUtf8("bob 的资料 (忙碌)"));
    vlt::CopyField(u.nickName, G("小鲍"));
    u.state = 0;
    EXPECT_EQ(ShowInfoInterface::TitleText(u), QString::fromUtf8("小鲍 的资料 (离线)"));

    const struct {
        // Only "1" and "2" give female; empty or unknown text gives male.
        const char* sex;
        const char* text;
    } sexes[] = {{"1", "女"}, {"2", "女"}, {"0", "男"}, {"", "男"}, {"x", "男"}};
    for (const auto& c : sexes) EXPECT_EQ(ShowInfoInterface::SexText(c.sex), QString::fromUtf8(c.text)) << c.sex;

    const struct {
        // The form is month-day without leading zeros. Both parts must be non-zero: "3-15" gives a
        // date, while "3-0", "0-5" and the lone "7" count as not filled in.
        const char* birthday;
        const char* text;
    } births[] = {{"3-15", "3月15日"}, {"12-1", "12月1日"}, {"0-0", "未填写"}, {"3-0", "未填写"},
                  {"0-5", "未填写"},   {"x", "未填写"},      {"", "未填写"},    {"7", "未填写"}};
    for (const auto& c : births) EXPECT_EQ(ShowInfoInterface::BirthText(c.birthday), QString::fromUtf8(c.text)) << c.birthday;
}

TEST_F(ShellWindows, ContactCardOneperAccountFilledByTheAnswersAndOpensTheChat)
{
    OpenMain();
    std::vector<std::pair<int, std::string>> opened;
    // Replaces the main window's command, so the card's button is recorded here rather than
    // opening a chat.
    m_main->Commands().openChat = [&](int type, const std::string& id) { opened.emplace_back(type, id); };
    // Handed to the friend map by pointer and not deleted here; TearDown clears the map.
    auto* bob = new FRIEND_INFO;
    vlt::CopyField(bob->user.account, "bob");
    bob->user.state = 1;
    data().AddToFriendMap(bob);

    // The order matters: the first round's answer changes bob's nickname and presence, and the
    // second round's opening title expects them. Own type 3 gets skin 321, type 1 gets 1005.
    for (int ownType : {3, 1}) {
        SCOPED_TRACE(ownType);
        SetOwnUser(data(), "alice", "Alice", ownType, 1);
        m_main->OpenShowInfoInterface("bob");
        auto* card = GetApp().GetWindowRegistry().FindAs<ShowInfoInterface>(VLTWindowKind::ShowInfoInterface, "bob");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->GetWidget()->windowTitle(), QString::fromUtf8("用户资料"));
        EXPECT_EQ(card->GetSkinFile(), ownType == 1 ? "1005" : "321");
        CPaintManagerUI* pm = card->GetPaintManager();
        // Opened from the friend record (after the first round it holds the nickname and presence the profile
        // brought).
        EXPECT_EQ(pm->FindControl("TitleLabel")->GetText(), QString::fromUtf8(ownType == 3 ? "bob 的资料 (在线)" : "Bob 的资料 (离开)"));
        // A second request for the same account must reuse the open card, so the count stays at
        // one.
        m_main->OpenShowInfoInterface("bob");
        EXPECT_EQ(GetApp().GetWindowRegistry().Size(VLTWindowKind::ShowInfoInterface), 1u);

        // The dispatcher's answers fill the open card of their account.
        auto detail = std::make_unique<USER_DETAIL_INFO_NEW>();
        // The account is what leads each answer to its card; all three answers below carry it.
        vlt::CopyField(detail->detail.user.account, "bob");
        vlt::CopyField(detail->detail.user.nickName, "Bob");
        // Differs from the stored 1, so the title has to move from online to away when the answer
        // arrives.
        detail->detail.user.state = 3;
        vlt::CopyField(detail->detail.email, "bob@example.com");
        vlt::CopyField(detail->detail.ipAddress, "10.0.0.2");
        vlt::CopyField(detail->detail.sex, "1");
        vlt::CopyField(detail->detail.birthday, "3-15");
        vlt::CopyField(detail->detail.mobile, "13800000000");
        vlt::CopyField(detail->areaText, G("上海"));
        m_main->UpdateUserDetailInfo(std::move(detail));
        auto bulletin = std::make_unique<USER_CHAT_BULLETIN>();
        vlt::CopyField(bulletin->account, "bob");
        vlt::CopyField(bulletin->bulletin, G("今日公告"));
        m_main->UpdateUserChatBulletin(std::move(bulletin));
        auto product = std::make_unique<USER_PRODUCT_INFO>();
        vlt::CopyField(product->account, "bob");
        vlt::CopyField(product->text, "fund A");
        m_main->UpdateUserProductInfo(std::move(product));
        pm->UpdateLayout();
        EXPECT_EQ(pm->FindControl("TitleLabel")->GetText(), QString::fromUtf8("Bob 的资料 (离开)"));
        EXPECT_EQ(pm->FindControl("DetailEmailEdit")->GetText(), "bob@example.com");
        EXPECT_EQ(pm->FindControl("DetailIpAddrEdit")->GetText(), "10.0.0.2");
        EXPECT_EQ(pm->FindControl("DetailAreaEdit")->GetText(), QString::fromUtf8("上海"));
        EXPECT_EQ(pm->FindControl("DetailSexEdit")->GetText(), QString::fromUtf8("女"));
        EXPECT_EQ(pm->FindControl("DetailBirthEdit")->GetText(), QString::fromUtf8("3月15日"));
        // Own type 3 hides the phone numbers of the answer and has no bulletin or product edits.
        EXPECT_EQ(pm->FindControl("DetailMobilEdit")->GetText(), ownType == 3 ? "" : "13800000000");
        if (ownType == 1) {
            EXPECT_EQ(pm->FindControl("DetailChatBulletinEdit")->GetText(), QString::fromUtf8("今日公告"));
            EXPECT_EQ(pm->FindControl("DetailProductInfoEdit")->GetText(), "fund A");
        } else {
            EXPECT_EQ(pm->FindControl("DetailChatBulletinEdit"), nullptr);
            EXPECT_EQ(pm->FindControl("DetailProductInfoEdit"), nullptr);
        }
        // The skin's name is part of the file name, so the second round does not overwrite the
        // first round's picture.
        EXPECT_TRUE(pm->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/contact-card-" +
                                                           card->GetSkinFile().toStdString() + ".png")));
        // Emptied so that the count of one below covers this round's click alone.
        opened.clear();
        Click(*card, "IDOKBtn");
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], std::make_pair(0, std::string("bob")));
        // The card must have left the registry before the next round; otherwise opening bob again
        // would find this one, with the old skin.
        EXPECT_TRUE(Gone(VLTWindowKind::ShowInfoInterface, "bob"));
    }
    // An answer for a card that is not open is only logged.
    auto late = std::make_unique<USER_DETAIL_INFO_NEW>();
    // Nothing is expected afterwards: the call only has to get by without a card.
    vlt::CopyField(late->detail.user.account, "bob");
    m_main->UpdateUserDetailInfo(std::move(late));
    // A stranger's card is titled with his account; its close button closes it.
    m_main->OpenShowInfoInterface("zed");
    auto* card = GetApp().GetWindowRegistry().FindAs<ShowInfoInterface>(VLTWindowKind::ShowInfoInterface, "zed");
    ASSERT_NE(card, nullptr);
    // No friend record exists for zed, so name, presence and birthday all show their fallbacks.
    EXPECT_EQ(card->GetPaintManager()->FindControl("TitleLabel")->GetText(), QString::fromUtf8("zed 的资料 (离线)"));
    EXPECT_EQ(card->GetPaintManager()->FindControl("DetailBirthEdit")->GetText(), QString::fromUtf8("未填写"));
    Click(*card, "CloseBtn");
    EXPECT_TRUE(Gone(VLTWindowKind::ShowInfoInterface, "zed"));
}

TEST_F(ShellWindows, ConversionWindowOpensOnceShowsProgressAndClosesForGood)
{
    OpenMain();
    CVLTWindowRegistry& registry = GetApp().GetWindowRegistry();
    m_main->Commands().makeTransferDBWindow = [&]() -> IVLTTransferDBWindow* { return CTransferDBInterface::Open(data(), registry); };
    // Hides the fixture's member of the same name. It is made before the timer call that opens the
    // window, so it is in place when the window is shown.
    testing_support::WithdrawingDesktop desktop;   // made hidden, put on top, shown once
    // Calls the handler directly instead of waiting for a real timer. The second call must find
    // the window already open and create no other.
    m_main->OnTimer(1060);
    m_main->OnTimer(1060);
    EXPECT_TRUE(desktop.withdrawn.empty());
    EXPECT_EQ(registry.Size(VLTWindowKind::CTransferDBInterface), 1u);
    auto* window = registry.FindAs<CTransferDBInterface>(VLTWindowKind::CTransferDBInterface, std::string());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(m_main->GetTransferDBWindow(), window);
    EXPECT_EQ(window->GetWidget()->windowTitle(), QString::fromUtf8("文件转换"));
    EXPECT_TRUE(window->GetWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    CPaintManagerUI* pm = window->GetPaintManager();
    ASSERT_NE(window->GetList(), nullptr);
    ASSERT_EQ(window->GetList()->GetCount(), 1);
    CControlUI* row = window->GetList()->GetItemAt(0);
    // Looked up inside the row, not in the whole window, since the names belong to the row's own
    // controls.
    auto* bar = dynamic_cast<CProgressUI*>(pm->FindSubControlByName(row, "TransferDBProgress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(pm->FindSubControlByName(row, "TransferUserName")->GetText(), "alice");
    EXPECT_EQ(bar->GetValue(), 0);
    EXPECT_EQ(pm->FindSubControlByName(row, "HistoryFileSize")->GetText(), "");
    // Progress comes from the conversion through the main window.
    m_main->SetTransferDBProgress(66);
    EXPECT_EQ(bar->GetValue(), 66);
    EXPECT_EQ(pm->FindSubControlByName(row, "HistoryFileSize")->GetText(), "66%");
    pm->UpdateLayout();
    EXPECT_TRUE(pm->Grab().save(QString::fromStdString(testing_support::OutputDir() + "/conversion-66.png")));
    Click(*window, "MinButton");
    Pump(20);
    // Either sign of minimising is accepted, as platforms may report the state differently.
    EXPECT_TRUE(window->IsIconic() || window->GetWidget()->windowState().testFlag(Qt::WindowMinimized));
    // Closed by the user: the slot empties; later progress and the end touch nothing.
    Click(*window, "CloseButton");
    // Checked before any pumping: the main window lets go of the pointer during the click itself,
    // while the registry entry goes only once the loop runs.
    EXPECT_EQ(m_main->GetTransferDBWindow(), nullptr);
    EXPECT_TRUE(Gone(VLTWindowKind::CTransferDBInterface, std::string()));
    Pump(150);
    // By now the window has had time to be deleted, so these two calls would hit a stale pointer
    // if the slot had kept one.
    m_main->SetTransferDBProgress(100);
    m_main->CloseTransferDBWindow(1);
    // The end of a conversion whose window stayed open closes it.
    m_main->OnTimer(1060);
    ASSERT_NE(m_main->GetTransferDBWindow(), nullptr);
    m_main->CloseTransferDBWindow(1);
    EXPECT_EQ(m_main->GetTransferDBWindow(), nullptr);
    EXPECT_TRUE(Gone(VLTWindowKind::CTransferDBInterface, std::string()));
}
