// ChatInterface: the window's first look at messages and keys, its timers, clicks, menus and links.
#include <QClipboard>
#include <QImage>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include "chat/CFloatWnd.h"
#include "chat/CVLTChatRules.h"
#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "controls/CChatHistoryEditUI.h"
#include "controls/CFileLinkOpener.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTMsgReceiptMap.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "foundation/strCoding.h"
#include "platform/Cp936.h"
#include "shell/CVLTMainTray.h"
#include "shell/CVLTChatRouter.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "shell/MainInterface.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CUIHostWidget.h"
#include "toolkit/UIApplication.h"
#include "toolkit/WindowCaption.h"

namespace {

// The range counts UTF-16 units, so it is cut out before the conversion: the six characters of
// "查看更多记录" are a range of 6 but 12 bytes in GBK. A missing edit, an empty range or one beyond the
// text gives an empty string, which OnLinkClick takes as nothing to do.
std::string LinkText(CRichEditUI* edit, long cpMin, long cpMax)
{
    if (!edit || cpMax <= cpMin) return std::string();
    const std::u16string all = edit->GetRichText();
    if (cpMin < 0 || static_cast<std::size_t>(cpMax) > all.size()) return std::string();
    return platform::Utf16ToGbk(all.substr(static_cast<std::size_t>(cpMin), static_cast<std::size_t>(cpMax - cpMin)));
}

// Left clicks and context menus of a rich edit reach the chat window through this filter on its viewport.
class EditMouseFilter : public QObject {
public:
    // The text edit is the parent and deletes the filter with itself, so nobody has to keep or
    // free it. The window is held by reference and must outlive the edit.
    EditMouseFilter(ChatInterface& window, CRichEditUI* edit) : QObject(edit->GetTextEdit()), m_window(window), m_edit(edit) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Looks at the release because the press has by then moved the text cursor, from which
        // TrackMsgUnderCursor reads the line. The event is passed on afterwards, so selecting text
        // works as usual.
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            if (m_edit == m_window.GetShowEdit()) m_window.TrackMsgUnderCursor();
            m_window.OnLButtonDown(QPoint());
        } else if (event->type() == QEvent::ContextMenu) {
            // A menu opened from the keyboard has no meaningful point, so the message chosen by an
            // earlier left click stays the target.
            const auto* menu = static_cast<QContextMenuEvent*>(event);
            if (m_edit == m_window.GetShowEdit()) {
                // The menu acts on the message right-clicked, not on one left-clicked before.
                if (menu->reason() == QContextMenuEvent::Mouse) m_window.TargetMsgAt(menu->pos());
                m_window.ShowRecvEditMenu(menu->globalPos());
            } else if (m_edit == m_window.GetInputEdit()) {
                m_window.ShowInputEditMenu(menu->globalPos());
            } else {
                m_window.ShowHistoryEditMenu(menu->globalPos());
            }
            // Claims the event, which keeps the editor from opening its own standard menu on top
            // of the window's.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ChatInterface& m_window;
    CRichEditUI* m_edit;
};

// Keys typed in an editor reach the chat window's first look with the modifiers they were typed with.
class EditKeyFilter : public QObject {
public:
    // Belongs to the text edit like the mouse filter and ends with it. The input flag is fixed
    // here, because the display edit gets the same filter but must not start mentions.
    EditKeyFilter(ChatInterface& window, QTextEdit* edit, bool input) : QObject(edit), m_window(window), m_input(input) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // "@" goes on into the input; in a flock chat the mention pop-up follows it.
            if (m_input && key->text() == QLatin1String("@") && !key->isAutoRepeat()) {
                m_window.OnAtTyped();
                return QObject::eventFilter(watched, event);
            }
            // The modifiers come from the event itself and are turned into the MK_ bits that
            // OnKeyDownFirstLook tests, so a key released in the meantime does not change the
            // result.
            uint32_t mods = 0;
            if (key->modifiers() & Qt::ControlModifier) mods |= MK_CONTROL;
            if (key->modifiers() & Qt::AltModifier) mods |= MK_ALT;
            if (key->modifiers() & Qt::ShiftModifier) mods |= MK_SHIFT;
            // A claimed key stops here and does not reach the editor, so it neither types nor
            // moves the cursor there.
            if (m_window.OnEditorKeyPress(key->key(), mods, m_input)) return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ChatInterface& m_window;
    bool m_input;
};

}  // namespace

// Bridges Qt's key events to OnKeyDownFirstLook, which thinks in virtual key codes. Both Enter
// keys become VK_RETURN. A key without a code gives 0 and is not looked at or claimed.
bool ChatInterface::OnEditorKeyPress(int key, uint32_t mods, bool fromInput)
{
    const uint32_t vk = key == Qt::Key_Return || key == Qt::Key_Enter ? VK_RETURN : CUIHostWidget::VirtualKey(key);
    // The toolkit's editor hands the same key to the window next: that pass is not looked at again.
    m_bEditorKeyLooked = true;
    // Tells the first look that the key belongs to the input even if the control does not report
    // the focus. It holds for this one call and is reset before returning.
    m_bKeyFromInput = fromInput;
    const bool claimed = vk != 0 && OnKeyDownFirstLook(vk, mods);
    // A key without a code skips the first look, where the mention check is otherwise started, so
    // it is started here.
    if (vk == 0 && fromInput && IsAtWndShowing()) SetTimer(TM_ATCHECK, 250);
    m_bKeyFromInput = false;
    return claimed;
}

// Sends the toolkit's notifications to the method in charge. Handled ones return here;
// "windowinit" goes on to the base class after its own part, as does everything not named,
// including "selectchanged" from other controls than the three font buttons.
void ChatInterface::Notify(TNotifyUI& msg)
{
    if (msg.sType == "windowinit") {
        SetTimer(TM_SETFOCUS, 200);
        for (CRichEditUI* edit : {m_pShowEdit, m_pInputEdit})
            if (edit && edit->GetTextEdit()) {
                // Mouse events of a Qt text edit arrive at its viewport and key events at the edit
                // itself, so the two filters sit on different objects.
                QWidget* viewport = edit->GetTextEdit()->viewport();
                viewport->installEventFilter(new EditMouseFilter(*this, edit));
                edit->GetTextEdit()->installEventFilter(new EditKeyFilter(*this, edit->GetTextEdit(), edit == m_pInputEdit));
                edit->GetTextEdit()->setContextMenuPolicy(Qt::DefaultContextMenu);
            }
        // The history pane has its menu (复制) and its clicks, but none of the keys the chat window answers.
        if (auto* history = static_cast<CRichEditUI*>(m_pHistoryEdit); history && history->GetTextEdit()) {
            history->GetTextEdit()->viewport()->installEventFilter(new EditMouseFilter(*this, history));
            history->GetTextEdit()->setContextMenuPolicy(Qt::DefaultContextMenu);
        }
    } else if (msg.sType == "return") {
        // The same notification comes from three edits, and the sender decides between sending the
        // message, the contact search and the history search.
        if (msg.pSender == m_pInputEdit) SendMsg();
        else if (msg.pSender == m_pMergeSearchEdit) SearchMergeContacts();
        else if (msg.pSender && msg.pSender->GetName() == "HistorySearchEdit") OnBtn_HistorySearch();
        return;
    } else if (msg.sType == "link") {
        // The two parameters are the start and end of the link in the text. If the sender is no
        // rich edit the cast gives null, and LinkText answers that with an empty text.
        OnLinkClick(dynamic_cast<CRichEditUI*>(msg.pSender), static_cast<long>(msg.wParam), static_cast<long>(msg.lParam));
        return;
    } else if (msg.sType == "textchanged") {
        if (msg.pSender == m_pInputEdit) NoteTyping();
        else if (msg.pSender == m_pMergeSearchEdit) SetTimer(TM_MERGESEARCH, 500);
        return;
    } else if (msg.sType == "killfocus") {
        if (msg.pSender == m_pInputEdit) EndTyping();
        return;
    } else if (msg.sType == "itemselect") {
        OnItemSelect(msg);
        return;
    } else if (msg.sType == "selectchanged" && msg.pSender &&
               (msg.pSender == m_pBold || msg.pSender == m_pItalic || msg.pSender == m_pUnderline)) {
        OnFontStyleChanged(dynamic_cast<COptionUI*>(msg.pSender));
        return;
    } else if (msg.sType == "menu") {
        OnNotifyMenu(msg);
        return;
    } else if (msg.sType == "itemactivate") {
        OnItemActivate(msg);
        return;
    }
    WindowImplBase::Notify(msg);
}

// Tells the buttons apart by their names from the window's layout, so a name must be changed in
// both places. Names not listed end in the log entry at the bottom.
void ChatInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    // The file transfer buttons are matched by prefix and asked first. If OnTransFileClick does
    // not take the click, the name goes on through the list.
    if (name.startsWith("TransFile") && OnTransFileClick(msg.pSender)) return;
    if (name == "CloseButton") {
        CloseChatInterface();
    } else if (name == "CloseChatBtn") {
        CloseCurrentChat();
    } else if (name == "MergeChatClose") {
        OnMergeItemClose(msg.pSender);
    } else if (name == "MinButton") {
        // The three window buttons send the system command instead of changing the window
        // directly, so they take the same path through HandleMessage as a double-click on the
        // title bar.
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (name == "MaxButton") {
        SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    } else if (name == "RestoreButton") {
        SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
    } else if (name == "SendMsgBtn") {
        SendMsg();
    } else if (name == "SendMsgBtnSel") {
        ShowSendKeyMenu();
    } else if (name == "SetButton") {
        ShowChatSetupMenu();
    } else if (name == "ScreenshotButton") {
        OnBtn_Screen();
    } else if (name == "ScreenshotButtonSel") {
        ShowScreenMenu();
    } else if (name == "FastScreenshotButton") {
        OnBtn_FastScreen();
    } else if (name == "AddExpressionButton") {
        OnBtn_Face();
    } else if (name == "ShowHistoryButton") {
        // The history opens in the side pane, which the own user type 3 may have hidden.
        if (m_data.GetUserType() == 3) SwapFriendInfoButtons(false);
        ToggleHistoryPane();
    } else if (name == "HideFriendInfoButton" || name == "ShowFriendInfoButton") {
        const bool hide = name == "HideFriendInfoButton";
        // The hide and show buttons stand in for each other, and the pane follows the one that was
        // clicked.
        SwapFriendInfoButtons(hide);
        OnBtn_ChangeVisFriendInfo(hide);
    } else if (name == "ShowHistoryButtonSel") {
        ShowHistoryMenu();
    } else if (name == "HistoryBoxButton") {
        OnBtn_HistoryBox();
    } else if (name == "ShowSearchButton") {
        ToggleHistorySearchBar();
    } else if (name == "HistorySearchButton") {
        OnBtn_HistorySearch();
    } else if (name == "HistoryDownLoadButton") {
        OnBtn_HistoryDownLoad();
    } else if (name == "CalendarButton") {
        OnBtn_Calendar();
    } else if (name == "FirstButton" || name == "PrevButton" || name == "NextButton" || name == "LastButton") {
        // The four paging buttons share one method and pass the direction as a number: 0 first, 1
        // previous, 2 next, 3 last.
        OnBtn_Page(name == "FirstButton" ? 0 : name == "PrevButton" ? 1 : name == "NextButton" ? 2 : 3);
    } else if (name == "AtSkipBtn") {
        OnBtn_AtSkip();
    } else if (name == "MergeSearchBtn") {
        OnBtn_MergeSearch();
    } else if (name == "MergeSearchResaultBtn") {
        SearchMergeContacts();
    } else if (name == "MergeSearchReturnBtn") {
        EndMergeSearch();
    } else if (name == "FormulaButton") {
        OnBtn_Formula();
    } else if (name == "PageButton") {
        OnBtn_Page();
    } else if (name == "FileButton") {
        OnBtn_File();
    } else if (name == "PictureButton" || name == "AddPictureButton") {
        OnBtn_Picture();
    } else if (name == "FlockSpaceButton") {
        OnBtn_FlockSpace();
    } else if (name == "FlockShareButton") {
        // An empty id stands for the share as a whole; OnLinkClick passes the id of a single file.
        // The album button below works the same way.
        OnBtn_FlockShare(std::string());
    } else if (name == "FlockAlbumButton") {
        OnBtn_FlockAlbum(std::string());
    } else if (name == "FlockSetupButton") {
        OnBtn_FlockSetup();
    } else if (name == "FlockChangeOfferButton") {
        OnBtn_FlockChangeOffer();
    } else if (name == "colorbtn") {
        OnBtn_Color();
    } else if (name == "NoteBtn") {
        OnBtn_Note();
    } else if (name == "CommitBtn") {
        OnBtn_Commit();
    } else {
        // The commands of windows built elsewhere (capture) are routed here and wait for them.
        CQDLogManager::WriteLog(0, "ChatInterface::OnClick [%s] waits for its window", shell::ToGbk(name).c_str());
    }
}

void ChatInterface::OnItemSelect(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pFontType) OnFontTypeSelect();
    else if (msg.pSender == m_pFontSize) OnFontSizeSelect();
}

// The activated control may be a label or picture inside a row, so the search climbs through the
// parents until it meets a row class. If none is found up to the top, nothing happens.
void ChatInterface::OnItemActivate(TNotifyUI& msg)
{
    // A member row opens the friend chat of the member's account (the friend's record, or a stranger's).
    for (CControlUI* c = msg.pSender; c; c = c->GetParent()) {
        const QString cls = c->GetClass();
        if (cls.contains("FlockFriendTreeNode") || cls.contains("SearchFriendTreeNode") || cls.contains("FlockTreeNode")) {
            const std::string id = c->GetName().toStdString();
            // The type follows from the row's class: 1 opens a flock chat, 0 a friend chat. The
            // row's name is the account or flock id to open.
            const int type = cls.contains("FlockTreeNode") && !cls.contains("FlockFriend") ? 1 : 0;
            // Service accounts (own user types 3, 6 and 7) do not open chats from a flock's member list.
            const int ownType = m_data.GetUserType();
            const bool memberRow = cls.contains("FlockFriendTreeNode");
            if (memberRow && (ownType == 3 || ownType == 6 || ownType == 7)) return;
            if (!id.empty() && id != m_data.GetOwnAccount()) m_owner.Router().OnShowChatInterface(type, id, false);
            // Choosing a search result or a flock ends the search and brings the normal list back.
            // It also happens if the row was the user's own account, for which no chat is opened.
            if (cls.contains("SearchFriendTreeNode") || type == 1) EndMergeSearch();
            return;
        }
    }
}

LRESULT ChatInterface::MessageHandler(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    if (uMsg == WM_KEYDOWN || uMsg == WM_SYSKEYDOWN) {
        // The mark is read and cleared together, so it stands for one key message only and the
        // next key is looked at again.
        const bool looked = m_bEditorKeyLooked;
        m_bEditorKeyLooked = false;
        if (!looked && OnKeyDownFirstLook(static_cast<uint32_t>(wParam), toolkit::KeyState())) {
            bHandled = true;
            return 1;
        }
    }
    return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
}

// The common place for the window's shortcuts, reached from the editors through OnEditorKeyPress
// and from the window through MessageHandler. True means the key is used up; false lets it go on,
// perhaps with a timer started. The order matters: the mention pop-up comes before the search
// results, and these before the conversation list.
bool ChatInterface::OnKeyDownFirstLook(uint32_t vk, uint32_t keys)
{
    const bool ctrl = keys & MK_CONTROL, alt = keys & MK_ALT;
    const bool inputFocused = m_pInputEdit && (m_bKeyFromInput || m_pInputEdit->IsFocused());
    if (alt && vk == VK_F4) {
        Close(1);
        return true;
    }
    if (ctrl && alt && (vk == 'P' || vk == 'W') && m_pInputEdit) {
        // P starts one capture and W the other, both after 200 ms through OnTimer.
        SetTimer(vk == 'P' ? TM_SCREENSHOT : TM_QDSCREENSHOT, 200);
        return true;
    }
    // Claimed so that the editor does not paste by itself. PasteText does it 50 ms later, since it
    // also handles files and the picture folder; without the claim the content would go in twice.
    // Elsewhere than in the input, Ctrl+V is left to the control.
    if (ctrl && vk == 'V' && inputFocused) {
        SetTimer(TM_PASTE, 50);
        return true;
    }
    if (ctrl && vk == 'F') {
        OnBtn_MergeSearch();
        return true;
    }
    if ((vk == VK_UP || vk == VK_DOWN) && IsAtWndShowing()) {
        m_pAtWnd->MoveSelection(vk == VK_DOWN);
        // The focus goes back to the input shortly after, so typing can go on while the pop-up is
        // open.
        SetTimer(TM_SETFOCUS, 50);
        return true;
    }
    if (vk == VK_UP || vk == VK_DOWN) {
        if (m_pMergeSearchTree && m_pMergeSearchTree->GetCount() > 0 && m_pMergeSearchOrShowTab &&
            m_pMergeSearchOrShowTab->GetCurSel() == 1) {
            const int count = m_pMergeSearchTree->GetCount();
            const int cur = m_pMergeSearchTree->GetCurSel();
            // With a row selected the choice goes round in a circle: of 5 rows, down from row 4
            // gives 5 % 5 = 0, and up from row 0 gives 4 % 5 = 4. Going up adds count - 1 instead
            // of taking 1 away, because the remainder of a negative number would be negative.
            m_pMergeSearchTree->SelectItem(((cur < 0 ? -1 : cur) + (vk == VK_DOWN ? 1 : count - 1) + (cur < 0 ? 1 : 0)) % count);
            return true;
        }
        // The arrows are needed for moving through a text, so they change the conversation only if
        // the input is empty or the key was not meant for it.
        const bool emptyInput = !m_pInputEdit || !inputFocused || m_pInputEdit->GetTextLength() == 0;
        if (m_pMergeFriendTree && m_data.m_UserOptions.MergeDisplayChatWin == 1 && emptyInput &&
            (!m_pMergeSearchOrShowTab || m_pMergeSearchOrShowTab->GetCurSel() == 0)) {
            const int count = m_pMergeFriendTree->GetCount();
            if (count > 1) {
                // No selection counts as the first row. With a single conversation nothing moves,
                // yet the key is still claimed.
                const int cur = std::max(0, m_pMergeFriendTree->GetCurSel());
                m_pMergeFriendTree->SelectItem((cur + (vk == VK_DOWN ? 1 : count - 1)) % count);
            }
            if (m_pInputEdit) m_pInputEdit->SetFocus();
            return true;
        }
        return false;
    }
    // Only keys that may change the text count as typing. Enter, Escape and combinations with Ctrl
    // or Alt do not, and arrow keys have returned before this.
    if (vk != VK_RETURN && vk != VK_ESCAPE && inputFocused && !(ctrl || alt)) NoteTyping();
    if (m_pMergeSearchEdit && m_pMergeSearchEdit->IsFocused()) SetTimer(TM_MERGESEARCH, 500);
    // The check waits because the editor has not yet taken the key; looked at now, the text would
    // be one character behind.
    if (inputFocused && IsAtWndShowing()) SetTimer(TM_ATCHECK, 250);
    return false;
}

// Escape closes one thing at a time: first the mention pop-up, then the contact search, and only
// then the conversation. 0 means the key was not used here, which is also the answer while
// IsHaveFullscreen holds.
LRESULT ChatInterface::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam != VK_ESCAPE) return 0;
    if (m_data.IsHaveFullscreen()) return 0;
    if (IsAtWndShowing()) {
        m_pAtWnd->PostMessage(WM_CLOSE);
        return 1;
    }
    if ((m_pMergeSearchEdit && m_pMergeSearchEdit->IsVisible()) ||
        (m_pMergeSearchOrShowTab && m_pMergeSearchOrShowTab->GetCurSel() == 1)) {
        EndMergeSearch();
        return 1;
    }
    CloseCurrentChat();
    return 1;
}

// A case that breaks goes on to the base class as well; one that returns is finished here. When
// adding a case, choose between the two with care, as a return keeps the toolkit from seeing the
// message.
LRESULT ChatInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_ACTIVATE:
        // The low word holds the kind of activation and the high word other data, so only the low
        // one is compared.
        if ((wParam & 0xFFFF) != WA_INACTIVE) {
            m_bActive = true;
            if (m_bFlashing) {
                CQDLogManager::WriteLog(0, "%s", shell::Gbk("停止窗口闪动111").c_str());
                StopFlash();
            }
        } else {
            m_bActive = false;
        }
        break;
    case WM_VLT_MSG_RECEIPT_TIMEOUT: {
        // The message carries ownership of the record: it must have been made with new, and it is
        // freed here even if nothing is found to mark. The sender must not touch it after posting.
        std::unique_ptr<MSG_RECEIPT_TIMEOUT_INFO> info(reinterpret_cast<MSG_RECEIPT_TIMEOUT_INFO*>(lParam));
        if (info) OnMsgReceiptOverTime(*info);
        return 0;
    }
    case WM_DROPFILES: {
        // wParam: the dropped local paths, valid during the call.
        std::vector<std::string> paths;
        if (const auto* list = reinterpret_cast<const QStringList*>(wParam))
            for (const QString& path : *list) paths.push_back(shell::ToGbk(path));
        OnDropFiles(paths);
        return 0;
    }
    case WM_LBUTTONDBLCLK: {
        // Each half is read as a signed 16-bit number, so a point left of or above the window
        // keeps its sign: 0xFFFF is -1 and not 65535.
        const QPoint pt(static_cast<int16_t>(lParam & 0xFFFF), static_cast<int16_t>((lParam >> 16) & 0xFFFF));
        // The title bar's double-click maximises the window and restores it again, as its buttons do.
        if (m_pMaxButton && GetPaintManager() && toolkit::IsCaptionAt(*GetPaintManager(), pt)) {
            SendMessage(WM_SYSCOMMAND, IsZoomed() ? SC_RESTORE : SC_MAXIMIZE, 0);
            return 0;
        }
        OnLButtonDBClk(pt);
        break;
    }
    case WM_KILLFOCUS: m_bActive = false; break;
    case WM_DESTROY: KeepDrafts(); break;   // the controls are still there
    case WM_VLT_FACE_SELECTED: OnFaceSel(); return 0;
    case WM_VLT_CALENDAR_SELECT: OnCalendarSel(); return 0;
    case WM_NOTIFY: {
        // The code is compared before the rest of the record is used, because other controls send
        // WM_NOTIFY too. Those go to the base class.
        const auto* note = reinterpret_cast<const RichPasteNotify*>(lParam);
        if (note && note->code == CRichEditUI::kPastePictureCode) {
            OnPastePicture(*note);
            return 0;
        }
        break;
    }
    case WM_SYSCOMMAND: {
        // The state change itself arrives as WM_SIZE (OnWindowState); a restore of a window that was
        // not minimised or maximised still brings the list back and focuses the input.
        const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
        // The base class has already restored the window at this point, so the input can take the
        // focus. The mask removes the low four bits, which Windows uses for itself: 0xF122 is
        // still SC_RESTORE, 0xF120.
        if ((wParam & 0xFFF0) == SC_RESTORE) OnRestored();
        return result;
    }
    default: break;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

// The kinds are those of WM_SIZE: 0 normal, 1 minimised, 2 maximised. Dragging a border sends many
// messages of the same kind, which the first line drops. The maximise and restore buttons take
// turns, so just one of them is visible.
void ChatInterface::OnWindowState(int kind)
{
    if (kind == m_nWindowState) return;
    const int was = m_nWindowState;
    m_nWindowState = kind;
    if (m_pMaxButton) m_pMaxButton->SetVisible(kind != 2);
    if (m_pRestoreButton) m_pRestoreButton->SetVisible(kind == 2);
    // Counts as a restore only when the window comes from minimised or maximised, not on a plain
    // change of size.
    if (kind == 0 && was != 0) OnRestored();
}

// Can run twice for one restore, once from WM_SIZE and once from WM_SYSCOMMAND, so what is added
// here has to bear being repeated.
void ChatInterface::OnRestored()
{
    if (m_pInputEdit) m_pInputEdit->SetFocus();
}

LRESULT ChatInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    if (uMsg == WM_TIMER) {
        bHandled = true;
        OnTimer(wParam);
        return 0;
    }
    if (uMsg == WM_MENUCLICK) {
        bHandled = true;
        auto* cmd = reinterpret_cast<MenuCmd*>(lParam);
        if (!cmd) return 0;
        // The name is copied out before the command is freed, since szName is part of it. The
        // command belongs to this handler from here on.
        const QString name = QString::fromUtf8(cmd->szName);
        CMenuWnd::FreeMenuCmd(cmd);
        OnMenuCommand(name);
        return 0;
    }
    if (uMsg == WM_SIZE) {
        // Left unhandled so that the toolkit can still lay out its controls for the new size.
        bHandled = false;
        OnWindowState(static_cast<int>(wParam));
        // The size is saved a second later, so that dragging the border does not ask for it at
        // each step. A minimised window (1) has no size worth keeping.
        if (m_pShowEdit && wParam != 1) SetTimer(TM_SAVESIZE, 1000);
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

// Cases that begin with KillTimer run once per SetTimer. The history and search ticks are not
// stopped here and repeat until their own methods end them, and the message slices stop below when
// everything is drawn.
void ChatInterface::OnTimer(uintptr_t id)
{
    switch (id) {
    case TM_SAVESIZE: KillTimer(id); SaveChatWindowSize(); break;
    case TM_FLASHWINDOW:
        if (QWidget* widget = GetWidget()) QApplication::alert(widget, 0);
        break;
    case TM_INPUTSTATE: EndTyping(); break;
    case TM_SCREENSHOT: KillTimer(id); OnBtn_Screen(); break;
    case TM_QDSCREENSHOT: KillTimer(id); OnQDScreenshot(); break;
    case TM_MERGESEARCH: KillTimer(id); SearchMergeContacts(); break;
    case TM_SETFOCUS:
        KillTimer(id);
        if (m_pInputEdit && m_pInputEdit->IsVisible()) m_pInputEdit->SetFocus();
        break;
    case TM_CLEARUNREAD: KillTimer(id); OnClearUnread(); break;
    case TM_ATNOTICE:
        KillTimer(id);
        // The line is tested again, because the timer may fire after the mention was already
        // visited and set back to -1.
        if (m_pAtSkipBtn && m_nFirstAtLine >= 0) {
            m_pAtSkipBtn->SetText(m_nAtKind == 1 ? QString::fromUtf8("有人@我 ") : QString::fromUtf8("@所有人 "));
            if (m_pShowEdit) {
                const QRect rc = m_pShowEdit->GetPos();
                // Puts the button in the lower right corner of the view, measured from the view's
                // size: 500 by 300 gives the corners (340, 270) and (490, 298).
                m_pAtSkipBtn->SetFloatPos(QRect(QPoint(rc.width() - 160, rc.height() - 30), QPoint(rc.width() - 10, rc.height() - 2)));
            }
            m_pAtSkipBtn->SetVisible(true);
        }
        break;
    case TM_PASTE: KillTimer(id); PasteText(); break;
    case TM_SHOWATWND: KillTimer(id); ShowAtWnd(); break;
    case TM_ATCHECK: KillTimer(id); CheckAtInput(); break;
    case TM_SHOWHISTORY: OnShowHistoryTick(); break;
    case TM_SHOWSEARCHRESULT: OnShowSearchResultTick(); break;
    case TM_PICTUREREFRESH: KillTimer(id); PictureRefresh(2); break;
    case TM_SHOWMOREMSG: {
        // Counted anew on each tick, so messages that came in since the last slice are included.
        const int total = m_pChatData ? static_cast<int>(m_pChatData->messages.size()) : 0;
        if (m_nRenderedCount < total) {
            ShowChatMsgs(false);
            // Leaves the timer running for the next slice. The part below runs once, after the
            // last one.
            if (m_nRenderedCount < total) break;
        }
        KillTimer(id);
        if (m_pShowEdit && m_pShowEdit->GetTextEdit()) {
            // Keep the message that was at the top in view: it is the line the new lines pushed down.
            const int lines = m_pShowEdit->GetDocument()->blockCount();
            // The old lines are now the last ones of the text, so their start is found from the
            // end: 40 lines before and 240 now give block 200. The limit of 0 covers a text that
            // has become shorter.
            const QTextBlock block = m_pShowEdit->GetDocument()->findBlockByNumber(std::max(0, lines - m_nSavedLineCount));
            QTextEdit* edit = m_pShowEdit->GetTextEdit();
            QTextCursor cursor(block);
            edit->setTextCursor(cursor);
            edit->ensureCursorVisible();
        }
        m_nSavedLineCount = 0;
        break;
    }
    case TM_ICON_ONLINE:
    case TM_ICON_OFFLINE:
    case TM_ICON_AWAY:
    case TM_ICON_BUSY: {
        KillTimer(id);
        static const int kIcons[] = {294, 293, 291, 292};   // online, offline, away, busy
        // The timer ids double as table indexes, so the four must follow one another in exactly
        // this order: TM_ICON_AWAY is 2 above TM_ICON_ONLINE and gives picture 291.
        SetIcon(CVLTMainTray::Picture(kIcons[id - TM_ICON_ONLINE]));
        break;
    }
    default: break;
    }
}

void ChatInterface::OnClearUnread() {}

// Every menu of the window ends here, told apart by the item's name. Where a name is joined with a
// test of an edit, a missing edit lets the chain run on, and it matches nothing further.
void ChatInterface::OnMenuCommand(const QString& name)
{
    CQDLogManager::WriteLog(0, "ChatInterface::OnMenuCommand [%s]", shell::ToGbk(name).c_str());
    if (name == "SendButtonMenu_Enter") SetSendMessageStyle(0);
    else if (name == "SendButtonMenu_CtrlEnter") SetSendMessageStyle(1);
    else if (name == "ScreenButtonMenu_Screen") SetTimer(TM_SCREENSHOT, 200);
    else if (name == "ScreenButtonMenu_QDScreen") SetTimer(TM_QDSCREENSHOT, 200);
    else if (name == "ScreenButtonMenu_Hide") ToggleHideWindowBeforeCapture();
    else if (name == "ChatSetupMenu_Merge") SetMergeDisplayMode(1);
    else if (name == "ChatSetupMenu_Alone") SetMergeDisplayMode(0);
    else if (name == "SendEditMenu_Cut" && m_pInputEdit && m_pInputEdit->GetTextEdit()) m_pInputEdit->GetTextEdit()->cut();
    else if (name == "SendEditMenu_Copy" && m_pInputEdit && m_pInputEdit->GetTextEdit()) m_pInputEdit->GetTextEdit()->copy();
    else if (name == "SendEditMenu_Paste") PasteText();
    else if (name == "SendEditMenu_SelAll" && m_pInputEdit) m_pInputEdit->SetSel(0, m_pInputEdit->GetTextLength());
    else if (name == "RecvEditMenu_SelAll" && m_pShowEdit) m_pShowEdit->SetSel(0, m_pShowEdit->GetTextLength());
    else if (name == "RecvEditMenu_Copy") CopyShownMessage();
    else if (name == "ChatHistoryMenu_Copy") CopyHistorySelection();
    else if (name == "RecvEditMenu_Cancel") SendRecallMsg();
    else if (name == "RecvEditMenu_Delete") SendDeleteMsg();
    else if (name == "RecvEditMenu_Quote") QuoteMsg();
    else if (name == "RecvEditMenu_PictureRefresh") PictureRefresh(3);
    else if (name.startsWith("RecvEditMenu_ZoomRatio_")) OnMenuZoomRatio(name);
    else if (name == "RecvEditMenu_SaveAs") OnMenuSaveAs(m_pShowEdit);
    else if (name == "SendEditMenu_SaveAs") OnMenuSaveAs(m_pInputEdit);
    else if (name == "RecvEditMenu_Clear") OnMenuClear();
    else if (name == "HistoryButtonMenu_Record") ToggleHistoryPane();
    else if (name == "HistoryButtonMenu_Manager") OnBtn_HistoryBox();
    else if (name == "FlockSetupMenu_Card") OnMenu_FlockSetup(2);
    else if (name == "FlockSetupMenu_Set") OnMenu_FlockSetup(3);
    else if (name == "FlockSetupMenu_Member") OnMenu_FlockSetup(1);
    else if (name == "FlockUserMenu_Remove") OnMenu_FlockMember(0);
    else if (name == "FlockUserMenu_Set") OnMenu_FlockMember(1);
    else if (name == "FlockUserMenu_UnSet") OnMenu_FlockMember(2);
}

// A selection goes first; without one the highlighted message is copied, without its header. If
// there is neither, the clipboard keeps what it had.
void ChatInterface::CopyShownMessage()
{
    if (!m_pShowEdit || !m_pShowEdit->GetTextEdit()) return;
    QTextEdit* edit = m_pShowEdit->GetTextEdit();
    if (edit->textCursor().hasSelection()) {
        edit->copy();
        return;
    }
    // The lock is held to the end because m_pCurMsg leads into m_index, which another drawing
    // could clear meanwhile.
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    if (!m_pCurMsg) return;
    QTextDocument* doc = m_pShowEdit->GetDocument();
    // The lines are turned into a range of positions from the start of the first block to just
    // before the line end of the last, so no empty line is copied along.
    const QTextBlock first = doc->findBlockByNumber(m_pCurMsg->firstLine);
    const QTextBlock last = doc->findBlockByNumber(m_pCurMsg->endLine);
    if (!first.isValid() || !last.isValid()) return;
    // The same content as a selection's copy: the text, and the pictures and emoticons for the input's paste.
    m_pShowEdit->CopyRange(first.position(), last.position() + last.length() - 1);
}

// Reached from Ctrl+V by way of TM_PASTE and from the input's menu. Files are handled here,
// everything else by the input itself. A read-only input is left unchanged.
void ChatInterface::PasteText()
{
    if (!m_pInputEdit || m_pInputEdit->IsReadOnly() || !m_pInputEdit->GetTextEdit()) return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return;
    // Files are looked for first, because a clipboard with files may offer their names as text
    // too. Addresses that are not local are passed over, and nothing else is pasted after them.
    if (data->hasUrls() && !data->urls().isEmpty()) {
        // Files become icons with their names in a friend chat's input; a flock chat takes only text.
        CQDLogManager::WriteLog(0, " ChatInterface::OnTimer Paste File");
        CQDLogManager::WriteLog(0, " ChatInterface::OnTimer  Paste FileNum[%d]", static_cast<int>(data->urls().size()));
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) InsertFileIcon(shell::ToGbk(url.toLocalFile()));
        return;
    }
    // The input's own paste: text as plain text, a picture saved into the picture cache's month folder and
    // announced back (OnPastePicture).
    if (!m_data.GetPictureCache().GetRoot().empty())
        m_pInputEdit->SetPasteFolder(m_data.GetPictureCache().GetRoot() + "/" + CVLTPictureCache::GetCurrentMonthText());
    // With no cache root the paste folder is left as it was, and the paste still goes ahead.
    m_pInputEdit->Paste();
}

// The mouse filter calls this when the left button is released over any of the three edits. The
// point plays no part; a click in the window is enough to end the flashing.
void ChatInterface::OnLButtonDown(const QPoint&)
{
    SetTimer(TM_CLEARUNREAD, 500);
    if (m_bFlashing) StopFlash();
}

// The items are enabled according to the target message, so TargetMsgAt has to run before this;
// the mouse filter sees to that order.
void ChatInterface::ShowRecvEditMenu(const QPoint& screenPt)
{
    if (CMenuWnd* open = GetOpenMenu()) open->Close();
    // Kept in the window's own coordinates, in which PictureEditAt looks for the picture under the
    // mouse.
    m_menuPoint = GetWidget() ? GetWidget()->mapFromGlobal(screenPt) : screenPt;
    // The menu is given a pointer to this map, so the map is a member and not a local: it has to
    // last as long as the menu.
    m_menuChecks.clear();
    if (m_pChatData && !m_pChatData->zoomItem.empty()) m_menuChecks[QString::fromStdString(m_pChatData->zoomItem)] = true;
    CMenuWnd* menu = CMenuWnd::CreateMenu(GetHWND(), "360", "XML", screenPt, &m_menuChecks);
    if (!menu) return;
    std::lock_guard<std::recursive_mutex> guard(m_indexLock);
    const MSG_INDEX_ITEM* cur = m_pCurMsg;
    const bool own = cur && cur->senderId == m_data.GetOwnAccount();
    // Only the user's own message can be recalled, and only up to 120 seconds after sending: sent
    // at 1000, it can be recalled at 1120 but not at 1121. The test of own comes first and guards
    // cur, which may be null.
    menu->EnableItem("RecvEditMenu_Cancel", own && m_owner.NowSeconds() - cur->sendTime <= 120);
    menu->EnableItem("RecvEditMenu_Quote", cur != nullptr);
    // Deleting is offered in a flock chat only, and only if the user's own member entry has a type
    // other than 0. Without a target or a member entry it stays off.
    bool manager = false;
    if (cur && m_pChatData && m_pChatData->ChatType == 1)
        if (auto me = m_data.GetFromFlockUserMap(GetChatId().c_str(), m_data.GetOwnAccount().c_str())) manager = me->userType != 0;
    menu->EnableItem("RecvEditMenu_Delete", manager);
    const bool selection = m_pShowEdit && m_pShowEdit->GetTextEdit() && m_pShowEdit->GetTextEdit()->textCursor().hasSelection();
    // Mirrors CopyShownMessage, which takes the selection or else the target message.
    menu->EnableItem("RecvEditMenu_Copy", selection || cur != nullptr);
    int picture = -1;
    RichPictureInfo info;
    menu->EnableItem("RecvEditMenu_SaveAs", PictureEditAt(m_menuPoint, picture, info) == m_pShowEdit && info.number == -1);
}

// The history has no target message, so copying depends on the selection alone.
void ChatInterface::ShowHistoryEditMenu(const QPoint& screenPt)
{
    if (CMenuWnd* open = GetOpenMenu()) open->Close();
    m_menuPoint = GetWidget() ? GetWidget()->mapFromGlobal(screenPt) : screenPt;
    CMenuWnd* menu = CMenuWnd::CreateMenu(GetHWND(), "419", "XML", screenPt);
    auto* history = static_cast<CRichEditUI*>(m_pHistoryEdit);
    if (!menu || !history || !history->GetTextEdit()) return;
    menu->EnableItem("ChatHistoryMenu_Copy", history->GetTextEdit()->textCursor().hasSelection());
}

void ChatInterface::CopyHistorySelection()
{
    auto* history = static_cast<CRichEditUI*>(m_pHistoryEdit);
    // The selection only, as the view's own copy (its text, and its pictures for the input's paste).
    if (history && history->GetTextEdit() && history->GetTextEdit()->textCursor().hasSelection()) history->GetTextEdit()->copy();
}

// Cutting and pasting change the text and are off in a read-only input, while copying needs just a
// selection. Pasting also asks the editor whether it can use what the clipboard holds.
void ChatInterface::ShowInputEditMenu(const QPoint& screenPt)
{
    if (CMenuWnd* open = GetOpenMenu()) open->Close();
    m_menuPoint = GetWidget() ? GetWidget()->mapFromGlobal(screenPt) : screenPt;
    CMenuWnd* menu = CMenuWnd::CreateMenu(GetHWND(), "359", "XML", screenPt);
    if (!menu || !m_pInputEdit || !m_pInputEdit->GetTextEdit()) return;
    const bool selection = m_pInputEdit->GetTextEdit()->textCursor().hasSelection();
    menu->EnableItem("SendEditMenu_Cut", selection && !m_pInputEdit->IsReadOnly());
    menu->EnableItem("SendEditMenu_Copy", selection);
    menu->EnableItem("SendEditMenu_Paste", !m_pInputEdit->IsReadOnly() && m_pInputEdit->GetTextEdit()->canPaste());
    int picture = -1;
    RichPictureInfo info;
    menu->EnableItem("SendEditMenu_SaveAs", PictureEditAt(m_menuPoint, picture, info) == m_pInputEdit && info.number == -1);
}

// A link carries no type, so its text decides: first the fixed phrases, then web addresses, then
// the flock's shared content, and what remains is taken as a user. A new fixed phrase has to come
// before the last step, or it would be looked up as an account.
void ChatInterface::OnLinkClick(CRichEditUI* edit, long cpMin, long cpMax)
{
    const std::string text = LinkText(edit, cpMin, cpMax);
    if (text.empty()) return;
    if (text == shell::Gbk("查看更多记录")) {
        // The phrase counts only in the view that writes it; in another edit the click is dropped.
        if (edit == m_pShowEdit) ShowMoreMessages();
        return;
    }
    if (text == shell::Gbk("查看更多历史记录")) {
        if (edit == static_cast<CRichEditUI*>(m_pHistoryEdit)) ShowMoreHistory();
        return;
    }
    if (text == shell::Gbk("打开文件") || text == shell::Gbk("打开文件夹")) {
        // Every file link reads the same, so the file is found through an id made from the edit
        // and the link's end position. No entry means nothing to open.
        const std::string value = m_data.GetFromLinkFileMap(CQDRichEdit::MakeLinkId(edit, cpMax));
        if (value.empty()) return;
        const std::string path = CVLTChatRules::FileLinkPath(value);
        CFileLinkOpener opener = CFileLinkOpener::ForCurrentUser();
        // Asked through the callback, so the opener decides when a question is needed. The
        // callbacks use this window and the local opener and are needed during this call only.
        opener.SetConfirm([this](const std::string&) {
            return m_owner.MessageBox(GetHWND(), QString::fromUtf8("这是一个可执行文件，确定要打开吗？"), QString::fromUtf8("提示"), 2, 1) == 1;
        });
        const HWND self = GetHWND();
        opener.SetOpener(CVLTChatWindows::LinkPathOpener(m_owner.GetDesktop(), [self] { return self; }));
        const bool file = text == shell::Gbk("打开文件");
        const CFileLinkOpener::Result result = file ? opener.OpenFile(path) : opener.OpenFolder(path);
        // A missing path and a failed opening each get their own message. Other results, among
        // them success, show nothing.
        if (result == CFileLinkOpener::kNoPath)
            m_owner.MessageBox(GetHWND(), QString::fromUtf8("文件路径不存在"), QString::fromUtf8("提示"), 1, 0);
        else if (result == CFileLinkOpener::kFailed)
            m_owner.MessageBox(GetHWND(), file ? QString::fromUtf8("打开文件失败") : QString::fromUtf8("打开文件夹失败"),
                               QString::fromUtf8("提示"), 1, 0);
        return;
    }
    if (strCoding::IsUrl(text)) {
        // The rules may turn the address into another one or refuse it. An empty result is logged
        // and not opened.
        const std::string address = CVLTChatRules::ResolveWebLink(text, CVLTChatRules::WebLinkRulesOf(m_data));
        if (address.empty()) CQDLogManager::WriteLog(0, "ChatInterface::OnLinkClick an address of another scheme is not opened");
        else m_owner.OpenUrl(address, GetHWND());
        return;
    }
    // A flock's shared file ("下载", "查看全部") or album ("浏览图片"): its page, with the id between "(" and ")".
    if (text == shell::Gbk("查看全部")) {
        OnBtn_FlockShare(std::string());
        return;
    }
    if (text == shell::Gbk("下载") || text == shell::Gbk("浏览图片")) {
        const std::string value = m_data.GetFromLinkFileMap(CQDRichEdit::MakeLinkId(edit, cpMax));
        const std::size_t open = value.find('(');
        // Example: for "name(123)" open is 4 and close is 8, so the id is the 3 characters from 5
        // on, "123". If "(" is missing, close takes over npos as well, and the one test below
        // covers both cases.
        const std::size_t close = open == std::string::npos ? open : value.find(')', open + 1);
        if (close == std::string::npos) return;
        const std::string id = value.substr(open + 1, close - open - 1);
        if (text == shell::Gbk("下载")) OnBtn_FlockShare(id);
        else OnBtn_FlockAlbum(id);
        return;
    }
    // Any other link is a user (a sender's id): the friend of that account, or of that nickname, gets his
    // contact card from the main window.
    CVLTDataManager::FriendPtr who = m_data.GetFromFriendMap(text.c_str());
    if (!who) who = m_data.GetCNFromFriendMap(text.c_str());
    MainInterface* main = MainInterface::Current();
    // Passes the account from the friend's record and not the link's text, which may have been a
    // nickname.
    if (who && main) main->OpenShowInfoInterface(vlt::FieldText(who->user.account));
    else CQDLogManager::WriteLog(0, "ChatInterface::OnLinkClick no friend [%s]", text.c_str());
}

// ---- The merged window's contact search (the list column) --------------------------------------------

void ChatInterface::OnBtn_MergeSearch()
{
    if (!m_pMergeSearchBtn || !m_pMergeSearchEdit) return;
    const QString placeholder = QString::fromUtf8("输入Velinta账号");
    const QString text = m_pMergeSearchBtn->GetText();
    m_pMergeSearchBtn->SetVisible(false);
    // The button's text is carried over unless it is one of the two hints, which would otherwise
    // be searched for as if typed.
    m_pMergeSearchEdit->SetText(text == placeholder || text == QString::fromUtf8("搜索联系人") ? QString() : text);
    m_pMergeSearchEdit->SetVisible(true);
    m_pMergeSearchEdit->SetFocus();
}

// Fills the result list anew from the text each time. Tab 0 is the conversation list and tab 1 the
// results, and OnKeyDownFirstLook reads the same tab to decide which list the arrows move in. An
// empty text goes back to tab 0 and leaves the old results unseen.
void ChatInterface::SearchMergeContacts()
{
    if (!m_pMergeSearchEdit || !m_pMergeSearchOrShowTab || !m_pMergeSearchTree) return;
    const std::string text = shell::ToGbk(m_pMergeSearchEdit->GetText());
    if (text.empty()) {
        m_pMergeSearchOrShowTab->SelectItem(0);
        return;
    }
    m_pMergeSearchOrShowTab->SelectItem(1);
    // Emptied before filling, or the results of the last search would stay above the new ones.
    m_pMergeSearchTree->RemoveAll();
    if (auto flocks = m_data.GetSearchFromFlockMap(text.c_str()))
        for (const auto& [key, flock] : *flocks) m_pMergeSearchTree->AddFlock(flock);
    // Friends follow the flocks. Each row gets its own copy of the user's data, so it does not
    // change with the friend's record while it is shown.
    if (auto friends = m_data.GetSearchFromFriendMap(text.c_str()))
        for (const auto& [marked, info] : *friends)
            m_pMergeSearchTree->AddSearchFriend(shell::FromGbk(marked), std::make_shared<USER_INFO>(info->user));
    // Counted after both groups are in, so the number covers flocks and friends together.
    if (m_pMergeSearchResultLabel)
        m_pMergeSearchResultLabel->SetText(QString::fromUtf8("共搜索到%1条记录").arg(m_pMergeSearchTree->GetCount()));
}

// Undoes OnBtn_MergeSearch and SearchMergeContacts: the button comes back with its hint, the edit
// is hidden and the results are dropped. Can be called with no search open, as each control is
// tested by itself and the focus simply goes to the input.
void ChatInterface::EndMergeSearch()
{
    if (m_pMergeSearchBtn) {
        m_pMergeSearchBtn->SetText(QString::fromUtf8("输入Velinta账号"));
        m_pMergeSearchBtn->SetVisible(true);
    }
    if (m_pMergeSearchEdit) m_pMergeSearchEdit->SetVisible(false);
    if (m_pMergeSearchOrShowTab) m_pMergeSearchOrShowTab->SelectItem(0);
    if (m_pMergeSearchTree) m_pMergeSearchTree->RemoveAll();
    if (m_pInputEdit) m_pInputEdit->SetFocus();
}
