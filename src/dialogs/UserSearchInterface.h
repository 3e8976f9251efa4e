// UserSearchInterface — the user search ("添加联系人", layout 323): five pages on the left bound to the tab
// layout "SearchTab": the exact search by account or nickname, the search by conditions (sex, age band,
// experience, 23 fields, 6 trading methods), the results (a list of 25 rows a page from the data manager's
// search-result map, with a profile page in the inner tab "ShowSearchTab"), the friend request and the
// application to join a flock. Searches and requests go to the chat server through the chat link; the
// answers come back as window messages (WM_VLT_SEARCH_RESULT from the link, WM_VLT_USER_DETAIL_INFO handed
// on by the main window, whose record this window frees).
//
// Checks refuse with the program's message box and send nothing: both search edits empty, no account,
// oneself, an account already a friend (with its group's name), no flock id, a flock of one's own. A sent
// friend request or flock application closes the window (result 1); so do the seven close buttons.
//
// Ownership: one window at a time (Open raises it), registered in the window registry (kind
// UserSearchInterface); the window base deletes it after its final message and the destructor takes it out.
// Threads: GUI thread only.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "toolkit/WindowImplBase.h"

struct Desktop;
struct SEARCH_RESULT_INFO;
struct SEARCH_USER_REQ;
struct USER_DETAIL_INFO_NEW;
class CButtonUI;
class CComboUI;
class CDialogBuilder;
class CEditUI;
class CLabelUI;
class CListUI;
class COptionUI;
class CVLTDataManager;
class CVLTWindowRegistry;

class UserSearchInterface : public WindowImplBase {
public:
    static constexpr int kFieldCount = 23;
    static constexpr int kTradingCount = 6;
    static constexpr int kResultIcon = 268;   // a result that is no friend: presence unknown

    UserSearchInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop);
    ~UserSearchInterface() override;

    QString GetWindowClassName() const override { return "UserSearchInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(323); }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;

    // 0 the exact search, 1 add a friend, 2 join a flock; other pages do nothing.
    void ShowPage(int page);

    void OnBtn_AccuratelyFind();
    void OnBtn_ConditionFind();
    void OnBtn_PrevPage();
    void OnBtn_NextPage();
    void OnBtn_ViewInfo();
    void OnBtn_DetailBack();
    void OnBtn_AddFriend();
    void OnBtn_SendInvitations();
    void OnBtn_ApplyAdmission();
    void OnReturnKey();
    void OnSearchResult();
    // Fills the profile page from the record and frees it (also when null).
    void OnUserDetailInfo(USER_DETAIL_INFO_NEW* info);

    int CurrentPage() const { return m_nCurPage; }

    // The texts of a result row's columns (GBK in, shown text out): sex, age band and experience; an
    // empty text for a sex that leaves the label as built.
    static QString SexText(const std::string& sex);
    static QString AgeText(int ageBand);
    static QString ExperienceText(uint8_t experience);
    // "%d月%d日" of a "%d-%d" birthday, "(空)" when the month or the day reads as 0.
    static QString BirthdayText(const std::string& birthday);

    // Raises the open window or makes, registers, centres and shows a new one; null when it could not be made.
    static UserSearchInterface* Open(CVLTWindowRegistry& registry, CVLTDataManager& data, const Desktop& desktop);

private:
    void FillRequestHead(SEARCH_USER_REQ& request) const;
    void SendSearch(const SEARCH_USER_REQ& request);
    void UpdatePageLabel();
    void ShowCurrentPage();
    void AddResultItem(const SEARCH_RESULT_INFO& result);
    QString SelectedAccount() const;
    // The group a friend is filed under, "未分组用户" when it has none or no name.
    QString FriendGroupName(const std::string& account);
    int Box(const QString& text, const QString& title);
    // True, after the box that names them, when the id and remark typed for a request hold characters the
    // service cannot carry: the request is not sent and the window stays as it is.
    bool RefuseTyped(CEditUI* id, CEditUI* remark, const char* where);

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    const Desktop& m_desktop;
    int m_nTotalPage = 0;
    int m_nCurPage = 0;
    std::unique_ptr<CDialogBuilder> m_rowBuilder;

    CButtonUI* m_pCloseButtons[7] = {};
    CButtonUI* m_pMinButton = nullptr;
    COptionUI* m_pAccuratelyFindUserOpt = nullptr;
    COptionUI* m_pConditionFindUserOpt = nullptr;
    COptionUI* m_pFindResultsOpt = nullptr;
    COptionUI* m_pAddFriendOpt = nullptr;
    COptionUI* m_pAddFlockOpt = nullptr;
    CEditUI* m_pUserNameEdit = nullptr;
    CEditUI* m_pCNameEdit = nullptr;
    CButtonUI* m_pAccuratelyFindBtn = nullptr;
    CComboUI* m_pUserSexCombo = nullptr;
    CComboUI* m_pAgeCombo = nullptr;
    CComboUI* m_pExperCombo = nullptr;
    COptionUI* m_pFieldOpts[kFieldCount] = {};
    COptionUI* m_pTradingOpts[kTradingCount] = {};
    CButtonUI* m_pConditionFindBtn = nullptr;
    CListUI* m_pSearchResultList = nullptr;
    CLabelUI* m_pPageLabel = nullptr;
    CButtonUI* m_pPrevPageBtn = nullptr;
    CButtonUI* m_pNextPageBtn = nullptr;
    CButtonUI* m_pAddFriendBtn = nullptr;
    CControlUI* m_pViewInfoBtn = nullptr;
    CEditUI* m_pDetailEdits[10] = {};
    CButtonUI* m_pAddFriendResultBtn = nullptr;
    CControlUI* m_pDetailBackBtn = nullptr;
    CEditUI* m_pAddUserNameEdit = nullptr;
    CEditUI* m_pAddUserRemarkInfoEdit = nullptr;
    CButtonUI* m_pSendInvitationsBtn = nullptr;
    CEditUI* m_pAddFlockNameEdit = nullptr;
    CEditUI* m_pAddFlockRemaekInfoEdit = nullptr;
    CButtonUI* m_pApplyAdmissionBtn = nullptr;
};
