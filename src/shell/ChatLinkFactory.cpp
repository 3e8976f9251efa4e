#include "shell/ChatLinkFactory.h"

#include <atomic>
#include <memory>

#include "data/CVLTDataManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTLinkModel.h"
#include "shell/CVLTMainServices.h"
#include "shell/LoginInterface.h"

namespace {

std::atomic<CVLTMainServices*> g_services{nullptr};

CVLTMainServices& DefaultServices()
{
    static CVLTMainServices* services = [] {
        auto* s = new CVLTMainServices(GetDataManager());   // lives for the process: links refer to it
        s->SetLoginWindowFinder(&LoginInterface::CurrentHandle);
        return s;
    }();
    return *services;
}

}  // namespace

void SetChatLinkServices(CVLTMainServices* services) { g_services.store(services); }

CVLTMainServices& GetChatLinkServices()
{
    CVLTMainServices* services = g_services.load();
    return services ? *services : DefaultServices();
}

CVLTUserLink* CreateChatLink(const LinkTimings& timings)
{
    static CVLTLinkModel model(GetDataManager());
    CVLTMainServices& services = GetChatLinkServices();
    auto* link = new CVLTUserLink(model, services, timings);
    link->SetExchanges(std::make_unique<CVLTLinkExchanges>(GetDataManager(), *link, services));
    return link;
}
