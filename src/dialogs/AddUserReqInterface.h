// AddUserReqInterface — the window of a friend request received (layout 326, titled with the requester's
// account, topmost): who asks, the remark, "同意并添加为好友" with the group the requester goes into, or
// "不，谢谢". Every way out through its buttons answers the requester (MSG_ADD_FRIEND_RSP): OK agrees or
// refuses as the option says, "CloseButton" and "CancleButton" refuse. An agreed answer is sent before the
// requester is filed into the chosen group (MainInterface::AddFriendToGroup); without a main window the
// answer still goes and nothing is filed.
//
// AddUserRspInterface (its own header) shares the name label and the group list built here.
//
// Ownership: the main window makes it from the request record (SetRequestInfo before the native window
// exists) and registers it in the window registry under the requester's account; the window base deletes
// it after its final message and the destructor takes it out of the registry. Threads: GUI thread only.
#pragma once

#include <QString>

#include <string>

#include "toolkit/WindowImplBase.h"

struct ADD_FRIEND_REQ;
struct ADD_FRIEND_RSP;
class CButtonUI;
class CComboUI;
class CLabelUI;
class COptionUI;
class CRichEditUI;
class CVLTDataManager;
class CVLTWindowRegistry;

class AddUserReqInterface : public WindowImplBase {
public:
    AddUserReqInterface(CVLTDataManager& data, CVLTWindowRegistry& registry);
    ~AddUserReqInterface() override;

    QString GetWindowClassName() const override { return "AddUserReqInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(326); }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;
    void OnSelectChanged(TNotifyUI& msg);

    // The received request (requester at 0, nickname at 12, remark at 64); false for none.
    bool SetRequestInfo(const ADD_FRIEND_REQ* request);
    void RefuseRequest();
    void AgreeRequest();


    // The name label of both friend windows: " " for an empty account, else "%s(%s)" of the nickname (the
    // account when it has none) and the account; at most 63 bytes. GBK in, GBK out.
    static std::string NameLabelText(const std::string& account, const std::string& nickName);
    // Appends every friend group of the data manager's group map, in the map's order, after the combo's
    // own "未分组用户", which stays first and selected.
    static void FillGroupCombo(CComboUI* combo, CVLTDataManager& data);

private:
    void Refresh();
    void SendAnswer(bool agree);

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    std::string m_account;    // at most 11 characters, GBK
    std::string m_nickName;   // at most 39
    std::string m_remark;     // at most 39
    bool m_answered = false;
    CButtonUI* m_pCloseButton = nullptr;
    CLabelUI* m_pNameLabel = nullptr;
    CRichEditUI* m_pAuthInfoEdit = nullptr;
    COptionUI* m_pAgreeOpt = nullptr;
    COptionUI* m_pDisAgreeOpt = nullptr;
    CComboUI* m_pGroupCombo = nullptr;
    CButtonUI* m_pOkButton = nullptr;
    CButtonUI* m_pCancelButton = nullptr;

    VLT_DECLARE_NOTIFY_MAP()
};
