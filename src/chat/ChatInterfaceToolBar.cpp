// ChatInterface: the tool-bar commands — files of a kind and pictures from the open dialog, the flock's web
// pages, the flock setup menu and the member list's menu, the font bar, the trading-model note and the
// problem-submission form.
#include <QWidget>

#include "chat/CVLTChatRules.h"
#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CFlockFriendTreeNodeUI.h"
#include "controls/CQDRichEdit.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "shell/CVLTWebPages.h"
#include "shell/ShellText.h"
#include "toolkit/CComboUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"

namespace {

using Filters = std::vector<std::pair<QString, QString>>;

// Each pair is the text shown in the dialog and its patterns, split by semicolons. The list is
// built on the first call and kept, so the reference stays valid afterwards.
const Filters& FormulaFilters()
{
    static const Filters filters = {
        {QString::fromUtf8("所有公式(*.fml;*.olp;*.trd;*.xtrd)"), "*.fml;*.olp;*.trd;*.xtrd"},
        {QString::fromUtf8("技术指标文件(*.fml)"), "*.fml"},
        {QString::fromUtf8("套利模型文件(*.olp)"), "*.olp"},
        {QString::fromUtf8("交易模型文件(*.trd;*.xtrd)"), "*.trd;*.xtrd"},
    };
    return filters;
}

}  // namespace

QPoint ChatInterface::BelowLeftOf(CControlUI* button) const
{
    // A missing button or widget gives the point (0, 0), so callers need no check of their own.
    if (!button || !GetWidget()) return QPoint();
    const QRect rc = button->GetPos();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: a button at top 10 with
    // height 20 has bottom 29, and the point lies on row 30, just beneath it.
    return GetWidget()->mapToGlobal(QPoint(rc.left(), rc.bottom() + 1));
}

// ---- Files of a kind and pictures -----------------------------------------------------------------------

void ChatInterface::SendFilesOfKind(const QString& title, const std::vector<std::pair<QString, QString>>& filters)
{
    if (!m_pInputEdit) return;
    std::vector<std::string> paths;
    // Any result but 1 ends here, with nothing sent and the focus left where it was.
    if (m_owner.SelectOpenFiles(*this, title, filters, paths) != 1) return;
    SendFiles(paths);
    m_pInputEdit->SetFocus();
}

void ChatInterface::OnBtn_Formula() { SendFilesOfKind(QString::fromUtf8("发送公式"), FormulaFilters()); }

void ChatInterface::OnBtn_Page()
{
    SendFilesOfKind(QString::fromUtf8("发送页面"), {{QString::fromUtf8("Quendal页面文件(*.dpg)"), "*.dpg"}});
}

void ChatInterface::OnBtn_File() { SendFilesOfKind(QString::fromUtf8("发送文件"), {{QString::fromUtf8("所有文件(*.*)"), "*.*"}}); }

void ChatInterface::OnBtn_Picture()
{
    if (!m_pInputEdit) return;
    std::vector<std::string> paths;
    const Filters filters = {{QString::fromUtf8("图像文件(*.bmp;*.jpg;*.jpeg;*.gif;*.png)"), "*.bmp;*.jpg;*.jpeg;*.gif;*.png"}};
    if (m_owner.SelectOpenFiles(*this, QString::fromUtf8("发送图片"), filters, paths) != 1) return;
    for (const std::string& path : paths) {
        // The cached copy goes into the input; a flock's worker uploads it.
        const std::string cached = m_data.MoveAndRenamePicture(path);
        // One picture that cannot be filed is logged and skipped; the others chosen with it still
        // go in.
        if (cached.empty()) {
            CQDLogManager::WriteLog(1, "ChatInterface::OnBtn_Picture [%s] not filed in the picture cache", path.c_str());
            continue;
        }
        // The marker has the form MarkerPath takes apart: a cached path d/p.png becomes
        // /c["d/p.png"].
        InsertPictureMarker("/c[\"" + cached + "\"]");
    }
    m_pInputEdit->SetFocus();
}

// ---- The flock's web pages ------------------------------------------------------------------------------

void ChatInterface::OpenFlockPage(const char* to, const std::string& itemId)
{
    if (!m_pChatData) return;
    const std::string address = CVLTChatRules::FlockPageFor(m_data, to, GetChatId(), itemId);
    // Made a std::string because == on two char pointers would compare addresses, not text. The
    // share address goes into the log only in the form MaskKey returns.
    if (std::string(to) == "share")
        CQDLogManager::WriteLog(0, " ChatInterface::OnBtn_FlockShare %s", CVLTWebPages::MaskKey(address).c_str());
    if (!m_owner.OpenUrl(address, GetHWND())) CQDLogManager::WriteLog(0, "ChatInterface::OpenFlockPage the browser did not start");
}

void ChatInterface::OnBtn_FlockSpace() { OpenFlockPage("space", std::string()); }
void ChatInterface::OnBtn_FlockShare(const std::string& fileId) { OpenFlockPage("share", fileId); }
void ChatInterface::OnBtn_FlockAlbum(const std::string& albumId) { OpenFlockPage("album", albumId); }

void ChatInterface::OnBtn_FlockChangeOffer()
{
    // Needs no chat data, unlike OpenFlockPage: the address is worked out from the client's
    // configuration path alone.
    if (!m_owner.OpenUrl(CVLTChatRules::ChangeOfferPage(m_data.GetClientConfigPath()), GetHWND()))
        CQDLogManager::WriteLog(0, "ChatInterface::OnBtn_FlockChangeOffer the browser did not start");
}

// ---- Flock setup and the member menu --------------------------------------------------------------------

void ChatInterface::OnBtn_FlockSetup()
{
    // User types from 6 up skip the menu and go straight to setup page 2; type 5 and below choose
    // from the menu.
    if (m_data.GetUserType() > 5) {
        OnMenu_FlockSetup(2);
        return;
    }
    // Both menus of this class get m_menuChecks by address, so an open menu is closed before the
    // checks are cleared and handed to the next one.
    if (CMenuWnd* open = GetOpenMenu()) open->Close();
    m_menuChecks.clear();
    CMenuWnd::CreateMenu(GetHWND(), "355", "XML", BelowLeftOf(FindControl("FlockSetupButton")), &m_menuChecks);
}

void ChatInterface::OnMenu_FlockSetup(int page)
{
    // ChatType 1 is a flock; in other conversations the call does nothing.
    if (!m_pChatData || m_pChatData->ChatType != 1) return;
    m_owner.ShowFlockSetup(GetChatId(), page);
}

void ChatInterface::OnNotifyMenu(TNotifyUI& msg)
{
    CQDLogManager::WriteLog(0, "%s   %s ", shell::Gbk("显示菜单").c_str(), shell::ToGbk(msg.pSender ? msg.pSender->GetName() : QString()).c_str());
    // The cast gives null for a missing sender as well as for a control that is no member row, so
    // one test covers both.
    auto* row = dynamic_cast<CFlockFriendTreeNodeUI*>(msg.pSender);
    if (!row || !m_pChatData || m_pChatData->ChatType != 1) return;
    const std::string flockId = GetChatId();
    const std::string own = m_data.GetOwnAccount();
    // The user's own record supplies the rank that decides which menu items are enabled. Without
    // it no menu opens.
    const auto me = m_data.GetFromFlockUserMap(flockId.c_str(), own.c_str());
    if (!me) return;
    // Dropped before the new row's data is looked at: if the row has none, the function returns
    // with no member chosen, and OnMenu_FlockMember then does nothing instead of acting on the
    // previous member.
    m_chosenMember.reset();
    if (m_pFlockFriendTree) {
        const int index = m_pFlockFriendTree->GetItemIndex(row);
        if (index >= 0) m_pFlockFriendTree->SelectItem(index, false, false);
    }
    if (!row->GetNodeData()) return;
    m_chosenMember = row->GetNodeData();
    if (CMenuWnd* open = GetOpenMenu()) open->Close();
    m_menuChecks.clear();
    const QPoint at = GetWidget() ? GetWidget()->mapToGlobal(msg.ptMouse) : msg.ptMouse;
    CMenuWnd* menu = CMenuWnd::CreateMenu(GetHWND(), "354", "XML", at, &m_menuChecks);
    if (!menu) return;
    const std::string account = vlt::FieldText(m_chosenMember->account);
    // The flock's user map is asked first for the member's role; the copy held by the row serves
    // only when the map has no entry.
    const auto member = m_data.GetFromFlockUserMap(flockId.c_str(), account.c_str());
    const int role = member ? member->userType : m_chosenMember->userType;
    const CVLTChatRules::MemberMenu items = CVLTChatRules::MemberMenuItems(me->userType, account == own, role);
    // With asLayout set, the three items keep the state the layout gave them.
    if (!items.asLayout) {
        menu->EnableItem("FlockUserMenu_Remove", items.remove);
        menu->EnableItem("FlockUserMenu_Set", items.setAdmin);
        menu->EnableItem("FlockUserMenu_UnSet", items.unsetAdmin);
    }
}

void ChatInterface::OnMenu_FlockMember(int request)
{
    // Acts on the member OnNotifyMenu stored, not on the current selection of the tree.
    if (!m_chosenMember || !m_pChatData) return;
    CVLTUserLink* link = m_owner.Link();
    CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr;
    if (!exchanges) return;
    // Both ids are cut to at most 11 bytes. substr passes shorter ones unchanged, and an empty one
    // stays empty.
    const std::string flockId = GetChatId().substr(0, 11);
    const std::string account = vlt::FieldText(m_chosenMember->account).substr(0, 11);
    // Request 0 removes the member, 1 makes the member an administrator, and every other value
    // withdraws that role.
    if (request == 0) exchanges->ProcessDelFlockUserRequest(flockId, account);
    else if (request == 1) exchanges->ProcessSetFlockAdminRequest(flockId, account);
    else exchanges->ProcessCancelFlockAdminRequest(flockId, account);
}

// ---- The font bar ---------------------------------------------------------------------------------------

void ChatInterface::ChangeChatFont(const std::function<bool(CQDFontInfo&)>& change)
{
    // The callback edits the data manager's font in place and returns true only if it altered
    // something.
    CQDFontInfo& font = m_data.m_ChatFont;
    // The callback stands first in the condition so that it runs even without an input; the new
    // font is then still stored, just not applied to a control.
    if (change(font) && m_pInputEdit) CQDRichEdit::SetDefaultFont(m_pInputEdit, &font);
    // Saved after every use, changed or not.
    m_data.SaveChatFontToConfig();
}

void ChatInterface::OnFontTypeSelect()
{
    if (!m_pFontType) return;
    // Converted to GBK before the comparison, because faceName is compared and stored in that
    // encoding.
    const std::string face = shell::ToGbk(m_pFontType->GetText());
    ChangeChatFont([&](CQDFontInfo& font) {
        if (face.empty() || face == font.faceName) return false;
        font.faceName = face;
        return true;
    });
}

void ChatInterface::OnFontSizeSelect()
{
    if (!m_pFontSize) return;
    // toInt gives 0 for text that is not a number, so "abc" is turned away by the same size <= 0
    // test as a typed 0 or -3.
    const int size = m_pFontSize->GetText().toInt();
    ChangeChatFont([&](CQDFontInfo& font) {
        if (size <= 0 || size == font.size) return false;
        font.size = size;
        return true;
    });
}

void ChatInterface::OnFontStyleChanged(COptionUI* option)
{
    if (!option) return;
    const int on = option->IsSelected() ? 1 : 0;
    // A pointer to member picks the field once, so the lambda serves all three styles. Any option
    // that is neither m_pBold nor m_pItalic is taken as underline.
    int32_t CQDFontInfo::*field = option == m_pBold ? &CQDFontInfo::bold : option == m_pItalic ? &CQDFontInfo::italic
                                                                                               : &CQDFontInfo::underline;
    ChangeChatFont([&](CQDFontInfo& font) {
        if (font.*field == on) return false;
        font.*field = on;
        return true;
    });
}

void ChatInterface::OnBtn_Color()
{
    uint32_t chosen = 0;
    const bool ok = m_owner.SelectColour(*this, m_data.m_ChatFont.colour, chosen);
    ChangeChatFont([&](CQDFontInfo& font) {
        // ok is tested first, so the initial 0 in chosen is not taken for black when no colour was
        // selected.
        if (!ok || chosen == font.colour) return false;
        font.colour = chosen;
        return true;
    });
}

// ---- The trading-model note and the problem form ---------------------------------------------------------

void ChatInterface::OnBtn_Note()
{
    if (!m_pInputEdit) return;
    // A combo box that is not in the layout counts as an empty string, so the note can still be
    // put together.
    auto comboText = [this](const char* name) {
        auto* combo = dynamic_cast<CComboUI*>(FindControl(name));
        return combo ? shell::ToGbk(combo->GetText()) : std::string();
    };
    // The input's whole text goes through NoteText and is replaced by the result. NoteText works
    // on GBK strings, hence the conversion on the way in and out.
    const std::string text = shell::ToGbk(m_pInputEdit->GetText());
    const std::string note =
        CVLTChatRules::NoteText(text, comboText("FormulaCombo"), comboText("VersionCombo"), comboText("CycleCombo"));
    m_pInputEdit->SetText(shell::FromGbk(note));
}

void ChatInterface::OnBtn_Commit()
{
    if (!m_pChatData) return;
    // A chat has one form at a time: if it is still open it is shown again, and no second one is
    // made.
    if (CWindowWnd* form = GetCommitForm()) {
        form->ShowWindow(true, true);
        return;
    }
    const CHAT_DATA& chat = *m_pChatData;
    const std::string account = GetChatId();
    const std::string name = chat.ChatType == 1 ? vlt::FieldText(chat.flock.flock.name) : vlt::FieldText(chat.peer.user.nickName);
    // The callback holds a weak reference to the handle's slot and not this object, because the
    // form may close after the chat window is gone. lock() then fails and nothing is written.
    std::weak_ptr<HWND> slot = m_pCommitForm;
    CWindowWnd* form = m_owner.OpenProblemForm(*this, account, name, [slot] {
        if (auto held = slot.lock()) *held = nullptr;
    });
    *m_pCommitForm = form ? form->GetHWND() : nullptr;
}

// The form is kept as a handle and looked up on each call, so no pointer to a closed form is
// stored.
CWindowWnd* ChatInterface::GetCommitForm() const { return CWindowWnd::FromHandle(*m_pCommitForm); }

// Clears the slot itself and does not rely on the form's closing callback, so GetCommitForm stops
// finding the form as soon as this returns.
void ChatInterface::CloseCommitForm()
{
    if (CWindowWnd* form = GetCommitForm()) form->Close(1);
    *m_pCommitForm = nullptr;
}
