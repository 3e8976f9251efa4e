/*
 * Leads the user through creating a flock on three tab pages: 0 takes the name and description, 1
 * shows while the request is under way, 2 shows the new id. OnBtn_Next sends the request without
 * waiting for an answer; ShowCreateResult is called separately, once the id is known, and reads
 * the name from the edit again. The Next button follows the name edit through a short timer
 * started by key presses.
 */
#include "dialogs/CreateFlockInterface.h"

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/GbkField.h"
#include "data/VLTContactRecords.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/ShellText.h"
#include "shell/TextWithoutGbk.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CRichEditUI.h"
#include "toolkit/CTabLayoutUI.h"

CreateFlockInterface::CreateFlockInterface(CVLTDataManager& data, CVLTWindowRegistry& registry, const Desktop& desktop)
    : m_data(data), m_registry(registry), m_desktop(desktop)
{
}

// The registry must drop its pointer to this window before the object is gone.
CreateFlockInterface::~CreateFlockInterface() { m_registry.ForgetWindow(this); }

void CreateFlockInterface::InitWindow()
{
    auto find = [this](const char* name) { return m_pm.FindControl(QString::fromLatin1(name)); };
    m_pCloseButton = dynamic_cast<CButtonUI*>(find("CloseButton"));
    m_pCreateFlockTab = dynamic_cast<CTabLayoutUI*>(find("CreateFlockTab"));
    m_pNameEdit = dynamic_cast<CEditUI*>(find("FlockCNameEdit"));
    m_pDescriptionEdit = dynamic_cast<CRichEditUI*>(find("FlockDescriptionEdit"));
    m_pNextButton = dynamic_cast<CButtonUI*>(find("NextButton"));
    m_pCancelButton = dynamic_cast<CButtonUI*>(find("CancleButton"));
    m_pFlagLabel = dynamic_cast<CLabelUI*>(find("FlockFlagLabel"));
    m_pQuitButton = dynamic_cast<CButtonUI*>(find("QuitButton"));
    // The name edit has not been filled yet, and an empty name may not be sent; the timer enables
    // the button later.
    if (m_pNextButton) m_pNextButton->SetEnabled(false);
    if (m_pCreateFlockTab) m_pCreateFlockTab->SelectItem(0);
}

void CreateFlockInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    if (msg.pSender == m_pCloseButton || msg.pSender == m_pCancelButton || msg.pSender == m_pQuitButton) CloseDialog();
    else if (msg.pSender == m_pNextButton) OnBtn_Next();
}

LRESULT CreateFlockInterface::HandleMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    // The key reaches the window before the edit takes it: the name is looked at a little later.
    if (uMsg == WM_KEYDOWN && !IsDestroyed() && m_pNameEdit && m_pNameEdit->IsFocused()) SetTimer(kNameTimer, kNameDelayMs);
    return result;
}

LRESULT CreateFlockInterface::HandleCustomMessage(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    if (uMsg == WM_TIMER && wParam == kNameTimer) {
        bHandled = true;
        // A window timer repeats until it is killed; one look at the name per key press is enough.
        KillTimer(kNameTimer);
        // Works in both directions: deleting the last character disables the button again. A name
        // of blanks counts as filled.
        if (m_pNextButton && m_pNameEdit) m_pNextButton->SetEnabled(!m_pNameEdit->GetText().isEmpty());
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CreateFlockInterface::OnBtn_Next()
{
    // Comes before the page changes, so a refusal leaves the user on the input page with the text
    // still there.
    if (shell::RefuseEditsWithoutGbk(m_desktop, GetHWND(), {m_pNameEdit, m_pDescriptionEdit}, "CreateFlockInterface::OnBtn_Next")) return;
    if (m_pCreateFlockTab) m_pCreateFlockTab->SelectItem(1);
    CREATE_FLOCK_REQ request;
    vlt::CopyFieldGbk(request.name, m_pNameEdit ? shell::ToGbk(m_pNameEdit->GetText()) : std::string());
    vlt::CopyFieldGbk(request.intro, m_pDescriptionEdit ? shell::ToGbk(m_pDescriptionEdit->GetText()) : std::string());
    request.sequence = m_data.GetNextSequence();
    // A missing link and a link of another type both give null here and end in the log line, with
    // nothing sent.
    auto* link = dynamic_cast<CVLTUserLink*>(m_data.GetUserLink());
    if (CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr) exchanges->ProcessCreateFlockRequest(request);
    else CQDLogManager::WriteLog(1, "CreateFlockInterface::OnBtn_Next no chat link");
}

std::unique_ptr<FLOCK_INFO> CreateFlockInterface::ShowCreateResult(const std::string& flockId)
{
    // The label shows the id as passed in, while the record below keeps at most its first 11
    // bytes. The caller owns the returned record, in which only the id, the name and authType are
    // set here.
    if (m_pCreateFlockTab) m_pCreateFlockTab->SelectItem(2);
    if (m_pFlagLabel) m_pFlagLabel->SetText(shell::FromGbk(flockId));
    auto flock = std::make_unique<FLOCK_INFO>();
    vlt::CopyField(flock->flockId, flockId.substr(0, 11));
    vlt::CopyFieldGbk(flock->name, m_pNameEdit ? shell::ToGbk(m_pNameEdit->GetText()) : std::string());
    flock->authType = 1;
    return flock;
}
