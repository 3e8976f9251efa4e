// CVLTLinkModel — the chat link's view of the client model, over the data manager: the contact maps, the
// own account and the program folder come from CVLTDataManager; the connection settings (gateways, the
// default server, the version text, the proxy) are handed in by whoever loaded VLTClient.ini
// (SetConfiguration), because the running link keeps the list it was started with.
//
// Ownership: refers to the data manager, which outlives it.
// Threads: any; the configuration is guarded by its own lock.
#pragma once

#include <mutex>

#include "link/IVLTLinkModel.h"

class CVLTDataManager;

struct LINK_CONFIGURATION {
    std::vector<GATEWAY_INFO> gateways;
    std::string server;         // options VLTServer
    int port = 0;               // options VLTPort
    std::string version;        // options VLTVersion
    LINK_PROXY_OPTIONS proxy;
};

class CVLTLinkModel : public IVLTLinkModel {
public:
    explicit CVLTLinkModel(CVLTDataManager& data);

    void SetConfiguration(const LINK_CONFIGURATION& config);

    std::vector<GATEWAY_INFO> GetGateways() override;
    std::string GetDefaultServer() override;
    int GetDefaultPort() override;
    std::string GetVersion() override;
    LINK_PROXY_OPTIONS GetProxyOptions() override;
    std::string GetProgramDir() override;
    int GetRememberedAccountCount() override;

    USER_DETAIL_INFO GetOwnUserInfo() override;
    uint8_t GetOnlineState() override;
    int GetLastOnlineState() override;
    void SetUserInfo(const USER_DETAIL_INFO& info) override;
    void SetLoginAccount(std::string_view account) override;

    int AddToGroupMap(GROUP_INFO* group) override;
    int AddToSysGroupMap(SYS_GROUP_INFO* group) override;
    int AddToFlockMap(FLOCK_INFO* flock) override;
    int AddToFriendMap(FRIEND_INFO* info) override;
    int AddToFlockUserMap(const char* flockId, USER_INFO* member) override;
    int ClearFileServerMap() override;

private:
    CVLTDataManager& m_data;
    std::mutex m_lock;
    LINK_CONFIGURATION m_config;
};
