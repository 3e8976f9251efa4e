// CVLTLinkModel — the chat link's view of the client model, over the data manager: the contact maps, the
// own account, the program folder, and the connection settings of VLTClient.ini as the data manager loaded
// them at start-up (gateways, VLTServer, VLTPort, VLTVersion, the proxy). The running link keeps using
// that gateway list; the list from the server only goes into the file, for the next start.
//
// Ownership: refers to the data manager, which outlives it.
// Threads: any.
#pragma once

#include "link/IVLTLinkModel.h"

class CVLTDataManager;

class CVLTLinkModel : public IVLTLinkModel {
public:
    explicit CVLTLinkModel(CVLTDataManager& data);

    std::vector<GATEWAY_INFO> GetGateways() override;
    std::string GetDefaultServer() override;
    int GetDefaultPort() override;
    std::string GetVersion() override;
    LINK_PROXY_OPTIONS GetProxyOptions() override;
    std::string GetProgramDir() override;
    void SaveGatewayList(const std::vector<GATEWAY_INFO>& gateways) override;
    void WriteOnlineState(const std::string& account, int state) override;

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
    int PushKeepMsg(std::unique_ptr<KEEP_MSG_ITEM> item) override;

private:
    CVLTDataManager& m_data;
};
