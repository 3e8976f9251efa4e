#include "shell/MessageListInterface.h"

#include <QCursor>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"
#include "shell/CVLTIncomingMessages.h"
#include "shell/CVLTMainTray.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/IVLTMainWindowHost.h"
#include "shell/VLTShellTexts.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"

namespace {

QString FromGbk(const std::string& gbk) { return QString::fromStdU16String(platform::GbkToUtf16(gbk)); }

}  // namespace

MessageListInterface::MessageListInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, CVLTMainTray& tray,
                                           IVLTMainWindowHost& host)
    : m_data(data), m_registry(registry), m_tray(tray), m_host(host)
{
}

MessageListInterface::~MessageListInterface() { m_registry.ForgetWindow(this); }

void MessageListInterface::InitWindow()
{
    m_pList = dynamic_cast<CListUI*>(m_pm.FindControl("MsgListTree"));
    if (CControlUI* label = m_pm.FindControl("UserNameLabel")) {
        const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
        label->SetText(FromGbk(CVLTDataManager::GetShowName(&own.user)));
    }
    InitTreeShow();
    SetTimer(TM_HIDEMSGLIST, 500);
}

void MessageListInterface::InitTreeShow()
{
    if (!m_pList) return;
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
        } else {
            auto friendInfo = m_data.GetFromFriendMap(entry.id.c_str());
            entry.name = friendInfo ? CVLTDataManager::GetShowName(&friendInfo->user) : entry.id;
        }
        CDialogBuilder builder;
        auto* row = dynamic_cast<CListContainerElementUI*>(builder.Create("346", "XML", nullptr, &m_pm));
        if (!row) {
            CQDLogManager::WriteLog(1, "MessageListInterface::InitTreeShow row layout 346 missing");
            break;
        }
        row->SetUserData(QString::fromStdString(key));
        m_pList->Add(row);
        if (CControlUI* kind = m_pm.FindSubControlByName(row, "MsgListItemKind"))
            kind->SetText(entry.kind ? QString::fromUtf8("[群]") : QString::fromUtf8("[友]"));
        if (CControlUI* name = m_pm.FindSubControlByName(row, "MsgListItemName")) name->SetText(FromGbk(entry.name));
        if (CControlUI* count = m_pm.FindSubControlByName(row, "MsgListItemCount"))
            count->SetText(QString("(%1)").arg(entry.count));
        if (CControlUI* ignore = m_pm.FindSubControlByName(row, "MsgListItemIgnoreBtn"))
            ignore->SetUserData(QString::number(static_cast<int>(m_entries.size())));
        m_entries.push_back(std::move(entry));
    }
}

void MessageListInterface::Notify(TNotifyUI& msg)
{
    if ((msg.sType == "itemclick" || msg.sType == "itemactivate") && m_pList && msg.pSender &&
        msg.pSender->GetParent() == m_pList->GetList()) {
        OnItemOpen(m_pList->GetItemIndex(msg.pSender));
        return;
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
        bool ok = false;
        const int index = msg.pSender->GetUserData().toInt(&ok);
        if (ok && index >= 0 && index < static_cast<int>(m_entries.size()))
            IgnoreEntry(m_entries[index].kind, m_entries[index].id);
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
    const std::vector<Entry> entries = m_entries;
    for (const Entry& entry : entries) m_host.OnShowChatInterface(entry.kind, entry.id, false);
    CQDLogManager::WriteLog(0, "MessageListInterface::OnBtn_OpenAll  ClearUnShowMap");
    m_data.ClearUnShowChatMsgMap();
    CQDLogManager::WriteLog(0, "MessageListInterface::OnBtn_OpenAll  SetIcon");
    m_tray.StopFlashing(VLT_TEXT_STOP_FLASH(555));
    CQDLogManager::WriteLog(0, "MessageListInterface::OnBtn_OpenAll  end");
    Close(1);
}

void MessageListInterface::OnBtn_IgnoreAll()
{
    for (const Entry& entry : m_entries)
        if (entry.kind == 0) ResetRecentUnread(0, entry.id);
    m_host.UpdateRecentTree();
    m_data.ClearUnShowChatMsgMap();
    m_tray.StopFlashing(VLT_TEXT_STOP_FLASH(444));
    Close(1);
}

void MessageListInterface::IgnoreEntry(int kind, const std::string& id)
{
    if (kind == 0) {
        ResetRecentUnread(0, id);
        m_host.UpdateRecentTree();
    }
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
    const bool near = around.contains(QCursor::pos());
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
