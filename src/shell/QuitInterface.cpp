/*
 * Shows the stored close choice on two options and writes it back to the client options when OK is
 * clicked. The controls are looked up once in InitWindow and each use checks for null, so a
 * control missing from the layout is passed over.
 */
#include "shell/QuitInterface.h"

#include "data/CVLTDataManager.h"
#include "toolkit/COptionUI.h"

void QuitInterface::InitWindow()
{
    m_pTrayOpt = dynamic_cast<COptionUI*>(m_pm.FindControl("CloseToTrayOpt"));
    m_pOutOpt = dynamic_cast<COptionUI*>(m_pm.FindControl("CloseToOutOpt"));
    m_pUnShowOpt = dynamic_cast<COptionUI*>(m_pm.FindControl("UnShowNextTimeOpt"));
    const bool toTray = m_data.m_ClientOptions.CloseToTray != 0;
    if (m_pTrayOpt && toTray) m_pTrayOpt->Selected(true, false);
    if (m_pOutOpt && !toTray) m_pOutOpt->Selected(true, false);
}

bool QuitInterface::OnBtn_OK()
{
    CLIENT_OPTIONS& o = m_data.m_ClientOptions;
    bool changed = false;
    // Only the tray option is read: with it missing or unselected the result is 0, even if the
    // other option is not selected either.
    const int toTray = m_pTrayOpt && m_pTrayOpt->IsSelected() ? 1 : 0;
    if (o.CloseToTray != toTray) {
        o.CloseToTray = toTray;
        changed = true;
    }
    // The test against 1 keeps a tick from causing another save when the option is already set.
    if (m_pUnShowOpt && m_pUnShowOpt->IsSelected() && o.UnShowNextTime != 1) {
        o.UnShowNextTime = 1;
        changed = true;
    }
    if (changed) m_data.SaveClientConfig();
    return changed;
}

void QuitInterface::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender) return;
    const QString name = msg.pSender->GetName();
    if (name == "IDOKButton") {
        OnBtn_OK();
        Close(1);
    } else if (name == "CancelButton" || name == "CloseButton") {
        Close(2);
    }
}
