/*
 * Passes the chat link's requests straight to the data manager and adds no lock, cache or check of
 * its own. Settings are read from m_ClientOptions at the moment of the call, with the fixed text
 * fields turned into strings by FieldText. Results of the contact-map calls go back unchanged, so
 * their meaning is set by the data manager.
 */
#include "link/CVLTLinkModel.h"

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"

CVLTLinkModel::CVLTLinkModel(CVLTDataManager& data) : m_data(data) {}

std::vector<GATEWAY_INFO> CVLTLinkModel::GetGateways() { return m_data.GetGatewayList(); }
std::string CVLTLinkModel::GetDefaultServer() { return vlt::FieldText(m_data.m_ClientOptions.VLTServer); }
int CVLTLinkModel::GetDefaultPort() { return m_data.m_ClientOptions.VLTPort; }
std::string CVLTLinkModel::GetVersion() { return vlt::FieldText(m_data.m_ClientOptions.VLTVersion); }

// The fields are filled whether or not UseProxy is set, so a caller has to test useProxy before
// acting on the host, and needAuth before using the user and password.
LINK_PROXY_OPTIONS CVLTLinkModel::GetProxyOptions()
{
    const CLIENT_OPTIONS& o = m_data.m_ClientOptions;
    LINK_PROXY_OPTIONS proxy;
    proxy.useProxy = o.UseProxy;
    proxy.type = o.ProxyType;
    proxy.host = vlt::FieldText(o.ProxyHost);
    proxy.port = o.ProxyPort;
    proxy.needAuth = o.ProxyNeedAuth;
    proxy.user = vlt::FieldText(o.ProxyAuthUsername);
    proxy.password = vlt::FieldText(o.ProxyAuthPassword);
    return proxy;
}

std::string CVLTLinkModel::GetProgramDir() { return m_data.GetProgramDir(); }
void CVLTLinkModel::SaveGatewayList(const std::vector<GATEWAY_INFO>& gateways) { m_data.SaveGatewayListToConfig(gateways); }
void CVLTLinkModel::WriteOnlineState(const std::string& account, int state)
{
    m_data.WriteOnlineStateToConfig(account.c_str(), state);
}
USER_DETAIL_INFO CVLTLinkModel::GetOwnUserInfo() { return m_data.GetOwnUserInfo(); }
uint8_t CVLTLinkModel::GetOnlineState() { return m_data.GetOnlineState(); }
int CVLTLinkModel::GetLastOnlineState() { return m_data.GetLastOnlineState(); }
void CVLTLinkModel::SetUserInfo(const USER_DETAIL_INFO& info) { m_data.SetUserInfo(info); }
void CVLTLinkModel::SetLoginAccount(std::string_view account) { m_data.SetLoginAccount(account); }
// The pointer goes on as it came: this layer neither copies the record nor frees it.
int CVLTLinkModel::AddToGroupMap(GROUP_INFO* group) { return m_data.AddToGroupMap(group); }
int CVLTLinkModel::AddToSysGroupMap(SYS_GROUP_INFO* group) { return m_data.AddToSysGroupMap(group); }
int CVLTLinkModel::AddToFlockMap(FLOCK_INFO* flock) { return m_data.AddToFlockMap(flock); }
int CVLTLinkModel::AddToFriendMap(FRIEND_INFO* info) { return m_data.AddToFriendMap(info); }
int CVLTLinkModel::AddToFlockUserMap(const char* flockId, USER_INFO* member) { return m_data.AddToFlockUserMap(flockId, member); }
int CVLTLinkModel::ClearFileServerMap() { return m_data.ClearFileServerMap(); }

// The caller has given the item up by the time this runs, so a result that reports failure does
// not bring it back.
int CVLTLinkModel::PushKeepMsg(std::unique_ptr<KEEP_MSG_ITEM> item) { return m_data.PushKeepMsg(std::move(item)); }
