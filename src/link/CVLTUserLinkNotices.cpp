// The gateway list (756/757) and the server notice with its confirmation (760/761).
#include <thread>

#include "data/FixedField.h"
#include "foundation/CBase64Coding.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTUserLink.h"
#include "platform/Profile.h"

void CVLTUserLink::ProcessGatewayListRequest() { SendFrame(vlt::BuildFrame(MSG_GATEWAY_LIST_REQ)); }

void CVLTUserLink::ProcessGatewayListResponse(const vlt::FrameView& f)
{
    vlt::PageView page;
    if (!vlt::ReadPage(f.body, 0, sizeof(GATEWAY_INFO), page)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessGatewayListResponse short body (%d bytes)",
                                static_cast<int>(f.body.size()));
        return;
    }
    for (std::size_t i = 0; i < page.count; ++i)
        m_gatewayPages.push_back(vlt::PageEntry<GATEWAY_INFO>(page, i));
    if (!page.last)
        return;
    // A list sent in several answers is written once, whole, when its last page has come.
    std::vector<GATEWAY_INFO> gateways;
    gateways.swap(m_gatewayPages);
    WriteGateways(gateways);
}

void CVLTUserLink::WriteGateways(const std::vector<GATEWAY_INFO>& gateways)
{
    const std::string ini = m_model.GetProgramDir() + "/VLTClient.ini";
    platform::WritePrivateProfileString("Gateway", "Num", std::to_string(gateways.size()).c_str(), ini);
    const int encode = platform::GetPrivateProfileInt("options", "EncodeFlag", 0, ini);
    for (std::size_t i = 0; i < gateways.size(); ++i) {
        const std::string section = "Gateway" + std::to_string(i + 1);
        std::string ip = vlt::FieldText(gateways[i].address);
        std::string port = std::to_string(gateways[i].port);
        if (encode != 0) {
            ip = CBase64Coding::EncodeText(ip);
            port = CBase64Coding::EncodeText(port);
        }
        platform::WritePrivateProfileString(section.c_str(), "IP", ip.c_str(), ini);
        platform::WritePrivateProfileString(section.c_str(), "Port", port.c_str(), ini);
    }
}

void CVLTUserLink::ProcessNoticeConfirmRequest(const vlt::FrameView& f)
{
    auto notice = std::make_shared<vlt::NOTICE_CONFIRM_INFO>();
    if (!vlt::ReadNotice(f.body, *notice)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessNoticeConfirmRequest short body (%d bytes)",
                                static_cast<int>(f.body.size()));
        return;
    }
    // The box waits for the user on a thread of its own, so the receive thread goes on at once. The thread
    // may outlive the link: it answers only while the link still exists.
    IVLTLinkServices* services = &m_services;
    std::shared_ptr<Alive> alive = m_alive;
    try {
        std::thread([services, alive, notice] {
            const int ticked = services->ShowDueNotifyMessageBox(notice->shortText, notice->longText);
            if (ticked != 1)
                return;
            std::lock_guard<std::mutex> guard(alive->lock);
            if (alive->link)
                alive->link->SendNoticeConfirmResponse(notice->head);
        }).detach();
    } catch (const std::system_error&) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessNoticeConfirmRequest cannot start the notice thread");
    }
}

void CVLTUserLink::SendNoticeConfirmResponse(const char head[40])
{
    const USER_DETAIL_INFO own = m_model.GetOwnUserInfo();
    SendFrame(vlt::BuildNoticeConfirmResponse(vlt::FieldText(head, 12), vlt::FieldText(own.user.account),
                                              vlt::FieldText(own.user.nickName), CTimeValue::GetCurrentTime().GetTime()));
}
