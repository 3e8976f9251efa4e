// AddUserRspInterface — the window of an agreed friend request of ours (layout 327, titled with the
// account that agreed, not topmost): who agreed and the group the new friend goes into. OK files him
// under the chosen group, "CloseButton" and "CancleButton" under "未分组用户" (he is a friend either way);
// both through MainInterface::AddFriendToGroup, and nothing without a main window.
//
// Ownership: as AddUserReqInterface, registered under the answering account. Threads: GUI thread only.
#pragma once

#include <QString>

#include <string>

#include "toolkit/WindowImplBase.h"

struct ADD_FRIEND_RSP;
class CButtonUI;
class CComboUI;
class CLabelUI;
class CVLTDataManager;
class CVLTWindowRegistry;

class AddUserRspInterface : public WindowImplBase {
public:
    AddUserRspInterface(CVLTDataManager& data, CVLTWindowRegistry& registry);
    ~AddUserRspInterface() override;

    QString GetWindowClassName() const override { return "AddUserRspInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(327); }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    // The received answer (the accepting user's account at 0, nickname at 12); false for none.
    bool SetRequestInfo(const ADD_FRIEND_RSP* answer);
    void OnBtn_IDOK();
    void OnBtn_Close();

private:
    void Refresh();
    void File(const std::string& groupName);

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    std::string m_account;
    std::string m_nickName;
    bool m_filed = false;
    CButtonUI* m_pCloseButton = nullptr;
    CLabelUI* m_pNameLabel = nullptr;
    CComboUI* m_pGroupCombo = nullptr;
    CButtonUI* m_pOkButton = nullptr;
    CButtonUI* m_pCancelButton = nullptr;
};
