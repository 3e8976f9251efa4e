// AddFlockReqInterface — an application to join one of the user's flocks (layout 324), shown to its managers
// and creator: the applicant ("nickname(account)"), the flock ("name(id)"), the remark, and "同意加入" or
// "不，谢谢". Every way out answers the applicant once (MSG_JOIN_FLOCK_RSP): "IDOKButton" agrees unless
// "不，谢谢" is chosen ("申请加入群成功！"); the close button and "CancleButton" refuse ("拒绝您的入群申请").
// The names of the answer are cut between GBK characters.
//
// AddFlockRspInterface (its own header) is the applicant's side of an agreed answer.
//
// Ownership: the main window makes it from the received record (SetRequestInfo before the native window
// exists, only for a flock in the user's flock map) and registers it under "%s-%s" (flock id, applicant);
// the window base deletes it after its final message and the destructor takes it out. GUI thread only.
#pragma once

#include <QString>

#include <string>

#include "toolkit/WindowImplBase.h"

struct JOIN_FLOCK_REQ;
class CButtonUI;
class CLabelUI;
class COptionUI;
class CRichEditUI;
class CVLTDataManager;
class CVLTWindowRegistry;

class AddFlockReqInterface : public WindowImplBase {
public:
    AddFlockReqInterface(CVLTDataManager& data, CVLTWindowRegistry& registry);
    ~AddFlockReqInterface() override;

    QString GetWindowClassName() const override { return "AddFlockReqInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(324); }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    // The flock's name (as the user's flock map has it) and the application; false for none.
    bool SetRequestInfo(const std::string& flockName, const JOIN_FLOCK_REQ* request);
    // Answers the applicant (once) and closes with 1.
    void SendJoinFlockResponse(bool agree);

private:
    void Refresh();

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    std::string m_account, m_nickName, m_flockId, m_flockName, m_remark;   // GBK, cut to their fields
    bool m_answered = false;
    CButtonUI* m_pCloseButton = nullptr;
    CLabelUI* m_pUserNameLabel = nullptr;
    CLabelUI* m_pFlockNameLabel = nullptr;
    CRichEditUI* m_pAuthInfoEdit = nullptr;
    COptionUI* m_pAgreeOpt = nullptr;
    COptionUI* m_pDisAgreeOpt = nullptr;
    CButtonUI* m_pOkButton = nullptr;
    CButtonUI* m_pCancelButton = nullptr;
};
