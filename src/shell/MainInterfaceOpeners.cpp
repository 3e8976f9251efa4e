// The main window's openers of windows that other folders build: each comes with the main window's commands
// from the part that owns the window, and logs while none is there.
#include <functional>

#include "foundation/CQDLogManager.h"
#include "shell/MainInterface.h"

void MainInterface::OpenAboutInterface()
{
    if (!m_commands.openAbout) {
        CQDLogManager::WriteLog(0, "MainInterface::OpenAboutInterface the About box is not installed");
        return;
    }
    m_commands.openAbout();
}

void MainInterface::OpenUserSearchInterface(int page)
{
    if (!m_commands.openUserSearch) {
        CQDLogManager::WriteLog(0, "MainInterface::OpenUserSearchInterface the user search is not installed");
        return;
    }
    m_commands.openUserSearch(page);
}

void MainInterface::OpenHistoryBoxInterface()
{
    if (!m_commands.historyBox.open) {
        CQDLogManager::WriteLog(0, "MainInterface::OpenHistoryBoxInterface the message manager is not installed");
        return;
    }
    m_commands.historyBox.open();
}

void MainInterface::DelayShowHistoryBoxInterface(const std::string& id, int tree)
{
    OpenHistoryBoxInterface();
    m_strHistoryBoxKey = id.substr(0, 39);
    m_nHistoryBoxTree = tree;
    StartTimer(1001);
}

void MainInterface::SelectHistoryBoxContact()
{
    if (m_commands.historyBox.show) m_commands.historyBox.show(m_strHistoryBoxKey, 1, m_nHistoryBoxTree);
}

bool MainInterface::RunWindowOpener(const QString& opener, const std::string& argument)
{
    const auto it = m_commands.windowOpeners.find(opener);
    if (it == m_commands.windowOpeners.end() || !it->second) return false;
    it->second(argument);
    return true;
}
