/*
 * Shows who accepted a friend request of ours and files the new friend into a contact group once.
 * SetRequestInfo and InitWindow both end in Refresh, so the controls are filled from whichever
 * state is there at that moment. Every button goes through File and then CloseDialog; the buttons
 * differ only in the group name they pass.
 */
#include "dialogs/AddUserRspInterface.h"

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "dialogs/AddUserReqInterface.h"
#include "link/VLTExchangeRecords.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CComboUI.h"
#include "toolkit/CLabelUI.h"

AddUserRspInterface::AddUserRspInterface(CVLTDataManager& data, CVLTWindowRegistry& registry)
    : m_data(data), m_registry(registry)
{
}

// The registry reference is used here, so the registry must outlive this window.
AddUserRspInterface::~AddUserRspInterface() { m_registry.ForgetWindow(this); }

bool AddUserRspInterface::SetRequestInfo(const ADD_FRIEND_RSP* answer)
{
    if (!answer) return false;
    m_account = vlt::FieldText(answer->answerer).substr(0, 11);
    m_nickName = vlt::FieldText(answer->answererNick).substr(0, 39);
    Refresh();
    return true;
}

void AddUserRspInterface::InitWindow()
{
    auto find = [this](const char* name) { return m_pm.FindControl(name); };
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pNameLabel = dynamic_cast<CLabelUI*>(find("UserRspNameLabel"));
    m_pGroupCombo = dynamic_cast<CComboUI*>(find("UserRspGroupCombo"));
    m_pOkButton = dynamic_cast<CButtonUI*>(find("IDOKButton"));
    m_pCancelButton = dynamic_cast<CButtonUI*>(find("CancleButton"));
    Refresh();
}

void AddUserRspInterface::Refresh()
{
    if (m_pNameLabel) m_pNameLabel->SetText(shell::FromGbk(AddUserReqInterface::NameLabelText(m_account, m_nickName)));
    AddUserReqInterface::FillGroupCombo(m_pGroupCombo, m_data);
}

void AddUserRspInterface::OnClick(TNotifyUI& msg)
{
    // Unbound buttons are null, so a null sender would otherwise match one of them and count as a
    // click.
    if (!msg.pSender) return;
    if (msg.pSender == m_pCloseButton || msg.pSender == m_pCancelButton) OnBtn_Close();
    else if (msg.pSender == m_pOkButton) OnBtn_IDOK();
}

void AddUserRspInterface::File(const std::string& groupName)
{
    // A window that never got an answer has an empty account: its buttons close it and file
    // nothing.
    if (m_filed || m_account.empty()) return;
    m_filed = true;   // filed once, whatever is clicked while the close is under way
    if (MainInterface* main = MainInterface::Current()) main->AddFriendToGroup(groupName, m_account, m_nickName);
}

void AddUserRspInterface::OnBtn_IDOK()
{
    // Names are kept in GBK and converted at the controls.
    File(m_pGroupCombo ? shell::ToGbk(m_pGroupCombo->GetText()) : std::string());
    CloseDialog();
}

void AddUserRspInterface::OnBtn_Close()
{
    File(shell::Gbk("未分组用户"));
    CloseDialog();
}
