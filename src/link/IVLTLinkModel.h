// IVLTLinkModel — what the chat link reads and changes in the client's model: the configuration it
// connects with (gateways, default server, version, proxy, program folder), the own account, and the
// contact maps its list handlers fill. The application hands the link an implementation over the data
// manager; tests hand in a recording one.
//
// Map rules the link relies on (those of the data manager's locked maps): Add* takes ownership of the
// record; when the key is already present the new record is freed and the stored one stays.
//
// Threads: every method may be called from any of the link's threads and from the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/VLTChatRecords.h"
#include "data/VLTContactRecords.h"

struct LINK_PROXY_OPTIONS {
    int useProxy = 0;           // 1: connect through the proxy below
    int type = 0;               // 1 SOCKS4, 2 SOCKS4a, 3 SOCKS5, 4 HTTP
    std::string host;
    int port = 0;
    int needAuth = 0;
    std::string user;
    std::string password;
};

class IVLTLinkModel {
public:
    virtual ~IVLTLinkModel() = default;

    // Configuration (VLTClient.ini as loaded at start-up).
    virtual std::vector<GATEWAY_INFO> GetGateways() = 0;
    virtual std::string GetDefaultServer() = 0;          // options VLTServer
    virtual int GetDefaultPort() = 0;                    // options VLTPort
    virtual std::string GetVersion() = 0;                // options VLTVersion
    virtual LINK_PROXY_OPTIONS GetProxyOptions() = 0;
    virtual std::string GetProgramDir() = 0;             // holds VLTClient.ini and users/
    // Writes the gateway list from the server into VLTClient.ini (Base64 when EncodeFlag is set).
    virtual void SaveGatewayList(const std::vector<GATEWAY_INFO>& gateways) = 0;
    // Writes onlinestate of the remembered account with that name, if there is one.
    virtual void WriteOnlineState(const std::string& account, int state) = 0;

    // The own account.
    virtual USER_DETAIL_INFO GetOwnUserInfo() = 0;
    virtual uint8_t GetOnlineState() = 0;
    virtual int GetLastOnlineState() = 0;
    virtual void SetUserInfo(const USER_DETAIL_INFO& info) = 0;
    virtual void SetLoginAccount(std::string_view account) = 0;

    // Contact maps.
    virtual int AddToGroupMap(GROUP_INFO* group) = 0;
    virtual int AddToSysGroupMap(SYS_GROUP_INFO* group) = 0;
    virtual int AddToFlockMap(FLOCK_INFO* flock) = 0;
    virtual int AddToFriendMap(FRIEND_INFO* info) = 0;
    virtual int AddToFlockUserMap(const char* flockId, USER_INFO* member) = 0;
    virtual int ClearFileServerMap() = 0;

    // Stored messages: queued for the data manager's pacer (0), or refused and freed (-1).
    virtual int PushKeepMsg(std::unique_ptr<KEEP_MSG_ITEM> item)
    {
        (void)item;
        return -1;
    }
};
