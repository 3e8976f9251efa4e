// InviteFlockUserInterface — inviting friends into a flock ("邀请群成员", layout 309), opened modally by the
// flock settings window's "InvitMembersButton" (owned by it, without a taskbar button). The user's contact
// tree ("InviteALLTree": friend groups, "未分组用户", the system groups, "陌生人"), the search's marked hits
// ("InviteSearchTree", by Return, the button or 500 ms after the last key, timer 1043) and the send list
// ("InviteSendTree"). A member of the flock or a friend already listed is not added (the warning line says
// why); "您还可以邀请" shows 500 less the listed and the members (it may go below 0). "发送邀请" sends one
// MSG_INVITE_FLOCK_USER_REQ per listed friend, in list order, and closes with 1.
//
// The invitation carries the settings window's own flock id, never an empty one from a flock record that
// has not arrived yet; the flock name comes from that record. Tree nodes hold shared friend records.
//
// Ownership: made and run by FlockSetupInterface::OnBtn_InvitMembers; the window base deletes it after its
// final message. Threads: GUI thread only.
#pragma once

#include <QString>

#include <memory>

#include "data/VLTContactRecords.h"
#include "toolkit/WindowImplBase.h"

class CButtonUI;
class CFriendTreeUI;
class CLabelUI;
class CRichEditUI;
class CTabLayoutUI;
class CTreeNodeUI;
class CVLTDataManager;
class FlockSetupInterface;

class InviteFlockUserInterface : public WindowImplBase {
public:
    static constexpr int kMaxMembers = 500;
    static constexpr uintptr_t kSearchTimer = 1043;
    static constexpr int kSearchDelayMs = 500;

    explicit InviteFlockUserInterface(CVLTDataManager& data);
    ~InviteFlockUserInterface() override;

    QString GetWindowClassName() const override { return "InviteFlockUserInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(309); }
    CControlUI* CreateControl(const QString& className) override;
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    void OnItemClick(TNotifyUI& msg);
    void OnItemActivate(TNotifyUI& msg);
    void OnReturn(TNotifyUI& msg);
    LRESULT HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

    void SetOwnerWindow(FlockSetupInterface* owner) { m_pOwner = owner; }
    void SearchFriend();
    void AddSelected();
    void RemoveSelected();
    void SendInvites();
    // The group node of a friend by his type byte: type 1 "0-1", type 3 "%d-0", others "%d-%d" (group, type).
    static QString GroupKeyOf(const FRIEND_INFO& info);

private:
    void InitShowOut();
    void UpdateAddState(const FRIEND_INFO* info);
    void UpdateCounts();
    bool IsListed(const std::string& account) const;
    bool IsMember(const std::string& account) const;
    bool Add(const std::shared_ptr<FRIEND_INFO>& info);
    // The friend of a node of the contact or search tree, or null.
    std::shared_ptr<FRIEND_INFO> FriendOf(CControlUI* node) const;
    void SendInvite(const FRIEND_INFO& info);

    CVLTDataManager& m_data;
    FlockSetupInterface* m_pOwner = nullptr;
    CButtonUI* m_pCloseButton = nullptr;
    CLabelUI* m_pMaxUserNumLabel = nullptr;
    CRichEditUI* m_pSearchEdit = nullptr;
    CButtonUI* m_pSearchButton = nullptr;
    CTabLayoutUI* m_pSearchOrShowTab = nullptr;
    CFriendTreeUI* m_pAllTree = nullptr;
    CLabelUI* m_pSearchResultLabel = nullptr;
    CButtonUI* m_pSearchReturnButton = nullptr;
    CFriendTreeUI* m_pSearchTree = nullptr;
    CButtonUI* m_pAddButton = nullptr;
    CButtonUI* m_pDelButton = nullptr;
    CLabelUI* m_pRestUserNumLabel = nullptr;
    CFriendTreeUI* m_pSendTree = nullptr;
    CLabelUI* m_pWarnLabel = nullptr;
    CButtonUI* m_pSendButton = nullptr;
    CButtonUI* m_pCancelButton = nullptr;

    VLT_DECLARE_NOTIFY_MAP()
};
