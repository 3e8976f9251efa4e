// The gateway list (756/757) and the server notice with its confirmation (760/761).
#include <algorithm>
#include <mutex>

#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTUserLink.h"

namespace {

// As many gateways as VLTClient.ini's reader takes.
constexpr std::size_t kMaxGateways = 1000;

}  // namespace

void CVLTUserLink::ProcessGatewayListRequest()
{
    // A new request starts the list afresh: pages of a chain that a reconnection broke are dropped.
    m_gatewayRestart = true;
    SendFrame(vlt::BuildFrame(MSG_GATEWAY_LIST_REQ));
}

void CVLTUserLink::ProcessGatewayListResponse(const vlt::FrameView& f)
{
    vlt::PageView page;
    if (!vlt::ReadPage(f.body, 0, sizeof(GATEWAY_INFO), page)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessGatewayListResponse short body (%d bytes)",
                                static_cast<int>(f.body.size()));
        return;
    }
    if (m_gatewayRestart.exchange(false))
        m_gatewayPages.clear();
    for (std::size_t i = 0; i < page.count; ++i) {
        const GATEWAY_INFO gateway = vlt::PageEntry<GATEWAY_INFO>(page, i);
        // The same gateway twice (a page sent again) is kept once; a server that never sends the last page
        // cannot grow the list without bound.
        const bool known = std::any_of(m_gatewayPages.begin(), m_gatewayPages.end(), [&](const GATEWAY_INFO& g) {
            return vlt::FieldText(g.address) == vlt::FieldText(gateway.address) && g.port == gateway.port;
        });
        if (!known && m_gatewayPages.size() < kMaxGateways)
            m_gatewayPages.push_back(gateway);
    }
    if (!page.last)
        return;
    // A list sent in several answers is written once, whole, when its last page has come.
    std::vector<GATEWAY_INFO> gateways;
    gateways.swap(m_gatewayPages);
    m_model.SaveGatewayList(gateways);
}

void CVLTUserLink::ProcessNoticeConfirmRequest(const vlt::FrameView& f)
{
    auto notice = std::make_shared<vlt::NOTICE_CONFIRM_INFO>();
    if (!vlt::ReadNotice(f.body, *notice)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessNoticeConfirmRequest short body (%d bytes)",
                                static_cast<int>(f.body.size()));
        return;
    }
    // The box waits for the user on a thread of its own, so the receive thread goes on at once; notices are
    // shown one at a time, and a flood of them waits in a short queue whose overflow is dropped (logged).
    // The thread may outlive the link: it answers only while the link still exists.
    IVLTLinkServices* services = &m_services;
    std::shared_ptr<Alive> alive = m_alive;
    m_noticeBoxes.Push([services, alive, notice] {
        const int ticked = services->ShowDueNotifyMessageBox(notice->shortText, notice->longText);
        if (ticked != 1)
            return;
        std::lock_guard<std::mutex> guard(alive->lock);
        if (alive->link)
            alive->link->SendNoticeConfirmResponse(notice->head);
    });
}

void CVLTUserLink::SendNoticeConfirmResponse(const char head[40])
{
    const USER_DETAIL_INFO own = m_model.GetOwnUserInfo();
    SendFrame(vlt::BuildNoticeConfirmResponse(vlt::FieldText(head, 12), vlt::FieldText(own.user.account),
                                              vlt::FieldText(own.user.nickName), CTimeValue::GetCurrentTime().GetTime()));
}
