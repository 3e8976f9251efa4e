// Every field whose typed text the program sends or saves in its code page answers a character that the code
// page lacks as the chat input does: one box names the characters, nothing reaches the server (nor the
// configuration), and the text stays in the field for mending; mended, it goes once. Alice on the test chat
// server, each window opened and each field typed into and sent as the user does it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTextEdit>

#include <functional>

#include "chat/GroupMsgInterface.h"
#include "dialogs/AddFlockRspInterface.h"
#include "dialogs/CreateFlockInterface.h"
#include "dialogs/FlockSetupInterface.h"
#include "dialogs/FlockTestSupport.h"
#include "dialogs/GroupFlockMsgInterface.h"
#include "dialogs/UserSearchInterface.h"
#include "link/VLTMessageTypes.h"
#include "platform/Profile.h"
#include "shell/MainSetupInterface.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CMenuWnd.h"

using namespace flock_test;

namespace {

class TextWithoutGbk : public FlockDialogs {
protected:
    void SetUp() override
    {
        // With flock 800005 (短线群) of bob's, in which alice is not.
        Start(DemoFixture("flock 800005 \"\\xb6\\xcc\\xcf\\xdf\\xc8\\xba\" auth=1\nmember 800005 bob 2\n"));
        boxes = std::make_unique<BoxRecorder>(client->desktop);
    }
    void TearDown() override
    {
        boxes.reset();
        FlockDialogs::TearDown();
    }
    template <class T>
    T* Find(VLTWindowKind kind, const std::string& id = std::string())
    {
        T* w = nullptr;
        EXPECT_TRUE(WaitGui([&] { return (w = Registry().FindAs<T>(kind, id)) != nullptr; }));
        if (w) w->GetPaintManager()->UpdateLayout();
        return w;
    }
    // The window's keys go where the user types (focus changes reach the controls only in the active window).
    static void Activate(WindowImplBase& w) { QApplication::setActiveWindow(w.GetWidget()); }
    // Replaces a field's text as the user does: the focus in it, everything selected and typed over.
    static void TypeOver(WindowImplBase& w, CControlUI* field, const QString& text)
    {
        ASSERT_NE(field, nullptr);
        Activate(w);
        w.GetPaintManager()->UpdateLayout();   // an edit just shown gets its place and editor
        field->SetFocus();
        if (auto* line = dynamic_cast<CEditUI*>(field)) {
            line->GetEditWidget()->selectAll();
            controls_test::Key(line->GetEditWidget(), Qt::Key_Backspace);
            controls_test::TypeCharacters(line->GetEditWidget(), text);
        } else if (auto* rich = dynamic_cast<CRichEditUI*>(field)) {
            rich->GetTextEdit()->setFocus();
            rich->GetTextEdit()->selectAll();
            controls_test::Key(rich->GetTextEdit(), Qt::Key_Backspace);
            controls_test::TypeCharacters(rich->GetTextEdit(), text);
        }
    }
    // The right-click menu of a row of the friend tree, and one of its items chosen (none: closed again). The
    // item's command reaches the window once the menu has gone and the window is active again (offscreen the
    // activation comes late and would otherwise take the keys from an edit the command opens).
    void ChooseFromMenu(CControlUI* row, const char* item)
    {
        TNotifyUI msg;
        msg.sType = "menu";
        msg.pSender = row;
        msg.ptMouse = QPoint(20, 20);
        client->main->OnMenu(msg);
        CMenuWnd* menu = CMenuWnd::GetOpenMenu(client->main->GetHWND());
        ASSERT_NE(menu, nullptr);
        if (item) {
            ASSERT_NE(menu->FindItem(QString::fromLatin1(item)), nullptr) << item;
        }
        menu->Close();
        ASSERT_TRUE(WaitGui([&] {
            return !CMenuWnd::GetOpenMenu(client->main->GetHWND()) && QApplication::activeWindow() == client->main->GetWidget();
        }));
        Pump(50);
        if (item) client->main->OnMenuClick(QString::fromLatin1(item));
    }
    std::vector<peer::RecordedFrame> SentAfter(uint64_t mark, uint16_t type) const
    {
        std::vector<peer::RecordedFrame> out;
        for (peer::RecordedFrame& f : server->Frames())
            if (f.seq > mark && f.fromClient && f.type == type) out.push_back(std::move(f));
        return out;
    }

    std::unique_ptr<BoxRecorder> boxes;
};

// One field: how the user opens its window, where he types, what sends or saves it, and the request that
// carries it (0: saved in the configuration only).
struct FieldCase {
    const char* name;
    std::function<WindowImplBase*()> open;
    std::function<CControlUI*(WindowImplBase&)> field;
    std::function<void(WindowImplBase&)> submit;
    uint16_t request;
};

TEST_F(TextWithoutGbk, EveryFieldSentOrSavedInGbkRefusesWhatGbkLacksAndKeepsTheText)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    MainInterface& main = *client->main;
    // The offscreen platform activates the main window again when the first menu after the log-in closes; one
    // opened and closed first leaves that behind.
    ChooseFromMenu(main.GetFriendTree()->FindNode("2-0"), nullptr);
    auto ctl = [](const char* name) { return [name](WindowImplBase& w) { return Ctl<CControlUI>(w, name); }; };
    auto click = [](const char* name) { return [name](WindowImplBase& w) { Click(w, name); }; };
    auto returnKey = [](const char* name) {
        return [name](WindowImplBase& w) { controls_test::Key(Ctl<CEditUI>(w, name)->GetEditWidget(), Qt::Key_Return, "\r"); };
    };
    auto flockSetup = [this](int page) {
        return [this, page]() -> WindowImplBase* {
            client->main->DelayShowFlockSetupInterface("800001", page);
            FlockSetupInterface* w = Find<FlockSetupInterface>(VLTWindowKind::FlockSetupInterface, "800001");
            EXPECT_TRUE(WaitGui([&] { return w && !vlt::FieldEmpty(w->OwnMember().account) && !vlt::FieldEmpty(w->FlockRecord().flock.flockId); }));
            return w;
        };
    };
    auto userSearch = [this](int page, const char* id, const char* idEdit) {
        return [this, page, id, idEdit]() -> WindowImplBase* {
            client->main->OpenUserSearchInterface(page);
            auto* w = Find<UserSearchInterface>(VLTWindowKind::UserSearchInterface);
            if (w) TypeOver(*w, Ctl<CControlUI>(*w, idEdit), QString::fromLatin1(id));
            return w;
        };
    };
    // The batch flock window from its menu item, every flock ticked.
    auto batchFlock = [&](const char* item) {
        return [&, item]() -> WindowImplBase* {
            main.OnMenuClick(QString::fromLatin1(item));
            auto* w = Find<GroupFlockMsgInterface>(VLTWindowKind::GroupFlockMsgInterface);
            if (w) Click(*w, "AllSelectCompanyButton");
            return w;
        };
    };
    auto batchFlockInput = [](WindowImplBase& w) { return static_cast<CControlUI*>(static_cast<GroupFlockMsgInterface&>(w).GetInputEdit()); };
    auto settings = [&]() -> WindowImplBase* {
        main.OnMenuClick("MainSetupMenu_Setup");
        auto* w = Find<MainSetupInterface>(VLTWindowKind::MainSetupInterface);
        if (w) Click(*w, "PersonalInfoOpt");
        return w;
    };
    const FieldCase cases[] = {
        {"batch message",
         [&]() -> WindowImplBase* {
             main.OnMenuClick("MainFriendMenu_Mass");
             auto* w = Find<GroupMsgInterface>(VLTWindowKind::GroupMsgInterface);
             if (w) Click(*w, "1-0Check");   // 我的好友: bob
             return w;
         },
         [](WindowImplBase& w) { return static_cast<CControlUI*>(static_cast<GroupMsgInterface&>(w).GetInputEdit()); },
         [](WindowImplBase& w) {
             controls_test::Key(static_cast<GroupMsgInterface&>(w).GetInputEdit()->GetTextEdit(), Qt::Key_Return, "\r", Qt::ControlModifier);
         },
         MSG_USER_MESSAGE},
        {"signature line",
         [&]() -> WindowImplBase* {
             Click(main, "signature_tip");
             return &main;
         },
         ctl("signature_edit"), returnKey("signature_edit"), MSG_MODIFY_USER_INFO_REQ},
        {"group rename",
         [&]() -> WindowImplBase* {
             ChooseFromMenu(main.GetFriendTree()->FindNode("2-0"), "MainGroupMenu_Change");
             return &main;
         },
         ctl("ChengeGroupNameEdit"), returnKey("ChengeGroupNameEdit"), MSG_MODIFY_FRIEND_GROUP},
        {"flock card nickname (群名片)", flockSetup(2), ctl("FlockNickNameEdit"), click("ApplyBtn"), MSG_MODIFY_FLOCK_NICKNAME_REQ},
        {"flock bulletin (群公告)", flockSetup(0), ctl("FlockBulletinEdit"), click("ApplyBtn"), MSG_MODIFY_FLOCK_INFO_REQ},
        {"flock name", flockSetup(0), ctl("FlockCNameEdit"), click("IDOKBtn"), MSG_MODIFY_FLOCK_INFO_REQ},
        {"flock creation",
         [&]() -> WindowImplBase* {
             main.OnMenuClick("MainFlockMenu_Create");
             return Find<CreateFlockInterface>(VLTWindowKind::CreateFlockInterface);
         },
         ctl("FlockCNameEdit"),
         [](WindowImplBase& w) {
             ASSERT_TRUE(WaitGui([&] { return Ctl<CButtonUI>(w, "NextButton")->IsEnabled(); }));
             Click(w, "NextButton");
         },
         MSG_CREATE_FLOCK_REQ},
        {"batch flock message", batchFlock("GroupFlockMsg_SendMsg"), batchFlockInput, click("SendButton"), MSG_FLOCK_MESSAGE},
        {"batch flock bulletin", batchFlock("GroupFlockMsg_SetNotice"), batchFlockInput, click("SendButton"), MSG_SET_FLOCK_BULLETIN_REQ},
        {"friend request remark", userSearch(1, "frank", "AddUserNameEdit"), ctl("AddUserRemarkInfoEdit"), click("SendInvitationsBtn"),
         MSG_ADD_FRIEND_REQ},
        {"flock application remark", userSearch(2, "800005", "AddFlockNameEdit"), ctl("AddFlockRemaekInfoEdit"),
         click("ApplyAdmissionBtn"), MSG_JOIN_FLOCK_REQ},
        {"admission nickname",
         [&]() -> WindowImplBase* {
             auto answer = peer::BodyWriter(108).Text(0, 12, "alice").Text(12, 40, G("王小丽")).Text(52, 12, "800005")
                               .Text(64, 40, G("短线群")).U16(104, 1).U16(106, 4).Take();
             answer.insert(answer.end(), {'o', 'k', '!', '!'});
             EXPECT_TRUE(bob.Send(MSG_JOIN_FLOCK_RSP, answer));
             // It comes up without the keys: she turns to it with a click in its field.
             auto* admission = Find<AddFlockRspInterface>(VLTWindowKind::AddFlockRspInterface, "800005");
             if (admission) Click(*admission, "FlockRspNickNameEdt");
             return admission;
         },
         ctl("FlockRspNickNameEdt"), click("IDOKButton"), MSG_MODIFY_FLOCK_NICKNAME_REQ},
        {"settings: nickname", settings, ctl("CNameEdit"), click("IDOKBtn"), MSG_MODIFY_USER_INFO_REQ},
        {"settings: automatic reply", settings, ctl("AutoReplyEdit"), click("IDOKBtn"), 0},
    };
    const QString refused = QString::fromUtf8("好ñ😀");
    const std::string config = client->data.GetUserConfigPath();
    int row = 0;
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++row;
        WindowImplBase* w = c.open();
        ASSERT_NE(w, nullptr);
        CControlUI* field = c.field(*w);
        ASSERT_NE(field, nullptr);
        ASSERT_NO_FATAL_FAILURE(TypeOver(*w, field, refused));
        const std::string configBefore = testing_support::ReadFile(config);
        const uint64_t mark = server->LastSeq();
        boxes->boxes.clear();
        ASSERT_NO_FATAL_FAILURE(c.submit(*w));
        // The main window's edits tell once the event that left them has finished.
        WaitGui([&] { return !boxes->boxes.empty(); });
        Pump(50);
        EXPECT_EQ(boxes->boxes.size(), 1u);
        if (!boxes->boxes.empty()) {
            EXPECT_EQ(boxes->boxes[0].text, QString::fromUtf8("输入的文字中有以下字符无法发送或保存：\nñ 😀\n请删去或换成其他字符后再试。"));
            EXPECT_EQ(boxes->boxes[0].title, QString::fromUtf8("提示"));
        }
        EXPECT_EQ(field->GetText(), refused);
        EXPECT_TRUE(field->IsVisible());
        // The keys are back in the field for the mending, not where the click that sent it put them.
        EXPECT_TRUE(WaitGui([&] { return QApplication::focusWidget() == field->GetHostedWidget(); }, std::chrono::seconds(2)))
            << "the keys are in " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        if (row <= 2) {
            EXPECT_FALSE(Screenshot(*w, row == 1 ? "text-without-gbk-batch.png" : "text-without-gbk-signature.png").empty());
        }
        EXPECT_EQ(testing_support::ReadFile(config), configBefore);

        // Mended, it goes: the refused text went nowhere before it.
        const QString mended = QString::fromUtf8("好") + QString::number(row);
        ASSERT_NO_FATAL_FAILURE(TypeOver(*w, field, mended));
        ASSERT_NO_FATAL_FAILURE(c.submit(*w));
        const std::string gbk = G(mended.toUtf8().constData());
        if (c.request == 0) {
            EXPECT_TRUE(WaitGui([&] { return platform::GetPrivateProfileText("options", "AutoReplyMsg", "", 260, config) == gbk; }));
        } else {
            ASSERT_TRUE(WaitGui([&] { return !SentAfter(mark, c.request).empty(); }));
            for (const peer::RecordedFrame& f : SentAfter(mark, c.request))
                EXPECT_NE(std::string(f.body.begin(), f.body.end()).find(gbk), std::string::npos) << "a request without the mended text";
        }
        // Whatever stays open goes before the next field.
        for (VLTWindowKind kind : {VLTWindowKind::GroupMsgInterface, VLTWindowKind::GroupFlockMsgInterface, VLTWindowKind::MainSetupInterface,
                                   VLTWindowKind::CreateFlockInterface, VLTWindowKind::UserSearchInterface})
            if (CWindowWnd* open = Registry().Find(kind, std::string())) open->Close(0);
        if (CWindowWnd* open = Registry().Find(VLTWindowKind::FlockSetupInterface, "800001")) open->Close(0);
        if (CWindowWnd* open = Registry().Find(VLTWindowKind::AddFlockRspInterface, "800005")) open->Close(0);
        Pump(150);
        Activate(main);
        main.GetFriendTree()->SetFocus();
    }
}

}  // namespace
