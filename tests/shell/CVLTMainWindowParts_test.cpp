// The tray, the routing of conversations and the received messages plugged into the real main window: a
// message posted to MainInterface lands unshown and makes its tray icon flash, the icon's click opens the
// unread list, and the main window's clean-up closes the list and every other child before it goes.
#include "app/VelintaProgram.h"
#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include "shell/CVLTMainWindowParts.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainWindowTestSupport.h"
#include "shell/MessageListInterface.h"
#include "shell/ShellTestSupport.h"
#include "platform/FileSystem.h"
#include "client/RecordingDesktop.h"
#include "support/TestSupport.h"
#include "toolkit/CTrayIcon.h"

namespace {

using namespace std::chrono_literals;
using shell_test::WaitGui;

void PostMessageFrom(const std::string& sender, const std::string& text)
{
    auto* key = new CHAT_FLAG_INFO;
    key->ChatType = 0;
    vlt::CopyField(key->ChatFlag, sender);
    auto* record = new CVLTChatHistoryInfo;
    record->nMsgType = CVLTChatHistoryInfo::kChat;
    record->SetSender(sender.c_str(), "");
    record->SetText(text.data(), static_cast<int>(text.size()));
    ASSERT_TRUE(platform::PostMessage(MainInterface::CurrentHandle(), WM_VLT_RECV_MESSAGE, reinterpret_cast<WPARAM>(key),
                                      reinterpret_cast<LPARAM>(record), [key, record] {
                                          delete key;
                                          delete record;
                                      }));
}

TEST(CVLTMainWindowParts, ReceivedMessagesFlashTheMainWindowsTrayAndItsCleanUpClosesTheChildren)
{
    main_test::App();
    testing_support::RecordingDesktop desktop;
    desktop.SetTrayAvailable(true);
    desktop.AnswerHotKeys(true);
    VelintaProgram program(desktop.Get());   // the toasts open in the program's registry
    MainInterfaceCommands commands = program.MainCommands();
    testing_support::TempDir dir;
    platform::SetProgramDir(dir.Path());
    CVLTWindowRegistry registry;
    CVLTDataManager data;
    main_test::SetOwnUser(data, "alice", "Alice", 0, 1);
    data.m_UserOptions.PopwinWhenUserMsg = 1;
    data.m_UserOptions.MergeDisplayChatWin = 0;
    {
        CVLTMainWindowParts parts(data, registry);
        parts.Install();
        parts.FillMainWindowCommands(commands);
        // As the application does: the main window's clean-up closes the registry's windows.
        commands.closeChildWindows = [&] { registry.CloseAll(); };
        MainInterface* main = MainInterface::CreateMainWindow(data, program.GetDesktop(), commands);
        ASSERT_NE(main, nullptr);
        CTrayIcon* icon = main->GetTrayIcon();
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(&parts.Tray().Icon(), icon) << "one icon: the main window's";

        PostMessageFrom("bob", "hello");
        ASSERT_TRUE(WaitGui([&] { return data.GetSizeFromUnShowChatMsgMap("0-bob") == 1; }));
        EXPECT_TRUE(main->IsTimerActive(CVLTMainTray::TM_FLASHTRAY));
        ASSERT_TRUE(WaitGui([&] { return icon->IsBlank(); }, 3s)) << "the main window's timer flashes the icon";

        // The desktop's click opens the unread list in the application's registry.
        icon->OnActivated(QSystemTrayIcon::Trigger);
        ASSERT_TRUE(WaitGui([&] { return parts.Tray().GetMessageList() != nullptr; }));
        auto closed = parts.Tray().GetMessageList()->GetClosedEvent();

        // Closing the main window closes the list before the main window goes; the list is deleted afterwards
        // and forgets itself in the registry, never in the main window.
        main_test::CloseAndDelete(main);
        EXPECT_EQ(MainInterface::Current(), nullptr);
        EXPECT_EQ(registry.Size(), 0u);
        ASSERT_TRUE(toolkit::WaitPumpingEvents(*closed, 5s));

        // A message for a main window that is gone is freed by the router (LeakSanitizer checks).
        EXPECT_EQ(MainInterface::CurrentHandle(), nullptr);
    }
    main_test::Pump(150);
}

}  // namespace
