/*
 * Runs the window for finding users and for asking to befriend one or to join a flock. A search or
 * profile request leaves through the link's exchanges object, and the answer comes back later as a
 * window message. Search results are then read page by page from the data manager, while a profile
 * arrives as a heap record inside its message. The account in the selected result row feeds both
 * the profile request and the friend request page. InitWindow has to look up the controls before
 * the handlers can do useful work. Account and profile text is held as GBK bytes and converted to
 * QString for display.
 */
#include "dialogs/UserSearchInterface.h"

#include <cstdio>
#include <cstdlib>

#include "controls/CFriendTreeText.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/Desktop.h"
#include "shell/ShellText.h"
#include "shell/TextWithoutGbk.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"

namespace {

// InitWindow stores these by index in m_pCloseButtons, and OnClick treats them alike: a click on
// one of them closes the whole window, not just a page.
const char* const kCloseButtons[7] = {"CloseButton",          "CloseAccuratelyFindBtn",  "CloseConditionFindBtn",
                                      "CloseSearchResultBtn", "CloseSendInvitationsBtn", "CloseApplyAdmissionBtn",
                                      "CloseDetailResultBtn"};

// The index of a name is its character position in the interests string of a search, so reordering
// this table changes what is sent for the same ticked box.
const char* const kFieldOpts[UserSearchInterface::kFieldCount] = {
    "FieldMacroEconomyOpt", "FieldNonferrousMetalOpt", "FieldAgricultureProductsOpt", "FieldSoftGoodsOpt",
    "FieldPetrochemicalIndustryOpt", "FieldSteelOpt", "FieldCoalOpt", "FieldGoldOpt", "FieldExchangeRateOpt",
    "FieldRealEstateOpt", "FieldAutomobileOpt", "FieldDomesticApplianceOpt", "FieldMakeWineOpt", "FieldDrinksOpt",
    "FieldLogisticsOpt", "FieldPowerOpt", "FieldCommunicationOpt", "FieldElectromechanicalEquipmentOpt",
    "FieldBiopharmaceuticalOpt", "FieldFinanceOpt", "FieldPublicServiceOpt", "FieldEmergIndustriesOpt", "FieldOtherOpt"};

// The index of a name is its bit number in tradingStyles: entry 0 sets 1, entry 2 sets 4, entry 5
// sets 32. Keep the order.
const char* const kTradingOpts[UserSearchInterface::kTradingCount] = {"TradBasicAnalysisOpt", "TradTrendAnalysisOpt",
                                                                      "TradProgrammingOpt",   "TradArbitrageOpt",
                                                                      "TradHedgingOpt",       "TradOtherOpt"};

// The profile edits in the order they are filled: account, nickname, signature, phone, mobile, e-mail,
// IP address, area, sex, birthday.
const char* const kDetailEdits[10] = {"DetailUsernameEdit", "DetailCNameEdit", "DetailSignedEdit", "DetailPhoneEdit",
                                      "DetailMobilEdit",    "DetailEmailEdit", "DetailIpAddrEdit", "DetailAreaEdit",
                                      "DetailSexEdit",      "DetailBirthEdit"};

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The limit counts GBK bytes, not characters: with a max of 39, plain ASCII text may have 39
// characters, but text in two-byte Chinese characters only about half as many.
std::string EditText(const CEditUI* edit, std::size_t max)
{
    // The conversion comes before the cut because the record fields are sized in bytes. A control
    // missing from the layout reads as empty text.
    return edit ? shell::ToGbk(edit->GetText()).substr(0, max) : std::string();
}

// Gives null when there is no link or the link is of another class, so callers test the result
// before they send.
CVLTLinkExchanges* Exchanges(CVLTDataManager& data)
{
    auto* link = dynamic_cast<CVLTUserLink*>(data.GetUserLink());
    return link ? link->Exchanges() : nullptr;
}

// Used for profile fields, where a visible mark tells an empty value from one that has not been
// loaded.
QString OrEmptyMark(const std::string& gbk) { return gbk.empty() ? U("(空)") : shell::FromGbk(gbk); }

}  // namespace

UserSearchInterface::UserSearchInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop)
    : m_data(data), m_registry(registry), m_desktop(desktop)
{
}

// Passes the same kind and empty key that Open uses, so the call names the registry entry under
// which this window was opened.
UserSearchInterface::~UserSearchInterface() { m_registry.Forget(VLTWindowKind::UserSearchInterface, std::string(), this); }

UserSearchInterface* UserSearchInterface::Open(CVLTWindowRegistry& registry, CVLTDataManager& data, const Desktop& desktop)
{
    // The lambda captures by reference, so it may run only while Open itself is running. It
    // returns null when the native window could not be created.
    CWindowWnd* window = registry.Open(VLTWindowKind::UserSearchInterface, std::string(), [&]() -> CWindowWnd* {
        auto* search = new UserSearchInterface(data, registry, desktop);
        // Taking the maximize box and the thick frame out of the style gives a window of fixed
        // size that the user cannot drag larger.
        if (!search->Create(nullptr, U("添加联系人"), UI_WNDSTYLE_FRAME & ~(WS_MAXIMIZEBOX | WS_THICKFRAME), 0)) return nullptr;
        // Centred before it is shown, so the window does not appear in one place and then jump to
        // another.
        search->CenterWindow();
        search->ShowWindow(true, true);
        return search;
    });
    return dynamic_cast<UserSearchInterface*>(window);
}

void UserSearchInterface::InitWindow()
{
    // Each lookup is followed by a cast to the expected class, so a control that is missing or of
    // another type becomes null. That is why the handlers test their pointers before use.
    auto find = [this](const char* name) { return m_pm.FindControl(QString::fromLatin1(name)); };
    for (int i = 0; i < 7; ++i) m_pCloseButtons[i] = dynamic_cast<CButtonUI*>(find(kCloseButtons[i]));
    m_pMinButton = dynamic_cast<CButtonUI*>(find("MinButton"));
    m_pAccuratelyFindUserOpt = dynamic_cast<COptionUI*>(find("AccuratelyFindUserOpt"));
    m_pConditionFindUserOpt = dynamic_cast<COptionUI*>(find("ConditionFindUserOpt"));
    m_pFindResultsOpt = dynamic_cast<COptionUI*>(find("FindResultsOpt"));
    m_pAddFriendOpt = dynamic_cast<COptionUI*>(find("AddFriendOpt"));
    m_pAddFlockOpt = dynamic_cast<COptionUI*>(find("AddFlockOpt"));
    m_pUserNameEdit = dynamic_cast<CEditUI*>(find("UserNameEdit"));
    m_pCNameEdit = dynamic_cast<CEditUI*>(find("CNameEdit"));
    m_pAccuratelyFindBtn = dynamic_cast<CButtonUI*>(find("AccuratelyFindBtn"));
    m_pUserSexCombo = dynamic_cast<CComboUI*>(find("UserSexCombo"));
    m_pAgeCombo = dynamic_cast<CComboUI*>(find("AgeCombo"));
    m_pExperCombo = dynamic_cast<CComboUI*>(find("ExperCombo"));
    for (int i = 0; i < kFieldCount; ++i) m_pFieldOpts[i] = dynamic_cast<COptionUI*>(find(kFieldOpts[i]));
    for (int i = 0; i < kTradingCount; ++i) m_pTradingOpts[i] = dynamic_cast<COptionUI*>(find(kTradingOpts[i]));
    m_pConditionFindBtn = dynamic_cast<CButtonUI*>(find("ConditionFindBtn"));
    m_pSearchResultList = dynamic_cast<CListUI*>(find("SearchResultList"));
    m_pPageLabel = dynamic_cast<CLabelUI*>(find("PageLabel"));
    m_pPrevPageBtn = dynamic_cast<CButtonUI*>(find("PrevPageBtn"));
    m_pNextPageBtn = dynamic_cast<CButtonUI*>(find("NextPageBtn"));
    m_pAddFriendBtn = dynamic_cast<CButtonUI*>(find("AddFriendBtn"));
    // Kept as a plain control without a cast, since OnClick only compares its address with the
    // sender.
    m_pViewInfoBtn = find("ViewInfoBtn");
    for (int i = 0; i < 10; ++i) m_pDetailEdits[i] = dynamic_cast<CEditUI*>(find(kDetailEdits[i]));
    m_pAddFriendResultBtn = dynamic_cast<CButtonUI*>(find("AddFriendResultBtn"));
    m_pDetailBackBtn = find("DetailBackBtn");
    m_pAddUserNameEdit = dynamic_cast<CEditUI*>(find("AddUserNameEdit"));
    m_pAddUserRemarkInfoEdit = dynamic_cast<CEditUI*>(find("AddUserRemarkInfoEdit"));
    m_pSendInvitationsBtn = dynamic_cast<CButtonUI*>(find("SendInvitationsBtn"));
    m_pAddFlockNameEdit = dynamic_cast<CEditUI*>(find("AddFlockNameEdit"));
    m_pAddFlockRemaekInfoEdit = dynamic_cast<CEditUI*>(find("AddFlockRemaekInfoEdit"));
    m_pApplyAdmissionBtn = dynamic_cast<CButtonUI*>(find("ApplyAdmissionBtn"));
    // Picks the first entry where the layout selected none. OnBtn_ConditionFind reads index 0 as
    // "no condition", so an untouched combo does not narrow the search.
    for (CComboUI* combo : {m_pUserSexCombo, m_pAgeCombo, m_pExperCombo})
        if (combo && combo->GetCurSel() < 0 && combo->GetCount() > 0) combo->SelectItem(0, false, false);
    // The results page stays out of reach until OnSearchResult has at least one page to show.
    if (m_pFindResultsOpt) m_pFindResultsOpt->SetEnabled(false);
}

int UserSearchInterface::Box(const QString& text, const QString& title)
{
    return m_desktop.MessageBox(GetHWND(), text, title, 1, 0);
}

// ---- Messages and keys ----------------------------------------------------------------------------

LRESULT UserSearchInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    // This message is only a signal: the results themselves are already in the data manager, where
    // OnSearchResult fetches them.
    if (uMsg == WM_VLT_SEARCH_RESULT) {
        OnSearchResult();
        return 0;
    }
    // lParam carries a pointer to a heap record, and OnUserDetailInfo takes ownership of it.
    // Nothing may use the pointer after this call.
    if (uMsg == WM_VLT_USER_DETAIL_INFO) {
        OnUserDetailInfo(reinterpret_cast<USER_DETAIL_INFO_NEW*>(lParam));
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

// Return triggers the action of the open page and is reported as handled, so the base class does
// not see it. Other keys go to the base class.
LRESULT UserSearchInterface::ResponseDefaultKeyEvent(WPARAM wParam)
{
    if (wParam == VK_RETURN) {
        OnReturnKey();
        return 1;
    }
    return WindowImplBase::ResponseDefaultKeyEvent(wParam);
}

void UserSearchInterface::OnReturnKey()
{
    // The selected page option decides what Return does. When none of these four is selected, as
    // on the results page, the key has no effect.
    if (m_pAccuratelyFindUserOpt && m_pAccuratelyFindUserOpt->IsSelected()) OnBtn_AccuratelyFind();
    else if (m_pConditionFindUserOpt && m_pConditionFindUserOpt->IsSelected()) OnBtn_ConditionFind();
    else if (m_pAddFriendOpt && m_pAddFriendOpt->IsSelected()) OnBtn_SendInvitations();
    else if (m_pAddFlockOpt && m_pAddFlockOpt->IsSelected()) OnBtn_ApplyAdmission();
}

// Page numbers for callers: 0 is the exact search, 1 the friend request, 2 the flock application.
// Another number leaves the current page as it is.
void UserSearchInterface::ShowPage(int page)
{
    COptionUI* option = page == 0 ? m_pAccuratelyFindUserOpt : page == 1 ? m_pAddFriendOpt : page == 2 ? m_pAddFlockOpt : nullptr;
    if (option) option->Selected(true);
}

void UserSearchInterface::OnClick(TNotifyUI& msg)
{
    CControlUI* sender = msg.pSender;
    // This test must come first: controls missing from the layout are null pointers, and a null
    // sender would compare equal to one of them.
    if (!sender) return;
    for (CButtonUI* close : m_pCloseButtons)
        if (close && sender == close) {
            // Return straight after closing, so that no further member is compared once the window
            // is on its way out.
            CloseDialog();
            return;
        }
    if (sender == m_pMinButton) SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    else if (sender == m_pAccuratelyFindBtn) OnBtn_AccuratelyFind();
    else if (sender == m_pConditionFindBtn) OnBtn_ConditionFind();
    else if (sender == m_pPrevPageBtn) OnBtn_PrevPage();
    else if (sender == m_pNextPageBtn) OnBtn_NextPage();
    else if (sender == m_pViewInfoBtn) OnBtn_ViewInfo();
    else if (sender == m_pAddFriendBtn || sender == m_pAddFriendResultBtn) OnBtn_AddFriend();
    else if (sender == m_pSendInvitationsBtn) OnBtn_SendInvitations();
    else if (sender == m_pApplyAdmissionBtn) OnBtn_ApplyAdmission();
    else if (sender == m_pDetailBackBtn) OnBtn_DetailBack();
}

// ---- Searching ------------------------------------------------------------------------------------

void UserSearchInterface::FillRequestHead(SEARCH_USER_REQ& request) const
{
    // Fills the part common to both kinds of search with neutral values. The callers then
    // overwrite only the conditions they use.
    vlt::CopyField(request.ownAccount, m_data.GetOwnAccount().substr(0, 11));
    request.one = 1;
    // A blank stands for "no experience chosen", the same value OnBtn_ConditionFind sends when its
    // combo is at index 0.
    request.experience = ' ';
    // One '0' for each field of interest means that none is ticked, which is how an exact search
    // leaves it.
    vlt::CopyField(request.interests, std::string(kFieldCount, '0'));
    request.pageSize = 25;
}

void UserSearchInterface::SendSearch(const SEARCH_USER_REQ& request)
{
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data)) exchanges->ProcessSearchUserRequest(request);
    else CQDLogManager::WriteLog(1, "UserSearchInterface::SendSearch no chat link");
    // Both search buttons go off together, whichever was used, and OnSearchResult turns them on
    // again. A click therefore cannot start a second search while one is pending.
    if (m_pAccuratelyFindBtn) m_pAccuratelyFindBtn->SetEnabled(false);
    if (m_pConditionFindBtn) m_pConditionFindBtn->SetEnabled(false);
}

void UserSearchInterface::OnBtn_AccuratelyFind()
{
    const std::string account = EditText(m_pUserNameEdit, 11);
    const std::string nickName = EditText(m_pCNameEdit, 39);
    // One of the two is enough; the other may stay empty. The check runs on the converted text,
    // before a request is built.
    if (account.empty() && nickName.empty()) {
        Box(U("Velinta账号、昵称至少输入一项"), U("查找联系人提示信息"));
        return;
    }
    SEARCH_USER_REQ request;
    FillRequestHead(request);
    vlt::CopyField(request.account, account);
    vlt::CopyField(request.nickName, nickName);
    SendSearch(request);
}

void UserSearchInterface::OnBtn_ConditionFind()
{
    SEARCH_USER_REQ request;
    FillRequestHead(request);
    const int sex = m_pUserSexCombo ? m_pUserSexCombo->GetCurSel() : 0;
    // Index 0 leaves the field as it was. Index 1 sends "0" and index 2 sends "1", the values
    // SexText shows as 男 and 女.
    if (sex > 0) vlt::CopyField(request.sex, std::to_string(sex - 1));
    const int age = m_pAgeCombo ? m_pAgeCombo->GetCurSel() : 0;
    // Turns the combo index into the decade used by AgeText: index 1 gives 1 * 10 + 40 = 50, index
    // 5 gives 90. Index 0, or no selection, gives 0 for no condition.
    request.ageBand = age > 0 ? age * 10 + 40 : 0;
    const int experience = m_pExperCombo ? m_pExperCombo->GetCurSel() : 0;
    // Index 1 to 5 becomes 'A' to 'E', the letters ExperienceText reads back; index 3, for
    // example, gives 'C'. Anything outside that range is sent as a blank.
    request.experience = experience >= 1 && experience <= 5 ? static_cast<uint8_t>('A' + experience - 1) : ' ';
    std::string fields(kFieldCount, '0');
    for (int i = 0; i < kFieldCount; ++i)
        if (m_pFieldOpts[i] && m_pFieldOpts[i]->IsSelected()) fields[i] = '1';
    vlt::CopyField(request.interests, fields);
    uint32_t trading = 0;
    // Ticked styles are combined as bits: with options 0 and 3 ticked the value is 1 + 8 = 9.
    for (int i = 0; i < kTradingCount; ++i)
        if (m_pTradingOpts[i] && m_pTradingOpts[i]->IsSelected()) trading |= 1u << i;
    request.tradingStyles = trading;
    SendSearch(request);
}

void UserSearchInterface::OnSearchResult()
{
    // The buttons come back before the result is looked at, so a search without hits can be
    // changed and repeated at once.
    if (m_pAccuratelyFindBtn) m_pAccuratelyFindBtn->SetEnabled(true);
    if (m_pConditionFindBtn) m_pConditionFindBtn->SetEnabled(true);
    // Pages count from 1, and each new result starts at the first page, whatever page the last
    // search was left on.
    m_nCurPage = 1;
    m_nTotalPage = m_data.GetSearchResultPageCount();
    // The early return leaves the old rows in the list, but disabling the results option keeps the
    // user from opening them.
    if (m_nTotalPage == 0) {
        if (m_pFindResultsOpt) m_pFindResultsOpt->SetEnabled(false);
        Box(U("没有查找到符合相关条件的用户"), U("查找联系人提示信息"));
        return;
    }
    if (m_pFindResultsOpt) {
        m_pFindResultsOpt->SetEnabled(true);
        m_pFindResultsOpt->Selected(true);
    }
    UpdatePageLabel();
    ShowCurrentPage();
}

void UserSearchInterface::UpdatePageLabel()
{
    if (m_pPageLabel) m_pPageLabel->SetText(U("当前第%1页，共%2页").arg(m_nCurPage).arg(m_nTotalPage));
    // On page 1 of 3 only "next" is enabled, on page 3 of 3 only "previous", and on a single page
    // neither.
    if (m_pPrevPageBtn) m_pPrevPageBtn->SetEnabled(m_nCurPage != 1 && m_nTotalPage != 0);
    if (m_pNextPageBtn) m_pNextPageBtn->SetEnabled(m_nCurPage != m_nTotalPage);
}

void UserSearchInterface::OnBtn_PrevPage()
{
    // The bound is checked here as well as in the button state, so the page number cannot drop
    // below 1.
    if (m_nCurPage <= 1) return;
    --m_nCurPage;
    UpdatePageLabel();
    ShowCurrentPage();
}

void UserSearchInterface::OnBtn_NextPage()
{
    // Keeps the page number from passing the last page, even if the handler is called while the
    // button should be off.
    if (m_nCurPage >= m_nTotalPage) return;
    ++m_nCurPage;
    UpdatePageLabel();
    ShowCurrentPage();
}

void UserSearchInterface::ShowCurrentPage()
{
    if (m_nCurPage == 0 || !m_pSearchResultList) return;
    // The old rows go before the new page is fetched, so a page the data manager does not have
    // shows as an empty list and not as the previous one.
    m_pSearchResultList->RemoveAll();
    const auto results = m_data.GetResultFromSearchResultMap(m_nCurPage);
    if (!results) return;
    for (const auto& result : *results)
        if (result) AddResultItem(*result);
    // Selecting the first row gives SelectedAccount an answer at once, without a click in the
    // list.
    if (m_pSearchResultList->GetCount() > 0) m_pSearchResultList->SelectItem(0, false, false);
}

QString UserSearchInterface::SexText(const std::string& sex)
{
    // atoi yields 0 for text without digits, so an empty field reads as 男. A number other than 0
    // or 1 gives an empty string, which AddResultItem takes as "leave the label alone".
    const int value = std::atoi(sex.c_str());
    return value == 0 ? U("男") : value == 1 ? U("女") : QString();
}

// Takes the decades that OnBtn_ConditionFind produces, so the two must change together. A band of
// 0, or one not listed, shows as not filled in.
QString UserSearchInterface::AgeText(int ageBand)
{
    switch (ageBand) {
    case 50: return U("50后或更早");
    case 60: return U("60后");
    case 70: return U("70后");
    case 80: return U("80后");
    case 90: return U("90后及以后");
    default: return U("未填写");
    }
}

// Reads the letters OnBtn_ConditionFind sends. The blank for "not chosen" falls through to the
// default text.
QString UserSearchInterface::ExperienceText(uint8_t experience)
{
    switch (experience) {
    case 'A': return U("一年以内");
    case 'B': return U("1 - 2 年");
    case 'C': return U("3 - 5 年");
    case 'D': return U("6 - 10年");
    case 'E': return U("10年以上");
    default: return U("未填写");
    }
}

QString UserSearchInterface::BirthdayText(const std::string& birthday)
{
    int month = 0, day = 0;
    // Both numbers must be present and not zero: "7-15" becomes 7月15日, while "0-0", "7" and an
    // empty field all give the empty mark.
    if (std::sscanf(birthday.c_str(), "%d-%d", &month, &day) != 2 || month == 0 || day == 0) return U("(空)");
    return U("%1月%2日").arg(month).arg(day);
}

void UserSearchInterface::AddResultItem(const SEARCH_RESULT_INFO& result)
{
    // The builder is kept for the life of the window. The first row loads layout 345, and later
    // rows are made from the markup it already holds, which spares a load for each result.
    if (!m_rowBuilder) m_rowBuilder = std::make_unique<CDialogBuilder>();
    CControlUI* made = m_rowBuilder->GetMarkup() ? m_rowBuilder->Create(this, &m_pm)
                                                 : m_rowBuilder->Create(QString::number(345), "XML", this, &m_pm);
    auto* row = dynamic_cast<CListContainerElementUI*>(made);
    if (!row) {
        // A root element of another class cannot be a list row, so it is freed here. Deleting null
        // is harmless if nothing was made.
        delete made;
        return;
    }
    auto set = [row](const char* name, const QString& text) {
        if (CControlUI* c = row->FindSubControl(QString::fromLatin1(name))) c->SetText(text);
    };
    const std::string account = vlt::FieldText(result.account);
    if (CControlUI* icon = row->FindSubControl("SearchItemUserIcon")) {
        // A result carries no presence: a friend shows his presence as the contact tree does, anybody else
        // the plain user icon.
        const auto friendRecord = m_data.CurrentFriend(account);
        icon->SetBkImage(friendRecord ? CFriendTreeText::FriendIconImage(friendRecord->user, true)
                                      : CFriendTreeText::IconImage(kResultIcon, true));
    }
    const std::string nickName = vlt::FieldText(result.nickName);
    const std::string area = vlt::FieldText(result.area);
    set("SearchItemUserName", shell::FromGbk(account));
    set("SearchItemCName", shell::FromGbk(nickName.empty() ? account : nickName));
    const QString sex = SexText(vlt::FieldText(result.sex));
    // An empty text means an unknown value; the label then keeps what the layout gave it.
    if (!sex.isEmpty()) set("SearchItemUserSex", sex);
    set("SearchItemAge", AgeText(result.ageBand));
    set("SearchItemTradeExp", ExperienceText(result.experience));
    set("SearchItemUserArea", area.empty() ? U("其他") : shell::FromGbk(area));
    // A row the list refuses still belongs to this method and has to be deleted, or it would leak.
    if (!m_pSearchResultList->Add(row)) delete row;
}

// Reads the account back from the label that AddResultItem filled, so that label must go on
// holding the bare account. Without a list, a selection or a label the result is empty, and
// callers then do nothing.
QString UserSearchInterface::SelectedAccount() const
{
    if (!m_pSearchResultList) return QString();
    const int selected = m_pSearchResultList->GetCurSel();
    if (selected < 0) return QString();
    auto* row = dynamic_cast<CContainerUI*>(m_pSearchResultList->GetItemAt(selected));
    CControlUI* label = row ? row->FindSubControl("SearchItemUserName") : nullptr;
    return label ? label->GetText() : QString();
}

// ---- Profile --------------------------------------------------------------------------------------

void UserSearchInterface::OnBtn_ViewInfo()
{
    const QString account = SelectedAccount();
    if (account.isEmpty()) return;
    // Only asks for the profile. The edits are filled when WM_VLT_USER_DETAIL_INFO brings the
    // answer to OnUserDetailInfo.
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data))
        exchanges->ProcessUserDetailInfoRequestNew(shell::ToGbk(account).substr(0, 11));
}

void UserSearchInterface::OnUserDetailInfo(USER_DETAIL_INFO_NEW* info)
{
    // Takes ownership first, so the record is freed on every way out. The reference below is valid
    // only as long as this pointer lives.
    std::unique_ptr<USER_DETAIL_INFO_NEW> record(info);
    if (!record) return;
    const USER_DETAIL_INFO& d = record->detail;
    // The index follows the order of kDetailEdits, so a change to that table must be matched in
    // the calls below. Edits missing from the layout are skipped.
    auto set = [this](int index, const QString& text) {
        if (m_pDetailEdits[index]) m_pDetailEdits[index]->SetText(text);
    };
    set(0, shell::FromGbk(vlt::FieldText(d.user.account)));
    set(1, OrEmptyMark(vlt::FieldText(d.user.nickName)));
    set(2, OrEmptyMark(vlt::FieldText(d.user.signature)));
    set(3, OrEmptyMark(vlt::FieldText(d.phone)));
    set(4, OrEmptyMark(vlt::FieldText(d.mobile)));
    set(5, OrEmptyMark(vlt::FieldText(d.email)));
    set(6, OrEmptyMark(vlt::FieldText(d.ipAddress)));
    set(7, OrEmptyMark(vlt::FieldText(d.area)));
    set(8, std::atoi(vlt::FieldText(d.sex).c_str()) != 0 ? U("女") : U("男"));
    set(9, BirthdayText(vlt::FieldText(d.birthday)));
}

void UserSearchInterface::OnBtn_DetailBack()
{
    // Clears the profile so that the next one opened does not start with this person's data while
    // its answer is on the way.
    for (CEditUI* edit : m_pDetailEdits)
        if (edit) edit->SetText(QString());
}

// ---- Friend request and flock application -------------------------------------------------------

void UserSearchInterface::OnBtn_AddFriend()
{
    const QString account = SelectedAccount();
    if (account.isEmpty()) return;
    // Only switches page and fills in the account. Nothing is sent until the user confirms there,
    // where OnBtn_SendInvitations makes its own checks.
    if (m_pAddFriendOpt) m_pAddFriendOpt->Selected(true);
    if (m_pAddUserNameEdit) m_pAddUserNameEdit->SetText(account);
}

// Builds the key of the friend's group from group number and type byte. Type 1 looks for "0-1"
// among the system groups; for group 4, type 3 gives "4-0" and type 2 gives "4-2". Someone who is
// not a friend gives an empty string, and a group that is missing or has no name gives the text
// for ungrouped users.
QString UserSearchInterface::FriendGroupName(const std::string& account)
{
    const auto info = m_data.GetFromFriendMap(account.c_str());
    if (!info) return QString();
    std::string name;
    // Two 32-bit numbers of up to 11 characters, a dash and the closing zero need 24 bytes, so the
    // key fits.
    char key[32];
    const int type = info->user.userType;
    if (type == 1) {
        std::snprintf(key, sizeof key, "0-%d", type);
        if (const auto group = m_data.GetFromSysGroupMap(key)) name = vlt::FieldText(group->name);
    } else {
        if (type == 3) std::snprintf(key, sizeof key, "%d-0", static_cast<int>(info->groupId));
        else std::snprintf(key, sizeof key, "%d-%d", static_cast<int>(info->groupId), type);
        if (const auto group = m_data.GetFromGroupMap(key)) name = vlt::FieldText(group->name);
    }
    return name.empty() ? U("未分组用户") : shell::FromGbk(name);
}

// True means the text was refused. The caller then returns before it builds a request, and the
// window stays open for a correction.
bool UserSearchInterface::RefuseTyped(CEditUI* id, CEditUI* remark, const char* where)
{
    return shell::RefuseEditsWithoutGbk(m_desktop, GetHWND(), {id, remark}, where);
}

void UserSearchInterface::OnBtn_SendInvitations()
{
    const QString title = U("添加联系人提示信息");
    const std::string account = EditText(m_pAddUserNameEdit, 11);
    if (account.empty()) {
        Box(U("请输入Velinta账号"), title);
        return;
    }
    // The user's own account is known in two forms, the login account and the own account, and
    // neither may be the target.
    if (account == m_data.GetLoginAccount() || account == m_data.GetOwnAccount()) {
        Box(U("不可以添加自己为好友"), title);
        return;
    }
    // Existing friends are turned away here, with the name of their group, so no request goes out
    // for them.
    if (m_data.GetFromFriendMap(account.c_str())) {
        const QString text = U("此账号已在您的联系人列表中，所在分组为\"%1\"").arg(FriendGroupName(account));
        Box(text, title);   // group names are at most 39 bytes: far inside the 511 of the text
        return;
    }
    if (RefuseTyped(m_pAddUserNameEdit, m_pAddUserRemarkInfoEdit, "UserSearchInterface::OnBtn_SendInvitations")) return;
    ADD_FRIEND_REQ request;
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    // The sender's name comes from the own profile record, cut to the same limits as typed text:
    // 11 bytes for the account and 39 for the nickname.
    vlt::CopyField(request.requester, vlt::FieldText(own.user.account).substr(0, 11));
    vlt::CopyField(request.requesterNick, vlt::FieldText(own.user.nickName).substr(0, 39));
    vlt::CopyField(request.target, account);
    vlt::CopyField(request.remark, EditText(m_pAddUserRemarkInfoEdit, 39));
    // Despite its name, this field carries the next sequence number from the data manager.
    request.zero = m_data.GetNextSequence();
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data)) exchanges->ProcessAddFriendRequest(request);
    else CQDLogManager::WriteLog(1, "UserSearchInterface::OnBtn_SendInvitations no chat link");
    // Reached only after all the checks have passed. The earlier returns leave the window open
    // with the typed text still in place.
    CloseDialog();
}

void UserSearchInterface::OnBtn_ApplyAdmission()
{
    const QString title = U("添加群提示信息");
    // Follows the steps of OnBtn_SendInvitations, but reads the edits of the flock page and cuts
    // the flock account to 11 bytes as well.
    const std::string flockId = EditText(m_pAddFlockNameEdit, 11);
    if (flockId.empty()) {
        Box(U("请输入群账号"), title);
        return;
    }
    // Membership is checked before the text check and the request, so a flock the user already
    // belongs to gets only a message box.
    if (m_data.IsFlockMember(flockId.c_str())) {
        Box(U("您已经是该群的成员"), title);
        return;
    }
    if (RefuseTyped(m_pAddFlockNameEdit, m_pAddFlockRemaekInfoEdit, "UserSearchInterface::OnBtn_ApplyAdmission")) return;
    JOIN_FLOCK_REQ request;
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    vlt::CopyField(request.applicant, vlt::FieldText(own.user.account).substr(0, 11));
    vlt::CopyField(request.applicantNick, vlt::FieldText(own.user.nickName).substr(0, 39));
    vlt::CopyField(request.flockId, flockId);
    vlt::CopyField(request.remark, EditText(m_pAddFlockRemaekInfoEdit, 39));
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data)) exchanges->ProcessJoinFlockRequest(request);
    else CQDLogManager::WriteLog(1, "UserSearchInterface::OnBtn_ApplyAdmission no chat link");
    CloseDialog();
}
