// The main window's openers of windows that other folders build: each is installed at start-up by the
// part that owns the window, and logs while none is.
#include <functional>
#include <map>
#include <mutex>

#include "foundation/CQDLogManager.h"
#include "shell/MainInterface.h"

namespace {

std::mutex g_openersLock;
std::function<void()> g_aboutOpener;
std::function<void(int)> g_searchOpener;

}  // namespace

void MainInterface::SetAboutOpener(std::function<void()> opener)
{
    std::lock_guard<std::mutex> lock(g_openersLock);
    g_aboutOpener = std::move(opener);
}

void MainInterface::OpenAboutInterface()
{
    std::function<void()> opener;
    {
        std::lock_guard<std::mutex> lock(g_openersLock);
        opener = g_aboutOpener;
    }
    if (!opener) {
        CQDLogManager::WriteLog(0, "MainInterface::OpenAboutInterface the About box is not installed");
        return;
    }
    opener();
}

void MainInterface::SetUserSearchOpener(std::function<void(int page)> opener)
{
    std::lock_guard<std::mutex> lock(g_openersLock);
    g_searchOpener = std::move(opener);
}

void MainInterface::OpenUserSearchInterface(int page)
{
    std::function<void(int)> opener;
    {
        std::lock_guard<std::mutex> lock(g_openersLock);
        opener = g_searchOpener;
    }
    if (!opener) {
        CQDLogManager::WriteLog(0, "MainInterface::OpenUserSearchInterface the user search is not installed");
        return;
    }
    opener(page);
}

namespace {
MainInterface::HistoryBoxOpener g_historyBox;
}  // namespace

void MainInterface::SetHistoryBoxOpener(HistoryBoxOpener opener)
{
    std::lock_guard<std::mutex> lock(g_openersLock);
    g_historyBox = std::move(opener);
}

void MainInterface::OpenHistoryBoxInterface()
{
    HistoryBoxOpener opener;
    {
        std::lock_guard<std::mutex> lock(g_openersLock);
        opener = g_historyBox;
    }
    if (!opener.open) {
        CQDLogManager::WriteLog(0, "MainInterface::OpenHistoryBoxInterface the message manager is not installed");
        return;
    }
    opener.open();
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
    HistoryBoxOpener opener;
    {
        std::lock_guard<std::mutex> lock(g_openersLock);
        opener = g_historyBox;
    }
    if (opener.show) opener.show(m_strHistoryBoxKey, 1, m_nHistoryBoxTree);
}

namespace {
std::map<QString, std::function<void(const std::string&)>> g_windowOpeners;
}  // namespace

void MainInterface::SetWindowOpener(const QString& opener, std::function<void(const std::string& argument)> open)
{
    std::lock_guard<std::mutex> lock(g_openersLock);
    if (open) g_windowOpeners[opener] = std::move(open);
    else g_windowOpeners.erase(opener);
}

bool MainInterface::RunWindowOpener(const QString& opener, const std::string& argument)
{
    std::function<void(const std::string&)> open;
    {
        std::lock_guard<std::mutex> lock(g_openersLock);
        auto it = g_windowOpeners.find(opener);
        if (it == g_windowOpeners.end()) return false;
        open = it->second;
    }
    open(argument);
    return true;
}
