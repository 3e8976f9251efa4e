// The flock creation window in a whole client against the test chat server: opened from the flock menu
// (one window, raised on its page), "NextButton" following the name 100 ms after the keys, the request
// bytes (a 20-character name cut between characters, an empty description, the serial), the server's new
// flock shown and filed in the flock map and tree, a refusal closing the window with the server's text
// in "警告信息", and the three ways out.
#include "dialogs/CreateFlockInterface.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>

#include "controls/CFriendTreeUI.h"
#include "dialogs/FlockTestSupport.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CTabLayoutUI.h"

using namespace flock_test;

namespace {

class CreateFlock : public FlockDialogs {
protected:
    CreateFlockInterface* Window() { return Registry().FindAs<CreateFlockInterface>(VLTWindowKind::CreateFlockInterface, std::string()); }
    CreateFlockInterface* Open()
    {
        client->main->OnMenuClick("MainFlockMenu_Create");
        CreateFlockInterface* w = Window();
        if (w) w->GetPaintManager()->UpdateLayout();
        return w;
    }
    int Page(CreateFlockInterface& w) { return Ctl<CTabLayoutUI>(w, "CreateFlockTab")->GetCurSel(); }
};

}  // namespace

TEST_F(CreateFlock, TheNameEnablesNextAndTheServersNewFlockIsShownAndFiled)
{
    CreateFlockInterface* w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetWidget()->windowTitle(), U("创建Velinta群"));
    EXPECT_EQ(Page(*w), 0);
    auto* name = Ctl<CEditUI>(*w, "FlockCNameEdit");
    auto* next = Ctl<CButtonUI>(*w, "NextButton");
    EXPECT_FALSE(next->IsEnabled());
    // Enabled 100 ms after a key leaves a name, disabled again when the keys empty it.
    Type(name, "a");
    EXPECT_FALSE(next->IsEnabled());
    EXPECT_TRUE(w->IsTimerActive(CreateFlockInterface::kNameTimer));
    ASSERT_TRUE(WaitGui([&] { return next->IsEnabled(); }, 2s));
    Backspace(name, 1);
    ASSERT_TRUE(WaitGui([&] { return !next->IsEnabled(); }, 2s));
    // Twenty Chinese characters (40 bytes): the field keeps 39, so the name goes as its first 19.
    const QString twenty = U("一二三四五六七八九十一二三四五六七八九十");
    name->SetText(twenty);
    Type(name, QString());   // no key: the name as set
    Key(name->GetEditWidget(), Qt::Key_End);
    ASSERT_TRUE(WaitGui([&] { return next->IsEnabled(); }, 2s));
    EXPECT_FALSE(Screenshot(*w, "flock-create-input.png").empty());
    const int serialBefore = client->data.GetNextSequence();
    const uint64_t before = server->LastSeq();
    Click(*w, "NextButton");
    EXPECT_EQ(Page(*w), 1);
    const auto sent = server->WaitFor(MSG_CREATE_FLOCK_REQ, nullptr, 5s, before);
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->body.size(), 124u);
    const std::string cut = G("一二三四五六七八九十一二三四五六七八九");
    auto expected = peer::BodyWriter(124).Text(0, 40, cut).U32(120, peer::ReadU32(sent->body, 120)).Take();
    EXPECT_EQ(sent->body, expected);
    EXPECT_GT(static_cast<int>(peer::ReadU32(sent->body, 120)), serialBefore);
    // The server made it: the result page with the new number, the flock filed in the map and the tree.
    ASSERT_TRUE(WaitGui([&] { return Page(*w) == 2; }));
    const std::string id = TextOf(*w, "FlockFlagLabel").toStdString();
    EXPECT_EQ(id, "9100");
    auto flock = client->data.GetFromFlockMap(id.c_str());
    ASSERT_NE(flock, nullptr);
    EXPECT_EQ(vlt::FieldText(flock->name), cut);
    EXPECT_EQ(flock->authType, 1);
    EXPECT_NE(client->main->GetFlockTree()->FindNode(QString::fromStdString(id)), nullptr);
    EXPECT_FALSE(Screenshot(*w, "flock-create-result.png").empty());
    // A second open raises it on its page.
    EXPECT_EQ(Open(), w);
    EXPECT_EQ(Page(*w), 2);
    EXPECT_EQ(Registry().Size(VLTWindowKind::CreateFlockInterface), 1u);
    Click(*w, "QuitButton");
    EXPECT_TRUE(WaitGui([&] { return Window() == nullptr; }));
}

TEST_F(CreateFlock, ARefusalClosesTheWindowAndShowsTheServersText)
{
    server->Exchanges().Refuse(MSG_CREATE_FLOCK_REQ, G("您创建的群数量已达上限"));
    CreateFlockInterface* w = Open();
    ASSERT_NE(w, nullptr);
    auto* name = Ctl<CEditUI>(*w, "FlockCNameEdit");
    Type(name, U("交易群"));   // an input method's characters come without a key code: the End key follows
    Key(name->GetEditWidget(), Qt::Key_End);
    ASSERT_TRUE(WaitGui([&] { return Ctl(*w, "NextButton")->IsEnabled(); }, 2s));
    Type(Ctl<CRichEditUI>(*w, "FlockDescriptionEdit"), U("讨论交易"));
    const uint64_t before = server->LastSeq();
    Click(*w, "NextButton");
    EXPECT_FALSE(Screenshot(*w, "flock-create-waiting.png").empty());
    const auto sent = server->WaitFor(MSG_CREATE_FLOCK_REQ, nullptr, 5s, before);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(peer::ReadText(sent->body, 40, 80), G("讨论交易"));
    EXPECT_TRUE(WaitGui([&] { return Window() == nullptr; }));
    ASSERT_TRUE(WaitGui([&] { return BoxesTitled("警告信息") == 1; }));
    EXPECT_EQ(shellServices.Box(shellServices.BoxCount() - 1).text, G("您创建的群数量已达上限"));
}

// Chinese is typed through an input method, whose text reaches the edit with no key press: the name typed
// so enables "NextButton" as typed keys do, and the flock is made under that name.
TEST_F(CreateFlock, ANameTypedThroughAnInputMethodEnablesNextAndMakesTheFlock)
{
    CreateFlockInterface* w = Open();
    ASSERT_NE(w, nullptr);
    auto* name = Ctl<CEditUI>(*w, "FlockCNameEdit");
    auto* next = Ctl<CButtonUI>(*w, "NextButton");
    QApplication::setActiveWindow(name->GetEditWidget()->window());
    name->SetFocus();
    for (const char* step : {"夜盘", "讨论"}) {
        QInputMethodEvent composing(U("ye"), {});
        QApplication::sendEvent(name->GetEditWidget(), &composing);
        QInputMethodEvent commit;
        commit.setCommitString(U(step));
        QApplication::sendEvent(name->GetEditWidget(), &commit);
    }
    EXPECT_EQ(name->GetText(), U("夜盘讨论"));
    ASSERT_TRUE(WaitGui([&] { return next->IsEnabled(); }, 2s));
    const uint64_t before = server->LastSeq();
    Click(*w, "NextButton");
    const auto sent = server->WaitFor(MSG_CREATE_FLOCK_REQ, nullptr, 5s, before);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(peer::ReadText(sent->body, 0, 40), G("夜盘讨论"));
    ASSERT_TRUE(WaitGui([&] { return Page(*w) == 2; }));
    EXPECT_FALSE(Screenshot(*w, "flock-create-input-method.png").empty());
    // The server lists it for her.
    const std::string id = TextOf(*w, "FlockFlagLabel").toStdString();
    bool listed = false;
    for (const auto& flock : server->Exchanges().FlockList("alice"))
        listed = listed || (flock.id == id && flock.name == G("夜盘讨论"));
    EXPECT_TRUE(listed);
    Click(*w, "QuitButton");
    EXPECT_TRUE(WaitGui([&] { return Window() == nullptr; }));
}

TEST_F(CreateFlock, EveryWayOutClosesTheWindow)
{
    for (const char* button : {"CloseButton", "CancleButton"}) {
        CreateFlockInterface* w = Open();
        ASSERT_NE(w, nullptr) << button;
        Click(*w, button);
        ASSERT_TRUE(WaitGui([&] { return Window() == nullptr; })) << button;
        Pump(150);
    }
    EXPECT_EQ(server->Count(MSG_CREATE_FLOCK_REQ), 0u);
}
