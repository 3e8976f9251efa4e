// MainInterface: clicks, tab changes, Return and focus loss in the edits, double clicks on group nodes, the
// in-place editing of the signature and of the three search texts, the friend and flock searches, the
// forum search and the arrow keys in the search results and the friend tree.
#include <QTimer>

#include "controls/CFriendTreeUI.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "platform/FileSystem.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWebPages.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/TextWithoutGbk.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/CTrayIcon.h"
#include "toolkit/CTreeNodeUI.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The label/edit pairs that share one place, with the label's placeholder texts. The signature line's away
// placeholder is written "编辑自动回复消息" when its edit closes empty and "编辑自动回复信息" by a presence
// change: both are the placeholder, never a text to edit or keep.
struct EditPair {
    const char* label;
    const char* edit;
    const char* placeholder;
    const char* awayPlaceholder;
    const char* awayPlaceholderOfPresence;
};
constexpr EditPair kPairs[] = {
    {"signature_tip", "signature_edit", "编辑个性签名", "编辑自动回复消息", "编辑自动回复信息"},
    {"SearchForumTip", "SearchForumEdit", "搜索论坛", nullptr, nullptr},
    {"SearchUserTip", "SearchUserEdit", "搜索用户", nullptr, nullptr},
    {"SearchFlockTip", "SearchFlockEdit", "搜索群", nullptr, nullptr},
};

const EditPair* PairOf(const QString& name)
{
    for (const EditPair& p : kPairs)
        if (name == QLatin1String(p.label) || name == QLatin1String(p.edit)) return &p;
    return nullptr;
}

bool IsPlaceholder(const EditPair& p, const QString& text)
{
    for (const char* placeholder : {p.placeholder, p.awayPlaceholder, p.awayPlaceholderOfPresence})
        if (placeholder && text == U(placeholder)) return true;
    return false;
}

}  // namespace

void MainInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    const bool ownUserTypeBelow6 = m_data.GetUserType() < 6;
    auto saveEngine = [this](int engine) {
        m_data.m_UserOptions.SearchEngine = engine;
        m_data.SaveUserConfig();
    };
    if (name == "CloseButton") {
        OnClose();
    } else if (name == "MinButton") {
        // Hidden: it comes back from the tray; minimised on a desktop without one.
        if (m_pTray && m_pTray->IsCreated()) ShowWindow(false);
        else ShowMinimized();
    } else if (name == "SetButton") {
        OpenMainMenu();
    } else if (name == "UserStateBtn") {
        ShowStateMenu();
    } else if (name == "SearchForumBtn") {
        SwitchSearchPage(1);
        saveEngine(1);
    } else if (name == "SearchUserBtn") {
        SwitchSearchPage(2);
        saveEngine(2);
    } else if (name == "SearchFlockBtn") {
        SwitchSearchPage(0);
        if (ownUserTypeBelow6) saveEngine(0);
    } else if (const EditPair* pair = PairOf(name); pair && name == QLatin1String(pair->label)) {
        StartEditing(msg.pSender, static_cast<CEditUI*>(FindControl(pair->edit)));
    } else if (name == "SearchForumResultBtn") {
        ForumSearch();
    } else if (name == "SearchUserResultBtn") {
        if (m_pSearchUserEdit && !m_pSearchUserEdit->GetText().isEmpty()) SearchFriend();
    } else if (name == "SearchFlockResultBtn") {
        if (m_pSearchFlockEdit && !m_pSearchFlockEdit->GetText().isEmpty()) SearchFlock();
    } else if (name == "SearchReturnBtn") {
        LeaveSearchResults();
    }
}

void MainInterface::OnSelectChanged(TNotifyUI& msg)
{
    // Each tab shows the page of its tree, wherever the layout in use puts it: 群 is page 1 of layout 306 and
    // page 0 of layout 411, which has no friend tree. The recent tree is rebuilt before its page shows.
    if (!msg.pSender || !m_pMainShowTab) return;
    const QString name = msg.pSender->GetName();
    CFriendTreeUI* tree = nullptr;
    if (name == "FriendOption") tree = m_pFriendTree;
    else if (name == "FlockOption") tree = m_pFlockTree;
    else if (name == "RecentOption") {
        UpdateRecentTree();
        tree = m_pRecentTree;
    }
    const int page = tree ? m_pMainShowTab->GetItemIndex(tree) : -1;
    if (page >= 0) m_pMainShowTab->SelectItem(page);
}

void MainInterface::StartEditing(CControlUI* label, CEditUI* edit)
{
    if (!label) return;
    const EditPair* pair = PairOf(label->GetName());
    label->SetVisible(false);
    if (!edit || !pair) return;
    const QString text = label->GetText();
    m_refusedTexts.erase(edit);
    if (edit == m_pSignatureEdit) m_bSignatureEditsReply = m_data.GetOnlineState() == 3;
    edit->SetText(IsPlaceholder(*pair, text) ? QString() : text);
    edit->SetVisible(true);
    edit->SetFocus();
    edit->SetSelAll();
}

void MainInterface::OpenSearchEdit(CEditUI* edit)
{
    if (!edit) return;
    const EditPair* pair = PairOf(edit->GetName());
    StartEditing(pair ? FindControl(pair->label) : nullptr, edit);
}

void MainInterface::OpenShownSearchEdit()
{
    // The edit of the page that is shown (with the flock page shown, the flock edit).
    if (!m_pMainSearchModelTab) return;
    CControlUI* page = m_pMainSearchModelTab->GetItemAt(m_pMainSearchModelTab->GetCurSel());
    if (!page) return;
    const QString name = page->GetName();
    OpenSearchEdit(name == "SearchForumPage" ? m_pSearchForumEdit : name == "SearchUserPage" ? m_pSearchUserEdit
                                                                                             : m_pSearchFlockEdit);
}

void MainInterface::OnKillFocus(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pChengeGroupNameEdit) {
        EndGroupRename();
        return;
    }
    const QString name = msg.pSender->GetName();
    const EditPair* pair = PairOf(name);
    if (!pair || name != QLatin1String(pair->edit)) return;
    auto* edit = static_cast<CEditUI*>(msg.pSender);
    if (!edit->IsVisible()) return;
    // The signature goes to the server, the automatic reply into the user's configuration (and to friends):
    // a text they cannot carry stays open for editing.
    if (edit == m_pSignatureEdit && KeepsRefusedText(edit, false, "MainInterface::OnKillFocus")) return;
    edit->SetVisible(false);
    CControlUI* label = FindControl(pair->label);
    if (!label) return;
    const QString text = edit->GetText();
    if (edit != m_pSignatureEdit) {
        label->SetText(text.isEmpty() ? U(pair->placeholder) : text);
        label->SetVisible(true);
        return;
    }
    // The signature, or the automatic reply when the line showed it as the edit opened (away then).
    const bool away = m_bSignatureEditsReply;
    const std::string gbk = shell::ToGbk(text);
    if (!away) {
        USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
        if (gbk != vlt::FieldText(own.user.signature)) {
            vlt::CopyField(own.user.signature, gbk.substr(0, 63));
            m_data.SetOwnUserInfo(own);
            CVLTUserLink* link = Link();
            if (CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr) exchanges->ProcessModifyUserInfoRequest(own);
        }
    } else if (gbk != vlt::FieldText(m_data.m_UserOptions.AutoReplyMsg)) {
        vlt::CopyField(m_data.m_UserOptions.AutoReplyMsg, gbk.substr(0, 259));
        m_data.SaveUserConfig();
    }
    // The text kept shows, unless the presence went to or from away meanwhile: then the line of the presence now.
    const int presence = m_data.GetOnlineState();
    if (away == (presence == 3))
        label->SetText(text.isEmpty() ? U(away ? pair->awayPlaceholder : pair->placeholder) : text);
    else
        label->SetText(SignatureLine(presence, vlt::FieldText(m_data.GetOwnUserInfo().user.signature)));
    label->SetVisible(true);
}

void MainInterface::FocusLater(CControlUI* control)
{
    QTimer::singleShot(0, GetWidget(), [control] {
        if (control->IsVisible()) control->SetFocus();
    });
}

bool MainInterface::KeepsRefusedText(CEditUI* edit, bool tellAgain, const char* where)
{
    const QString text = edit->GetText();
    QString& told = m_refusedTexts[edit];
    if (!told.isEmpty() && told == text && !tellAgain) return true;   // told once of this text
    const QString refusal = shell::RefusalOfTextWithoutGbk(text, where);
    if (refusal.isEmpty()) return false;
    if (m_bRefusalComing) return true;
    told = text;
    m_bRefusalComing = true;
    const HWND self = GetHWND();
    QTimer::singleShot(0, GetWidget(), [self, edit, refusal] {
        auto* main = dynamic_cast<MainInterface*>(CWindowWnd::FromHandle(self));
        if (!main) return;
        shell::ShowRefusal(main->m_desktop, self, refusal);
        // The window may have gone while the box was up.
        main = dynamic_cast<MainInterface*>(CWindowWnd::FromHandle(self));
        if (!main) return;
        main->m_bRefusalComing = false;
        main->FocusLater(edit);
    });
    return true;
}

void MainInterface::AbandonEditing(CEditUI* edit)
{
    if (!edit || !edit->IsVisible()) return;
    m_refusedTexts.erase(edit);
    if (edit == m_pChengeGroupNameEdit) {
        m_bFriendTreeBusy.store(false);
        edit->SetVisible(false);
        edit->SetText(QString());
        // The label shows the name it had, at its own width again.
        auto* group = dynamic_cast<CFriendTreeBaseNodeUI*>(StoredGroupNode());
        if (CControlUI* label = group ? group->Label("GroupName") : nullptr)
            label->SetFixedWidth(m_pm.GetTextSize(label->GetText(), label->GetFont()).width());
        m_pm.NeedUpdate();
    } else if (const EditPair* pair = PairOf(edit->GetName())) {
        // Closed first, so that the loss of the keys saves nothing; the label keeps the text it showed.
        edit->SetVisible(false);
        if (CControlUI* label = FindControl(pair->label)) label->SetVisible(true);
    }
    if (m_pFriendTree) m_pFriendTree->SetFocus();
}

void MainInterface::OnReturn(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pChengeGroupNameEdit) {
        // Ends the rename the way a click elsewhere does; a name refused stays open with the keys.
        if (m_pChengeGroupNameEdit->IsVisible()) EndGroupRename(true);
        if (!m_pChengeGroupNameEdit->IsVisible() && m_pFriendTree) m_pFriendTree->SetFocus();
    } else if (msg.pSender == m_pSearchUserEdit) {
        if (!m_pSearchUserEdit->GetText().isEmpty()) SearchFriend();
    } else if (msg.pSender == m_pSearchFlockEdit) {
        if (!m_pSearchFlockEdit->GetText().isEmpty()) SearchFlock();
    } else if (msg.pSender == m_pSearchForumEdit) {
        ForumSearch();
    } else if (msg.pSender == m_pSignatureEdit) {
        // A text refused stays open with the keys; any other ends the editing as a click elsewhere does.
        if (KeepsRefusedText(m_pSignatureEdit, true, "MainInterface::OnReturn")) return;
        if (m_pFriendTree) m_pFriendTree->SetFocus();
    }
}

// ---- Searches ----------------------------------------------------------------------------------------

void MainInterface::ShowSearchResults(int count)
{
    if (m_pSearchResultLabel) m_pSearchResultLabel->SetText(U("共搜索到%1条记录").arg(count).left(63));
}

void MainInterface::SearchFriend()
{
    if (m_data.m_UserOptions.SearchEngine != 1 || !m_pSearchUserEdit || !m_pSearchTree || !m_pMainSearchOrShowTab) return;
    const QString text = m_pSearchUserEdit->GetText();
    if (text.isEmpty()) {
        m_pMainSearchOrShowTab->SelectItem(0);
        return;
    }
    if (m_pMainSearchOrShowTab->GetCurSel() != 1) m_pMainSearchOrShowTab->SelectItem(1);
    std::vector<CFriendTreeUI::SearchHit> hits;
    if (auto found = m_data.GetSearchFromFriendMap(shell::ToGbk(text).c_str())) {
        hits.reserve(found->size());
        // The hits are the friend map's records as they are now, never changed in place (a change replaces a
        // record): a row shows the user part of the record itself.
        for (const auto& [marked, info] : *found)
            if (info) hits.push_back({shell::FromGbk(marked), CFriendTreeUI::UserPtr(info, &info->user)});
    }
    ShowSearchResults(m_pSearchTree->ShowSearchFriends(hits));
}

void MainInterface::SearchFlock()
{
    if ((m_data.m_UserOptions.SearchEngine != 2 && m_data.GetUserType() <= 5) || !m_pSearchFlockEdit || !m_pSearchTree ||
        !m_pMainSearchOrShowTab)
        return;
    const QString text = m_pSearchFlockEdit->GetText();
    if (text.isEmpty()) {
        m_pMainSearchOrShowTab->SelectItem(0);
        return;
    }
    if (m_pMainSearchOrShowTab->GetCurSel() != 1) m_pMainSearchOrShowTab->SelectItem(1);
    m_pSearchTree->RemoveAll();
    if (auto found = m_data.GetSearchFromFlockMap(shell::ToGbk(text).c_str()))
        for (const auto& [marked, flock] : *found) m_pSearchTree->AddFlock(flock);
    ShowSearchResults(m_pSearchTree->GetCount());
}

void MainInterface::ForumSearch()
{
    const std::string text = m_pSearchForumEdit ? shell::ToGbk(m_pSearchForumEdit->GetText()) : std::string();
    const CVLTWebPages::Hosts hosts = CVLTWebPages::ReadHosts(platform::ProgramDir() + "/VLTClient.ini");
    CVLTWebPages::OpenOrTell(GetApp().GetDesktop(), GetHWND(), CVLTWebPages::What::Page,
                             CVLTWebPages::ForumSearch(hosts, m_data.GetQDStockKey(false), text).substr(0, 511));
}

void MainInterface::LeaveSearchResults()
{
    if (m_pMainSearchOrShowTab) m_pMainSearchOrShowTab->SelectItem(0);
    if (m_pSearchTree) m_pSearchTree->RemoveAll();
    if (m_pFriendTree) m_pFriendTree->SetFocus();
    CControlUI* label = FindControl("SearchFlockTip");
    if (label && m_pSearchFlockEdit) {
        m_pSearchFlockEdit->SetText(QString());
        m_pSearchFlockEdit->SetVisible(false);
        label->SetText(U("搜索群"));
        label->SetVisible(true);
    }
}
