#include "shell/MessageListInterface.h"

#include <QCursor>

#include <algorithm>

#include "controls/CFriendTreeUI.h"
#include "controls/CMsgListTreeNodeUI.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTIncomingMessages.h"
#include "shell/CVLTMainTray.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/IVLTMainWindowHost.h"
#include "shell/ShellText.h"
#include "shell/VLTShellTexts.h"

MessageListInterface::MessageListInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTMainTray& tray,
                                           IVLTMainWindowHost& host)
    : m_data(data), m_registry(registry), m_tray(tray), m_host(host)
{
}

MessageListInterface::~MessageListInterface() { m_registry.ForgetWindow(this); }

void MessageListInterface::InitWindow()
{
    m_pList = dynamic_cast<CFriendTreeUI*>(m_pm.FindControl("MsgListTree"));
    if (m_pList) m_pList->SetDataManager(&m_data);
    if (CControlUI* label = m_pm.FindControl("UserNameLabel")) {
        const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
        label->SetText(shell::FromGbk(CVLTDataManager::GetShowName(&own.user)));
    }
    InitTreeShow();
    SetTimer(TM_HIDEMSGLIST, 500);
}

void MessageListInterface::InitTreeShow()
{
    if (!m_pList) return;
    std::lock_guard<std::recursive_mutex> guard(m_pList->TreeLock());
    m_pList->RemoveAll();
    m_entries.clear();
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    const std::string ownAccount = vlt::FieldText(own.user.account);
    const std::string ownNick = vlt::FieldText(own.user.nickName);
    for (const auto& [key, size] : m_data.GetUnShowChatMsgKeys()) {
        if (size < 1 || key.size() < 3 || key[1] != '-') continue;
        Entry entry;
        entry.kind = key[0] == '0' ? 0 : 1;
        entry.id = key.substr(2, 15);
        entry.count = size;
        bool added = false;
        if (entry.kind != 0) {
            auto flock = m_data.GetFromFlockMap(entry.id.c_str());
            if (!flock) continue;
            if (m_data.GetFlockMsgAlert(entry.id.c_str()) == 3) {
                auto records = m_data.GetListFromUnShowChatMsgMap(key);
                if (!records || records->empty() ||
                    CVLTIncomingMessages::GetAtMeState(*records->front(), ownAccount, ownNick) == 0)
                    continue;
            }
            const std::string name = vlt::FieldText(flock->name);
            entry.name = name.empty() ? entry.id : name;
            added = m_pList->AddMsgList(1, nullptr, flock, shell::FromGbk(entry.name), entry.count);
        } else {
            auto friendInfo = m_data.GetFromFriendMap(entry.id.c_str());
            if (!friendInfo) {
                // A sender who is not a friend is listed under his account (a record of the list's own).
                friendInfo = std::make_shared<FRIEND_INFO>();
                vlt::CopyField(friendInfo->user.account, entry.id.substr(0, 11));
            }
            entry.name = CVLTDataManager::GetShowName(&friendInfo->user);
            added = m_pList->AddMsgList(0, friendInfo, nullptr, shell::FromGbk(entry.name), entry.count);
        }
        if (!added) {
            CQDLogManager::WriteLog(1, "MessageListInterface::InitTreeShow [%s] not listed", key.c_str());
            continue;
        }
        m_entries.push_back(std::move(entry));
    }
}

int MessageListInterface::EntryIndexOf(CControlUI* control) const
{
    for (CControlUI* c = control; c && m_pList; c = c->GetParent()) {
        if (dynamic_cast<CMsgListTreeNodeUI*>(c)) {
            const int index = m_pList->GetItemIndex(c);
            return index >= 0 && index < static_cast<int>(m_entries.size()) ? index : -1;
        }
    }
    return -1;
}

void MessageListInterface::Notify(TNotifyUI& msg)
{
    if (msg.sType == "itemclick" || msg.sType == "itemactivate") {
        const int index = EntryIndexOf(msg.pSender);
        if (index >= 0) {
            OnItemOpen(index);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

void MessageListInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (name == "IgnoreAllBtn") {
        OnBtn_IgnoreAll();
    } else if (name == "OpenAllBtn") {
        CQDLogManager::WriteLog(0, "MessageListInterface::OnClick  OnBtn_OpenAll");
        OnBtn_OpenAll();
    } else if (name == "MsgListItemIgnoreBtn") {
        const int index = EntryIndexOf(msg.pSender);
        if (index >= 0) IgnoreEntry(m_entries[index].kind, m_entries[index].id);
    }
}

void MessageListInterface::ResetRecentUnread(int kind, const std::string& id)
{
    m_data.UpdateRecentChatData(id, kind, [](RECENT_CHAT_DATA& recent) { recent.unreadCount = 0; });
}

void MessageListInterface::OnItemOpen(int index)
{
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
    const Entry entry = m_entries[index];
    m_host.OnShowChatInterface(entry.kind, entry.id, false);
    Close(1);
}

void MessageListInterface::OnBtn_OpenAll()
{
    CQDLogManager::WriteLog(0, "MessageListInterface::OnBtn_OpenAll  begin");
    // An opened conversation takes its waiting messages into its window. Then the messages of every
    // conversation the list did not show (a quiet flock without a mention) are dropped, as "查看全部" takes
    // them all; a listed one whose window could not be made keeps its messages (and the tray its flashing)
    // instead of losing them unseen.
    const std::vector<Entry> entries = m_entries;
    for (const Entry& entry : entries) m_host.OnShowChatInterface(entry.kind, entry.id, false);
    CQDLogManager::WriteLog(0, "MessageListInterface::OnBtn_OpenAll  ClearUnShowMap");
    for (const auto& [key, size] : m_data.GetUnShowChatMsgKeys()) {
        const bool listed = std::any_of(entries.begin(), entries.end(), [&key = key](const Entry& entry) {
            return CVLTWindowRegistry::ConversationKey(entry.kind, entry.id) == key;
        });
        if (!listed) m_data.DelListFromUnShowChatMsgMap(key);
    }
    CQDLogManager::WriteLog(0, "MessageListInterface::OnBtn_OpenAll  SetIcon");
    m_tray.StopFlashingIfQuiet(VLT_TEXT_STOP_FLASH(555));
    CQDLogManager::WriteLog(0, "MessageListInterface::OnBtn_OpenAll  end");
    Close(1);
}

void MessageListInterface::OnBtn_IgnoreAll()
{
    for (const Entry& entry : m_entries) ResetRecentUnread(entry.kind, entry.id);
    m_host.UpdateRecentTree();
    m_data.ClearUnShowChatMsgMap();
    m_tray.StopFlashing(VLT_TEXT_STOP_FLASH(444));
    Close(1);
}

void MessageListInterface::IgnoreEntry(int kind, const std::string& id)
{
    // A flock's unread mark in the recent list goes as a friend's does.
    ResetRecentUnread(kind, id);
    m_host.UpdateRecentTree();
    m_data.DelListFromUnShowChatMsgMap(CVLTWindowRegistry::ConversationKey(kind, id));
    Close(1);
    if (m_data.GetUnShowChatMsgMapSize() == 0)
        m_tray.StopFlashing(VLT_TEXT_STOP_FLASH(333));
}

void MessageListInterface::CheckHide()
{
    // The list may stand far from the icon (the icon's panel at the top, the list at the bottom): it goes
    // only once the pointer, having come within 50 pixels, has left again.
    const QRect around = GetWindowRect().adjusted(-50, -50, 50, 50);
    const bool near = around.contains(m_cursorForTest ? *m_cursorForTest : QCursor::pos());
    if (near) {
        m_bPointerCame = true;
    } else if (m_bPointerCame) {
        KillTimer(TM_HIDEMSGLIST);
        Close(1);
    }
}

LRESULT MessageListInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    if (uMsg == WM_TIMER && wParam == TM_HIDEMSGLIST) {
        CheckHide();
        bHandled = true;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}
