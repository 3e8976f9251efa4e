// ChatInterface: taking a message back (the sender's recall, a flock manager's delete) and quoting one.
//
// A recall or delete is an ordinary friend or flock message whose text is "[ch000]" and the 36-byte record
// naming the message (CVLTChatRules::MakeRecallText). Every client that shows the conversation, the
// requester's own included (through its display path), replaces the message by a grey line, removes it from
// the history once and keeps, at its place in the conversation, a copy of the control message (recall state
// 2) that renders as the grey line again; the control message itself then renders as nothing (state 1).
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "chat/CVLTChatRules.h"
#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTUserLink.h"
#include "platform/Cp936.h"
#include "shell/ShellText.h"
#include "toolkit/CRichEditUI.h"

namespace {

constexpr uint32_t kRecallGrey = 0x808080;
constexpr int kRecallIndent = 500;

std::string_view TextOf(const CVLTChatHistoryInfo& record)
{
    return record.TextView();
}

bool SameMessage(const CVLTChatHistoryInfo& message, const std::string& senderId, int32_t sendTime, int stamp)
{
    return message.tmSendTime.GetTime() == sendTime && message.nMsec == stamp && vlt::FieldText(message.szSendID) == senderId;
}

}  // namespace

bool ChatInterface::FindMessage(const MSG_INDEX_ITEM& entry, CVLTChatHistoryInfo& out)
{
    if (!m_pChatData) return false;
    CHAT_DATA& chat = *m_pChatData;
    std::lock_guard<std::recursive_mutex> guard(chat.messageLock);
    for (auto it = chat.messages.rbegin(); it != chat.messages.rend(); ++it) {
        if ((*it)->nRecallState != 0 || !SameMessage(**it, entry.senderId, entry.sendTime, entry.stamp)) continue;
        out = **it;
        return true;
    }
    return false;
}

void ChatInterface::SendControlMsg(const CVLTChatHistoryInfo& control)
{
    CHAT_DATA& chat = *m_pChatData;
    const std::string id = vlt::FieldText(chat.ChatFlag);
    if (CVLTUserLink* link = m_owner.Link()) {
        if (chat.ChatType == 0) link->SendUserMessage(id, control);
        else link->SendFlockMessage(id, control);
    } else {
        CQDLogManager::WriteLog(1, "ChatInterface::SendRecallMsg no chat link [%s]", id.c_str());
    }
    // The window applies it to itself through the display path (never written to the history).
    SaveAndShowFriendMsg(chat, control, false);
}

void ChatInterface::SendRecallMsg()
{
    if (!m_pChatData) return;
    MSG_INDEX_ITEM entry;
    {
        std::lock_guard<std::recursive_mutex> guard(m_indexLock);
        if (!m_pCurMsg || m_pCurMsg->senderId != m_data.GetOwnAccount()) return;
        entry = *m_pCurMsg;
    }
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    MSG_RECALL_INFO info;
    info.senderId = vlt::FieldText(own.user.account);
    info.chatFlag = vlt::FieldText(m_pChatData->ChatFlag);
    info.chatType = m_pChatData->ChatType;
    info.sendTime = entry.sendTime;
    info.stamp = entry.stamp;
    CVLTChatHistoryInfo control;
    control.nMsgType = CVLTChatHistoryInfo::kChat;
    control.SetSender(info.senderId.c_str(), vlt::FieldText(own.user.nickName).c_str());
    control.tmSendTime.SetTime(m_owner.NowSeconds());
    control.fontInfo = m_data.m_ChatFont;
    const std::string text = CVLTChatRules::MakeRecallText(info);
    control.SetText(text.data(), static_cast<int>(text.size()));
    control.nMsec = m_owner.NowMilliseconds() % 1000;
    CQDLogManager::WriteLog(0, "ChatInterface::SendRecallMsg [%s] %d-%d", info.chatFlag.c_str(), info.sendTime, info.stamp);
    SendControlMsg(control);
}

void ChatInterface::SendDeleteMsg()
{
    if (!m_pChatData) return;
    MSG_INDEX_ITEM entry;
    {
        std::lock_guard<std::recursive_mutex> guard(m_indexLock);
        if (!m_pCurMsg) return;
        entry = *m_pCurMsg;
    }
    CVLTChatHistoryInfo message;
    if (!FindMessage(entry, message)) return;
    if (m_pChatData->ChatType != 1) {
        CQDLogManager::WriteLog(0, "ChatInterface::SendDeleteMsg a friend chat sends no delete");
        return;
    }
    MSG_RECALL_INFO info;
    info.senderId = vlt::FieldText(message.szSendID);
    info.chatFlag = vlt::FieldText(m_pChatData->ChatFlag);
    info.chatType = 1;
    info.sendTime = entry.sendTime;
    info.stamp = entry.stamp;
    // In the name of the message's sender: every member shows his name in the grey line.
    CVLTChatHistoryInfo control;
    control.nMsgType = CVLTChatHistoryInfo::kChat;
    control.SetSender(info.senderId.c_str(), vlt::FieldText(message.szSendName).c_str());
    control.tmSendTime.SetTime(m_owner.NowSeconds());
    control.fontInfo = m_data.m_ChatFont;
    const std::string text = CVLTChatRules::MakeRecallText(info);
    control.SetText(text.data(), static_cast<int>(text.size()));
    control.nMsec = m_owner.NowMilliseconds() % 1000;
    CQDLogManager::WriteLog(0, "ChatInterface::SendDeleteMsg [%s] %s %d-%d", info.chatFlag.c_str(), info.senderId.c_str(),
                            info.sendTime, info.stamp);
    SendControlMsg(control);
}

void ChatInterface::QuoteMsg()
{
    if (!m_pChatData || !m_pInputEdit || !m_pInputEdit->GetTextEdit() || m_pInputEdit->IsReadOnly()) return;
    MSG_INDEX_ITEM entry;
    {
        std::lock_guard<std::recursive_mutex> guard(m_indexLock);
        if (!m_pCurMsg) return;
        entry = *m_pCurMsg;
    }
    CVLTChatHistoryInfo message;
    if (!FindMessage(entry, message)) return;
    const std::string quote = CVLTChatRules::QuoteText(vlt::FieldText(message.szSendName), vlt::FieldText(message.szSendID),
                                                       TextOf(message), message.nMsec != -1);
    QTextEdit* edit = m_pInputEdit->GetTextEdit();
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    const bool undo = edit->isUndoRedoEnabled();
    edit->setUndoRedoEnabled(false);
    cursor.insertText(QString::fromStdU16String(platform::GbkToUtf16(quote)));
    edit->setUndoRedoEnabled(undo);
    edit->setTextCursor(cursor);
    m_pInputEdit->SetFocus();
}

void ChatInterface::CancelMsgFromEdit(CVLTChatHistoryInfo& control)
{
    CQDLogManager::WriteLog(0, "ChatInterface::CancelMsgFromEdit begin");
    if (!m_pChatData || !m_pShowEdit) return;
    CHAT_DATA& chat = *m_pChatData;
    MSG_RECALL_INFO info;
    if (!CVLTChatRules::ParseRecallText(TextOf(control), info)) {
        CQDLogManager::WriteLog(1, "ChatInterface::CancelMsgFromEdit not a recall record [%d]", control.TextLength());
        return;
    }
    // Only the message's own sender takes it back (a manager's delete is sent in that sender's name); in a
    // friend chat that is the peer or the user himself. Anything else would let anyone erase anyone's words.
    const std::string sender = vlt::FieldText(control.szSendID);
    const bool allowed = sender == info.senderId &&
                         (chat.ChatType != 0 || sender == vlt::FieldText(chat.ChatFlag) || sender == m_data.GetOwnAccount());
    if (!allowed) {
        CQDLogManager::WriteLog(1, "ChatInterface::CancelMsgFromEdit [%s] may not take back a message of [%s]", sender.c_str(),
                                info.senderId.c_str());
        return;
    }

    const std::string line =
        CVLTChatRules::RecallName(vlt::FieldText(control.szSendName), sender) + shell::Gbk(" 撤回一条消息");
    CQDFontInfo grey;
    grey.faceName = shell::Gbk("宋体");
    grey.size = 9;
    grey.colour = kRecallGrey;
    {
        std::lock_guard<std::recursive_mutex> guard(m_indexLock);
        MSG_INDEX_ITEM* found = nullptr;
        for (auto it = m_index.rbegin(); it != m_index.rend(); ++it)
            if (!it->recalled && it->stamp == info.stamp && it->sendTime == info.sendTime && it->senderId == info.senderId) {
                found = &*it;
                break;
            }
        RichEditBatch batch(m_pShowEdit);
        QTextDocument* doc = m_pShowEdit->GetDocument();
        const QTextBlock top = found ? doc->findBlockByNumber(found->headerLine >= 0 ? found->headerLine : found->firstLine) : QTextBlock();
        const QTextBlock end = found ? doc->findBlockByNumber(found->endLine) : QTextBlock();
        if (!top.isValid() || !end.isValid()) {
            // Not shown (before the opening view, or moved in later): the line goes at the end.
            const long at = m_pShowEdit->GetTextLength();
            m_pShowEdit->SetSel(at, at);
            CQDRichEdit::InsertText(m_pShowEdit, line + "\r\n", &grey, false, kRecallIndent, false);
        } else {
            if (m_pCurMsg == found) {
                HighlightMsg(*found, 0xFFFFFF);
                m_pCurMsg = nullptr;
            }
            const int before = doc->blockCount();
            m_pShowEdit->SetSel(top.position(), end.position() + end.length() - 1);
            CQDRichEdit::InsertText(m_pShowEdit, line, &grey, false, kRecallIndent, false);
            const int removed = before - doc->blockCount();
            const int foundEnd = found->endLine;
            for (MSG_INDEX_ITEM& later : m_index) {
                if (later.firstLine <= foundEnd) continue;
                if (later.headerLine >= 0) later.headerLine -= removed;
                later.firstLine -= removed;
                later.endLine -= removed;
            }
            // The grey line is no message: it is never highlighted, quoted or recalled again.
            found->recalled = 1;
            found->endLine = found->firstLine = top.blockNumber();
        }
        const long end2 = m_pShowEdit->GetTextLength();
        m_pShowEdit->SetSel(end2, end2);
    }
    if (control.nRecallState != 0) return;
    // Applied for the first time: the message leaves the history and, in the conversation, gives its place
    // to a copy of the control message.
    m_data.GetChatHistoryList().DeleteHistory(vlt::FieldText(chat.ChatFlag), control, chat.ChatType);
    std::lock_guard<std::recursive_mutex> guard(chat.messageLock);
    for (auto it = chat.messages.rbegin(); it != chat.messages.rend(); ++it) {
        CVLTChatHistoryInfo& message = **it;
        if (&message == &control || message.nRecallState != 0 || !SameMessage(message, info.senderId, info.sendTime, info.stamp))
            continue;
        message = control;
        message.nRecallState = 2;
        control.nRecallState = 1;
        break;
    }
}
