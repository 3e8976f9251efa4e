/*
 * Keeps several conversations in one chat window, with m_chats holding them, the list column
 * showing an item for each, and m_pChatData pointing to the one in the panes. A new conversation
 * goes into the map, then the list, then gets its icon, because the icon is set on the list item.
 * Switching runs through ShowChat, which lets LeaveCurrent save and empty the panes before the
 * pointer changes. Removal runs through TakeConversation, after which CloseMergeChat brings
 * another conversation to the front or closes the window. The lock guards the map, not the
 * controls.
 */
#include "chat/MergeChatInterface.h"

#include <cstdio>

#include "chat/CVLTChatWindows.h"
#include "controls/CChatHistoryEditUI.h"
#include "controls/CFriendTreeText.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CMergeChatTreeNodeUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTIncomingMessages.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CRichEditUI.h"

MergeChatInterface::MergeChatInterface(CVLTChatWindows& owner, std::shared_ptr<CHAT_DATA> first)
    : ChatInterface(owner, first)
{
    m_lastListUpdate = CTimeValue::GetCurrentTime();
    // The base received its own copy above, so first may be moved here. KeyOf can still read it,
    // as std::move is only a cast and the pointer is emptied inside emplace. The list item follows
    // in InitWindow.
    if (first) m_chats.emplace(KeyOf(*first), std::move(first));
}

MergeChatInterface::~MergeChatInterface()
{
    std::lock_guard<std::recursive_mutex> guard(m_ChatInterfaceDataLock);
    m_chats.clear();
}

// The type belongs to the key, so a friend and a flock with the same id are kept as two
// conversations.
std::string MergeChatInterface::KeyOf(const CHAT_DATA& chat)
{
    return CVLTWindowRegistry::ConversationKey(chat.ChatType, vlt::FieldText(chat.ChatFlag));
}

// The constructor has already put the first conversation into the map, so only its list item, icon
// and selection are added here. A window opened without one keeps an empty list until AddChatData
// or a message brings a conversation.
void MergeChatInterface::InitWindow()
{
    ChatInterface::InitWindow();
    if (m_pChatData && m_pMergeFriendTree) {
        m_pMergeFriendTree->AddMergeChat(m_pChatData, false);
        UpdateChatIcon(*m_pChatData);
        SelectItemOf(*m_pChatData);
        PictureRefresh(4);
    }
}

// ---- The map -----------------------------------------------------------------------------------------

int MergeChatInterface::AddToChatDataMap(std::shared_ptr<CHAT_DATA> chat)
{
    // Returns 0 when the conversation was added and -1 for null or a key already held. The one
    // already there is not replaced, and AddChatData relies on the -1 to avoid a second list item.
    if (!chat) {
        CQDLogManager::WriteLog(0, "MergeChatInterface::AddToChatDataMap NULL return");
        return -1;
    }
    const std::string key = KeyOf(*chat);
    std::lock_guard<std::recursive_mutex> guard(m_ChatInterfaceDataLock);
    if (m_chats.count(key)) {
        CQDLogManager::WriteLog(0, "MergeChatInterface::AddToChatDataMap [%s] is exet", key.c_str());
        return -1;
    }
    m_chats.emplace(key, std::move(chat));
    CQDLogManager::WriteLog(0, "MergeChatInterface::AddToChatDataMap %s ", key.c_str());
    return 0;
}

// The returned reference keeps the conversation alive after the lock is released, even if it is
// taken out of the map meanwhile.
std::shared_ptr<CHAT_DATA> MergeChatInterface::GetFromChatDataMap(int chatType, const std::string& id) const
{
    std::lock_guard<std::recursive_mutex> guard(m_ChatInterfaceDataLock);
    auto it = m_chats.find(CVLTWindowRegistry::ConversationKey(chatType, id));
    return it == m_chats.end() ? nullptr : it->second;
}

// The caller gives no type, so friends (0) are tried before flocks (1); when both hold the id, the
// friend's conversation is returned.
std::shared_ptr<CHAT_DATA> MergeChatInterface::FindConversation(const std::string& id) const
{
    if (auto chat = GetFromChatDataMap(0, id)) return chat;
    return GetFromChatDataMap(1, id);
}

std::size_t MergeChatInterface::GetChatCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_ChatInterfaceDataLock);
    return m_chats.size();
}

std::vector<std::pair<int, std::string>> MergeChatInterface::GetConversations() const
{
    std::vector<std::pair<int, std::string>> out;
    // In list order when the list is there, so a switch of modes keeps the user's order.
    if (m_pMergeFriendTree) {
        for (int i = 0; i < m_pMergeFriendTree->GetCount(); ++i)
            if (CMergeChatTreeNodeUI* node = ItemAt(i); node && node->GetNodeData())
                out.emplace_back(node->GetNodeData()->ChatType, vlt::FieldText(node->GetNodeData()->ChatFlag));
        // The list's order is used only if it yields as many conversations as the map holds. With
        // 3 usable items against 4 map entries the partial result is dropped and the map's key
        // order is returned, so none is lost.
        if (out.size() == GetChatCount()) return out;
        out.clear();
    }
    std::lock_guard<std::recursive_mutex> guard(m_ChatInterfaceDataLock);
    for (const auto& [key, chat] : m_chats) out.emplace_back(chat->ChatType, vlt::FieldText(chat->ChatFlag));
    return out;
}

// Gives null without a list and for an item of another class, so callers test the result before
// using it.
CMergeChatTreeNodeUI* MergeChatInterface::ItemAt(int index) const
{
    return m_pMergeFriendTree ? dynamic_cast<CMergeChatTreeNodeUI*>(m_pMergeFriendTree->GetItemAt(index)) : nullptr;
}

// Compares type and id together, as the map's key does. A non-null result also proves that the
// list exists.
CMergeChatTreeNodeUI* MergeChatInterface::FindItem(int chatType, const std::string& id) const
{
    if (!m_pMergeFriendTree) return nullptr;
    for (int i = 0; i < m_pMergeFriendTree->GetCount(); ++i) {
        CMergeChatTreeNodeUI* node = ItemAt(i);
        if (node && node->GetNodeData() && node->GetNodeData()->ChatType == chatType &&
            vlt::FieldText(node->GetNodeData()->ChatFlag) == id)
            return node;
    }
    return nullptr;
}

bool MergeChatInterface::IsListShown() const { return m_pMergeLayout && m_pMergeLayout->IsVisible(); }

// Does nothing without a list item, so it has to come after AddMergeChat. A friend's icon follows
// the online state, while a flock has one fixed icon.
void MergeChatInterface::UpdateChatIcon(const CHAT_DATA& chat)
{
    CMergeChatTreeNodeUI* node = FindItem(chat.ChatType, vlt::FieldText(chat.ChatFlag));
    if (!node) return;
    const int picture = chat.ChatType == 1 ? CFriendTreeText::kFlockIcon : CFriendTreeText::RecentIcon(chat.peer.user.state);
    node->SetLabelImage("MergeChatIcon", CFriendTreeText::IconImage(picture));
    node->Invalidate();
}

// Callers pass the conversation in front. A select notice raised by this call therefore ends in
// OnItemSelect, where the item's conversation equals m_pChatData, and does not start another
// switch.
void MergeChatInterface::SelectItemOf(const CHAT_DATA& chat)
{
    if (!m_pMergeFriendTree) return;
    if (CMergeChatTreeNodeUI* node = FindItem(chat.ChatType, vlt::FieldText(chat.ChatFlag)))
        m_pMergeFriendTree->SelectItem(m_pMergeFriendTree->GetItemIndex(node), false, false);
}

void MergeChatInterface::Resort()
{
    // The time is noted even when no sort follows, as it is what SendMsg compares against.
    m_lastListUpdate = CTimeValue::GetCurrentTime();
    if (m_data.GetUserType() == 1 || !m_pMergeFriendTree) return;
    m_pMergeFriendTree->SortMergeChat();
    // Sorting moves the items, so the conversation in front is selected again at its new place.
    if (m_pChatData) SelectItemOf(*m_pChatData);
}

// ---- Showing and leaving conversations ------------------------------------------------------------------

void MergeChatInterface::LeaveCurrent()
{
    // Must run while m_pChatData still points to the leaving conversation; ShowChat and
    // TakeConversation change the pointer only afterwards.
    if (!m_pChatData) return;
    CloseAtWnd();
    AbandonHistorySearch();   // its results are the leaving conversation's
    CHAT_DATA& chat = *m_pChatData;
    // Saves the unsent input before the edit is emptied below; in the other order an empty text
    // would be kept.
    KeepInput(chat);
    if (m_pInputEdit) {
        // A read-only state set for the leaving conversation must not stay on the shared edit.
        m_pInputEdit->SetReadOnly(false);
        m_pInputEdit->SetText("");
    }
    if (m_pShowEdit) m_pShowEdit->SetText("");
    if (chat.ownTyping) EndTyping();
}

void MergeChatInterface::ShowChat(const std::shared_ptr<CHAT_DATA>& chat, bool byClick)
{
    if (!chat) return;
    // Already in front: the panes and the unsent input stay untouched, and only a flock has its
    // state applied again.
    if (chat == m_pChatData) {
        if (chat->ChatType == 1) ApplyConversation();
        return;
    }
    LeaveCurrent();
    m_pChatData = chat;
    // Marks the presence as due, since RefreshPresence skips conversations whose flag is 0.
    chat->presenceRefresh.store(1);
    ClearIndex();
    m_nFirstAtLine = -1;
    if (m_pAtSkipBtn) m_pAtSkipBtn->SetVisible(false);
    UpdateChatInfo();
    ApplyConversation();
    if (CMergeChatTreeNodeUI* node = FindItem(chat->ChatType, vlt::FieldText(chat->ChatFlag))) {
        node->ClearUnreadMsg();
        node->Invalidate();
    }
    // After a click the list keeps its order, so the item does not move away under the mouse. In
    // the other case the list is sorted, which also selects the item.
    if (byClick) SelectItemOf(*chat);
    else Resort();
    FocusReceiveView();
    PictureRefresh(5);
    // The history tab follows the conversation in front.
    if (IsHistoryPaneOpen() && m_pHistoryEdit) {
        m_pHistoryEdit->SetCurPage(0);            // its last page first
        m_pHistoryEdit->SetContact(std::string());
        SetTimer(TM_SHOWHISTORY, 30);
    }
    // Comes after LeaveCurrent has emptied the edit and the new conversation's state has been
    // applied, so the restored text is not wiped again.
    PutBackInput(*chat);
    ShowListWhenNeeded();
}

// A conversation already in the map is just brought to the front. A new one is made, entered in
// map and list and shown, and its details are requested once, at this point.
void MergeChatInterface::ShowConversation(int chatType, const std::string& id)
{
    if (auto chat = GetFromChatDataMap(chatType, id)) {
        ShowChat(chat, false);
        return;
    }
    auto chat = m_owner.MakeConversation(chatType, id);
    AddToChatDataMap(chat);
    if (m_pMergeFriendTree) m_pMergeFriendTree->AddMergeChat(chat, true);
    UpdateChatIcon(*chat);
    if (m_pHistoryEdit) m_pHistoryEdit->SetContact(id);
    ShowChat(chat, false);
    m_owner.Router().RequestChatDetails(chatType, id);
}

void MergeChatInterface::AddChatData(std::shared_ptr<CHAT_DATA> chat)
{
    // The call gets a copy of the pointer, so chat is still usable below. If the key is already
    // held, the conversation passed in is ignored.
    if (!chat || AddToChatDataMap(chat) != 0) return;
    if (m_pMergeFriendTree) m_pMergeFriendTree->AddMergeChat(chat, true);
    UpdateChatIcon(*chat);
    // A conversation already in front is not pushed aside by one that is merged in.
    if (!m_pChatData) ShowChat(chat, false);
    ShowListWhenNeeded();
}

// Removes the conversation from the map, the list and, if it was in front, the panes. In that last
// case m_pChatData is null afterwards, and the caller has to show another one or close the window.
std::shared_ptr<CHAT_DATA> MergeChatInterface::TakeConversation(int chatType, const std::string& id)
{
    std::shared_ptr<CHAT_DATA> chat;
    {
        std::lock_guard<std::recursive_mutex> guard(m_ChatInterfaceDataLock);
        auto it = m_chats.find(CVLTWindowRegistry::ConversationKey(chatType, id));
        if (it == m_chats.end()) return nullptr;
        // Copied before the erase, which drops the map's reference and could otherwise free the
        // conversation.
        chat = it->second;
        m_chats.erase(it);
    }
    if (CMergeChatTreeNodeUI* node = FindItem(chatType, id)) m_pMergeFriendTree->Remove(node);
    if (chat == m_pChatData) {
        // Stores the input in the conversation before it is handed out, so the new holder gets the
        // unsent text with it.
        LeaveCurrent();
        m_pChatData.reset();
        ClearIndex();
    }
    return chat;
}

void MergeChatInterface::AddUnShowChatMsg(const std::string& unshownKey, std::unique_ptr<CVLTChatHistoryInfo> record)
{
    // The key is a type digit, a dash and the id: "1-20345" gives type 1 and id "20345". Any first
    // character other than '1' counts as a friend, and the length check guarantees at least one
    // character of id.
    if (!record || unshownKey.size() < 3 || unshownKey[1] != '-') return;
    const int chatType = unshownKey[0] == '1' ? 1 : 0;
    const std::string id = unshownKey.substr(2);
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    const int mention = CVLTIncomingMessages::GetAtMeState(*record, vlt::FieldText(own.user.account), vlt::FieldText(own.user.nickName));
    std::shared_ptr<CHAT_DATA> chat = GetFromChatDataMap(chatType, id);
    const bool created = !chat;
    if (created) {
        // A sender missing from the friend map is entered before the conversation is made. The
        // main window is told by a posted message, so this method does not wait for its list to be
        // refreshed.
        if (chatType == 0 && !m_data.GetFromFriendMap(id.c_str())) {
            auto* stranger = new FRIEND_INFO;
            vlt::CopyField(stranger->user.account, id.substr(0, 11));
            m_data.AddToFriendMap(stranger);
            if (MainInterface* main = MainInterface::Current()) main->PostMessage(WM_VLT_FRIEND_LIST, 0, 0);
        }
        chat = m_owner.MakeConversation(chatType, id);
        AddToChatDataMap(chat);
        if (m_pMergeFriendTree) m_pMergeFriendTree->AddMergeChat(chat, true);
        UpdateChatIcon(*chat);
        m_owner.Router().RequestChatDetails(chatType, id);
    }
    // The message goes into the conversation's own records; the panes keep showing the one in
    // front.
    AddToChatMsgVec(*chat, *record);
    if (CMergeChatTreeNodeUI* node = FindItem(chatType, id)) {
        node->AddUnreadMsg(mention);
        node->Invalidate();
    }
    Resort();
    // While minimised the column stays hidden; OnRestored shows it later.
    if (created && !IsIconic()) ShowListWhenNeeded();
}

// ---- The list column ---------------------------------------------------------------------------------------

void MergeChatInterface::ShowListWhenNeeded()
{
    // The visibility test makes repeated calls harmless: the window grows once, when the column
    // changes from hidden to shown, and the blink timer starts with it.
    if (!m_pMergeLayout || GetChatCount() < 2 || m_pMergeLayout->IsVisible()) return;
    m_pMergeLayout->SetVisible(true);
    GrowWindow(Growth::List);
    SetTimer(TM_MERGEFLASH, 100);
}

void MergeChatInterface::HideListWhenOne()
{
    // Tests for exactly one, since CloseMergeChat closes the window at zero. Requiring a visible
    // column keeps a shrink from happening without an earlier change to shown.
    if (!m_pMergeLayout || GetChatCount() != 1 || !m_pMergeLayout->IsVisible()) return;
    m_pMergeLayout->SetVisible(false);
    ShrinkWindow(Growth::List);
    KillTimer(TM_MERGEFLASH);
}

void MergeChatInterface::OnRestored()
{
    // Catches up on conversations that arrived while the window was minimised.
    if (m_pMergeFriendTree && m_pMergeFriendTree->GetCount() > 1 && m_pMergeLayout && !m_pMergeLayout->IsVisible())
        ShowListWhenNeeded();
    ChatInterface::OnRestored();
}

void MergeChatInterface::OnClearUnread()
{
    if (!m_pChatData) return;
    if (CMergeChatTreeNodeUI* node = FindItem(m_pChatData->ChatType, GetChatId())) {
        node->ClearUnreadMsg();
        node->Invalidate();
    }
}

void MergeChatInterface::OnTimer(uintptr_t id)
{
    if (id == TM_MERGEFLASH) {
        if (!m_pMergeFriendTree) return;
        for (int i = 0; i < m_pMergeFriendTree->GetCount(); ++i)
            if (CMergeChatTreeNodeUI* node = ItemAt(i); node && node->GetUnreadCount() > 0) node->BlinkStep();
        return;
    }
    ChatInterface::OnTimer(id);
}

void MergeChatInterface::OnItemSelect(TNotifyUI& msg)
{
    ChatInterface::OnItemSelect(msg);
    if (msg.pSender != m_pMergeFriendTree || !m_pMergeFriendTree) return;
    CMergeChatTreeNodeUI* node = ItemAt(m_pMergeFriendTree->GetCurSel());
    // Stops here for the conversation already in front, which covers the selections made by
    // SelectItemOf.
    if (!node || !node->GetNodeData() || node->GetNodeData() == m_pChatData) return;
    if (m_pAtSkipBtn) m_pAtSkipBtn->SetVisible(false);
    m_nFirstAtLine = -1;
    ShowChat(node->GetNodeData(), true);
}

void MergeChatInterface::SendMsg()
{
    if (m_pChatData) {
        // The time is updated before the sort below, so that the sort can take the new message
        // into account.
        if (CMergeChatTreeNodeUI* node = FindItem(m_pChatData->ChatType, GetChatId())) node->UpdateLastMsgTime();
        const CTimeValue now = CTimeValue::GetCurrentTime();
        // Limits sorting during quick sending: with a last update at 100, a message at 100 does
        // not sort and one at 101 does.
        if (now - 1 >= m_lastListUpdate) Resort();
    }
    ChatInterface::SendMsg();
}

// ---- Closing ------------------------------------------------------------------------------------------------

bool MergeChatInterface::CloseMergeChat(int chatType, const std::string& id)
{
    // Returns false only when the user declines the question about unread messages; nothing has
    // been changed by then.
    CMergeChatTreeNodeUI* node = FindItem(chatType, id);
    if (node && node->GetUnreadCount() > 0 &&
        m_owner.MessageBox(GetHWND(), QString::fromUtf8("要关闭的聊天界面中存在未查看的消息\n点击 确定 直接关闭界面\n点解 取消 取消关闭界面"),
                           QString::fromUtf8("退出提示"), 0, 1) != 1)
        return false;
    auto chat = GetFromChatDataMap(chatType, id);
    // Remembered now, because TakeConversation clears m_pChatData.
    const bool wasCurrent = chat && chat == m_pChatData;
    if (wasCurrent && m_pChatData->ownTyping) EndTyping();
    // Its unsent input stays for the next time it is opened.
    if (std::shared_ptr<CHAT_DATA> taken = TakeConversation(chatType, id)) m_owner.KeepDraft(*taken);
    m_lastListUpdate = CTimeValue::GetCurrentTime();
    if (GetChatCount() == 0) {
        Close(1);
        return true;
    }
    if (wasCurrent) {
        // The removed item is gone by now, so index 0 is the first remaining conversation. Passing
        // true shows it without sorting the list.
        if (CMergeChatTreeNodeUI* first = ItemAt(0)) ShowChat(first->GetNodeData(), true);
    } else if (m_pChatData) {
        SelectItemOf(*m_pChatData);
    }
    HideListWhenOne();
    return true;
}

void MergeChatInterface::OnMergeItemClose(CControlUI* button)
{
    // Walks up from the button to the list item that contains it and stops there. The conversation
    // is held in a local variable, since closing removes the item.
    for (CControlUI* c = button; c; c = c->GetParent())
        if (auto* node = dynamic_cast<CMergeChatTreeNodeUI*>(c)) {
            if (auto chat = node->GetNodeData()) CloseMergeChat(chat->ChatType, vlt::FieldText(chat->ChatFlag));
            return;
        }
}

void MergeChatInterface::KeepDrafts()
{
    // The input of the conversation in front is still in the edit and has to be stored first; the
    // others had theirs stored when they were left.
    if (m_pChatData) KeepInput(*m_pChatData);
    std::lock_guard<std::recursive_mutex> guard(m_ChatInterfaceDataLock);
    for (const auto& [key, chat] : m_chats) m_owner.KeepDraft(*chat);
}

void MergeChatInterface::CloseCurrentChat()
{
    if (GetChatCount() > 1 && m_pChatData) {
        CloseMergeChat(m_pChatData->ChatType, GetChatId());
        return;
    }
    CloseChatInterface();
}

void MergeChatInterface::CloseConversation(int chatType, const std::string& id)
{
    if (!GetFromChatDataMap(chatType, id)) return;
    auto chat = GetFromChatDataMap(chatType, id);
    // Clearing the unread count first keeps CloseMergeChat from asking the user, as that count is
    // what it tests.
    if (CMergeChatTreeNodeUI* node = FindItem(chatType, id)) node->ClearUnreadMsg();
    CloseMergeChat(chatType, id);
}

// Up to two questions, and declining either keeps the window open: one for several conversations,
// one for unread messages. A single conversation without unread messages closes unasked.
bool MergeChatInterface::CanClose()
{
    if (GetChatCount() > 1 &&
        m_owner.MessageBox(GetHWND(), QString::fromUtf8("要关闭当前所有聊天界面吗？"), QString::fromUtf8("退出提示"), 0, 1) != 1)
        return false;
    bool unread = false;
    if (m_pMergeFriendTree)
        for (int i = 0; i < m_pMergeFriendTree->GetCount(); ++i)
            if (CMergeChatTreeNodeUI* node = ItemAt(i); node && node->GetUnreadCount() > 0) unread = true;
    if (unread &&
        m_owner.MessageBox(GetHWND(), QString::fromUtf8("要关闭的聊天界面中存在未查看的消息\n点击 (确定) 直接关闭界面\n点击 (取消) 取消关闭界面"),
                           QString::fromUtf8("退出提示"), 0, 1) != 1)
        return false;
    return true;
}

void MergeChatInterface::RefreshPresence()
{
    // The pointers are copied under the lock and worked on after it is released, so a change of
    // the map cannot upset the loop and each conversation stays alive through it.
    std::vector<std::shared_ptr<CHAT_DATA>> chats;
    {
        std::lock_guard<std::recursive_mutex> guard(m_ChatInterfaceDataLock);
        for (const auto& [key, chat] : m_chats) chats.push_back(chat);
    }
    for (const auto& chat : chats) {
        if (chat->presenceRefresh.load() == 0) continue;
        // Flocks have no online state to fetch. A friend no longer in the friend map keeps the
        // last known state.
        if (chat->ChatType == 0)
            if (auto info = m_data.GetFromFriendMap(vlt::FieldText(chat->ChatFlag).c_str())) chat->peer.user.state = info->user.state;
        UpdateChatIcon(*chat);
        if (chat == m_pChatData) {
            ChatInterface::RefreshPresence();
        } else {
            chat->presenceRefresh.store(0);
        }
    }
}
