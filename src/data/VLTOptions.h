// VLTOptions — the data manager's mirrors of the two configuration files: CLIENT_OPTIONS for
// VLTClient.ini beside the program, USER_OPTIONS for the user's users/<id>/config.ini. Field names are
// the files' key names. Both are zero-filled when made; the configuration loaders put the defaults in.
//
// In-process records (no binding size). Owned by the data manager; windows read and change them on the
// GUI thread and save them back through the data manager.
#pragma once

#include <cstdint>
#include <cstring>

struct CLIENT_OPTIONS {
    char    VLTVersion[20];
    char    ProgramFileName[128];   // the program file's own name, set with the program directory
    char    VLTServer[64];
    char    VersionManagerUrl1[128];
    char    VersionManagerUrl2[192];
    int32_t VLTPort;
    int32_t TrayHintShown;
    int32_t AutoRun;
    int32_t AutoMainWindow;
    int32_t MultiInstance;
    int32_t CloseToTray;
    int32_t UnShowNextTime;
    int32_t IEOnly;
    int32_t DPI;                    // screen scaling in percent
    int32_t SetFontSong;
    int32_t UseProxy;
    int32_t ProxyType;              // 1 SOCKS4, 2 SOCKS4a, 3 SOCKS5, 4 HTTP
    char    ProxyHost[64];
    int32_t ProxyPort;
    int32_t ProxyNeedAuth;
    char    ProxyAuthUsername[32];
    char    ProxyAuthPassword[32];
    int32_t WinPosX;
    int32_t WinPosY;
    int32_t WinWidth;
    int32_t WinHeight;
    int32_t SizeChanged;
    int32_t OldWndHeight;
    int32_t HideMode;
    int32_t ChatWidth;
    int32_t ChatHeight;
    CLIENT_OPTIONS() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};

struct USER_OPTIONS {
    int32_t Txtvlt;
    int32_t MD5ImageName;
    int32_t SearchEngine;
    int32_t ChatWinTopMost;
    int32_t MergeDisplayChatWin;
    int32_t HideWindowBeforeCapture;
    int32_t MergeChatShow;
    int32_t UseAltW;
    int32_t SendMessageStyle;
    int32_t ShowInputState;
    int32_t AutoLeave;
    int32_t AutoLeaveMins;
    int32_t AutoBusy;
    int32_t PopwinWhenOnline;
    int32_t PopwinWhenUserMsg;
    int32_t PlaySoundWhenOnline;
    int32_t PlaySoundWhenUserMsg;
    int32_t PlaySoundWhenFlockMsg;
    char    SoundFileOnline[260];
    char    SoundFileUserMsg[260];
    char    SoundFileFlockMsg[260];
    int32_t UseCommonFlockMsgAlert;
    int32_t CommonFlockMsgAlertType;
    char    TransFilePath[260];
    char    QuendalPath[260];
    char    AutoReplyMsg[260];
    char    AdminName[260];
    int32_t DBFlag;                 // 2: the chat history is also kept in the database
    USER_OPTIONS() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
};
