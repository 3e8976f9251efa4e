// VLTLinkInterfaces — the two links as the data manager holds them. The chat link (CVLTUserLink) and the
// file-server link (CVLTTransFileLink) live in the link layer above; the data manager owns one of each
// through these bases, deletes them at shut-down and calls the few operations the data layer needs.
//
// Threads: the link classes say which of their operations may run where; the data manager calls
// SendOnlineState on whichever thread changes the own presence.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CVLTChatHistoryInfo;
struct UPLOAD_PICTURE_REQ;

class IVLTUserLink {
public:
    virtual ~IVLTUserLink() = default;
    // Sends MSG_ONLINE_STATE with the own presence as the data manager holds it.
    virtual int SendOnlineState() = 0;
    // Sends a friend message (MSG_USER_MESSAGE) to the account; the error reports use it. -1 when not sent.
    virtual int SendUserMessage(const std::string& receiver, const CVLTChatHistoryInfo& info)
    {
        (void)receiver;
        (void)info;
        return -1;
    }
    // Tells the chat server that the error log is being uploaded to that file server
    // (MSG_UPLOAD_ERROR_MSG). -1 when not sent.
    virtual int SendUploadErrorMsg(int serverIndex)
    {
        (void)serverIndex;
        return -1;
    }
    // Asks the sender of a friend message for a picture the cache lacks (MSG_UPLOAD_PICTURE_REQ). -1 when
    // not sent.
    virtual int SendUploadPictureRequest(const UPLOAD_PICTURE_REQ& request)
    {
        (void)request;
        return -1;
    }
    // Sends one of the transfer answers the data manager builds (242, 121, 123) with that body. -1 when not
    // sent (another type, or no connection).
    virtual int SendTransFileAnswer(uint16_t type, const std::vector<uint8_t>& body)
    {
        (void)type;
        (void)body;
        return -1;
    }
    // The password as the link keeps it for its log-ins ("" when none); the web picture key is made from it.
    virtual std::string GetLoginPassword() const { return std::string(); }
};

class IVLTTransFileLink {
public:
    virtual ~IVLTTransFileLink() = default;
    // Keeps the part's place and mode (1: the version check) and starts the link's threads. 0, or -1.
    virtual int InitSocket(int16_t partIndex, uint32_t partLength, uint32_t partOffset, int mode)
    {
        (void)partIndex;
        (void)partLength;
        (void)partOffset;
        (void)mode;
        return -1;
    }
    // Connects to the file server; in mode 1 the version check goes out. 0, or -1.
    virtual int ConnectServer(const std::string& host, int port)
    {
        (void)host;
        (void)port;
        return -1;
    }
};
