#include "shell/ChatLinkFactory.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "data/CVLTDataManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTLinkModel.h"
#include "shell/CVLTMainServices.h"
#include "foundation/CQDLogManager.h"

namespace {

std::atomic<CVLTMainServices*> g_services{nullptr};


}  // namespace

void SetChatLinkServices(CVLTMainServices* services) { g_services.store(services); }

CVLTMainServices& GetChatLinkServices()
{
    CVLTMainServices* services = g_services.load();
    if (services == nullptr) {
        // The program object hands its services in before the log-in window exists.
        CQDLogManager::WriteLog(1, "GetChatLinkServices no services: the program object did not wire the chat link");
        std::fprintf(stderr, "velinta: a chat link was asked for before the program object wired its services\n");
        std::abort();
    }
    return *services;
}

CVLTUserLink* CreateChatLink(const LinkTimings& timings)
{
    static CVLTLinkModel model(GetDataManager());
    CVLTMainServices& services = GetChatLinkServices();
    auto* link = new CVLTUserLink(model, services, timings);
    link->SetExchanges(std::make_unique<CVLTLinkExchanges>(GetDataManager(), *link, services));
    return link;
}
