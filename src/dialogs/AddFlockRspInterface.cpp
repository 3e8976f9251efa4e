/*
 * Tells the user that a flock has admitted them, adds the flock, and can set a nickname in it.
 * SetRequestInfo keeps the answer's texts and InitWindow shows them. Closing and OK both go
 * through AddFlock, which m_added limits to one run; OK first checks the typed nickname and
 * afterwards sends it over the chat link.
 */
#include "dialogs/AddFlockRspInterface.h"

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "dialogs/AddUserReqInterface.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/MainInterface.h"
#include "shell/ShellText.h"
#include "shell/TextWithoutGbk.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"

AddFlockRspInterface::AddFlockRspInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop)
    : m_data(data), m_registry(registry), m_desktop(desktop)
{
}

AddFlockRspInterface::~AddFlockRspInterface() { m_registry.ForgetWindow(this); }

bool AddFlockRspInterface::SetRequestInfo(const JOIN_FLOCK_RSP* answer)
{
    if (!answer) return false;
    m_account = vlt::FieldTextGbk(answer->applicant);
    m_nickName = vlt::FieldTextGbk(answer->applicantNick);
    m_flockId = vlt::FieldTextGbk(answer->flockId);
    m_flockName = vlt::FieldTextGbk(answer->flockName);
    // The label is null until InitWindow has run, which then sets the same text itself; this line
    // serves a call made after that.
    if (m_pNameLabel) m_pNameLabel->SetText(shell::FromGbk(AddUserReqInterface::NameLabelText(m_flockId, m_flockName)));
    return true;
}

void AddFlockRspInterface::InitWindow()
{
    auto find = [this](const char* name) { return m_pm.FindControl(QString::fromLatin1(name)); };
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pNameLabel = dynamic_cast<CLabelUI*>(find("FlockRspNameLabel"));
    m_pNickNameEdit = dynamic_cast<CEditUI*>(find("FlockRspNickNameEdt"));
    m_pOkButton = dynamic_cast<CButtonUI*>(find("IDOKButton"));
    m_pCancelButton = dynamic_cast<CButtonUI*>(find("CancleButton"));
    if (m_pNameLabel) m_pNameLabel->SetText(shell::FromGbk(AddUserReqInterface::NameLabelText(m_flockId, m_flockName)));
}

void AddFlockRspInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pCloseButton || msg.pSender == m_pCancelButton) OnBtn_Close();
    else if (msg.pSender == m_pOkButton) OnBtn_IDOK();
}

void AddFlockRspInterface::AddFlock()
{
    // An answer without a flock id adds nothing and leaves m_added false.
    if (m_added || m_flockId.empty()) return;
    // Set before the main window is looked up, so a flock that finds no main window is logged once
    // and not added by a later click.
    m_added = true;
    if (MainInterface* main = MainInterface::Current()) main->AddNewFlock(m_flockId, m_flockName);
    else CQDLogManager::WriteLog(1, "AddFlockRspInterface::AddFlock no main window, [%s] is not added", m_flockId.c_str());
}

void AddFlockRspInterface::OnBtn_Close()
{
    AddFlock();
    CloseDialog();
}

void AddFlockRspInterface::OnBtn_IDOK()
{
    // Must stay ahead of AddFlock: a refused nickname returns with m_added still false, so the
    // user can correct the text and press OK again, or close and still get the flock.
    if (shell::RefuseEditsWithoutGbk(m_desktop, GetHWND(), {m_pNickNameEdit}, "AddFlockRspInterface::OnBtn_IDOK")) return;
    // Read before AddFlock sets m_added; read after it, this would be false for every flock with
    // an id and the nickname would not be sent.
    const bool first = !m_added;
    AddFlock();
    const std::string nickName = m_pNickNameEdit ? shell::ToGbk(m_pNickNameEdit->GetText()) : std::string();
    auto* link = dynamic_cast<CVLTUserLink*>(m_data.GetUserLink());
    CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr;
    // An empty nickname, a missing link or an earlier add skips the request, and the window still
    // closes.
    if (first && !nickName.empty() && exchanges) {
        FLOCK_USER_NICK_INFO request;
        vlt::CopyField(request.flockId, m_flockId);
        // The member to rename is the data manager's own user, cut to 11 bytes, not the applicant
        // named in the answer.
        vlt::CopyField(request.account, vlt::FieldText(m_data.GetOwnUserInfo().user.account).substr(0, 11));
        vlt::CopyFieldGbk(request.nickName, nickName);
        exchanges->ProcessModifyFlockNickNameRequest(request);
    }
    CloseDialog();
}
