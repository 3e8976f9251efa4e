// ChatInterface: keeping, showing and saving the messages of a conversation, the message index, the
// receipt marks and the highlight.
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextEdit>

#include <cstdio>
#include <optional>

#include "chat/CVLTChatRules.h"
#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTMsgReceiptMap.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "shell/CVLTIncomingMessages.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CRichEditUI.h"

namespace {

// The lines the window writes for itself (headers, the timeout mark, the grey line above the
// opening messages) all take their font from here, so they differ in colour alone. A message's own
// text uses the font kept in its record instead.
CQDFontInfo HeaderFont(uint32_t colour)
{
    CQDFontInfo font;
    font.faceName = CQDFontInfo::kDefaultFace;
    font.size = 9;
    font.colour = colour;
    return font;
}

// Year and month run together without a separator, the month padded to two digits: March 2024
// gives "202403".
std::string MonthText(const CTimeValue& time)
{
    char month[16];
    std::snprintf(month, sizeof month, "%04d%02d", time.GetYear(), time.GetMonth());
    return month;
}

// Leaves an empty selection behind the last character, so that the next insert goes there and
// replaces nothing. Callers repeat it before each part they append, because a click or an earlier
// insert may have left the selection elsewhere.
void ToEnd(IRichEditText* edit)
{
    const long end = edit->GetTextLength();
    edit->SetSel(end, end);
}

// A line here is a text block, that is a paragraph, not a row as wrapped on the screen, so the
// numbers stay the same when the window is resized. Qt counts one block even in an empty document,
// hence the last block is always LineCount - 1. A missing edit or document counts as 0.
int LineCount(CRichEditUI* edit) { return edit && edit->GetDocument() ? edit->GetDocument()->blockCount() : 0; }

std::string_view TextOf(const CVLTChatHistoryInfo& record)
{
    return record.TextView();
}

// A notice is known by its recall state, or by its text alone: the 7 bytes "[ch000]" at the very
// start and exactly 36 bytes after them, 43 in all. A message that begins with the same tag but
// has another length is drawn as an ordinary message.
bool IsRecallNotice(const CVLTChatHistoryInfo& record)
{
    return record.nRecallState == 2 || (TextOf(record).rfind("[ch000]", 0) == 0 && record.TextLength() == 43);
}

}  // namespace

// Keeps its own copy of the record. The returned pointer stays good while the vector grows,
// because the vector holds pointers and the record itself does not move; it ends with
// ClearChatMsgVec. The lock is given up on return and does not cover what the caller does with the
// pointer.
CVLTChatHistoryInfo* ChatInterface::AddToChatMsgVec(CHAT_DATA& chat, const CVLTChatHistoryInfo& record)
{
    std::lock_guard<std::recursive_mutex> guard(chat.messageLock);
    chat.messages.push_back(std::make_unique<CVLTChatHistoryInfo>(record));
    return chat.messages.back().get();
}

// Destroys the kept records, so pointers handed out by AddToChatMsgVec end here. The view, its
// index and m_nRenderedCount are not touched; they have to be reset separately if this
// conversation is in front.
void ChatInterface::ClearChatMsgVec(CHAT_DATA& chat)
{
    std::lock_guard<std::recursive_mutex> guard(chat.messageLock);
    chat.messages.clear();
}

// Takes one message through the whole chain: keep it, register it for a receipt, draw it if its
// conversation is in front, then write the history and the recent contacts. From the second step
// on the work is done on the kept copy, so state set here is what later drawings see, while the
// caller's record stays as it was.
void ChatInterface::SaveAndShowFriendMsg(CHAT_DATA& chat, const CVLTChatHistoryInfo& record, bool write)
{
    CQDLogManager::WriteLog(0, "MainInterface::SaveAndShowFriendMsg begin");
    CVLTChatHistoryInfo* copy = AddToChatMsgVec(chat, record);
    const std::string id = vlt::FieldText(chat.ChatFlag);
    const bool own = vlt::FieldText(copy->szSendID) == m_data.GetOwnAccount();
    // Only a friend chat (type 0) has a friend record to look up. For other types info stays null,
    // and the receipt rule is told so along with a state of 0.
    auto info = chat.ChatType == 0 ? m_data.GetFromFriendMap(id.c_str()) : nullptr;
    CQDLogManager::WriteLog(0, "MainInterface::SaveAndShowFriendMsg %s", shell::Gbk("处理回执消息").c_str());
    if (!IsRecallNotice(*copy) && CVLTChatRules::RegistersReceipt(chat.ChatType, own, vlt::FieldText(chat.peer.clientVersion), info != nullptr,
                                        info ? info->user.state : 0)) {
        // The send time and the stamp together name the message: OnMsgReceiptOverTime later finds
        // it again by the same pair. The waiting state is set before the copy is drawn and
        // written.
        m_data.AddMsgReceipt(id, copy->tmSendTime.GetTime(), copy->nMsec);
        copy->nReceiptState = CVLTChatHistoryInfo::kReceiptWaiting;
    }
    // Other conversations only keep the message; ShowChatMsgs draws it when they come to the
    // front.
    if (m_pChatData.get() == &chat) {
        CQDLogManager::WriteLog(0, "MainInterface::SaveAndShowFriendMsg %s", shell::Gbk("添加消息到接收框").c_str());
        AddMsgToRecvEdit(*copy);
        // The count must follow the message just drawn, because ShowChatMsgs(false) goes on from
        // it and would draw the same message a second time.
        ++m_nRenderedCount;
    }
    if (!write) {
        CQDLogManager::WriteLog(0, "MainInterface::SaveAndShowFriendMsg end");
        return;
    }
    CQDLogManager::WriteLog(0, "MainInterface::SaveAndShowFriendMsg %s", shell::Gbk("写消息历史记录").c_str());
    m_data.GetChatHistoryList().WriteHistory(id, *copy, chat.ChatType);
    // Comes after WriteHistory, so the message is already in the history when the history view is
    // brought up to date.
    if (m_pChatData.get() == &chat) ShowNewHistory();
    CQDLogManager::WriteLog(0, "MainInterface::SaveAndShowFriendMsg %s", shell::Gbk("更新最近联系人列表").c_str());
    if (!m_data.GetFromRecentChatDataVec(id, chat.ChatType)) {
        auto* recent = new RECENT_CHAT_DATA;
        vlt::CopyField(recent->ChatFlag, id.substr(0, 11));
        recent->ChatType = chat.ChatType;
        m_data.AddToRecentChatDataVec(recent, true);
    } else {
        // Read after WriteHistory, so the history list has already been given this message when it
        // is asked for its last time.
        const std::string last = m_data.GetChatHistoryList().GetLastMessageTime(id);
        m_data.UpdateRecentChatData(id, chat.ChatType, [&last](RECENT_CHAT_DATA& r) { vlt::CopyField(r.LastDate, last.substr(0, 31)); });
        m_data.SaveRecentUserInfo();
    }
    const CTimeValue& t = copy->tmSendTime;
    char when[32];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(),
                  t.GetMinute(), t.GetSecond());
    // Runs for both branches, and is where an entry added just above gets its date, since only its
    // id and type were filled in. The text looks like "2024-03-05 09:07:02", 19 characters, well
    // within the buffer.
    m_data.UpdateRecentChatData(id, chat.ChatType, [&when](RECENT_CHAT_DATA& r) { vlt::CopyField(r.LastDate, when); });
    if (MainInterface* main = MainInterface::Current(); main && main->IsRecentTreeShow()) main->UpdateRecentTree();
    CQDLogManager::WriteLog(0, "MainInterface::SaveAndShowFriendMsg end");
}

// Writes the line with name, account and time above a message, or nothing when the rule lets the
// message join the header before it. It returns no result: AddMsgToRecvEdit finds out by comparing
// the text length before and after. m_pChatData must be set, which that caller has checked.
void ChatInterface::RenderHeader(const CVLTChatHistoryInfo& record)
{
    CHAT_DATA& chat = *m_pChatData;
    const std::string sender = vlt::FieldText(record.szSendID);
    const bool own = sender == m_data.GetOwnAccount();
    // The gap given to the rule is measured between drawings, not between send times. When a whole
    // conversation is drawn in one go the gap is close to zero, even for messages sent hours
    // apart.
    const CTimeValue now = CTimeValue::GetCurrentTime();
    const bool hasText = m_pShowEdit->GetTextLength() > 0;
    if (CVLTChatRules::SkipsHeader(m_data.m_UserOptions.MergeChatShow == 1, hasText, record.nMsgType, sender,
                                   vlt::FieldText(chat.lastHeaderSender), now - chat.lastHeaderTime))
        return;
    // Noted only when a header is really written, so the gap runs from the last header and not
    // from the last message.
    chat.lastHeaderTime = now;
    vlt::CopyField(chat.lastHeaderSender, sender.substr(0, 11));
    std::string memberNick;
    // A flock member's own nickname is looked up only once the member list is there. Otherwise
    // memberNick stays empty and HeaderName has the sent name and the account to choose from.
    if (chat.ChatType == 1 && chat.members) {
        if (auto member = m_data.GetFromFlockUserMap(vlt::FieldText(chat.ChatFlag).c_str(), sender.c_str()))
            memberNick = vlt::FieldText(member->nickName);
    }
    const std::string name = CVLTChatRules::HeaderName(memberNick, vlt::FieldText(record.szSendName), sender);
    const CQDFontInfo font = HeaderFont(own ? kOwnHeaderColour : kOtherHeaderColour);
    CQDRichEdit::InsertText(m_pShowEdit, name + "(", &font, false, 0, false);
    // The account of another sender is written as a link, which OnLinkClick answers with that
    // user's contact card. The user's own account is plain text.
    CQDRichEdit::InsertText(m_pShowEdit, sender, &font, !own, 0, false);
    const std::string time = CVLTChatRules::HeaderTimeText(record.tmSendTime, record.nMsgType);
    // A message whose receipt timed out before this drawing gets its red mark here.
    // MarkHeaderTimedOut adds the same mark to a header that is already on the screen.
    if (record.nReceiptState == CVLTChatHistoryInfo::kReceiptFailed) {
        CQDRichEdit::InsertText(m_pShowEdit, time + " ", &font, false, 0, false);
        const CQDFontInfo red = HeaderFont(CQDRichEdit::kRed);
        CQDRichEdit::InsertText(m_pShowEdit, shell::Gbk("(超时)"), &red, false, 0, false);
    } else {
        CQDRichEdit::InsertText(m_pShowEdit, time, &font, false, 0, false);
    }
    // Ends the header's line, so the message text begins in a block of its own. The line numbers
    // in AddMsgToRecvEdit count on this.
    CQDRichEdit::InsertText(m_pShowEdit, "\r\n", &font, false, 0, false);
}

// Draws a picture followed by the text, with no header. No index entry is made for it, so a click
// on such a line finds no message to highlight, quote or recall.
void ChatInterface::RenderSystemLine(const CVLTChatHistoryInfo& record)
{
    static const char* const kPictures[] = {"chatsys_ok.png", "chatsys_info.png", "chatsys_warn.png", "chatsys_error.png"};
    CQDRichEdit::SetLineSpacing(m_pShowEdit, 1.0f);
    // A notice type outside 0 to 3 falls back to 1, the info picture, which also keeps the table
    // index in range: both -1 and 7 give "chatsys_info.png".
    const int level = record.nNoticeType >= 0 && record.nNoticeType <= 3 ? record.nNoticeType : 1;
    const std::string picture = m_data.GetProgramDir() + "/users/System/Picture/" + kPictures[level];
    CQDRichEdit::InsertFaceImage(m_pShowEdit, false, picture, -1, 0);
    std::string text(TextOf(record));
    CQDRichEdit::AddMsg(m_pShowEdit, false, text.c_str(), &record.fontInfo, CQDRichEdit::kChatView, 0,
                        MonthText(record.tmSendTime).c_str(), vlt::FieldText(record.szSendID) == CVLTChatHistoryInfo::kSystemSender);
}

// Appends one message to the view and, where it can be named later, notes which lines it takes in
// m_index. Entries are added in drawing order, so their line numbers rise; FindMsgIndexByLine
// relies on that. A record with recall state 1 is not drawn at all.
void ChatInterface::AddMsgToRecvEdit(CVLTChatHistoryInfo& record)
{
    if (!m_pShowEdit || !m_pChatData || record.nRecallState == 1) return;
    if (IsRecallNotice(record)) {
        // Never shown as text: applied to the message it names (not for own user type 1).
        if (m_data.GetUserType() != 1) CancelMsgFromEdit(record);
        return;
    }
    RichEditBatch batch(m_pShowEdit);
    ToEnd(m_pShowEdit);
    if (record.nMsgType == CVLTChatHistoryInfo::kSystemLine) {
        RenderSystemLine(record);
    } else {
        // Example: a view of 5 blocks ends in the empty block 4. A header goes into block 4
        // (before - 1) and opens block 5, so firstLine is 5; a text of two lines ends in block 6,
        // which is endLine. Without a header, headerLine is -1 and firstLine is 4.
        const int before = LineCount(m_pShowEdit);
        const long startLength = m_pShowEdit->GetTextLength();
        RenderHeader(record);
        const bool headed = m_pShowEdit->GetTextLength() != startLength;
        ToEnd(m_pShowEdit);
        const std::string month = MonthText(record.tmSendTime);
        const std::string_view text = TextOf(record);
        // A message without a stamp, or too short to hold the 7 leading bytes, is drawn whole and
        // gets no index entry. The length test also protects the substr(7) below, which throws on
        // a shorter text; exactly 7 bytes give an empty text.
        if (record.nMsec == -1 || text.size() < 7) {
            CQDRichEdit::AddMsg(m_pShowEdit, false, std::string(text).c_str(), &record.fontInfo, CQDRichEdit::kChatView, 300,
                                month.c_str());
        } else {
            MSG_INDEX_ITEM entry;
            entry.senderId = vlt::FieldText(record.szSendID);
            entry.sendTime = record.tmSendTime.GetTime();
            entry.stamp = record.nMsec;
            entry.firstLine = LineCount(m_pShowEdit) - 1;
            entry.headerLine = headed ? before - 1 : -1;
            CQDRichEdit::AddMsg(m_pShowEdit, false, std::string(text.substr(7)).c_str(), &record.fontInfo, CQDRichEdit::kChatView,
                                300, month.c_str());
            entry.endLine = LineCount(m_pShowEdit) - 1;
            // A message of the user's that the link lost is grey in every drawing of the conversation.
            if (m_data.GetFailedMessages().Contains(vlt::FieldText(m_pChatData->ChatFlag), entry.senderId, entry.sendTime, entry.stamp))
                CQDRichEdit::GreyLines(m_pShowEdit, entry.firstLine, entry.endLine);
            // The lock covers reading the size and adding the entry together, so position is the
            // entry's real place in m_index.
            std::lock_guard<std::recursive_mutex> guard(m_indexLock);
            entry.position = static_cast<int>(m_index.size());
            m_index.push_back(entry);
        }
    }
    ToEnd(m_pShowEdit);
    // Opens the empty last block in which the next message or header starts. Without it the next
    // text would run on in this message's last line and the index lines would overlap.
    CQDRichEdit::InsertText(m_pShowEdit, "\r\n", &record.fontInfo, false, 300, false);
    m_pShowEdit->EndDown();
}

// The target pointer points into m_index, so both must go together. Call it whenever the view is
// emptied: the entries hold line numbers that mean nothing for a new text.
void ChatInterface::ClearIndex()
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    m_index.clear();
    m_pCurMsg = nullptr;
}

// Hands out a copy made under the lock, so the caller can walk it without holding anything. It
// does not follow later drawings, and its line numbers are those of the moment of the call.
std::vector<MSG_INDEX_ITEM> ChatInterface::GetMsgIndex() const
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    return std::vector<MSG_INDEX_ITEM>(m_index.begin(), m_index.end());
}

// With first set it draws the opening part of the conversation; otherwise it draws the next slice
// from m_nRenderedCount on, once per tick of TM_SHOWMOREMSG. The message lock is held for the
// whole drawing, so the messages and their number stay put.
void ChatInterface::ShowChatMsgs(bool first)
{
    if (!m_pChatData || !m_pShowEdit) return;
    CHAT_DATA& chat = *m_pChatData;
    // The index follows ShowEdit: it is emptied only when ShowEdit is (the first render, a re-render).
    if (first || m_nRenderedCount == 0) ClearIndex();
    std::lock_guard<std::recursive_mutex> guard(chat.messageLock);
    const int n = static_cast<int>(chat.messages.size());
    // Only the newest kOpeningMessages are drawn on opening: with 5 more than that, start is 5 and
    // the first five wait behind the link.
    int start = n > kOpeningMessages ? n - kOpeningMessages : 0;
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    const std::string ownAccount = vlt::FieldText(own.user.account);
    const std::string ownNick = vlt::FieldText(own.user.nickName);
    const bool atHidden = !m_pAtSkipBtn || !m_pAtSkipBtn->IsVisible();
    // If a message that would be left out mentions the user, everything is drawn, because the skip
    // button can only scroll to a line that exists. State 4 marks messages already looked at, and
    // a button already visible makes the search needless.
    if (chat.ChatType == 1 && atHidden) {
        for (int i = 0; i < start; ++i)
            if (chat.messages[i]->nAtState != 4 &&
                CVLTIncomingMessages::GetAtMeState(*chat.messages[i], ownAccount, ownNick) != 0) {
                start = 0;
                break;
            }
    }
    int from = 0, to = n;
    // Held in an optional so that it can be ended before the method is: the scroll bar is released
    // only after the batch is over.
    std::optional<RichEditBatch> batch(std::in_place, m_pShowEdit);
    if (first && start > 0) {
        CQDFontInfo grey = HeaderFont(0x808080);
        ToEnd(m_pShowEdit);
        CQDRichEdit::InsertText(m_pShowEdit, "\t\t  ", &grey, false, 300, false);
        // The link that OnLinkClick recognises by this text and answers with ShowMoreMessages. The
        // wording must be the same in both places.
        CQDRichEdit::InsertText(m_pShowEdit, shell::Gbk("查看更多记录"), &grey, true, 300, false);
        CQDRichEdit::InsertText(m_pShowEdit, "  \n\n", &grey, false, 300, false);
        from = start;
    } else if (!first) {
        from = m_nRenderedCount;
        to = std::min(n, m_nRenderedCount + kShowMoreSlice);
    }
    for (int i = from; i < to; ++i) {
        CVLTChatHistoryInfo& message = *chat.messages[i];
        if (chat.ChatType == 1) {
            const int mention = message.nAtState == 4 ? 0 : CVLTIncomingMessages::GetAtMeState(message, ownAccount, ownNick);
            // The first mention wins: later ones leave the line alone until OnBtn_AtSkip sets it
            // back to -1. The line is taken before the message is drawn, so it is the block in
            // which its header or text will start.
            if (atHidden && m_nFirstAtLine < 0 && mention != 0) {
                m_nFirstAtLine = LineCount(m_pShowEdit) - 1;
                m_nAtKind = mention;
                SetTimer(TM_ATNOTICE, 1);
            }
            // Set for mentions and other messages alike, so a later redraw does not raise the
            // notice again.
            message.nAtState = 4;
        }
        AddMsgToRecvEdit(message);
    }
    // Counts places in the message list, not messages on the screen. After an opening that left
    // out older messages it is still n, which is why ShowMoreMessages sets it to 0 before it
    // starts over.
    m_nRenderedCount = to;
    batch.reset();
    if (to >= n) HoldScrollBar(false);
}

// Empties the view and draws it as on opening, so older messages fetched with the link go back
// behind it. The scroll position is read first because emptying the view loses it. Reasons 6 and 7
// put it back, unless the view was at its end or the new text is too short for it.
void ChatInterface::PictureRefresh(int reason)
{
    if (!m_pShowEdit) return;
    CQDLogManager::WriteLog(0, "PictureRefresh  Index[%d]", reason);
    // Only the conversation is drawn again: a history search showing its results in the history tab
    // (timer 1045) goes on, else its busy picture would stay and its results never come.
    QScrollBar* bar = m_pShowEdit->GetTextEdit() ? m_pShowEdit->GetTextEdit()->verticalScrollBar() : nullptr;
    const int position = bar ? bar->value() : 0;
    const bool atEnd = !bar || bar->value() >= bar->maximum();
    m_pShowEdit->SetText("");
    m_nRenderedCount = 0;
    ShowChatMsgs(true);
    if ((reason == 6 || reason == 7) && bar && !atEnd && position < bar->maximum()) bar->setValue(position);
}

// Starts the full redraw and returns; OnTimer draws the slices and brings the old place back into
// view. The line count has to be taken before the text goes, as that is what the place is worked
// out from.
void ChatInterface::ShowMoreMessages()
{
    if (!m_pShowEdit) return;
    m_nSavedLineCount = LineCount(m_pShowEdit);
    // The view gets all the messages back, more than it had: a scroll bar it has now stays while it
    // empties and fills, instead of going and coming back, which lays out the text again each time.
    HoldScrollBar(true);
    m_pShowEdit->SetText("");
    m_nRenderedCount = 0;
    // Done at once rather than left to the first tick, so that a click in between does not find
    // messages by the lines of the old text.
    ClearIndex();
    SetTimer(TM_SHOWMOREMSG, 30);
}

// A hold is noted only if it took effect, that is if the bar was shown as needed and had something
// to scroll. A release without a hold therefore returns early, and ShowChatMsgs can ask for one
// after every complete drawing.
void ChatInterface::HoldScrollBar(bool hold)
{
    QTextEdit* edit = m_pShowEdit ? m_pShowEdit->GetTextEdit() : nullptr;
    if (!edit || hold == m_bScrollBarHeld) return;
    if (hold && (edit->verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded || edit->verticalScrollBar()->maximum() <= 0))
        return;
    edit->setVerticalScrollBarPolicy(hold ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    m_bScrollBarHeld = hold;
}

// Works in two steps: the state in the kept messages, which every later drawing reads, then the
// header on the screen if the conversation is in front. A message whose receipt came in meanwhile
// keeps its received state.
void ChatInterface::OnMsgReceiptOverTime(const MSG_RECEIPT_TIMEOUT_INFO& info)
{
    std::shared_ptr<CHAT_DATA> chat = FindConversation(info.conversation);
    if (!chat) return;
    {
        std::lock_guard<std::recursive_mutex> guard(chat->messageLock);
        for (auto& message : chat->messages)
            if (message->tmSendTime.GetTime() == info.sendTime && message->nMsec == info.stamp &&
                message->nReceiptState != CVLTChatHistoryInfo::kReceiptReceived)
                message->nReceiptState = CVLTChatHistoryInfo::kReceiptFailed;
    }
    if (chat != m_pChatData) return;
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    for (const MSG_INDEX_ITEM& entry : m_index) {
        if (entry.recalled || entry.stamp != info.stamp || entry.sendTime != info.sendTime) continue;
        MarkHeaderTimedOut(entry);
        return;
    }
}

// Sender, time and stamp must all match. Every matching entry is greyed, unlike the timeout mark,
// which stops at the first. The separate test of m_pChatData is needed because an unknown
// conversation and an empty front would otherwise compare as equal.
void ChatInterface::MarkSendFailed(const std::string& conversation, const std::string& sender, int32_t sendTime, int stamp)
{
    // The failure is noted with the message (CVLTFailedMessages) before this: a conversation that is not in
    // front shows it when it is drawn. The one in front greys what it shows now.
    if (!m_pShowEdit || FindConversation(conversation) != m_pChatData || !m_pChatData) return;
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    for (const MSG_INDEX_ITEM& entry : m_index) {
        // The peer's message of the same second may carry the same stamp: only the sender's own is his.
        if (entry.recalled || entry.stamp != stamp || entry.sendTime != sendTime || entry.senderId != sender) continue;
        CQDRichEdit::GreyLines(m_pShowEdit, entry.firstLine, entry.endLine);
    }
}

void ChatInterface::MarkHeaderTimedOut(const MSG_INDEX_ITEM& entry)
{
    // A message that joined an earlier header has headerLine -1 and gets no mark on the screen.
    if (!m_pShowEdit || entry.headerLine < 0) return;
    const QTextBlock header = m_pShowEdit->GetDocument()->findBlockByNumber(entry.headerLine);
    if (!header.isValid()) return;
    // A block's length includes its line end, so this is the place just before it: a header at
    // position 100 with length 30 is marked at 129. As the insert stays within the line, no block
    // is added and the lines in m_index remain right.
    const long at = header.position() + header.length() - 1;
    long selStart = 0, selEnd = 0;
    m_pShowEdit->GetSel(selStart, selEnd);
    m_pShowEdit->SetSel(at, at);
    const CQDFontInfo red = HeaderFont(CQDRichEdit::kRed);
    CQDRichEdit::InsertText(m_pShowEdit, shell::Gbk(" (超时)"), &red, false, 0, false);
    const long end = m_pShowEdit->GetTextLength();
    m_pShowEdit->SetSel(end, end);
}

// Searches from the newest entry back and counts the header as part of its message. The pointer
// leads into m_index, so a caller that uses it should hold m_indexLock around the call and the
// use; the lock is recursive, which makes that possible.
const MSG_INDEX_ITEM* ChatInterface::FindMsgIndexByLine(int line) const
{
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    for (auto it = m_index.rbegin(); it != m_index.rend(); ++it) {
        if (it->recalled) continue;
        const int top = it->headerLine >= 0 ? it->headerLine : it->firstLine;
        if (top <= line && line <= it->endLine) return &*it;
        if (it->endLine < line) return nullptr;
    }
    return nullptr;
}

// Colours the text lines and leaves the header alone. The callers pass white, 0xFFFFFF, to take a
// highlight off again.
void ChatInterface::HighlightMsg(const MSG_INDEX_ITEM& entry, uint32_t colour)
{
    CQDRichEdit::ColourLines(m_pShowEdit, entry.firstLine, entry.endLine, colour, true);
}

// A left click works as a switch: on a new message it moves the highlight there, on the
// highlighted one or beside any message it removes it. The old highlight is taken off first,
// whatever the click has hit.
void ChatInterface::TrackMsgUnderCursor()
{
    if (!m_pShowEdit || !m_pShowEdit->GetTextEdit()) return;
    const int line = m_pShowEdit->GetTextEdit()->textCursor().blockNumber();
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    const MSG_INDEX_ITEM* previous = m_pCurMsg;
    if (previous) HighlightMsg(*previous, 0xFFFFFF);
    const MSG_INDEX_ITEM* hit = FindMsgIndexByLine(line);
    if (hit && hit != previous) {
        m_pCurMsg = hit;
        HighlightMsg(*hit, kHighlightColour);
    } else {
        m_pCurMsg = nullptr;
    }
}

// Takes a point in the viewport's coordinates and asks for the text there without moving the text
// cursor, so a selection survives the right click and can still be copied.
void ChatInterface::TargetMsgAt(const QPoint& viewportPt)
{
    if (!m_pShowEdit || !m_pShowEdit->GetTextEdit()) return;
    QTextEdit* edit = m_pShowEdit->GetTextEdit();
    // The view's last, empty line (or a point below the text) names no message.
    const int line = edit->cursorForPosition(viewportPt).blockNumber();
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    const MSG_INDEX_ITEM* hit = FindMsgIndexByLine(line);
    if (hit == m_pCurMsg) return;   // a second right-click on the target keeps it
    if (m_pCurMsg) HighlightMsg(*m_pCurMsg, 0xFFFFFF);
    m_pCurMsg = hit;
    if (hit) HighlightMsg(*hit, kHighlightColour);
}

// Scrolls so that the noted line is at the top of the view. The block's top is measured in the
// document, in the same pixels as the scroll bar's value, and the bar limits a value beyond its
// end by itself.
void ChatInterface::OnBtn_AtSkip()
{
    if (m_pAtSkipBtn) m_pAtSkipBtn->SetVisible(false);
    if (m_pShowEdit && m_pShowEdit->GetTextEdit() && m_nFirstAtLine >= 0) {
        const QTextBlock block = m_pShowEdit->GetDocument()->findBlockByNumber(m_nFirstAtLine);
        if (block.isValid()) {
            QTextEdit* edit = m_pShowEdit->GetTextEdit();
            const int top = static_cast<int>(edit->document()->documentLayout()->blockBoundingRect(block).top());
            edit->verticalScrollBar()->setValue(top);
        }
    }
    // Lets ShowChatMsgs note the next mention, since it does so only while this is negative and
    // the button is hidden.
    m_nFirstAtLine = -1;
}
