// FlockSetupInterface — one flock's settings ("群设置", layout 310, class "flockSetupInterface"): four pages
// chosen by the options on the left — the details (id, creation date, name, member count, creator,
// introduction, bulletin), the members (FlockSetupInterfaceMembers.cpp: rows of layout 340, the search, the
// paging by the wheel, appointing, withdrawing and removing members, the invitation window), the own card
// (the nickname in the flock) and the settings (join authentication, how the flock's messages alert).
//
// Changes: six flags follow the edits and options ("textchanged", "selectchanged") against the stored
// values, and "ApplyBtn" is enabled while one is set. Apply sends the stored flock record with the changed
// fields replaced (MSG_MODIFY_FLOCK_INFO_REQ, texts cut between GBK characters), the own nickname
// (MSG_MODIFY_FLOCK_NICKNAME_REQ) and stores the alert mode in the user's config.ini; the three parts are
// independent. The record part waits until this flock's information has arrived (until then the record is
// all zeros and would carry no flock id): its flags stay set, so closing still asks and a later Apply or OK
// sends it. Closing with a change pending asks "你刚刚对群信息做了修改，确定不保存就退出吗?".
//
// Role permissions (member, manager, creator) are applied by every refill of the members page, which also
// puts the stored own nickname back into the card. The server decides; its refusals are shown by the link.
//
// Ownership: the main window makes one per flock (MainInterface::OpenFlockSetupInterface) and registers it
// under the flock id; the window base deletes it after its final message and the destructor takes it out
// of the registry. It owns the modal invitation window while that runs. Threads: GUI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

#include "data/VLTContactRecords.h"
#include "shell/IVLTFlockWindows.h"
#include "toolkit/WindowImplBase.h"

class CButtonUI;
struct Desktop;
class CControlUI;
class CEditUI;
class CLabelUI;
class CListUI;
class COptionUI;
class CRichEditUI;
class CTabLayoutUI;
class CVLTDataManager;
class CVLTLinkExchanges;
class CVLTWindowRegistry;
class InviteFlockUserInterface;

class FlockSetupInterface : public WindowImplBase, public IVLTFlockSetupWindow {
public:
    static constexpr int kRowHeight = 32;       // the member rows of layout 340
    static constexpr int kRowStep = 10;         // rows shown at first and added by the paging
    static constexpr uintptr_t kSearchTimer = 1065;
    static constexpr int kSearchDelayMs = 500;

    FlockSetupInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop, const std::string& flockId);
    ~FlockSetupInterface() override;

    QString GetWindowClassName() const override { return "flockSetupInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(310); }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    void OnItemSelect(TNotifyUI& msg);
    void OnTextChanged(TNotifyUI& msg);
    void OnSelectChanged(TNotifyUI& msg);
    void OnKillFocus(TNotifyUI& msg);
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    // IVLTFlockSetupWindow.
    void ShowPage(int page) override;
    void SetFlockInfo(const FLOCK_DETAIL_INFO& info) override;
    void ShowFlockMember() override;

    bool IsFlockInfoChanged() const;
    // Sends the changes; false (nothing sent or kept, the edits as they are) when a changed text holds
    // characters the service cannot carry, which a box names.
    bool OnBtn_Apply();
    // The close of "CloseButton", "CancleBtn" and (after Apply) "IDOKBtn": asks while a change is pending.
    void CloseWithQuestion();

    // ---- Members page (FlockSetupInterfaceMembers.cpp) ----
    bool AddMemberItem(const USER_INFO& member);
    // This flock's member record of the account (a copy), or null.
    std::unique_ptr<USER_INFO> FindMember(const std::string& account) const;
    int GetMemberCount() const;
    void SortMemberItems();
    void RefreshMembers();
    void OnBtn_SetManager();
    void OnBtn_DelMembers();
    void OnBtn_InvitMembers();
    // Whether a row of role a goes before one of role b: higher role first, then the lower account.
    static bool MemberGoesBefore(int roleA, const std::string& accountA, int roleB, const std::string& accountB);

    const std::string& FlockId() const { return m_flockId; }
    const FLOCK_DETAIL_INFO& FlockRecord() const { return m_flockInfo; }
    const USER_INFO& OwnMember() const { return m_ownMember; }
    int ShownRowLimit() const { return m_nShowLimit; }
    InviteFlockUserInterface* InviteWindow() const { return m_pInvite; }

protected:
    // The timer handling, run inside the guard of HandleCustomMessage.
    virtual void OnTimer(uintptr_t id);

private:
    void InitMsgAlertOptions();
    void ApplyPermissions();
    void RecomputeFlags();
    void UpdateApplyButton();
    int SelectedAuthIndex() const;
    int SelectedAlertIndex() const;
    std::string EditGbk(CControlUI* edit) const;
    CVLTLinkExchanges* Exchanges() const;
    void OnWheel();
    void OnSearchKey(uint32_t vk);
    void OpenSearchEdit();
    void CloseSearchEdit();
    // The member of the selected row, or null.
    std::unique_ptr<USER_INFO> SelectedMember() const;

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    const Desktop& m_desktop;
    std::string m_flockId;              // at most 11 characters
    FLOCK_DETAIL_INFO m_flockInfo;      // the last information received; zeros until then
    bool m_bFlockInfoArrived = false;
    USER_INFO m_ownMember;              // the own entry of the member list; zeros until found
    int m_nShowLimit = kRowStep;
    std::unique_ptr<class CDialogBuilder> m_rowBuilder;
    InviteFlockUserInterface* m_pInvite = nullptr;

    uint8_t m_bFlockCNameChange = 0;
    uint8_t m_bFlockIntroduceChange = 0;
    uint8_t m_bFlockBulletinChange = 0;
    uint8_t m_bFlockNickNameChange = 0;
    uint8_t m_bFlockAuthTypeChange = 0;
    uint8_t m_bFlockMsgAlertChange = 0;

    CButtonUI* m_pMinButton = nullptr;
    CButtonUI* m_pCloseButton = nullptr;
    COptionUI* m_pPageOpts[4] = {};
    CLabelUI* m_pTitleLabel = nullptr;
    CLabelUI* m_pFlagLabel = nullptr;
    CLabelUI* m_pCreateTimeLabel = nullptr;
    CEditUI* m_pNameEdit = nullptr;
    CLabelUI* m_pUserNumLabel = nullptr;
    CLabelUI* m_pCreaterLabel = nullptr;
    CRichEditUI* m_pIntroduceEdit = nullptr;
    CRichEditUI* m_pBulletinEdit = nullptr;
    CEditUI* m_pNickNameEdit = nullptr;
    COptionUI* m_pAuthOpts[3] = {};
    COptionUI* m_pAlertOpts[4] = {};
    CLabelUI* m_pHitLabel = nullptr;
    CButtonUI* m_pOkButton = nullptr;
    CButtonUI* m_pCancelButton = nullptr;
    CButtonUI* m_pApplyButton = nullptr;
    CButtonUI* m_pSearchButton = nullptr;
    CEditUI* m_pSearchEdit = nullptr;
    CListUI* m_pUserList = nullptr;
    CButtonUI* m_pSetManagerButton = nullptr;
    CButtonUI* m_pInviteButton = nullptr;
    CButtonUI* m_pDelMembersButton = nullptr;
    CButtonUI* m_pBanUserButton = nullptr;

    VLT_DECLARE_NOTIFY_MAP()
};
