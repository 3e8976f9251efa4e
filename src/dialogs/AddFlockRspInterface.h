// AddFlockRspInterface — the applicant's admission into a flock (layout 325, titled with the flock id): the
// flock ("name(id)") accepted the application. Every way out adds the flock to the user's flocks once
// (MainInterface::AddNewFlock: the flock map and the flock tree); "IDOKButton" with a nickname typed also
// sets the nickname in the flock (MSG_MODIFY_FLOCK_NICKNAME_REQ, cut between GBK characters). A refused
// nickname is shown by the chat link ("修改群昵称失败"); the flock stays added. A nickname with characters the
// service cannot carry is refused first (shell/TextWithoutGbk.h): nothing is done and the window stays open.
//
// Ownership: the main window makes it from the agreed answer (which the chat link passes on only when it
// names this user) and registers it under the flock id; the window base deletes it after its final message
// and the destructor takes it out. Threads: GUI thread only.
#pragma once

#include <QString>

#include <string>

#include "toolkit/WindowImplBase.h"

struct JOIN_FLOCK_RSP;
class CButtonUI;
class CEditUI;
class CLabelUI;
class CVLTDataManager;
class CVLTWindowRegistry;
struct Desktop;

class AddFlockRspInterface : public WindowImplBase {
public:
    AddFlockRspInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop);
    ~AddFlockRspInterface() override;

    QString GetWindowClassName() const override { return "AddFlockRspInterface"; }
    QString GetSkinType() const override { return "XML"; }
    QString GetSkinFile() const override { return QString::number(325); }
    void InitWindow() override;
    void OnClick(TNotifyUI& msg) override;

    // The agreed answer (applicant 0, nickname 12, flock id 52, flock name 64); false for none.
    bool SetRequestInfo(const JOIN_FLOCK_RSP* answer);
    void OnBtn_Close();
    void OnBtn_IDOK();

private:
    void AddFlock();

    CVLTDataManager& m_data;
    CVLTWindowRegistry& m_registry;
    const Desktop& m_desktop;
    std::string m_account, m_nickName, m_flockId, m_flockName;   // GBK, cut to their fields
    bool m_added = false;
    CButtonUI* m_pCloseButton = nullptr;
    CLabelUI* m_pNameLabel = nullptr;
    CEditUI* m_pNickNameEdit = nullptr;
    CButtonUI* m_pOkButton = nullptr;
    CButtonUI* m_pCancelButton = nullptr;
};
