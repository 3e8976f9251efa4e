/*
 * Shows one About box with the client's version and a home page link that the desktop's browser
 * opens. Open asks the window registry for the box and hands it a callback that builds, centres
 * and shows a new one. InitWindow looks up the controls, OnClick tells them apart by pointer, and
 * the destructor clears the registry entry.
 */
#include "dialogs/AbortInterface.h"

#include <QUrl>

#include "foundation/CQDLogManager.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWindowRegistry.h"
#include "shell/Desktop.h"
#include "shell/ShellText.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CLabelUI.h"

AbortInterface::AbortInterface(CVLTWindowRegistry& registry, const Desktop& desktop, std::string homePage, int ieOnly)
    : m_registry(registry), m_desktop(desktop), m_homePage(std::move(homePage)), m_ieOnly(ieOnly)
{
}

// The kind and the empty key are the pair Open passes; they must stay equal, since the entry is
// filed under them.
AbortInterface::~AbortInterface() { m_registry.Forget(VLTWindowKind::AbortInterface, std::string(), this); }

void AbortInterface::InitWindow()
{
    m_pCloseButton = dynamic_cast<CButtonUI*>(m_pm.FindControl("CloseButton"));
    m_pOkButton = dynamic_cast<CButtonUI*>(m_pm.FindControl("IDOKButton"));
    m_pHomepageButton = dynamic_cast<CButtonUI*>(m_pm.FindControl("HomepageButton"));
    m_pVersionLabel = dynamic_cast<CLabelUI*>(m_pm.FindControl("VersionLabel"));
    m_pHomepageLabel = dynamic_cast<CLabelUI*>(m_pm.FindControl("HomepageLabel"));
    m_pExeNameLabel = dynamic_cast<CLabelUI*>(m_pm.FindControl("ExeNameLabel"));
    if (m_pVersionLabel) m_pVersionLabel->SetText(CVLTClientApp::kVersion);
    if (m_pHomepageButton) m_pHomepageButton->SetText(shell::FromGbk(m_homePage));
}

void AbortInterface::OnClick(TNotifyUI& msg)
{
    // A control the layout lacks leaves its pointer null, so a null sender would compare equal to
    // it and close the box.
    if (!msg.pSender) return;
    if (msg.pSender == m_pCloseButton || msg.pSender == m_pOkButton) CloseDialog();
    else if (msg.pSender == m_pHomepageButton) OnBtn_Homepage();
}

void AbortInterface::OnBtn_Homepage()
{
    // An address of 130 characters is opened as its first 127, while the button still shows it
    // whole.
    const std::string address = m_homePage.substr(0, 127);
    if (m_ieOnly == 1) CQDLogManager::WriteLog(0, "AbortInterface::OnBtn_Homepage IEOnly=1, the default browser is used");
    // The address as the browser takes it: GBK text made URL-encoded, nothing opened where it is no address.
    const QUrl url(shell::FromGbk(address), QUrl::StrictMode);
    // An invalid address stops the test before the desktop is asked; it and a failed start end in
    // the same log line.
    if (!url.isValid() || !m_desktop.openAddress(url.toEncoded().toStdString(), {})) CQDLogManager::WriteLog(0, "AbortInterface::OnBtn_Homepage the browser did not start");
}

AbortInterface* AbortInterface::Open(CVLTWindowRegistry& registry, const Desktop& desktop, const std::string& homePage,
                                     int ieOnly)
{
    CWindowWnd* window = registry.Open(VLTWindowKind::AbortInterface, std::string(), [&]() -> CWindowWnd* {
        auto* box = new AbortInterface(registry, desktop, homePage, ieOnly);
        if (!box->Create(nullptr, QString::fromUtf8("关于Velinta"),
                         UI_WNDSTYLE_FRAME & ~(WS_MAXIMIZEBOX | WS_THICKFRAME), 0)) {
            // Without a native window there is no final message to delete the box, so it is freed
            // here.
            delete box;
            return nullptr;
        }
        box->CenterWindow();
        box->ShowWindow(true, true);
        return box;
    });
    return dynamic_cast<AbortInterface*>(window);
}
