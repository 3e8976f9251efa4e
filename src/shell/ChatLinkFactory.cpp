#include "shell/ChatLinkFactory.h"

#include <atomic>
#include <memory>

#include "data/CVLTDataManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTLinkModel.h"
#include "shell/CVLTMainServices.h"
#include "shell/WiringFault.h"

namespace {

std::atomic<CVLTMainServices*> g_services{nullptr};

}  // namespace

void SetChatLinkServices(CVLTMainServices* services) { g_services.store(services); }

CVLTMainServices& GetChatLinkServices()
{
    CVLTMainServices* services = g_services.load();
    // The program object hands its services in before the log-in window exists.
    if (services == nullptr)
        EndForWiringFault("GetChatLinkServices", "a chat link was asked for before the program object wired its services");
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
