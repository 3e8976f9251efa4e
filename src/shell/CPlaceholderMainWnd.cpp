/*
 * Shows the logged-in account in a small window built from an inline layout, and stops the message
 * loop when that window closes.
 */
#include "shell/CPlaceholderMainWnd.h"

#include "data/CVLTDataManager.h"
#include "platform/Cp936.h"
#include "shell/CVLTClientApp.h"
#include "toolkit/UIApplication.h"

CPlaceholderMainWnd::~CPlaceholderMainWnd()
{
    // The comparison keeps the pointer intact if another window has taken this one's place.
    if (GetApp().m_MainInterface == this) GetApp().m_MainInterface = nullptr;
}

QString CPlaceholderMainWnd::GetSkinFile() const
{
    return R"(<Window size="280,520" caption="0,0,0,30">
  <VerticalLayout bkcolor="#FFFFFFFF">
    <Label name="TitleLabel" text="Velinta" height="30" align="center"/>
    <Label name="AccountLabel" text="" height="30" align="center"/>
  </VerticalLayout>
</Window>)";
}

void CPlaceholderMainWnd::InitWindow()
{
    // The label comes from the layout text in GetSkinFile, so the two names must agree; the
    // account is converted from GBK to UTF-8.
    if (CControlUI* label = m_pm.FindControl("AccountLabel"))
        label->SetText(QString::fromStdString(platform::GbkToUtf8Std(GetDataManager().GetOwnAccount())));
}

LRESULT CPlaceholderMainWnd::OnClose(uint32_t uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled)
{
    toolkit::QuitMessageLoop();
    return WindowImplBase::OnClose(uMsg, wParam, lParam, bHandled);
}
