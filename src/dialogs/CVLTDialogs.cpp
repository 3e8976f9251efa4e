#include "dialogs/CVLTDialogs.h"

#include "data/CVLTDataManager.h"
#include "dialogs/AbortInterface.h"
#include "platform/FileSystem.h"
#include "shell/CVLTClientApp.h"
#include "shell/CVLTWebPages.h"
#include "shell/MainInterface.h"

void CVLTDialogs::InstallInto(CVLTClientApp& app) { Install(app.GetWindowRegistry(), GetDataManager()); }

void CVLTDialogs::Install(CVLTWindowRegistry& registry, CVLTDataManager& data)
{
    MainInterface::SetAboutOpener([&registry, &data] {
        const std::string ini = platform::JoinPath(data.GetProgramDir(), "VLTClient.ini");
        AbortInterface::Open(registry, ReadHomePage(ini), data.m_ClientOptions.IEOnly);
    });
}

std::string CVLTDialogs::ReadHomePage(const std::string& iniPath)
{
    return CVLTWebPages::ReadHosts(iniPath).homePage;
}
