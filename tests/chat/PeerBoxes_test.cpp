// The boxes a peer or the server brings up while alice is at work in the program's windows (logged in to the
// test chat server on 127.0.0.1, bob a scripted account there), under a desktop that leaves the keys where
// they are when a window asks it to and gives the keys of a window that goes to the window on top: no key
// she meant for the main window or a chat answers them, only her turn to them (a click, then keys); and a
// peer's notices wait and come one at a time, in the order they came.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "chat/ChatTestSupport.h"
#include "link/VLTMessageTypes.h"
#include "peer/PeerFrame.h"
#include "shell/MessageBoxTestSupport.h"
#include "support/FocusingDesktop.h"
#include "toolkit/CEditUI.h"

using namespace chat_test;
using shell_test::MessageBoxText;
using shell_test::OpenMessageBoxes;
using testing_support::ClickAt;
using testing_support::TypeKey;
using testing_support::TypeText;

namespace {

struct PeerBoxes : ProgramBoxesFixture {
    // The one box on the screen, once it is up and the desktop has given the keys back to the window that
    // had them (the offscreen platform gives them to every window shown; the desktop and the box give them
    // back when the box asked for none).
    MessageBoxInterface* BoxUp(const shell_test::MessageBoxActivations& activations, QWidget* typingIn)
    {
        MessageBoxInterface* box = nullptr;
        const bool up = WaitGui([&] {
            const std::vector<MessageBoxInterface*> open = OpenMessageBoxes();
            box = open.size() == 1 ? open.front() : nullptr;
            return box && activations.count > 0 && typingIn->isActiveWindow();
        });
        EXPECT_TRUE(up) << (box ? "the box kept the keys" : "no box");
        if (box) box->GetPaintManager()->UpdateLayout();
        return up ? box : nullptr;
    }
    // Clicks a control of a box, as the user does with the mouse.
    static void ClickIn(MessageBoxInterface* box, const char* control)
    {
        CControlUI* c = box->GetPaintManager()->FindControl(control);
        ASSERT_NE(c, nullptr) << control;
        ClickAt(box->GetWidget(), c->GetPos().center());
    }
    // The answers of alice to bob's invitations to a flock, in the order bob heard them (1 agreed, 0 refused).
    static std::vector<int> AnswersTo(peer::ChatBot& bob, const std::string& flock)
    {
        std::vector<int> out;
        for (const peer::PeerFrame& f : bob.Received(MSG_INVITE_FLOCK_USER_RSP))
            if (peer::ReadText(f.body, 0, 12) == flock) out.push_back(peer::ReadU16(f.body, 76));
        return out;
    }
};

std::vector<uint8_t> Invitation(const std::string& flock)
{
    return peer::BodyWriter(116).Text(0, 12, flock).Text(12, 40, "Traders").Text(52, 12, "alice").Text(64, 12, "bob")
        .Text(76, 40, Gbk("李明")).Take();
}

// Alice types a word in the main window's search field or in its signature; a flock invitation, or the question
// that her account logged in elsewhere, comes up in the middle of it. Under a desktop that leaves the keys where
// they are and under one that gives every new window the keys, she types on: the whole word is in the field,
// which stays open with her keys, and the Return or Escape she presses there does what it does in the field
// (Escape abandons the editing of the signature) and answers nothing. The box tells the desktop that it takes
// no keys until she turns to it; her click answers it, or brings it forward for her key.
TEST_F(PeerBoxes, ABoxTakesNoKeyTheUserTypesInTheMainWindow)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogIn();
    client->desktop.AnswerOpens([](const testing_support::AskedOpen&, const std::function<void()>&) { return true; });
    // The search field of the page shown (users, flocks or the forum, as the last search left it).
    std::string search;
    for (const char* page : {"SearchUser", "SearchFlock", "SearchForum"})
        if (search.empty() && client->main->FindControl(QString(page) + "Tip")->IsVisible()) search = page;
    ASSERT_FALSE(search.empty());
    const std::string searchTip = search + "Tip", searchEdit = search + "Edit";
    int logins = 0;
    std::string flock;   // the flock of the invitation
    int invitations = 0;
    auto invite = [&] {
        flock = std::to_string(800010 + invitations++);
        return bob.Send(MSG_INVITE_FLOCK_USER_REQ, Invitation(flock));
    };
    auto answered = [&](int answer) {
        return WaitGui([&] { return !AnswersTo(bob, flock).empty(); }) && AnswersTo(bob, flock) == std::vector<int>{answer};
    };
    const struct {
        const char* what;
        const char* label;     // the field's label: a click on it opens the field
        const char* field;
        int strayKey;          // pressed in the field while the box is up
        std::function<bool()> arrive;
        const char* click;     // where alice clicks in the box
        int answerKey;         // then the key she answers it with (0: the click answered it)
        std::function<bool()> answeredByHer;
    } rows[] = {
        {"a flock invitation over the search", searchTip.c_str(), searchEdit.c_str(), Qt::Key_Return, invite,
         "CancleButton", 0, [&] { return answered(0); }},
        {"a flock invitation over the signature", "signature_tip", "signature_edit", Qt::Key_Escape, invite,
         "MsgBoxTitleLabel", Qt::Key_Return, [&] { return answered(1); }},
        {"logged in elsewhere over the signature", "signature_tip", "signature_edit", Qt::Key_Escape,
         [&] {
             logins = server->CountLoginsOf("alice");
             return server->SendTo("alice", MSG_LOGIN_ELSEWHERE, {});
         },
         "IDOKButton", 0,
         // OK logs in again; Escape or Cancel would have logged her out.
         [&] { return WaitGui([&] { return server->CountLoginsOf("alice") == logins + 1; }, 20s) && client->main; }},
    };
    for (const bool givesNewWindowsTheKeys : {false, true}) {
        testing_support::FocusingDesktop desktop;
        desktop.givesNewWindowsTheKeys = givesNewWindowsTheKeys;
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << (givesNewWindowsTheKeys ? ", a desktop that gives every new window the keys" : ""));
            ASSERT_TRUE(client->main);
            MainInterface& main = *client->main;
            main.GetPaintManager()->UpdateLayout();
            main.GetWidget()->activateWindow();
            ASSERT_TRUE(WaitGui([&] { return main.GetWidget()->isActiveWindow(); }));
            ClickAt(main.GetWidget(), main.FindControl(row.label)->GetPos().center());
            auto* field = static_cast<CEditUI*>(main.FindControl(row.field));
            auto open = [&] { return field->IsVisible() && QApplication::focusWidget() == field->GetHostedWidget(); };
            ASSERT_TRUE(WaitGui(open));
            field->SetText(QString());
            TypeText("bo");
            shell_test::MessageBoxShows shows;
            shell_test::MessageBoxActivations activations;
            ASSERT_TRUE(row.arrive());
            MessageBoxInterface* box = BoxUp(activations, main.GetWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(shows.withoutFocus, std::vector<bool>{true});
            EXPECT_EQ(shows.takingNoKeys, std::vector<bool>{true}) << "the box does not tell the desktop that it takes no keys";
            TypeText("bby");
            EXPECT_TRUE(open()) << "the field closed";
            EXPECT_EQ(field->GetText().toStdString(), "bobby");
            const QString shown = main.FindControl(row.label)->GetText();
            TypeKey(row.strayKey);
            if (row.strayKey == Qt::Key_Escape) {
                // The field's own Escape: the editing is abandoned, the line shows what it showed.
                EXPECT_FALSE(field->IsVisible()) << "Escape did not abandon the editing";
                EXPECT_EQ(main.FindControl(row.label)->GetText(), shown);
            } else {
                EXPECT_TRUE(open()) << "the field closed";
            }
            ASSERT_EQ(OpenMessageBoxes().size(), 1u) << "a key meant for the field answered the box";
            ClickIn(box, row.click);
            if (row.answerKey) {
                ASSERT_TRUE(WaitGui([&] { return box->GetWidget()->isActiveWindow(); })) << "the click did not bring the box forward";
                TypeKey(row.answerKey);
            }
            EXPECT_TRUE(row.answeredByHer());
            ASSERT_TRUE(WaitGui([] { return OpenMessageBoxes().empty(); }));
            EXPECT_TRUE(WaitGui([&] { return client->main && client->main->GetWidget()->isActiveWindow(); }))
                << "the keys are not back in the main window but in "
                << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : std::string("none"));
        }
    }
}

// Alice types in a chat; an invitation comes up without her keys, and bob is not told that she stopped typing.
// Once the box takes keys like any window, she closes the chat with Escape, and the desktop gives the keys to the
// window on top, the box: the Escape and Return she meant for the chat answer nothing. She clicks the box and
// answers it with Return.
TEST_F(PeerBoxes, TheKeysAChatLeavesAsItClosesDoNotAnswerTheBoxThatGetsThem)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogIn();
    testing_support::FocusingDesktop desktop;
    MergeChatInterface& window = OpenChat(0, "bob");
    window.GetWidget()->activateWindow();
    window.GetInputEdit()->GetTextEdit()->setFocus();
    ASSERT_TRUE(WaitGui([&] { return window.GetWidget()->isActiveWindow(); }));
    TypeText("hi");
    shell_test::MessageBoxActivations activations;
    ASSERT_TRUE(bob.Send(MSG_INVITE_FLOCK_USER_REQ, Invitation("800003")));
    MessageBoxInterface* box = BoxUp(activations, window.GetWidget());
    ASSERT_NE(box, nullptr);
    TypeText("yo");
    EXPECT_EQ(ViewText(window.GetInputEdit()), "hiyo");
    ASSERT_TRUE(WaitGui([&] { return !(box->GetWidget()->windowFlags() & Qt::WindowDoesNotAcceptFocus); }, 10s))
        << "the box never takes keys";

    TypeKey(Qt::Key_Escape);   // the chat's close key
    ASSERT_TRUE(WaitGui([&] { return (!client->Merged() || !client->Merged()->IsWindowVisible()) && box->GetWidget()->isActiveWindow(); }))
        << "the desktop did not give the box the keys of the closed chat";
    TypeKey(Qt::Key_Escape);
    TypeKey(Qt::Key_Return);
    ASSERT_EQ(OpenMessageBoxes().size(), 1u) << "a key meant for the closed chat answered the box";

    ClickIn(box, "MsgBoxTitleLabel");
    ASSERT_TRUE(WaitGui([&] { return box->GetWidget()->isActiveWindow(); }));
    TypeKey(Qt::Key_Return);
    ASSERT_TRUE(WaitGui([&] { return !AnswersTo(bob, "800003").empty(); }));
    EXPECT_EQ(AnswersTo(bob, "800003"), std::vector<int>{1}) << "her first answer was not her Return after the click";
    // Bob heard that she typed, then that she stopped as the chat closed (all before her answer, which came
    // after them on her one link).
    std::vector<int> typing;
    for (const peer::PeerFrame& f : bob.Received(kInputState)) typing.push_back(f.body.size() >= 25 ? f.body[24] : -1);
    EXPECT_EQ(typing, (std::vector<int>{1, 0}));
}

// Bob refuses twenty of alice's invitations at once: the notices come one box at a time, each when the one
// before is answered, in the order bob sent them, and none is dropped.
TEST_F(PeerBoxes, APeersNoticesComeOneAtATimeInTheOrderTheyCame)
{
    peer::ChatBot& bob = Bot("bob", "bob123");
    LogIn();
    constexpr int kNotices = 20;
    auto refusal = [](int n) {
        const std::string text = "r" + std::to_string(n);
        std::vector<uint8_t> body = peer::BodyWriter(80).Text(0, 12, "800001").Text(12, 12, "bob").Text(24, 40, Gbk("李明"))
                                        .Text(64, 12, "alice").U16(76, 0).U16(78, static_cast<uint16_t>(text.size())).Take();
        body.insert(body.end(), text.begin(), text.end());
        return body;
    };
    // Alice reads each box as it comes and clicks its OK button (from a timer: a box that runs a loop of its own
    // would otherwise hold the test until it is answered).
    std::vector<std::string> read;
    std::size_t mostOpen = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        const std::vector<MessageBoxInterface*> open = OpenMessageBoxes();
        mostOpen = std::max(mostOpen, open.size());
        for (MessageBoxInterface* box : open) {
            if (box->GetWidget()->property("read").toBool()) continue;   // answered, not yet gone
            box->GetWidget()->setProperty("read", true);
            read.push_back(MessageBoxText(box).toStdString());
            box->GetPaintManager()->UpdateLayout();
            ClickIn(box, "IDOKButton");
            return;
        }
    });
    user.start(10);
    for (int n = 0; n < kNotices; ++n) ASSERT_TRUE(bob.Send(MSG_INVITE_FLOCK_USER_RSP, refusal(n)));
    EXPECT_TRUE(WaitGui([&] { return read.size() == static_cast<std::size_t>(kNotices) && OpenMessageBoxes().empty(); }, 30s))
        << read.size() << " notices shown";
    user.stop();
    EXPECT_EQ(mostOpen, 1u) << "boxes stood one over the other";
    std::vector<std::string> sent;
    for (int n = 0; n < kNotices; ++n) sent.push_back("李明-r" + std::to_string(n));
    EXPECT_EQ(read, sent);
}

}  // namespace
