/*
 * Builds a chat link in two steps, since its exchanges refer to the link itself; all links share
 * one model, made at the first call.
 */
#include "shell/ChatLinkFactory.h"

#include <memory>

#include "data/CVLTDataManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTLinkModel.h"
#include "shell/CVLTMainServices.h"

CVLTUserLink* CreateChatLink(CVLTMainServices& services, const LinkTimings& timings)
{
    static CVLTLinkModel model(GetDataManager());
    auto* link = new CVLTUserLink(model, services, timings);
    link->SetExchanges(std::make_unique<CVLTLinkExchanges>(GetDataManager(), *link, services));
    return link;
}
