// The chat window's "问题反馈" button in the program as start-up wires it (the dialogs installed into the chat
// windows): the problem form for the peer (or the flock) with the chat window as its opener, raised again
// instead of a second one, its date buttons opening the chat windows' date picker with every day enabled,
// and the form closing with the chat window.
#include <gtest/gtest.h>

#include <QApplication>

#include "chat/CalendarInterface.h"
#include "chat/ChatTestSupport.h"
#include "dialogs/CVLTDialogs.h"
#include "dialogs/CommitInterface.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CUIHostWidget.h"

using namespace chat_test;

namespace {

// A service account (own user type 1) has the chat layout with the button.
struct ChatCommitButton : ChatLinkFixture {
    std::string ExtraFixture() const override { return "account staff1 staff123 type=1\nmember 800001 staff1 0\n"; }
    void SetUp() override
    {
        ChatLinkFixture::SetUp();
        client = std::make_unique<Client>();
        ASSERT_TRUE(client->LogIn(*server, "staff1", "staff123"));
        ASSERT_TRUE(WaitGui([&] { return client->data.GetUserType() == 1; }));
    }
    static void Click(CWindowWnd& window, const char* name)
    {
        CControlUI* control = window.GetPaintManager()->FindControl(QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        window.GetPaintManager()->SendNotify(control, "click");
    }
    static CalendarInterface* OpenPicker()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* host = dynamic_cast<CUIHostWidget*>(widget); host && widget->isVisible())
                if (auto* picker = dynamic_cast<CalendarInterface*>(host->GetOwner()); picker && picker->IsOpen()) return picker;
        return nullptr;
    }
};

TEST_F(ChatCommitButton, OpensOneFormForThePeerWhoseDatePickerIsTheCalendar)
{
    Bot("bob", "bob123");
    MergeChatInterface& window = OpenChat(0, "bob");
    ASSERT_TRUE(WaitGui([&] { return window.GetChatData() && vlt::FieldText(window.GetChatData()->peer.user.nickName) == Gbk("李明"); }));
    Click(window, "CommitBtn");
    auto* form = dynamic_cast<CommitInterface*>(window.GetCommitForm());
    ASSERT_NE(form, nullptr);
    const HWND handle = form->GetHWND();
    auto find = [&](const char* name) { return form->GetPaintManager()->FindControl(QString::fromLatin1(name)); };
    EXPECT_EQ(find("CommitTitleLabel")->GetText(), QString::fromUtf8("bob问题提交"));
    EXPECT_EQ(find("CommitUserNameEdit")->GetText(), "bob");
    EXPECT_EQ(find("CommitUserCNameEdit")->GetText(), QString::fromUtf8("李明"));
    EXPECT_EQ(form->GetWidget()->windowTitle(), QString::fromUtf8("问题提交"));

    // A second press raises the same form.
    Click(window, "CommitBtn");
    EXPECT_EQ(window.GetCommitForm(), form);

    // The start date's button opens the calendar with every day enabled; a pick sets the date.
    Click(*form, "CommitStartCalendarBtn");
    ASSERT_TRUE(WaitGui([&] { return OpenPicker() != nullptr; }));
    CalendarInterface& picker = *OpenPicker();
    EXPECT_EQ(picker.GetWindowRect().size(), QSize(CalendarInterface::kWidth, CalendarInterface::kHeight));
    int enabled = 0, first = -1;
    for (int i = 1; i <= CalendarInterface::kButtons; ++i)
        if (CButtonUI* day = picker.DayButtonAt(i); day && !day->GetText().isEmpty()) {
            enabled += day->IsEnabled() ? 1 : 0;
            if (first < 0) first = i;
        }
    EXPECT_EQ(enabled, CalendarInterface::GetMonthDays(picker.GetMonth(), picker.GetYear()));
    const int year = picker.GetYear(), month = picker.GetMonth();
    picker.GetPaintManager()->SendNotify(picker.DayButtonAt(first), "click");
    ASSERT_TRUE(WaitGui([&] { return find("CommitStartCalendarLabel")->GetText() == CommitInterface::DateText(year, month, 1); }));

    // The form's close button lets go of the chat window; in a flock chat the next form names the flock.
    Click(*form, "CommitCloseBtn");
    ASSERT_TRUE(WaitGui([&] { return CWindowWnd::FromHandle(handle) == nullptr; }));
    EXPECT_EQ(window.GetCommitForm(), nullptr);
    window.ShowConversation(1, "800001");
    ASSERT_TRUE(WaitGui([&] { return window.GetChatId() == "800001"; }));
    Click(window, "CommitBtn");
    form = dynamic_cast<CommitInterface*>(window.GetCommitForm());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(find("CommitTitleLabel")->GetText(), QString::fromUtf8("800001问题提交"));
    EXPECT_EQ(find("CommitUserCNameEdit")->GetText(), QString::fromUtf8("早盘交流群"));

    // Closing the chat window closes its form.
    const HWND second = form->GetHWND();
    auto closed = window.GetClosedEvent();
    window.Close(1);
    ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));
    ASSERT_TRUE(WaitGui([&] { return CWindowWnd::FromHandle(second) == nullptr; }));
}

}  // namespace
