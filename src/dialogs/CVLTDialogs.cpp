/*
 * Connects the dialogs to the program by storing lambdas in the services, the main window's
 * commands and the chat windows. Installing opens nothing: a window is made when a stored callable
 * runs. The lambdas hold references to the registry, data manager and desktop, so those objects
 * must outlive the callables. The two chat window forms instead ask GetDataManager for the data
 * when they run.
 */
#include "dialogs/CVLTDialogs.h"

#include <QWidget>


#include "chat/CVLTChatWindows.h"
#include "chat/CalendarInterface.h"
#include "chat/ChatInterface.h"
#include "data/CVLTDataManager.h"
#include "dialogs/AbortInterface.h"
#include "dialogs/AddFlockReqInterface.h"
#include "dialogs/AddFlockRspInterface.h"
#include "dialogs/AddUserReqInterface.h"
#include "dialogs/AddUserRspInterface.h"
#include "dialogs/CWebOnlineSerInterface.h"
#include "dialogs/CommitInterface.h"
#include "dialogs/CreateFlockInterface.h"
#include "dialogs/FlockSetupInterface.h"
#include "dialogs/GroupFlockMsgInterface.h"
#include "dialogs/UserSearchInterface.h"
#include "link/VLTExchangeRecords.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "shell/CVLTMainServices.h"
#include "shell/MainInterfaceCommands.h"
#include "shell/CVLTWebPages.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/Desktop.h"
#include "toolkit/CRichEditUI.h"

namespace {

// The problem form's date picker: the chat windows' calendar with every day enabled, opened above the
// date button the form names (in the form's coordinates).
class CalendarDatePicker : public CommitInterface::DatePicker {
public:
    explicit CalendarDatePicker(CVLTDataManager& data) : m_data(data) {}
    bool IsOpen() const override { return m_calendar.IsOpen(); }
    // Returns false when the owner has no window object or widget, or when the popup fails. The
    // history and the starting month are set before the popup appears, the enabling of all days
    // after it.
    bool Open(HWND owner, const QRect& anchor, const std::string& contact, int year, int month) override
    {
        CWindowWnd* window = CWindowWnd::FromHandle(owner);
        if (!window || !window->GetWidget()) return false;
        m_calendar.LoadHistoryDays(&m_data.GetChatHistoryList(), contact);
        // Both parts must be positive; with year or month at 0 the calendar keeps the month it
        // already has.
        if (year > 0 && month > 0) m_calendar.SetYearMonth(year, month);
        // The anchor is relative to the form, while the popup gets a screen point: with the form's
        // widget at (300, 200) and the anchor's top left at (40, 60), mapToGlobal gives (340,
        // 260).
        if (!m_calendar.Popup(owner, window->GetWidget()->mapToGlobal(anchor.topLeft()))) return false;
        // The form's dates need no history: every day shown can be picked, in this month and those stepped to.
        m_calendar.SetEnableAll(true);
        m_calendar.EnableFilledDays();
        return true;
    }
    int GetYear() const override { return m_calendar.GetYear(); }
    int GetMonth() const override { return m_calendar.GetMonth(); }
    int GetDay() const override { return m_calendar.GetDay(); }

private:
    CVLTDataManager& m_data;
    CalendarInterface m_calendar;
};

}  // namespace

void CVLTDialogs::Install(CVLTWindowRegistry& registry, CVLTMainServices& services)
{
    // The finder asks the registry on each call instead of keeping a handle, so it follows a
    // search window that is closed and opened again. It holds a reference to the registry, so
    // Uninstall has to run before the registry goes.
    services.SetSearchWindowFinder(
        [&registry] { return registry.FindHandle(VLTWindowKind::UserSearchInterface, std::string()); });
}

// An empty function replaces the finder and with it drops the captured registry reference.
void CVLTDialogs::Uninstall(CVLTMainServices& services) { services.SetSearchWindowFinder({}); }

void CVLTDialogs::FillMainWindowCommands(MainInterfaceCommands& commands, CVLTWindowRegistry& registry, CVLTDataManager& data,
                                         const Desktop& desktop)
{
    commands.openAbout = [&registry, &data, &desktop] {
        // The path is built and the home page asked for on each opening, not at installation.
        const std::string ini = platform::JoinPath(data.GetProgramDir(), "VLTClient.ini");
        AbortInterface::Open(registry, desktop, ReadHomePage(ini), data.m_ClientOptions.IEOnly);
    };
    commands.openUserSearch = [&registry, &data, &desktop](int page) {
        // Open may give null, in which case there is no page to switch.
        if (UserSearchInterface* search = UserSearchInterface::Open(registry, data, desktop)) search->ShowPage(page);
    };
    // Menu 414: the batch flock window in mode "0" (messages) or "1" (bulletins).
    commands.windowOpeners["OpenGroupFlockMsgInterface"] = [&registry, &data, &desktop](const std::string& mode) {
        GroupFlockMsgInterface::Seams seams = GroupFlockMsgInterface::DefaultSeams();
        // Only the desktop is replaced; the other seams stay at their defaults.
        seams.desktop = desktop;
        // Just the exact text "1" selects bulletins; any other mode, the empty one included,
        // becomes 0.
        GroupFlockMsgInterface::Open(data, registry, mode == "1" ? 1 : 0, seams);
    };
    auto& windows = commands.requestWindows;
    // The record arrives untyped and the window kind alone fixes its real type. The cast checks
    // nothing, so a caller must pass an ADD_FRIEND_REQ under this kind, and likewise the matching
    // type for each maker below. The new window is handed over as a raw pointer and is not deleted
    // here.
    windows[VLTWindowKind::AddUserReqInterface] = [&registry, &data](VLTWindowKind, const void* record, const std::string&) -> CWindowWnd* {
        auto* window = new AddUserReqInterface(data, registry);
        window->SetRequestInfo(static_cast<const ADD_FRIEND_REQ*>(record));
        return window;
    };
    windows[VLTWindowKind::AddUserRspInterface] = [&registry, &data](VLTWindowKind, const void* record, const std::string&) -> CWindowWnd* {
        auto* window = new AddUserRspInterface(data, registry);
        // The result is not used: with a null record the window is still returned, with an empty
        // account, and its File then does nothing.
        window->SetRequestInfo(static_cast<const ADD_FRIEND_RSP*>(record));
        return window;
    };
    // The flock windows: settings (its record is its flock id), creation, join application and admission.
    windows[VLTWindowKind::FlockSetupInterface] = [&registry, &data, &desktop](VLTWindowKind, const void* record, const std::string&) -> CWindowWnd* {
        const auto* flockId = static_cast<const std::string*>(record);
        // Without a flock id there is nothing to set up, so the maker returns null and its caller
        // must expect that.
        return flockId ? new FlockSetupInterface(data, registry, desktop, *flockId) : nullptr;
    };
    windows[VLTWindowKind::CreateFlockInterface] = [&registry, &data, &desktop](VLTWindowKind, const void*, const std::string&) -> CWindowWnd* {
        return new CreateFlockInterface(data, registry, desktop);
    };
    // This is the one maker that uses the third argument: the flock's name comes beside the
    // record, not from it.
    windows[VLTWindowKind::AddFlockReqInterface] = [&registry, &data](VLTWindowKind, const void* record, const std::string& flockName) -> CWindowWnd* {
        auto* window = new AddFlockReqInterface(data, registry);
        window->SetRequestInfo(flockName, static_cast<const JOIN_FLOCK_REQ*>(record));
        return window;
    };
    windows[VLTWindowKind::AddFlockRspInterface] = [&registry, &data, &desktop](VLTWindowKind, const void* record, const std::string&) -> CWindowWnd* {
        auto* window = new AddFlockRspInterface(data, registry, desktop);
        window->SetRequestInfo(static_cast<const JOIN_FLOCK_RSP*>(record));
        return window;
    };
}

void CVLTDialogs::InstallInto(CVLTChatWindows& chatWindows)
{
    // Both lambdas keep this reference, so the desktop must live as long as the forms can be
    // opened.
    const Desktop& desktop = chatWindows.GetDesktop();
    chatWindows.SetOnlineServiceForm([&desktop](ChatInterface& owner) {
        CVLTDataManager& data = GetDataManager();
        CWebOnlineSerInterface::ChatWindow chat;
        chat.hwnd = owner.GetHWND();
        // The form hands over GBK text, while the edit takes a QString. These three lambdas refer
        // to the chat window itself, which must therefore stay alive until RunModal returns.
        chat.setInput = [&owner](const std::string& text) {
            if (CRichEditUI* input = owner.GetInputEdit()) input->SetText(shell::FromGbk(text));
        };
        chat.markOnlineService = [&owner] { owner.SetOnlineServiceFlag(); };
        chat.send = [&owner] { owner.SendMsg(); };
        return CWebOnlineSerInterface::RunModal(data, desktop, ReadForumHost(data.GetClientConfigPath()), std::move(chat));
    });
    // The problem form's dates come from the chat windows' calendar.
    chatWindows.SetProblemForm([&desktop](ChatInterface&, const std::string& account, const std::string& name, std::function<void()> release) {
        CVLTDataManager& data = GetDataManager();
        // A factory rather than a picker: each call gives a new picker with a calendar of its own.
        auto calendar = [&data] { return std::make_unique<CalendarDatePicker>(data); };
        return static_cast<CWindowWnd*>(CommitInterface::Open(data, desktop, calendar, account, name, std::move(release)));
    });
}

std::string CVLTDialogs::ReadForumHost(const std::string& iniPath)
{
    const std::string address = platform::GetPrivateProfileText("web", "ForumHost", "", 512, iniPath);
    // A missing and an empty setting both lead to the default. The address is used as it stands
    // and BuildUrl appends a path starting with a slash, so the setting should not end in one.
    return address.empty() ? std::string(kDefaultForumHost) : address;
}

std::string CVLTDialogs::ReadHomePage(const std::string& iniPath)
{
    return CVLTWebPages::ReadHosts(iniPath).homePage;
}
