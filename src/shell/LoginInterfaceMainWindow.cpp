// What a successful log-in opens: the main window, through the application, which waits for its closed
// event at shut-down.
#include "shell/CVLTClientApp.h"
#include "shell/LoginInterface.h"
#include "shell/MainInterface.h"
#include "toolkit/CTrayIcon.h"

bool LoginInterface::CreateMainWindow()
{
    if (GetApp().CreateMainWindow() == nullptr) return false;
    if (m_tray) m_tray->Delete();
    return true;
}
