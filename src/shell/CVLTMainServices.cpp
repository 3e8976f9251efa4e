#include "shell/CVLTMainServices.h"

#include "controls/CChatHistoryEditUI.h"
#include "data/CVLTDataManager.h"
#include "foundation/CQDLogManager.h"
#include "platform/MessageRouter.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/ShowMessageBox.h"
#include "toolkit/CControlFactory.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/UIApplication.h"

namespace {

// Runs the work on the GUI thread: at once when called there, else queued.
void OnGui(std::function<void()> work)
{
    if (platform::IsGuiThread()) work();
    else platform::PostTask(std::move(work));
}

// Queued work for the main window, which is looked up when the work runs.
void ForMainWindow(std::function<void(MainInterface&)> work)
{
    OnGui([work = std::move(work)] {
        if (MainInterface* main = MainInterface::Current()) work(*main);
    });
}

}  // namespace

CVLTMainServices::CVLTMainServices(CVLTDataManager& data) : m_data(data) {}

CVLTMainServices::~CVLTMainServices() = default;

void CVLTMainServices::SetLoginWindowFinder(std::function<platform::HWND()> finder)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_loginFinder = std::move(finder);
}

void CVLTMainServices::SetSearchWindowFinder(std::function<platform::HWND()> finder)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_searchFinder = std::move(finder);
}

void CVLTMainServices::SetChatWindowWork(std::function<void(const SEND_FAILED_INFO&)> markFailed,
                                         std::function<void(int, const std::string&, int, const std::string&)> systemLine,
                                         std::function<void()> closeCreateFlock)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_markFailed = std::move(markFailed);
    m_systemLine = std::move(systemLine);
    m_closeCreateFlock = std::move(closeCreateFlock);
}

platform::HWND CVLTMainServices::GetMainWindow() { return MainInterface::CurrentHandle(); }

platform::HWND CVLTMainServices::GetLoginWindow()
{
    std::function<platform::HWND()> finder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        finder = m_loginFinder;
    }
    return finder ? finder() : nullptr;
}

platform::HWND CVLTMainServices::GetSearchWindow()
{
    std::function<platform::HWND()> finder;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        finder = m_searchFinder;
    }
    return finder ? finder() : nullptr;
}

void CVLTMainServices::PostMessageBox(const std::string& text, const std::string& title, int iconKind)
{
    // One box at a time, the next when it is answered, so none covers another and they are read in the order
    // they came; the queue logs what it cannot take.
    CVLTDataManager* data = &m_data;
    m_noticeBoxes.Push([data, text, title, iconKind] { data->ShowUnaskedMessageBox(text, title, iconKind, 0); });
}

void CVLTMainServices::PostMessageBox(const std::string& text, const std::string& title) { PostMessageBox(text, title, 1); }

int CVLTMainServices::AskOkCancel(const std::string& text, const std::string& title)
{
    // The link's questions belong to the logged-in session, whose main window they are asked over. Once that
    // window has gone (the user quit or logged out) or the program's loop has ended, the session is over: a
    // question still to come is not shown, and a box that closes without OK then was closed by the end, not
    // by the user. Neither is answered in his name.
    auto ended = [] { return toolkit::HasMessageLoopEnded() || !HasMainWindow(); };
    if (ended()) {
        CQDLogManager::WriteLog(0, "CVLTMainServices::AskOkCancel the session has ended: %s is not asked", text.c_str());
        return -1;
    }
    const int answer = m_data.ShowUnaskedMessageBox(text, title, 1, 1);
    if (answer == 1) return 1;
    return ended() ? -1 : 0;
}

int CVLTMainServices::ShowDueNotifyMessageBox(const std::string& shortText, const std::string& longText)
{
    // The notice box, opened on the GUI thread; this (the notice thread) waits for the answer.
    return ::ShowDueNotifyMessageBox(nullptr, shortText, longText);
}

void CVLTMainServices::ShowUserOffline()
{
    // On the link's thread, before it connects again: the new log-in asks for the presence in force when
    // the link dropped (remembered by going to 0), and a log-in answered before the GUI thread gets to the
    // queued work below is not undone by it.
    m_data.SetOnlineState(0, 0);
    ForMainWindow([this](MainInterface& main) {
        if (m_data.GetOnlineState() == 0) main.ShowUserState(0);
    });
}

void CVLTMainServices::UpdateChatFriendInfo()
{
    ForMainWindow([](MainInterface& main) { main.UpdateChatFriendInfo(); });
}

void CVLTMainServices::MarkSendFailedMessages(const std::vector<SEND_FAILED_INFO>& infos)
{
    // The failure is the message's: noted here, on the link's thread, before the views hear of it, every view
    // of the conversation drawn from now on shows it, whichever conversation is in front now.
    CVLTFailedMessages& failed = m_data.GetFailedMessages();
    for (const SEND_FAILED_INFO& info : infos) failed.Note(info.receiver, info.sender, info.time, info.stamp);
    std::function<void(const SEND_FAILED_INFO&)> work;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        work = m_markFailed;
    }
    if (!work) {
        CQDLogManager::WriteLog(0, "CVLTMainServices::MarkSendFailedMessage no chat window for %d messages",
                                static_cast<int>(infos.size()));
        return;
    }
    // One task for them all: the GUI thread's queue does not grow by a task per lost message.
    OnGui([work, infos] {
        for (const SEND_FAILED_INFO& info : infos) work(info);
    });
}

void CVLTMainServices::PostSendFailedBox(const std::vector<vlt::FailedUserMessage>& messages, const std::string& title)
{
    std::shared_ptr<FailedBox> box = m_failedBox;
    std::lock_guard<std::mutex> guard(box->lock);
    box->named.insert(box->named.end(), messages.begin(), messages.end());
    const std::string text = vlt::SendFailedBoxText(box->named);
    if (box->text) {
        // The box of this outage is open or waits its turn: it names these too.
        box->text->Set(text);
        return;
    }
    auto shown = std::make_shared<CQDLiveText>(text);
    CVLTDataManager* data = &m_data;
    const bool queued = m_noticeBoxes.Push([data, box, shown, title] {
        data->ShowUnaskedMessageBox(shown, title, 1, 0);
        // Answered: what the link loses from now on is told in a box of its own.
        std::lock_guard<std::mutex> guard(box->lock);
        if (box->text == shown) {
            box->text.reset();
            box->named.clear();
        }
    });
    if (queued) box->text = std::move(shown);
    else box->named.clear();
}

void CVLTMainServices::UpdateMyInfo()
{
    CVLTDataManager* data = &m_data;
    ForMainWindow([data](MainInterface& main) { main.UpdateMyInfo(data->GetOwnUserInfo().user); });
}

void CVLTMainServices::CloseCreateFlockDialog()
{
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        work = m_closeCreateFlock;
    }
    if (work) OnGui(work);
}

void CVLTMainServices::InsertSystemMessage(int chatType, const std::string& key, int noticeKind, const std::string& text)
{
    std::function<void(int, const std::string&, int, const std::string&)> work;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        work = m_systemLine;
    }
    if (!work) {
        CQDLogManager::WriteLog(0, "CVLTMainServices::InsertSystemMessage [%d-%s] %s", chatType, key.c_str(), text.c_str());
        return;
    }
    OnGui([work, chatType, key, noticeKind, text] { work(chatType, key, noticeKind, text); });
}

bool CVLTMainServices::HasMainWindow() { return MainInterface::CurrentHandle() != nullptr; }

void CVLTMainServices::SetUserState(int state, int send)
{
    ForMainWindow([state, send](MainInterface& main) { main.SetUserState(state, send); });
}

void CVLTMainServices::ShowSignature(const std::string& gbkText)
{
    ForMainWindow([gbkText](MainInterface& main) { main.ShowSignature(shell::FromGbk(gbkText)); });
}

void CVLTMainServices::DeleteTaskbarTab(platform::HWND hwnd)
{
    OnGui([hwnd] {
        if (CWindowWnd* window = CWindowWnd::FromHandle(hwnd)) window->DeleteTaskbarTab();
    });
}

void CVLTMainServices::OpenTransferDBWindow()
{
    // With the message loop running the worker waits until the window is open: the progress it queues next
    // then reaches the window, and the box it shows at the end opens above it. Left to timer 1060, a quick
    // conversion ended first: its progress went nowhere and the window, always on top, opened over the
    // closing box.
    if (!platform::IsGuiThread() && toolkit::IsMessageLoopRunning()) {
        platform::RunOnGuiBlocking([] {
            if (MainInterface* main = MainInterface::Current()) main->OpenTransferDBWindow();
        });
        return;
    }
    ForMainWindow([](MainInterface& main) { main.StartTimer(1060); });
}

void CVLTMainServices::SetTransferDBProgress(int percent)
{
    ForMainWindow([percent](MainInterface& main) { main.SetTransferDBProgress(percent); });
}

void CVLTMainServices::CloseTransferDBWindow(int result)
{
    ForMainWindow([result](MainInterface& main) { main.CloseTransferDBWindow(result); });
}

void CVLTMainServices::InstallHistoryStore(CVLTDataManager& data)
{
    CVLTDataManager* store = &data;
    CControlFactory::Register("ChatHistoryEdit", [store] {
        auto* view = new CChatHistoryEditUI();
        view->SetHistoryList(&store->GetChatHistoryList());
        return view;
    });
}
