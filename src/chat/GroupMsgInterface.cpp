/*
 * Runs the batch-message window: the friends are read once into a check map of group key and
 * account, group clicks and searches rebuild the visible rows from that map, and ticks flow back
 * into it. The map, not the rows, holds the selection, so contacts stay ticked while other rows
 * are shown. A send fixes its record and recipients on the GUI thread, draws a ticket from the
 * shared send state and goes to a worker, which reports back through the window handle. InitWindow
 * has to run before the rest, since it finds the controls and fills the map.
 */
#include "chat/GroupMsgInterface.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

#include "chat/CVLTChatRules.h"
#include "chat/ChatInterface.h"
#include "chat/HistoryBoxInterface.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "foundation/CTimeValue.h"
#include "platform/MessageRouter.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/ShowMessageBox.h"
#include "shell/TextWithoutGbk.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CCheckBoxEXUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/UIDefine.h"

namespace {

// Also a marker: BeginSearch takes a button that shows this text as "no search yet" and opens the
// edit empty.
const char* const kSearchHint = "输入Velinta账号";   // UTF-8: the search button's placeholder

QString Utf8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// The shared state of a window's sends: one after the other in the order they were started (each takes a
// ticket on the GUI thread), and stopped when the window goes.
struct GroupMsgInterface::SendState {
    // Guards nextTicket, serving and skipped. The stop flag is atomic because the worker reads it
    // without this lock.
    std::mutex lock;
    std::condition_variable turn;
    // Equal to serving when no send runs or waits. The first send takes ticket 0 while serving is
    // 0, so it starts without waiting.
    uint64_t nextTicket = 0;
    uint64_t serving = 0;
    // With ticket 0 running, 1 in this set and 2 waiting, the end of 0 moves serving to 1, erases
    // it here and moves on to 2.
    std::set<uint64_t> skipped;   // tickets of sends whose worker did not start
    std::atomic<bool> stop{false};
};

// What one send takes along: the record and the recipients by group key, in key and account order.
struct GroupMsgInterface::SendJob {
    // A handle and not a pointer, as the window can be deleted while the worker still runs.
    HWND window = nullptr;
    uint64_t ticket = 0;
    CVLTChatHistoryInfo record;
    // Holds only groups with at least one ticked account.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    // The accounts of all groups together; the total in the progress texts.
    int count = 0;
};

// ---- Pure rules ------------------------------------------------------------------------------------------

std::string GroupMsgInterface::PresenceText(int state)
{
    // The default takes in 0 and every value without a case of its own.
    switch (state) {
    case 1: return shell::Gbk("在线");
    case 2: return shell::Gbk("忙碌");
    case 3: return shell::Gbk("离开");
    default: return shell::Gbk("离线");
    }
}

std::string GroupMsgInterface::BatchText(int stamp, const std::string& message)
{
    char prefix[16];
    // Pads to three digits, so 2345 gives "[bs345]" and 5 gives "[bs005]". These 7 bytes and the
    // 12 GBK bytes of the six-character title make 19, and 19 + 2,028 is the limit of 2,047.
    std::snprintf(prefix, sizeof prefix, "[bs%03d]", stamp % 1000);
    // Cut at a whole character and outside a token, so no recipient's message or history ends in half a
    // character; the record stays within 2,047 bytes and is never split.
    const std::vector<std::string> pieces = CVLTChatRules::CutPieces(message, kMaxMessageBytes);
    // Only the first piece is sent; what lies beyond the limit is dropped. An empty message leaves
    // just the tag and the title.
    return prefix + shell::Gbk("【群发消息】") + (pieces.empty() ? std::string() : pieces.front());
}

std::string GroupMsgInterface::ProgressText(int ticked, int sent, bool done)
{
    // The ticked count comes twice, at the front and as the total: 3 ticked and 1 sent gives "3
    // 发送中 --- 1/3".
    const QString text = done ? QString::asprintf("%d        ", ticked) + Utf8("发送完成！") + QString::asprintf(" %d/%d", sent, ticked)
                              : QString::asprintf("%d        ", ticked) + Utf8("发送中 --- ") + QString::asprintf("%d/%d", sent, ticked);
    return shell::ToGbk(text);
}

GroupMsgInterface::Seams GroupMsgInterface::DefaultSeams()
{
    Seams seams;
    seams.desktop = Desktop::Real();
    return seams;
}

// ---- Life ---------------------------------------------------------------------------------------------------

GroupMsgInterface::GroupMsgInterface(CVLTDataManager& data, CVLTWindowRegistry* registry, Seams seams)
    : m_data(data), m_pRegistry(registry), m_seams(std::move(seams)), m_tools(*this, data),
      m_sendState(std::make_shared<SendState>())
{
}

// The worker is not waited for. It owns a share of m_sendState, so the flag set here can still be
// read after this object is gone.
GroupMsgInterface::~GroupMsgInterface()
{
    // A running send stops before its next group and posts nothing that reaches this window again.
    m_sendState->stop.store(true);
    if (m_pRegistry) m_pRegistry->Forget(VLTWindowKind::GroupMsgInterface, std::string(), this);
    if (CRichEditUI* input = m_tools.Input()) CQDRichEdit::CloseImageOles(input);
    if (m_pSearchEdit) CQDRichEdit::CloseImageOles(m_pSearchEdit);
}

// A box whose Create fails is deleted in the lambda, because the window base deletes only after a
// window's final message. A null result passes through the dynamic_cast, so the caller gets null.
GroupMsgInterface* GroupMsgInterface::Open(CVLTDataManager& data, CVLTWindowRegistry& registry, const Seams& seams)
{
    CWindowWnd* window = registry.Open(VLTWindowKind::GroupMsgInterface, std::string(), [&]() -> CWindowWnd* {
        auto* box = new GroupMsgInterface(data, &registry, seams);
        if (!box->Create(nullptr, Utf8("群发消息"), UI_WNDSTYLE_FRAME, 0)) {
            delete box;
            return nullptr;
        }
        box->CenterWindow();
        box->ShowWindow(true, true);
        return box;
    });
    return dynamic_cast<GroupMsgInterface*>(window);
}

// The tree gets its data manager at birth, so InitWindow can fill it without more set-up. Every
// other class name is answered with null.
CControlUI* GroupMsgInterface::CreateControl(const QString& className)
{
    if (className == "FriendTree") {
        auto* tree = new CFriendTreeUI(&m_pm);
        tree->SetDataManager(&m_data);
        return tree;
    }
    return nullptr;
}

void GroupMsgInterface::InitWindow()
{
    // A control that is absent or of another type becomes null in these casts, which is why the
    // methods below test the pointers before they use them.
    m_pSearchBtn = dynamic_cast<CButtonUI*>(m_pm.FindControl("GroupMsgSearchBtn"));
    m_pSearchEdit = dynamic_cast<CRichEditUI*>(m_pm.FindControl("GroupMsgSearchEdit"));
    m_pGroupTree = dynamic_cast<CFriendTreeUI*>(m_pm.FindControl("GroupTree"));
    m_pUserList = dynamic_cast<CListUI*>(m_pm.FindControl("GroupUserList"));
    m_pNumberLabel = dynamic_cast<CLabelUI*>(m_pm.FindControl("CurNumberLabel"));
    // The callback captures the data manager and not this window, so a picture worker that
    // outlasts the window touches none of its members. The data manager has to outlive those
    // workers.
    CVLTDataManager& data = m_data;
    m_tools.Attach(m_seams.desktop, [&data](const std::string& marker) {
        // The picture is copied into the picture cache on a worker; nothing is uploaded.
        if (!CQDWorkerThreads::Start([&data, marker] { ChatInterface::InsertPictureProc(data, marker, 0, std::string()); }))
            CQDLogManager::WriteLog(1, "GroupMsgInterface::InsertPictureProc no worker for [%s]", marker.c_str());
    });
    // Has to come before FillGroupTree, which makes its nodes from the keys of the map filled
    // here.
    InitData();
    FillGroupTree();
}

// Takes the contacts once, all unticked; friends that join later do not appear in an open window.
// The key is built by HistoryGroupKey, so a friend with group 5 and user type 0 lands under "5-0".
// Empty pointers are left out, and AddFriendItem relies on that when it reads entry.info.
void GroupMsgInterface::InitData()
{
    CQDLogManager::WriteLog(0, "GroupMsgInterface::InitData m_FriendLock1");
    m_data.ForEachFriend([this](const std::string& account, const CVLTDataManager::FriendPtr& info) {
        if (info) m_checkMap[HistoryBoxInterface::HistoryGroupKey(*info)].emplace(account, Entry{info, false});
        return true;
    });
    CQDLogManager::WriteLog(0, "GroupMsgInterface::InitData m_FriendLock2");
}

// A group gets a node only when it has a contact in the map. Without a main window the nodes are
// made with empty names but still carry their keys, which is what OnItemClick looks up.
void GroupMsgInterface::FillGroupTree()
{
    if (!m_pGroupTree) return;
    MainInterface* main = MainInterface::Current();
    for (const auto& [key, entries] : m_checkMap) {
        const std::string name = main ? main->GetGroupNameByKey(key) : std::string();
        m_pGroupTree->AddGroupMsgGroup(shell::FromGbk(name), QString::fromStdString(key));
    }
    m_pGroupTree->SortGroupMsgGroup();
}

// ---- Rows and ticks -------------------------------------------------------------------------------------------

void GroupMsgInterface::AddFriendItem(const std::string& key, const Entry& entry)
{
    // The first row loads layout 343; later rows are built from the markup the builder has kept by
    // then.
    CControlUI* row = m_rowBuilder.GetMarkup() ? m_rowBuilder.Create(this, &m_pm) : m_rowBuilder.Create("343", "XML", this, &m_pm);
    if (!row) return;
    const USER_INFO& user = entry.info->user;
    const std::string account = vlt::FieldText(user.account);
    const std::string nick = vlt::FieldText(user.nickName);
    // A contact without a nickname is shown, and therefore also sorted, by account.
    if (CControlUI* c = m_pm.FindSubControlByName(row, "GroupMsgFriendCNameLabel")) c->SetText(shell::FromGbk(nick.empty() ? account : nick));
    if (CControlUI* c = m_pm.FindSubControlByName(row, "GroupMsgFriendStateLabel")) c->SetText(shell::FromGbk(PresenceText(user.state)));
    auto* box = dynamic_cast<CCheckBoxEXUI*>(m_pm.FindSubControlByName(row, "GroupMsgFriendCheckBox"));
    // A refused row still belongs to this method and is deleted here. The box is part of the row,
    // so nothing may touch it after that.
    if (!m_pUserList->Add(row)) {
        delete row;
        return;
    }
    if (!box) return;
    // The name and the select group are how OnCheckChanged finds the entry again: account "1001"
    // in group "5-0" gets the name "1001" and the select group "5-0Check".
    box->SetName(QString::fromStdString(account));
    box->SetSelectGroup(QString::fromStdString(key + "Check"));
    // Set last, when the box can already be traced to its entry. Should this raise a notice,
    // SetTicked sees an unchanged value and returns.
    box->Selected(entry.ticked);
}

// Rebuilds the list from the check map with the contacts the predicate accepts. Throwing the old
// rows away loses no tick, since each new row takes its state from its entry.
void GroupMsgInterface::ShowRows(const std::function<bool(const std::string&, const std::string&)>& shown)
{
    if (!m_pUserList) return;
    m_pUserList->RemoveAll();
    // Cleared together with the rows; the boxes of the new rows join their groups afresh in
    // AddFriendItem.
    m_pm.RemoveAllSelectGroups();
    for (const auto& [key, entries] : m_checkMap)
        for (const auto& [account, entry] : entries)
            if (shown(key, account)) AddFriendItem(key, entry);
    // std::string compares its bytes as unsigned values, so GBK characters come after ASCII ones.
    // A row without the label counts as empty text and comes first.
    m_pUserList->SortItems([this](CControlUI* a, CControlUI* b) {
        auto text = [this](CControlUI* row) {
            CControlUI* c = m_pm.FindSubControlByName(row, "GroupMsgFriendCNameLabel");
            return c ? shell::ToGbk(c->GetText()) : std::string();
        };
        return text(a) < text(b);   // the nicknames' GBK bytes
    });
    m_pUserList->NeedUpdate();
}

void GroupMsgInterface::OnItemClick(TNotifyUI& msg)
{
    // Contacts and other controls send the same notice; only a group node has a group key as its
    // name.
    if (!msg.pSender || msg.pSender->GetClass() != "GroupMsgGroupNode" || !m_pGroupTree) return;
    const std::string key = msg.pSender->GetName().toStdString();
    // An unknown key leaves the present rows in place instead of emptying the list.
    if (m_checkMap.find(key) == m_checkMap.end()) return;
    ShowRows([&key](const std::string& group, const std::string&) { return group == key; });
}

// The one place where a tick and m_nTicked change, which keeps the count equal to the number of
// ticked entries. The early return makes repeated notices harmless to the count.
void GroupMsgInterface::SetTicked(Entry& entry, bool ticked)
{
    if (entry.ticked == ticked) return;
    entry.ticked = ticked;
    m_nTicked += ticked ? 1 : -1;
    ShowCount();
}

// Overwrites whatever the label shows, a send's progress text included.
void GroupMsgInterface::ShowCount()
{
    if (m_pNumberLabel) m_pNumberLabel->SetText(QString::number(m_nTicked));
}

// Serves two sorts of boxes, told apart by the select group: a contact's box has one, a group's
// select-all box has none and carries the key in its name.
void GroupMsgInterface::OnCheckChanged(TNotifyUI& msg)
{
    auto* box = dynamic_cast<CCheckBoxEXUI*>(msg.pSender);
    if (!box) return;
    const bool ticked = box->IsSelected();
    const std::string group = box->GetSelectGroup().toStdString();
    // "5-0Check" has 8 characters, so the first 3 remain and the key is "5-0". A select group
    // shorter than 5 gives an empty key, which no group has.
    if (!group.empty()) {
        // A contact's row: its group is the select group before "Check", its account the box's name.
        const std::string key = group.substr(0, group.size() >= 5 ? group.size() - 5 : 0);
        auto it = m_checkMap.find(key);
        if (it == m_checkMap.end()) return;
        auto entry = it->second.find(box->GetName().toStdString());
        if (entry != it->second.end()) SetTicked(entry->second, ticked);
        return;
    }
    // A group's box: every contact of the group, also those whose rows are not on show.
    const std::string name = box->GetName().toStdString();
    // The length must exceed 5 so that something is left for the key: "5-0Check" passes, a bare
    // "Check" does not.
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, "Check") != 0) return;
    auto it = m_checkMap.find(name.substr(0, name.size() - 5));
    if (it == m_checkMap.end()) return;
    // Each entry goes through SetTicked, so only real changes count: ticking a group of 4 with 1
    // already ticked adds 3.
    for (auto& [account, entry] : it->second) SetTicked(entry, ticked);
}

// An unknown group or account counts as not ticked. Using find keeps the lookup from adding
// entries to the map.
bool GroupMsgInterface::IsTicked(const std::string& groupKey, const std::string& account) const
{
    auto it = m_checkMap.find(groupKey);
    if (it == m_checkMap.end()) return false;
    auto entry = it->second.find(account);
    return entry != it->second.end() && entry->second.ticked;
}

// The order is that of the strings, not of the numbers in them: "10-0" comes before "2-0".
std::vector<std::string> GroupMsgInterface::GroupKeys() const
{
    std::vector<std::string> keys;
    for (const auto& [key, entries] : m_checkMap) keys.push_back(key);
    return keys;
}

// ---- Search -----------------------------------------------------------------------------------------------------

void GroupMsgInterface::BeginSearch()
{
    if (!m_pSearchBtn || !m_pSearchEdit) return;
    m_pSearchBtn->SetVisible(false);
    const QString text = m_pSearchBtn->GetText();
    // The placeholder must not become search text, so it turns into an empty edit; an earlier
    // search text is offered again.
    m_pSearchEdit->SetText(text == Utf8(kSearchHint) ? QString() : text);
    m_pSearchEdit->SetVisible(true);
    // The edit has to be visible and focused, because its later loss of focus is what calls
    // EndSearch.
    m_pSearchEdit->SetFocus();
    // Selects the old text, so that typing replaces it.
    m_pSearchEdit->SetSel(0, m_pSearchEdit->GetTextLength());
}

// Matches anywhere in the account: "10" finds both "1001" and "2103". An empty text is found at
// position 0 of every account, hence the full list.
void GroupMsgInterface::SearchFriends()
{
    const std::string text = m_pSearchEdit ? shell::ToGbk(m_pSearchEdit->GetText()) : std::string();
    // The accounts only (byte-wise); nicknames are not searched. An empty text lists every contact.
    ShowRows([&text](const std::string&, const std::string& account) { return account.find(text) != std::string::npos; });
}

// Undoes BeginSearch and keeps the typed text on the button for the next time. The rows stay as
// the last search or group click left them.
void GroupMsgInterface::EndSearch()
{
    if (!m_pSearchBtn || !m_pSearchEdit) return;
    m_pSearchEdit->SetVisible(false);
    const QString text = m_pSearchEdit->GetText();
    m_pSearchBtn->SetText(text.isEmpty() ? Utf8(kSearchHint) : text);
    m_pSearchBtn->SetVisible(true);
}

// ---- Notifications and messages ---------------------------------------------------------------------------------

void GroupMsgInterface::Notify(TNotifyUI& msg)
{
    // The input tools see each notice first; one they take is not looked at again here.
    if (m_tools.OnNotify(msg)) return;
    const QString name = msg.pSender ? msg.pSender->GetName() : QString();
    if (msg.sType == "click") {
        if (name == "MinButton") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
        else if (name == "CloseButton" || name == "QuitButton") Close(1);
        else if (name == "SendButton") OnBtn_Send();
        else if (name == "GroupMsgSearchBtn") BeginSearch();
        else if (name == "GroupMsgSearchResaultBtn") SearchFriends();
    } else if (msg.sType == "selectchanged") {
        // Options and other controls raise selectchanged too, so the sender is first asked whether
        // it is such a check box.
        if (msg.pSender && msg.pSender->GetInterface("CheckBoxEX")) OnCheckChanged(msg);
    } else if (msg.sType == "itemclick") {
        OnItemClick(msg);
    } else if (msg.sType == "return") {
        if (msg.pSender == m_tools.Input()) OnBtn_Send();
        else if (msg.pSender == m_pSearchEdit) SearchFriends();
    } else if (msg.sType == "killfocus") {
        if (msg.pSender == m_pSearchEdit) EndSearch();
    }
}

LRESULT GroupMsgInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    // As in Notify, the tools come first, and a message they take does not reach the window base.
    if (m_tools.OnMessage(uMsg, wParam, lParam)) return 0;
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

LRESULT GroupMsgInterface::ResponseDefaultKeyEvent(WPARAM wParam)
{
    // Return belongs to the focused edit; Escape does not close the window.
    (void)wParam;
    return 0;
}

// ---- Sending ------------------------------------------------------------------------------------------------------

void GroupMsgInterface::OnBtn_Send()
{
    // All refusals come before a ticket is drawn, so a send that does not start leaves no gap in
    // the order.
    if (m_nTicked == 0) {
        m_seams.desktop.MessageBox(GetHWND(), Utf8("没有选择用户"), Utf8("提示"), 1, 0);
        return;
    }
    CRichEditUI* input = m_tools.Input();
    if (shell::RefuseEditsWithoutGbk(m_seams.desktop, GetHWND(), {input}, "GroupMsgInterface::OnBtn_Send")) return;
    std::string message;
    if (input) CQDRichEdit::GetEditMsgText(input, message);
    if (message.empty()) {
        m_seams.desktop.MessageBox(GetHWND(), Utf8("没有发送信息"), Utf8("提示"), 1, 0);
        return;
    }
    // Shared ownership, because the worker goes on after this method returns; the lambda keeps the
    // job until the thread function ends.
    auto job = std::make_shared<SendJob>();
    job->window = GetHWND();
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    // One reading serves both the tag and nMsec, so the text and the record carry the same stamp.
    const int stamp = m_seams.desktop.NowMilliseconds();
    const std::string text = BatchText(stamp, message);
    job->record.nMsgType = CVLTChatHistoryInfo::kChat;
    job->record.SetSender(vlt::FieldText(own.user.account).c_str(), vlt::FieldText(own.user.nickName).c_str());
    job->record.fontInfo = m_data.m_ChatFont;
    job->record.tmSendTime.SetTime(m_seams.desktop.NowSeconds());
    job->record.nMsec = stamp;
    job->record.SetText(text.data(), static_cast<int>(text.size()));
    // The recipients are the contacts ticked now; the worker never reads the check map.
    for (const auto& [key, entries] : m_checkMap) {
        std::vector<std::string> accounts;
        for (const auto& [account, entry] : entries)
            if (entry.ticked) accounts.push_back(account);
        // Counted before the next line moves the vector away.
        job->count += static_cast<int>(accounts.size());
        if (!accounts.empty()) job->groups.emplace_back(key, std::move(accounts));
    }
    CVLTDataManager& data = m_data;
    std::shared_ptr<SendState> state = m_sendState;
    {
        // Drawn here and not in the worker, so the order is that of the clicks, whichever thread
        // happens to start first.
        std::lock_guard<std::mutex> guard(state->lock);
        job->ticket = state->nextTicket++;
    }
    // The lambda holds the state and the job by shared pointer and the data manager by reference,
    // but nothing of the window.
    if (!CQDWorkerThreads::Start([&data, state, job] { GroupMsgSendThread(data, state, *job); })) {
        CQDLogManager::WriteLog(1, "GroupMsgInterface::OnBtn_Send no worker thread");
        // The send does not happen; the next one does not wait for it.
        std::lock_guard<std::mutex> guard(state->lock);
        // Serving may not simply be raised, since earlier sends can still be running. With serving
        // at 0 and a failed ticket 2, the 2 waits in the set until 0 and 1 are done; with serving
        // already at 2, the loop moves it to 3 at once.
        state->skipped.insert(job->ticket);
        while (state->skipped.erase(state->serving) != 0) ++state->serving;
        state->turn.notify_all();
    }
}

namespace {

// Runs work on the GUI thread with the batch window of the handle, when it is still there.
void PostToWindow(HWND hwnd, std::function<void(GroupMsgInterface&)> work)
{
    // The handle is looked up when the task runs, not when it is posted, so work for a window
    // closed in between is dropped. The cast also refuses a handle that belongs to another kind of
    // window.
    platform::PostTask([hwnd, work = std::move(work)] {
        if (auto* window = dynamic_cast<GroupMsgInterface*>(CWindowWnd::FromHandle(hwnd))) work(*window);
    });
}

}  // namespace

void GroupMsgInterface::GroupMsgSendThread(CVLTDataManager& data, const std::shared_ptr<SendState>& state, const SendJob& job)
{
    // A second send waits for the first; the turn passes on however this one ends.
    {
        std::unique_lock<std::mutex> guard(state->lock);
        // Waits on the ticket alone, not on the stop flag. After the window closes, each waiting
        // send still gets its turn, sees the flag and passes the turn on.
        state->turn.wait(guard, [&] { return state->serving == job.ticket; });
    }
    // Declared once the turn is held and the lock released, so its destructor can take the lock
    // again. It runs on every way out, the early return below included; without it all later sends
    // would wait forever.
    struct PassTurn {
        SendState& state;
        ~PassTurn()
        {
            std::lock_guard<std::mutex> guard(state.lock);
            ++state.serving;
            while (state.skipped.erase(state.serving) != 0) ++state.serving;
            // Wakes all waiters, since only the one whose ticket is now served can go on and
            // notify_one might wake another.
            state.turn.notify_all();
        }
    } passTurn{*state};
    CQDLogManager::WriteLog(0, "CVLTDataManager::GroupMsgSendThread begin");
    if (state->stop.load()) return;
    auto progress = [&job](const std::string& text) {
        PostToWindow(job.window, [text](GroupMsgInterface& window) { window.OnSendProgress(text); });
    };
    int sent = 0;
    bool linkGone = false;
    progress(ProgressText(job.count, 0, false));
    for (const auto& [key, accounts] : job.groups) {
        // The flag is read between groups, so a group once begun is sent to its end. The second
        // test carries the inner break over to this loop.
        if (state->stop.load() || linkGone) break;
        for (const std::string& account : accounts) {
            {
                // The braces end the hold right after the request, so the link is not held while
                // the history is written.
                CVLTDataManager::UserLinkHold hold = data.HoldUserLink();
                if (!hold) {
                    CQDLogManager::WriteLog(1, "CVLTDataManager::GroupMsgSendThread no chat link, stopped at [%s]", account.c_str());
                    linkGone = true;
                    break;
                }
                hold.Get()->SendUserMessage(account, job.record);
            }
            // A failed write is only logged; the run goes on to the next account.
            if (!data.GetChatHistoryList().WriteHistory(account, job.record, 0))
                CQDLogManager::WriteLog(1, "CVLTDataManager::GroupMsgSendThread history of [%s] not written", account.c_str());
            progress(ProgressText(job.count, ++sent, false));
        }
    }
    progress(ProgressText(job.count, sent, true));
    // The end box is left out after a stop or a lost link, so OnSendDone clears the input only
    // after a full run.
    if (!state->stop.load() && !linkGone) PostToWindow(job.window, [](GroupMsgInterface& window) { window.OnSendDone(); });
    CQDLogManager::WriteLog(0, "CVLTDataManager::GroupMsgSendThread end");
}

// Shares the label with the ticked count: a tick made during a send shows its count until the next
// progress text arrives.
void GroupMsgInterface::OnSendProgress(const std::string& text)
{
    if (m_pNumberLabel) m_pNumberLabel->SetText(shell::FromGbk(text));
}

// Reached through PostToWindow only, thus on the GUI thread and with the window still there.
void GroupMsgInterface::OnSendDone()
{
    m_seams.desktop.MessageBox(GetHWND(), Utf8("发送完成"), Utf8("提示"), 1, 0);
    if (CRichEditUI* input = m_tools.Input()) input->SetText("");
}
