// ChatInterface: sending the input as stamped pieces, the typing notice, the send-key, capture and setup
// menus and the capture entry points.
#include <QApplication>
#include <QWidget>

#include <cstdio>

#include "chat/CFloatWnd.h"
#include "chat/CVLTChatRules.h"
#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTSystemMessage.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/TextWithoutGbk.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CClipboard.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/UIApplication.h"

namespace {

void RemoveAll(std::string& text, const std::string& what)
{
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

}  // namespace

void ChatInterface::SendMsg()
{
    if (!m_pChatData || !m_pInputEdit) return;
    SetTimer(TM_CLEARUNREAD, 1);
    const bool onlineService = m_bOnlineService;
    m_bOnlineService = false;
    if (m_bFlashing) {
        CQDLogManager::WriteLog(0, "%s", shell::Gbk("停止窗口闪动333").c_str());
        StopFlash();
    }
    // The send key picks a member while the "@" pop-up shows.
    if (IsAtWndShowing()) {
        m_pAtWnd->SelectCurrent();
        return;
    }
    CHAT_DATA& chat = *m_pChatData;
    const std::string id = vlt::FieldText(chat.ChatFlag);
    if (m_data.GetOnlineState() == 0) {
        InsertSystemMessage(m_owner.MainWindowHandle(), chat.ChatType, id, 3, shell::Gbk("当前为离线状态，无法发送消息。"));
        return;
    }
    if (m_pInputEdit->IsReadOnly()) return;   // a speaking ban's text is never sent
    // The service carries GBK text only: such a character would reach the peer, the views and both histories
    // as "?". The user learns which ones before anything goes, and his input stays as he wrote it.
    if (shell::RefuseEditsWithoutGbk(m_owner.GetDesktop(), GetHWND(), {m_pInputEdit}, "ChatInterface::SendMsg")) return;
    std::string sendText;
    CQDRichEdit::GetEditMsgText(m_pInputEdit, sendText);
    // What is left around pasted files' icons and names is no message when it is only line breaks.
    if (SendMarkerFiles(sendText) && sendText.find_first_not_of(" \r\n") == std::string::npos) sendText.clear();
    int limit = 1800;
    if (m_data.GetUserType() == 1) {
        limit = 5000;
        if (sendText.size() > 5000) {
            InsertSystemMessage(m_owner.MainWindowHandle(), chat.ChatType, id, 3, shell::Gbk("消息内容过长，禁止发送。"));
            return;
        }
    }
    if (sendText.empty()) {
        m_pInputEdit->SetText("");
        return;
    }
    m_pInputEdit->SetText("");
    SendPieces(sendText, limit);
    if (m_data.GetUserType() == 8 && chat.ChatType == 0)
        m_data.GetChatHistoryList().WriteContactHeader(vlt::FieldText(chat.peer.user.account),
                                                       vlt::FieldText(chat.peer.user.nickName), 0);
    if (!onlineService && m_data.GetUserType() == 3 && chat.ChatType == 0 && chat.peer.user.userType == 1 &&
        chat.peer.user.state == 0)
        AskOnlineService();
    if (m_pShowEdit) m_pShowEdit->SetFocus();
    m_pInputEdit->SetFocus();
}

bool ChatInterface::SendMarkerFiles(std::string& sendText)
{
    static const std::string kOpen = "<#pic=";
    // The icons of pasted files first (their markers hold the files' names in their paths), then the
    // names, then the files themselves in the order of the input.
    std::vector<std::string> names, files;
    for (std::size_t at = sendText.find(kOpen); at != std::string::npos; at = sendText.find(kOpen, at)) {
        const std::size_t close = sendText.find('>', at + kOpen.size());
        if (close == std::string::npos) break;   // an unfinished marker the user typed stays text
        const std::string path = sendText.substr(at + kOpen.size(), close - at - kOpen.size());
        const bool icon = path.find("/ImageCache/Icon/") != std::string::npos || path.find("\\ImageCache\\Icon") != std::string::npos;
        if (!icon) {
            at = close + 1;
            continue;
        }
        sendText.erase(at, close + 1 - at);
        std::string name = path.substr(path.find_last_of("/\\") + 1);
        if (name.size() > 4) name.resize(name.size() - 4);   // the icon's ".jpg"
        names.push_back(name);
        files.push_back(GetIconFile(path));
    }
    for (const std::string& name : names) RemoveAll(sendText, name);
    for (const std::string& file : files)
        if (!file.empty()) SendFile(file);
    return !names.empty();
}

void ChatInterface::SendPieces(const std::string& text, int limit)
{
    CHAT_DATA& chat = *m_pChatData;
    const std::string id = vlt::FieldText(chat.ChatFlag);
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    CVLTChatHistoryInfo record;
    record.nMsgType = CVLTChatHistoryInfo::kChat;
    record.SetSender(vlt::FieldText(own.user.account).c_str(), vlt::FieldText(own.user.nickName).c_str());
    record.tmSendTime.SetTime(m_owner.NowSeconds());
    record.fontInfo = m_data.m_ChatFont;
    CVLTUserLink* link = m_owner.Link();
    for (const std::string& piece : CVLTChatRules::CutPieces(text, static_cast<std::size_t>(limit))) {
        const int stamp = m_owner.NowMilliseconds() % 1000;
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "[bs%03d]", stamp);
        const std::string wire = prefix + piece;
        record.nMsec = stamp;
        record.nReceiptState = CVLTChatHistoryInfo::kReceiptNone;
        record.SetText(wire.data(), static_cast<int>(wire.size()));
        SaveAndShowFriendMsg(chat, record, true);
        if (!link) {
            CQDLogManager::WriteLog(1, "ChatInterface::SendMsg no chat link [%s]", id.c_str());
            continue;
        }
        if (chat.ChatType == 0) link->SendUserMessage(id, record);
        else link->SendFlockMessage(id, record);
    }
}

void ChatInterface::AskOnlineService()
{
    const int answer = m_owner.MessageBox(nullptr, QString::fromUtf8("点击确定按钮去发帖到论坛咨询在线客服"),
                                          QString::fromUtf8("客服不在线提示"), 0, 1);
    if (answer != 1) return;
    if (m_owner.RunOnlineServiceForm(*this) == 2) CQDLogManager::WriteLog(0, "%s", shell::Gbk("取消发送帖子").c_str());
    else CQDLogManager::WriteLog(0, "%s", shell::Gbk("发送了一个帖子").c_str());
}

// ---- Typing notice --------------------------------------------------------------------------------

void ChatInterface::NoteTyping()
{
    if (!m_pChatData || m_pChatData->ChatType != 0 || m_data.m_UserOptions.ShowInputState == 0) return;
    if (m_pChatData->ownTyping == 0) {
        m_pChatData->ownTyping = 1;
        if (CVLTUserLink* link = m_owner.Link(); link && link->Exchanges())
            link->Exchanges()->SendInputState(m_data.GetOwnAccount(), GetChatId(), 1);
    }
    SetTimer(TM_INPUTSTATE, 2000);
}

void ChatInterface::EndTyping()
{
    KillTimer(TM_INPUTSTATE);
    if (!m_pChatData || m_pChatData->ownTyping == 0) return;
    m_pChatData->ownTyping = 0;
    if (CVLTUserLink* link = m_owner.Link(); link && link->Exchanges())
        link->Exchanges()->SendInputState(m_data.GetOwnAccount(), GetChatId(), 0);
}

// ---- Menus at buttons -------------------------------------------------------------------------------

namespace {

QPoint BelowLeft(CWindowWnd& window, CControlUI* button)
{
    if (!button || !window.GetWidget()) return QPoint();
    const QRect rc = button->GetPos();
    return window.GetWidget()->mapToGlobal(QPoint(rc.left(), rc.bottom() + 1));
}

}  // namespace

CMenuWnd* ChatInterface::GetOpenMenu() const { return CMenuWnd::GetOpenMenu(GetHWND()); }

void ChatInterface::ShowSendKeyMenu()
{
    if (CMenuWnd* open = GetOpenMenu()) open->Close();
    m_menuChecks.clear();
    const bool ctrlEnter = m_data.m_UserOptions.SendMessageStyle != 0;
    m_menuChecks["SendButtonMenu_CtrlEnter"] = ctrlEnter;
    m_menuChecks["SendButtonMenu_Enter"] = !ctrlEnter;
    m_menuChecks["SendButtonMenu_Merge"] = m_data.m_UserOptions.MergeChatShow == 1;
    CMenuWnd* menu = CMenuWnd::CreateMenu(GetHWND(), "357", "XML", BelowLeft(*this, m_pSendMsgBtn), &m_menuChecks);
    if (menu) menu->EnableItem("SendButtonMenu_Merge", false);
}

void ChatInterface::ShowScreenMenu()
{
    if (CMenuWnd* open = GetOpenMenu()) open->Close();
    m_menuChecks.clear();
    m_menuChecks["ScreenButtonMenu_Hide"] = m_data.m_UserOptions.HideWindowBeforeCapture == 1;
    CMenuWnd::CreateMenu(GetHWND(), "356", "XML", BelowLeft(*this, FindControl("ScreenshotButton")), &m_menuChecks);
}

void ChatInterface::ShowChatSetupMenu()
{
    if (CMenuWnd* open = GetOpenMenu()) open->Close();
    m_menuChecks.clear();
    const bool merged = m_data.m_UserOptions.MergeDisplayChatWin != 0;
    m_menuChecks["ChatSetupMenu_Merge"] = merged;
    m_menuChecks["ChatSetupMenu_Alone"] = !merged;
    CMenuWnd::CreateMenu(GetHWND(), "361", "XML", BelowLeft(*this, FindControl("SetButton")), &m_menuChecks);
}

// ---- Capture entry points ------------------------------------------------------------------------

namespace {

// Hides a chat window before the screen is grabbed. The windows it covered paint that part again only
// when their turn comes, and a grab taken at once keeps what the chat window left there; they are given
// that time first. The window may close meanwhile (the caller checks its closed event).
void HideForCapture(ChatInterface& window)
{
    window.ShowWindow(false);
    toolkit::ProcessEventsFor(std::chrono::milliseconds(ChatInterface::kHiddenSettleMs));
}

}  // namespace

void ChatInterface::OnBtn_Screen()
{
    // The tool runs a nested loop in which this window may close and go (its flock dismissed).
    const auto closed = GetClosedEvent();
    const int hide = m_data.m_UserOptions.HideWindowBeforeCapture;
    if (hide == 1) {
        CQDLogManager::WriteLog(0, "ChatInterface::OnBtn_Screen hide_Wind nHideWindowBeforeCapture=%d", hide);
        HideForCapture(*this);
        if (closed && closed->IsSet()) return;
    } else {
        CQDLogManager::WriteLog(0, "ChatInterface::OnBtn_Screen no_hide_Wind nHideWindowBeforeCapture=%d", hide);
    }
    m_owner.RunCaptureTool(this, false);
    if (closed && closed->IsSet()) return;
    if (hide == 1) ShowWindow(true, true);
    SetTopmost(false);
}

void ChatInterface::OnBtn_FastScreen()
{
    const auto closed = GetClosedEvent();
    HideForCapture(*this);
    if (closed && closed->IsSet()) return;
    // The clipboard mode puts the whole screen on the clipboard; it is pasted into the input as a picture.
    const int result = m_owner.RunCaptureTool(this, true);
    if (closed && closed->IsSet()) return;
    if (result == 1 && m_pInputEdit && CClipboard::HasImage()) {
        if (!m_data.GetPictureCache().GetRoot().empty())
            m_pInputEdit->SetPasteFolder(m_data.GetPictureCache().GetRoot() + "/" + CVLTPictureCache::GetCurrentMonthText());
        m_pInputEdit->PastePicture(CClipboard::GetImage());
    }
    ShowWindow(true, true);
}

void ChatInterface::OnQDScreenshot()
{
    if (!m_owner.FindMarketTerminal()) {
        m_owner.MessageBox(GetHWND(), QString::fromUtf8("未发现正在运行的Quendal行情客户端软件"), QString::fromUtf8("截图提醒"), 1, 0);
        return;
    }
    // The terminal now stands in front: neither this window nor the main window may cover it in the grab.
    const auto closed = GetClosedEvent();
    MainInterface* main = MainInterface::Current();
    const bool mainShown = main && main->IsWindowVisible();
    if (mainShown) main->ShowWindow(false);
    HideForCapture(*this);
    if (!(closed && closed->IsSet())) m_owner.RunCaptureTool(this, false);
    if (mainShown && MainInterface::Current() == main) main->ShowWindow(true, false);
    if (closed && closed->IsSet()) return;
    ShowWindow(true, true);
}
