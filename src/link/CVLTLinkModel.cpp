#include "link/CVLTLinkModel.h"

#include "data/CVLTDataManager.h"

CVLTLinkModel::CVLTLinkModel(CVLTDataManager& data) : m_data(data) {}

void CVLTLinkModel::SetConfiguration(const LINK_CONFIGURATION& config)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_config = config;
}

std::vector<GATEWAY_INFO> CVLTLinkModel::GetGateways()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_config.gateways;
}

std::string CVLTLinkModel::GetDefaultServer()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_config.server;
}

int CVLTLinkModel::GetDefaultPort()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_config.port;
}

std::string CVLTLinkModel::GetVersion()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_config.version;
}

LINK_PROXY_OPTIONS CVLTLinkModel::GetProxyOptions()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_config.proxy;
}

std::string CVLTLinkModel::GetProgramDir() { return m_data.GetProgramDir(); }

int CVLTLinkModel::GetRememberedAccountCount()
{
    int count = 0;
    m_data.ForEachLoginUser([&count](const std::string&, const auto&) {
        ++count;
        return true;
    });
    return count;
}

USER_DETAIL_INFO CVLTLinkModel::GetOwnUserInfo() { return m_data.GetOwnUserInfo(); }
uint8_t CVLTLinkModel::GetOnlineState() { return m_data.GetOnlineState(); }
int CVLTLinkModel::GetLastOnlineState() { return m_data.GetLastOnlineState(); }
void CVLTLinkModel::SetUserInfo(const USER_DETAIL_INFO& info) { m_data.SetUserInfo(info); }
void CVLTLinkModel::SetLoginAccount(std::string_view account) { m_data.SetLoginAccount(account); }
int CVLTLinkModel::AddToGroupMap(GROUP_INFO* group) { return m_data.AddToGroupMap(group); }
int CVLTLinkModel::AddToSysGroupMap(SYS_GROUP_INFO* group) { return m_data.AddToSysGroupMap(group); }
int CVLTLinkModel::AddToFlockMap(FLOCK_INFO* flock) { return m_data.AddToFlockMap(flock); }
int CVLTLinkModel::AddToFriendMap(FRIEND_INFO* info) { return m_data.AddToFriendMap(info); }
int CVLTLinkModel::AddToFlockUserMap(const char* flockId, USER_INFO* member) { return m_data.AddToFlockUserMap(flockId, member); }
int CVLTLinkModel::ClearFileServerMap() { return m_data.ClearFileServerMap(); }
