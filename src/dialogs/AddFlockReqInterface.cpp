/*
 * Shows an application to join a flock and sends the applicant one answer. SetRequestInfo copies
 * the record's texts into members, and InitWindow finds the controls and shows those texts, so the
 * record is not needed afterwards. OnClick turns each button into agree or refuse and passes it to
 * SendJoinFlockResponse, which builds the reply from the same members, sends it over the chat link
 * and closes the window. m_answered keeps a second click from sending again.
 */
#include "dialogs/AddFlockReqInterface.h"

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "dialogs/AddUserReqInterface.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"

AddFlockReqInterface::AddFlockReqInterface(CVLTDataManager& data, CVLTWindowRegistry& registry)
    : m_data(data), m_registry(registry)
{
}

// Removal goes by the window's pointer, so the key it was registered under need not be kept here.
AddFlockReqInterface::~AddFlockReqInterface() { m_registry.ForgetWindow(this); }

bool AddFlockReqInterface::SetRequestInfo(const std::string& flockName, const JOIN_FLOCK_REQ* request)
{
    if (!request) return false;
    m_account = vlt::FieldTextGbk(request->applicant);
    m_nickName = vlt::FieldTextGbk(request->applicantNick);
    m_flockId = vlt::FieldTextGbk(request->flockId);
    m_remark = vlt::FieldTextGbk(request->remark);
    // The flock's name comes from the caller, not from the request, and is cut to at most 39 bytes
    // between characters: twenty two-byte characters make 40 bytes, so nineteen of them, 38 bytes,
    // are kept.
    m_flockName = flockName.substr(0, vlt::GbkPrefixLength(flockName, 39));
    // Before InitWindow the control pointers are null and this does nothing; InitWindow calls
    // Refresh again, so the texts appear whichever of the two runs first.
    Refresh();
    return true;
}

void AddFlockReqInterface::InitWindow()
{
    auto find = [this](const char* name) { return m_pm.FindControl(QString::fromLatin1(name)); };
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pUserNameLabel = dynamic_cast<CLabelUI*>(find("UserNameLabel"));
    m_pFlockNameLabel = dynamic_cast<CLabelUI*>(find("FlockNameLabel"));
    m_pAuthInfoEdit = dynamic_cast<CRichEditUI*>(find("FlockReqAuthInfoEdt"));
    m_pAgreeOpt = dynamic_cast<COptionUI*>(find("FlockReqAgreeOpt"));
    m_pDisAgreeOpt = dynamic_cast<COptionUI*>(find("FlockReqDisAgreeOpt"));
    m_pOkButton = dynamic_cast<CButtonUI*>(find("IDOKButton"));
    m_pCancelButton = dynamic_cast<CButtonUI*>(find("CancleButton"));
    Refresh();
}

// The labels show the texts as they are (no markup); before the native window exists there is nothing yet.
void AddFlockReqInterface::Refresh()
{
    if (m_pUserNameLabel) m_pUserNameLabel->SetText(shell::FromGbk(AddUserReqInterface::NameLabelText(m_account, m_nickName)));
    if (m_pFlockNameLabel) m_pFlockNameLabel->SetText(shell::FromGbk(AddUserReqInterface::NameLabelText(m_flockId, m_flockName)));
    if (m_pAuthInfoEdit) m_pAuthInfoEdit->SetText(shell::FromGbk(m_remark));
}

void AddFlockReqInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    // OK refuses only when the refusing option exists and is selected; with neither option chosen,
    // or the option missing from the layout, it agrees.
    if (msg.pSender == m_pCloseButton || msg.pSender == m_pCancelButton) SendJoinFlockResponse(false);
    else if (msg.pSender == m_pOkButton) SendJoinFlockResponse(!(m_pDisAgreeOpt && m_pDisAgreeOpt->IsSelected()));
}

void AddFlockReqInterface::SendJoinFlockResponse(bool agree)
{
    // The flag is set before the link is looked up, so an answer that finds no link is logged and
    // not tried again. The window closes in either case.
    if (!m_answered) {
        m_answered = true;   // one answer, whatever is clicked while the close is under way
        JOIN_FLOCK_RSP head;
        vlt::CopyFieldGbk(head.applicant, m_account);
        vlt::CopyFieldGbk(head.applicantNick, m_nickName);
        vlt::CopyFieldGbk(head.flockId, m_flockId);
        vlt::CopyFieldGbk(head.flockName, m_flockName);
        head.agreed = agree ? 1 : 0;
        // Both texts are eight two-byte characters, 16 bytes in GBK, so the cut at 127 matters
        // only if a longer text is put here.
        const std::string text = shell::Gbk(agree ? "申请加入群成功！" : "拒绝您的入群申请").substr(0, 127);
        // The cast gives null for a missing link as well as for one of another type, and both lead
        // to the log line below.
        auto* link = dynamic_cast<CVLTUserLink*>(m_data.GetUserLink());
        if (CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr) exchanges->SendJoinFlockResponse(head, text);
        else CQDLogManager::WriteLog(1, "AddFlockReqInterface::SendJoinFlockResponse no chat link, [%s] is not answered", m_account.c_str());
    }
    CloseDialog();
}
