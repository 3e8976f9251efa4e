// What a successful log-in opens: the main window.
#include "data/CVLTDataManager.h"
#include "shell/LoginInterface.h"
#include "shell/MainInterface.h"
#include "toolkit/CTrayIcon.h"

bool LoginInterface::CreateMainWindow()
{
    if (MainInterface::CreateMainWindow(GetDataManager()) == nullptr) return false;
    if (m_tray) m_tray->Delete();
    return true;
}
