/*
 * Takes each incoming chat message through one fixed sequence: screening, history record, receipt,
 * display or alert, automatic reply. The live path starts in DealRecvMsg, which leaves early for
 * messages that need no display and otherwise hands on to KeepUnshown, NoWindow or OtherInFront,
 * depending on the window found. StoreLeftOnQuit runs a shorter form of the same sequence without
 * windows, and both write through WriteHistoryOf. The ticket in nKeepTicket ties a record to its
 * entry in the keep-message queue, so a path that finishes with a message has to report that
 * ticket as done or give the message back. Order matters throughout: records go in as messages
 * came, and a receipt follows its record.
 */
#include "shell/CVLTIncomingMessages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTChatRecords.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTChatRouter.h"
#include "shell/CVLTMainTray.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/IVLTChatWindow.h"
#include "shell/IVLTMainWindowHost.h"
#include "shell/VLTShellTexts.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/ForegroundLock.h"

namespace {

// The result is a view and owns no characters, so the record must stay alive and its text
// unchanged while the view is in use.
std::string_view TextOf(const CVLTChatHistoryInfo& record)
{
    return record.TextView();
}

// Matches seven characters: a bracket, the two given letters, three digits and the closing
// bracket, so "[bs042]" passes for 'b' and 's' while "[bs42]" fails. The length test comes first
// because it guards the indexes after it. The casts are needed because isdigit is undefined for
// negative char values, which bytes of non-ASCII text can be.
bool HasStampPrefix(std::string_view text, char a, char b)
{
    return text.size() >= 7 && text[0] == '[' && text[1] == a && text[2] == b && std::isdigit(static_cast<unsigned char>(text[3])) &&
           std::isdigit(static_cast<unsigned char>(text[4])) && std::isdigit(static_cast<unsigned char>(text[5])) && text[6] == ']';
}

// Gives a fixed-width, zero-padded text, 19 characters for a four-digit year, so these texts sort
// in time order when compared as strings.
std::string LocalTimeText(const CTimeValue& time)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.GetYear(), time.GetMonth(), time.GetDay(),
                  time.GetHour(), time.GetMinute(), time.GetSecond());
    return text;
}

// Searches every conversation the window has, not only the one in front. Type and id must both
// match, since a friend and a flock could have the same id.
bool Holds(const IVLTChatWindow& window, int chatType, const std::string& id)
{
    for (const auto& [type, conversation] : window.GetConversations())
        if (type == chatType && conversation == id) return true;
    return false;
}

}  // namespace

// Keeps references only, so all four objects must outlive this one.
CVLTIncomingMessages::CVLTIncomingMessages(CVLTDataManager& data, CVLTChatRouter& router, CVLTMainTray& tray,
                                           IVLTMainWindowHost& host)
    : m_data(data), m_router(router), m_tray(tray), m_host(host)
{
}

// A result found once is read back from nAtState, so a later call does not search the text again.
// The test for the user's own message stands before the cached 1 and 2 and stores nothing.
int CVLTIncomingMessages::GetAtMeState(CVLTChatHistoryInfo& record, const std::string& ownAccount, const std::string& ownNick)
{
    if (record.nAtState == 3 || record.nAtState == 4) return 0;
    if (vlt::FieldText(record.szSendID) == ownAccount) return 0;
    if (record.nAtState == 1 || record.nAtState == 2) return record.nAtState;
    const std::string_view text = TextOf(record);
    // For "hi [@bob] x" the mark is found at 3 and the bracket at 8, so the name is the 8 - 3 - 2
    // = 3 characters from 5, "bob". A missing mark or bracket carries npos through to an empty
    // name.
    const std::size_t at = text.find("[@");
    const std::size_t end = at == std::string_view::npos ? at : text.find(']', at + 2);
    const std::string_view name = end == std::string_view::npos ? std::string_view() : text.substr(at + 2, end - at - 2);
    int mention = 0;
    // The empty name is sorted out first, so "[@]" can't match an account that is still empty.
    // Everyone is tested before the user, so a user whose nickname is "all" gets 2.
    if (name.empty()) mention = 0;
    else if (name == vlt::texts::kMentionEveryone || name == "all") mention = 2;
    else if (name == ownAccount || (!ownNick.empty() && name == ownNick)) mention = 1;
    // Stores 3 rather than 0 for no mention, which keeps "searched, nothing found" apart from a
    // record not searched yet.
    record.nAtState = mention == 0 ? 3 : mention;
    return mention;
}

// A mention changes the outcome only for a flock in mode 3: with mention 2 it opens the window,
// with 0 it stays silent. For friends both flockMode and mention are ignored. Values outside the
// listed ones end as Silent.
CVLTIncomingMessages::Alert CVLTIncomingMessages::DecideAlert(int chatType, int popwinWhenUserMsg, int flockMode, int mention)
{
    if (chatType == 0) {
        if (popwinWhenUserMsg == 0) return Alert::OpenWindow;
        if (popwinWhenUserMsg == 1) return Alert::ToastAndTray;
        return Alert::Silent;
    }
    if (flockMode == 0 || (flockMode == 3 && mention != 0)) return Alert::OpenWindow;
    if (flockMode == 1) return Alert::ToastAndTray;
    if (flockMode == 2) return Alert::TrayOnly;
    return Alert::Silent;
}

// The check for an empty own account keeps two empty fields from counting as a match. Taking
// substr(7) can't throw, because the stamp test before it has already proved seven characters, and
// rfind from position 0 tests only the start of the rest.
bool CVLTIncomingMessages::IsAdminErrorReport(const CVLTChatHistoryInfo& record, int chatType, const std::string& ownAccount,
                                              const std::string& adminName)
{
    if (chatType != 0 || ownAccount.empty() || ownAccount != adminName) return false;
    const std::string_view text = TextOf(record);
    return HasStampPrefix(text, 'b', 's') && text.substr(7).rfind(vlt::texts::kErrorMsgMark, 0) == 0;
}

// Ownership passes to the smart pointers at once, so the pointers in one posted message may be
// unpacked only once.
void CVLTIncomingMessages::DealRecvMsg(platform::WPARAM wParam, platform::LPARAM lParam)
{
    DealRecvMsg(std::unique_ptr<CHAT_FLAG_INFO>(reinterpret_cast<CHAT_FLAG_INFO*>(wParam)),
                std::unique_ptr<CVLTChatHistoryInfo>(reinterpret_cast<CVLTChatHistoryInfo*>(lParam)));
}

void CVLTIncomingMessages::DealRecvMsg(std::unique_ptr<CHAT_FLAG_INFO> key, std::unique_ptr<CVLTChatHistoryInfo> record)
{
    if (!key || !record) return;
    // A stored message stays in the keep-message queue's file until it stands in the history: every way out
    // marks it done but a write of its record that failed, which gives it back to the queue.
    const uint64_t kept = record->nKeepTicket;
    // Type and id are copied out here because key and record may be moved into the queue further
    // down.
    const int chatType = key->ChatType;
    const std::string id = vlt::FieldText(key->ChatFlag);
    if ((chatType != 0 && chatType != 1) || id.empty()) {
        CQDLogManager::WriteLog(1, "MainInterface::DealRecvMsg  bad conversation [%d-%s]", chatType, id.c_str());
        // Reported done although nothing was written: the message would fail the same check each
        // time it was handed out again.
        m_data.KeepMsgDone(kept);
        return;
    }
    // One that came before it waits to be written again: this one waits too, so that the records go in in order.
    if (kept != 0 && !m_data.KeepMsgComesNext(kept)) {
        // The record itself is moved, not copied, so its ticket goes back to the queue with it.
        m_data.GiveBackKeepMsg(std::make_unique<KEEP_MSG_ITEM>(KEEP_MSG_ITEM{std::move(key), std::move(record)}));
        return;
    }
    // Shown when it came, when its record could not be written: only the record and the receipt are left.
    const bool shownBefore = kept != 0 && m_data.KeepMsgShown(kept);
    const std::string unshownKey = CVLTWindowRegistry::ConversationKey(chatType, id);
    CQDLogManager::WriteLog(0, "MainInterface::DealRecvMsg  begin  [%s]", unshownKey.c_str());
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    const std::string ownAccount = vlt::FieldText(own.user.account);
    const std::string ownNick = vlt::FieldText(own.user.nickName);

    // Stands before the window lookup and the history, so a filed report gets no chat record,
    // receipt, alert or automatic reply.
    if (IsAdminErrorReport(*record, chatType, ownAccount, vlt::FieldText(m_data.m_UserOptions.AdminName))) {
        m_data.WriteAdminErrorLog(record.get());
        m_data.KeepMsgDone(kept);
        return;
    }

    IVLTChatWindow* window = m_router.FindTarget(chatType, id);
    // Type 2 is a receipt and ends here. Below that, 0 or less gets a history record, and exactly
    // 0 from a friend is also answered with a receipt.
    const int textType = CVLTDataManager::GetMsgTextType(record.get());
    if (textType == 2) {
        char receiptKey[64];
        // A receipt repeats the time and milliseconds of the message it confirms, and its sender
        // is the friend who got that message. From friend 1001, second 5000 and millisecond 42 the
        // key is "1001-5000-42". The milliseconds are not padded, so whoever registers the key
        // must build it the same way.
        std::snprintf(receiptKey, sizeof receiptKey, "%s-%d-%d", vlt::FieldText(record->szSendID).c_str(),
                      record->tmSendTime.GetTime(), record->nMsec);
        if (m_data.DelMsgReceipt(receiptKey) && window) window->MarkReceipt(id, record->tmSendTime.GetTime(), record->nMsec);
        m_data.KeepMsgDone(kept);
        return;
    }
    // System lines with a notice type are shown but get no record.
    const bool write = textType <= 0 && !(record->nMsgType == CVLTChatHistoryInfo::kSystemLine && record->nNoticeType != 0);
    // Starts true so that a message which needs no record is neither queued for rewriting nor
    // reported as a storage failure.
    bool stored = true;
    if (write && kept == 0 && m_data.KeepMsgHoldsShown()) {
        // A message before it waits to be written again: this one goes behind it, so the records keep their order.
        stored = false;
    } else if (write) {
        stored = WriteHistoryAndRecent(*key, *record);
    } else {
        CQDLogManager::WriteLog(0, "MainInterface::DealRecvMsg  bWriteHistory == false  nIsCcancel[%d]  nMsgType[%d]  nChatSysType[%d]",
                                textType, record->nMsgType, record->nNoticeType);
    }
    if (!stored && CVLTChatHistoryList::IsValidContact(id)) {
        // Not in the history (a full disk): shown now, and kept with the stored messages, in order, to be
        // written later.
        CQDLogManager::WriteLog(1, "MainInterface::DealRecvMsg  [%s] kept to be written again", unshownKey.c_str());
        // Copies are queued because the originals are still needed to show the message below. The
        // true passed with them says that it is shown now; KeepMsgShown reads that back when the
        // queue hands it out again.
        auto again = std::make_unique<KEEP_MSG_ITEM>();
        again->chatFlag = std::make_unique<CHAT_FLAG_INFO>(*key);
        again->message = std::make_unique<CVLTChatHistoryInfo>(*record);
        again->message->nKeepTicket = kept;   // a copy carries no ticket
        m_data.KeepMsgNotWritten(std::move(again), true);
    } else {
        // Written, or one that can never be written (a conversation no folder can hold), which is not kept.
        m_data.KeepMsgDone(kept);
    }
    // The receipt follows the write: a sender hears that a message arrived only once it stands in the history.
    if (stored && textType == 0 && chatType == 0) SendReceipt(m_data, *record);
    // Ends the second round of a message already on display. Going on would show it twice, raise
    // its alert and unread count again, and could send another automatic reply.
    if (shownBefore) {
        m_host.UpdateRecentTree();
        CQDLogManager::WriteLog(0, "MainInterface::DealRecvMsg  end  [%s]", unshownKey.c_str());
        return;
    }
    m_data.DownLoadMsgPictures(key.get(), record.get());
    const int mention = GetAtMeState(*record, ownAccount, ownNick);

    // Four cases: no window, so the alert settings decide; a minimised one, which flashes while
    // the message waits; one with another conversation in front; and one showing this
    // conversation, where the message appears directly. The order matters, as the later tests use
    // the window pointer and the front conversation counts only when the window isn't minimised.
    if (!window) {
        NoWindow(unshownKey, *key, *record, mention);
    } else if (window->IsMinimisedOnly()) {
        if (!window->IsActiveWindow()) window->StartFlash();
        KeepUnshown(unshownKey, *key, *record);
    } else if (window->GetChatType() != chatType || window->GetChatId() != id) {
        OtherInFront(window, unshownKey, *key, *record, mention);
    } else {
        window->ShowReceivedMessage(std::make_unique<CVLTChatHistoryInfo>(*record), mention);
        CQDLogManager::WriteLog(0, "MainInterface::DealRecvMsg  AddMsgToRecvEdit  [%s]", unshownKey.c_str());
    }
    // Told once the message is shown: the box comes over the chat this message opened, not under it.
    if (!stored) m_data.ReportStoreFailure();

    // The automatic reply: never to a receipt, a recall, a system line, an automatic reply or oneself.
    const std::string sender = vlt::FieldText(record->szSendID);
    // Skipping texts that carry the automatic reply mark keeps two clients that are both away from
    // answering each other without end.
    if (textType < 1 && chatType == 0 && m_data.GetOnlineState() == 3 && m_data.m_UserOptions.AutoReplyMsg[0] != '\0' &&
        TextOf(*record).find(vlt::texts::kAutoReplyMark) == std::string_view::npos &&
        record->nMsgType != CVLTChatHistoryInfo::kSystemLine && sender != CVLTChatHistoryInfo::kSystemSender && sender != ownAccount) {
        AutoReplyMsg(id);
    }
    m_host.UpdateRecentTree();
    CQDLogManager::WriteLog(0, "MainInterface::DealRecvMsg  end  [%s]", unshownKey.c_str());
}

// Without a link it returns quietly, and nothing here tries again later.
void CVLTIncomingMessages::SendReceipt(CVLTDataManager& data, const CVLTChatHistoryInfo& received)
{
    IVLTUserLink* link = data.GetUserLink();
    if (!link) return;
    const USER_DETAIL_INFO own = data.GetOwnUserInfo();
    CVLTChatHistoryInfo receipt;
    receipt.nMsgType = CVLTChatHistoryInfo::kChat;
    receipt.SetSender(vlt::FieldText(own.user.account).c_str(), vlt::FieldText(own.user.nickName).c_str());
    receipt.fontInfo = data.m_ChatFont;
    // Time and milliseconds come from the received message, not from the clock: the sender's
    // client builds its lookup key from them.
    receipt.tmSendTime = received.tmSendTime;
    receipt.nMsec = received.nMsec;
    // Millisecond 7 gives "[hz007]", seven characters and the terminating zero. Even the longest
    // 32-bit number, at eleven characters, fills the 16 bytes exactly.
    char text[16];
    const int length = std::snprintf(text, sizeof text, "[hz%03d]", received.nMsec);
    receipt.SetText(text, length);
    link->SendUserMessage(vlt::FieldText(received.szSendID), receipt);
}

// The recent list is saved and redrawn even when the write failed, since WriteHistoryOf updates
// the conversation's entry in either case.
bool CVLTIncomingMessages::WriteHistoryAndRecent(const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record)
{
    const bool written = WriteHistoryOf(m_data, key, record);
    m_data.SaveRecentUserInfo();
    m_host.UpdateRecentTree();
    return written;
}

// Static and free of windows so that the quit path can share it. It makes sure the conversation
// has a recent entry, writes the record, then sets the entry's date. Only the history write
// decides the result.
bool CVLTIncomingMessages::WriteHistoryOf(CVLTDataManager& data, const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record)
{
    const std::string id = vlt::FieldText(key.ChatFlag);
    if (!data.GetFromRecentChatDataVec(id, key.ChatType)) {
        auto* recent = new RECENT_CHAT_DATA;
        vlt::CopyField(recent->ChatFlag, id.substr(0, 11));
        recent->ChatType = key.ChatType;
        data.AddToRecentChatDataVec(recent, false);
    }
    // A stored message's place in its day file is noted in the queue's file before the record goes there.
    const uint64_t kept = record.nKeepTicket;
    // A live message has ticket 0 and no place to note, so it passes an empty callback. Otherwise
    // the lambda passes the outcome of the note back to the writer. It holds data by reference and
    // the ticket by value.
    const bool written = data.GetChatHistoryList().WriteHistory(
        id, record, key.ChatType,
        kept == 0 ? CVLTChatHistoryList::BeforeWrite()
                  : [&data, kept](const std::string& dayFile, uint64_t offset, std::string_view bytes) {
                        return data.NoteKeepMsgWrite(kept, dayFile, offset, bytes);
                    });
    if (!written) CQDLogManager::WriteLog(1, "MainInterface::DealRecvMsg  WriteHistory failed [%d-%s]", key.ChatType, id.c_str());
    const std::string when = LocalTimeText(record.tmSendTime);
    // The date moves on even after a failed write, because the message did arrive.
    data.UpdateRecentChatData(id, key.ChatType, [&](RECENT_CHAT_DATA& recent) { vlt::CopyField(recent.LastDate, when); });
    return written;
}

// Not a pure test: an error report is written to the administrator's log here, so call it once per
// message. Its conditions repeat those in DealRecvMsg, and a change to one belongs in the other,
// or messages left at quit would be treated differently from live ones.
bool CVLTIncomingMessages::IsToBeWritten(CVLTDataManager& data, const CHAT_FLAG_INFO& key, CVLTChatHistoryInfo& record)
{
    const std::string id = vlt::FieldText(key.ChatFlag);
    if ((key.ChatType != 0 && key.ChatType != 1) || id.empty()) return false;
    const USER_DETAIL_INFO own = data.GetOwnUserInfo();
    if (IsAdminErrorReport(record, key.ChatType, vlt::FieldText(own.user.account), vlt::FieldText(data.m_UserOptions.AdminName))) {
        data.WriteAdminErrorLog(&record);
        return false;
    }
    const int textType = CVLTDataManager::GetMsgTextType(&record);
    return textType <= 0 && !(record.nMsgType == CVLTChatHistoryInfo::kSystemLine && record.nNoticeType != 0);
}

// With five messages and a failure at the third, two are written, the third goes to
// KeepMsgNotWritten, the fourth and fifth are given back, and the result is -1. Writing the later
// ones would put them in the history ahead of the third.
int CVLTIncomingMessages::StoreLeftOnQuit(CVLTDataManager& data, std::deque<std::unique_ptr<KEEP_MSG_ITEM>> left)
{
    int written = 0;
    bool failed = false;
    const std::size_t count = left.size();
    for (auto& item : left) {
        if (!item || !item->chatFlag || !item->message) continue;
        // After a write that failed the rest go back unwritten, in order: the queue keeps them for the next start.
        if (failed) {
            data.GiveBackKeepMsg(std::move(item));
            continue;
        }
        const uint64_t kept = item->message->nKeepTicket;
        if (!IsToBeWritten(data, *item->chatFlag, *item->message)) {
            // Leaves before the unread count, so receipts, notices and filed reports don't show up
            // as unread messages.
            data.KeepMsgDone(kept);
            continue;
        }
        const std::string id = vlt::FieldText(item->chatFlag->ChatFlag);
        const int chatType = item->chatFlag->ChatType;
        if (WriteHistoryOf(data, *item->chatFlag, *item->message)) {
            ++written;
            data.KeepMsgDone(kept);
            if (chatType == 0 && CVLTDataManager::GetMsgTextType(item->message.get()) == 0) SendReceipt(data, *item->message);
        } else if (CVLTChatHistoryList::IsValidContact(id)) {
            failed = true;
            // Passes false where the live path passes true: nobody has seen this message, so it
            // still has to be shown when the queue hands it out again.
            data.KeepMsgNotWritten(std::move(item), false);
            data.ReportStoreFailure();
            continue;
        } else {
            // No later attempt could store this conversation, so its ticket is closed. The message
            // still counts as unread below.
            data.KeepMsgDone(kept);
        }
        data.UpdateRecentChatData(id, chatType, [](RECENT_CHAT_DATA& recent) { recent.unreadCount++; });
    }
    // Saved once after the loop rather than per message; an empty list touches neither the recent
    // file nor the log.
    if (count > 0) {
        data.SaveRecentUserInfo();
        CQDLogManager::WriteLog(failed ? 1 : 0, "CVLTIncomingMessages::StoreLeftOnQuit %d of %d stored messages written at the end%s",
                                written, static_cast<int>(count), failed ? ", the rest kept for the next start" : "");
    }
    return failed ? -1 : written;
}

// Adds to the waiting messages and raises the unread count together, so the two stay in step. The
// key must come from ConversationKey, as other code here finds the waiting messages by the same
// text.
void CVLTIncomingMessages::KeepUnshown(const std::string& unshownKey, const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record)
{
    m_data.AddToUnShowChatMsgMap(unshownKey, &record);
    // Looked up again by its conversation: the entry may have been trimmed from the list meanwhile.
    m_data.UpdateRecentChatData(vlt::FieldText(key.ChatFlag), key.ChatType, [](RECENT_CHAT_DATA& recent) { recent.unreadCount++; });
    CQDLogManager::WriteLog(0, "MainInterface::DealRecvMsg  AddToUnShowChatMsgMap  [%s]", unshownKey.c_str());
}

// The message is put among the unshown ones before the alert is chosen, because the tray flashes
// only if something is waiting when the map is counted below.
void CVLTIncomingMessages::NoWindow(const std::string& unshownKey, const CHAT_FLAG_INFO& key, const CVLTChatHistoryInfo& record,
                                    int mention)
{
    KeepUnshown(unshownKey, key, record);
    const std::string id = vlt::FieldText(key.ChatFlag);
    const int flockMode = key.ChatType == 1 ? m_data.GetFlockMsgAlert(id.c_str()) : 0;
    switch (DecideAlert(key.ChatType, m_data.m_UserOptions.PopwinWhenUserMsg, flockMode, mention)) {
    case Alert::OpenWindow: {
        // Opened by the message, not by the user: shown without the focus, flashing for attention.
        const toolkit::NoFocusScope unasked;
        if (key.ChatType == 1) {
            // An unknown flock opens nothing and adds no entry, unlike an unknown friend. It then
            // reaches the tray branch below.
            if (m_data.GetFromFlockMap(id.c_str())) m_host.OnShowChatInterface(1, id, false);
        } else {
            if (!m_data.GetFromFriendMap(id.c_str())) {
                // A stranger: filed as a friend record of his own account and announced to the trees.
                auto* stranger = new FRIEND_INFO;
                vlt::CopyField(stranger->user.account, id.substr(0, 11));
                m_data.AddToFriendMap(stranger);
                // Posted rather than sent, so the trees are refreshed only after this handler has
                // returned to the message loop.
                if (CWindowWnd* main = m_host.GetMainWnd()) main->PostMessage(WM_VLT_FRIEND_LIST, 0, 0);
            }
            m_host.OnShowChatInterface(0, id, !m_router.IsMergedMode());
        }
        // Searched again because the caller found no window; one exists now only if the call above
        // made it.
        if (IVLTChatWindow* opened = m_router.FindTarget(key.ChatType, id)) {
            opened->StartFlash();
        } else if (m_data.GetSizeFromUnShowChatMsgMap(unshownKey) > 0) {
            // No window could be made: the tray announces the waiting message instead.
            m_tray.StartFlashing(VLT_TEXT_START_FLASH(111));
        }
        break;
    }
    case Alert::ToastAndTray:
        m_host.ShowMsgPopUp(key, record);
        m_data.MessagePrompt(key.ChatType == 0 ? 1 : 2);
        // Counts the waiting messages of all conversations, not just this one.
        if (m_data.GetUnShowChatMsgMapSize() > 0) m_tray.StartFlashing(VLT_TEXT_START_FLASH(222));
        break;
    case Alert::TrayOnly:
        if (m_data.GetUnShowChatMsgMapSize() > 0) m_tray.StartFlashing(VLT_TEXT_START_FLASH(333));
        break;
    case Alert::Silent: break;
    }
}

void CVLTIncomingMessages::OtherInFront(IVLTChatWindow* window, const std::string& unshownKey, const CHAT_FLAG_INFO& key,
                                        const CVLTChatHistoryInfo& record, int mention)
{
    const std::string id = vlt::FieldText(key.ChatFlag);
    const int flockMode = key.ChatType == 1 ? m_data.GetFlockMsgAlert(id.c_str()) : 0;
    // Only a flock in mode 3, without a mention and not already held by the window, is put aside
    // quietly. The same message with mention 2 goes on to the flash, the window and the sound.
    if (!(Holds(*window, key.ChatType, id) || key.ChatType == 0 || flockMode != 3 || mention != 0)) {
        KeepUnshown(unshownKey, key, record);
        return;
    }
    if (!window->IsActiveWindow()) window->StartFlash();
    // Older waiting messages move into the window before the new one is added, which keeps them in
    // order of arrival. Taking the list also empties the shared map for this conversation, so they
    // aren't held in two places.
    if (auto waiting = m_data.TakeListFromUnShowChatMsgMap(unshownKey)) {
        for (auto& kept : *waiting) window->AddUnShowChatMsg(unshownKey, std::move(kept));
        for (const auto& [type, conversation] : window->GetConversations()) m_router.ChangeMsgShowState(window, type, conversation);
    }
    window->AddUnShowChatMsg(unshownKey, std::make_unique<CVLTChatHistoryInfo>(record));
    m_data.MessagePrompt(key.ChatType == 0 ? 1 : 2);
}

// The reply is recorded before the link is looked up. A return of 0 therefore means that nothing
// was sent; for a non-empty account the reply is still in the conversation.
int CVLTIncomingMessages::AutoReplyMsg(const std::string& account)
{
    if (account.empty()) return 0;
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    CVLTChatHistoryInfo reply;
    reply.nMsgType = CVLTChatHistoryInfo::kChat;
    reply.SetSender(vlt::FieldText(own.user.account).c_str(), vlt::FieldText(own.user.nickName).c_str());
    reply.fontInfo = m_data.m_ChatFont;
    reply.tmSendTime = CTimeValue::GetCurrentTime();
    // The remainder keeps the value within 0 to 999, which fits a three-digit stamp.
    reply.nMsec = CTimeValue::GetCurrentMilliseconds() % 1000;
    char text[CVLTChatHistoryInfo::kTextSize];
    const int length = std::snprintf(text, sizeof text, VLT_TEXT_AUTO_REPLY, reply.nMsec,
                                     vlt::FieldText(m_data.m_UserOptions.AutoReplyMsg).c_str());
    // The reply's length counts the text's terminating zero, as the service's clients send it.
    reply.SetText(text, std::min<int>(length + 1, CVLTChatHistoryInfo::kMaxTextLen));

    // Kept, shown and written in the friend's own conversation, whichever one the window has in front.
    IVLTChatWindow* window = m_router.FindTarget(0, account);
    // The tests run left to right, so a missing or minimised window is never asked to show the
    // reply. When SaveAndShowFriendMsg returns false, the block below keeps and writes it instead.
    const bool shown = window && !window->IsMinimisedOnly() && window->SaveAndShowFriendMsg(0, account, reply, true);
    if (!shown) {
        m_data.AddToUnShowChatMsgMap(CVLTWindowRegistry::ConversationKey(0, account), &reply);
        m_data.GetChatHistoryList().WriteHistory(account, reply, 0);
    }
    IVLTUserLink* link = m_data.GetUserLink();
    if (!link) return 0;
    link->SendUserMessage(account, reply);
    return 1;
}
