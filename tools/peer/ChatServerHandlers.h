// ChatServerHandlers — the groups of message handlers of the test chat server, one function per file
// (ChatServerLogin.cpp, ChatServerLists.cpp, ChatServerNotices.cpp, ...). A new group adds its file and one
// line to RegisterDefaultHandlers in ChatServer.cpp.
//
// Threads: called once by the ChatServer constructor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace peer {

class ChatServer;
struct FixtureAccount;

void RegisterLoginHandlers(ChatServer& server);     // 100 log-in, 191 ping, 192 keep-alive, 142 presence
void RegisterListHandlers(ChatServer& server);      // 196, 113, 111, 101, 198, 199, 109, 244, 756, 193
void RegisterNoticeHandlers(ChatServer& server);    // 761 notice confirmation, 747 echo answer
void RegisterMessageHandlers(ChatServer& server);   // 117 and 168 relayed or kept, 115 and 187 hand out kept ones
void RegisterExchangeHandlers(ChatServer& server);  // presence pushes, profiles, search, friends, flocks, transfer relay

// Tells the account's friends and fellow flock members its presence (140 / 170); hidden (4) is shown as offline.
void AnnouncePresence(ChatServer& server, const std::string& account, uint8_t presence);

// The account's own detail record (401 bytes) as it stands: the profile its owner last sent (134), else the
// fixture's account, nickname, user type and signature. The account and the user type are always the
// fixture's; the presence byte is left for the caller.
std::vector<uint8_t> ProfileRecord(const ChatServer& server, const FixtureAccount& account);
// The nickname every list and notice shows for the account: its changed profile's, else the fixture's
// (the account itself when the fixture has no such account).
std::string NickOf(const ChatServer& server, const std::string& account);

// Message types the test server speaks (the server's side of the catalogue).
namespace msg {
constexpr uint16_t LoginRsp = 99, LoginReq = 100, FriendListReq = 101, FriendListRsp = 102,
                   FlockUserListReq = 109, FlockUserListRsp = 110, FlockListReq = 111, FlockListRsp = 112,
                   SysGroupListReq = 113, SysGroupListRsp = 114, KeepMsgReq = 115, KeepMsgRsp = 116,
                   UserMessage = 117, LoginElsewhere = 119, FlockMessage = 168, FlockKeepMsgRsp = 188,
                   OnlineState = 142, FlockKeepMsgReq = 187, Ping = 191, KeepAlive = 192,
                   AccountExtraReq = 193, AccountExtraRsp = 194, FriendGroupListReq = 196,
                   FriendGroupListRsp = 197, ModifyFriendGroup = 198, TurnToGroup = 199,
                   FileServerListReq = 244, FileServerListRsp = 245, EchoReq = 746, EchoRsp = 747,
                   GatewayListReq = 756, GatewayListRsp = 757, NoticeConfirmReq = 760, NoticeConfirmRsp = 761,
                   UserChatBulletinReq = 762;
}

}  // namespace peer
