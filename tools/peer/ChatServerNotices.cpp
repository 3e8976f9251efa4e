// Server notices of the test chat server. The notice itself (760) and the echo request (746) are sent on
// demand by a test (ChatServer::SendNotice, ChatServer::SendTo); their answers 761 and 747 are only
// recorded, so a test waits for them with ChatServer::WaitFor.
#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"

namespace peer {

void RegisterNoticeHandlers(ChatServer& server)
{
    server.SetHandler(msg::NoticeConfirmRsp, [](ChatServer&, ChatConnection&, const PeerFrame&) {});
    server.SetHandler(msg::EchoRsp, [](ChatServer&, ChatConnection&, const PeerFrame&) {});
}

}  // namespace peer
