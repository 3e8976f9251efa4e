// Contact lists, gateway and file-server lists and the account-extra answer of the test chat server. Every
// list goes out page by page (ChatServer::ReplyPaged, the page size is the server's setting). The lists are
// read from the server's changing world (ChatExchanges): friend groups and the moves of friends between
// them (198, 199), friends made by agreement, flocks made, joined, left or renamed, nicknames and
// signatures, so the lists after a reconnection show the changes.
#include <optional>

#include "peer/ChatExchanges.h"
#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"

namespace peer {

namespace {

using Entries = std::vector<std::vector<uint8_t>>;

// A list entry of a friend or flock member; `nick` (a member's nickname in the flock) replaces his own.
std::vector<uint8_t> UserInfo(const ChatServer& server, const std::string& id, uint8_t typeOrRole, bool role,
                              const std::optional<std::string>& nick = std::nullopt)
{
    const FixtureAccount* a = server.Fixture().FindAccount(id);
    BodyWriter w(118);
    w.Text(0, 12, id).Text(12, 40, nick.value_or(NickOf(server, id)));
    const std::string sign = server.Exchanges().Signature(id).value_or(a ? a->sign : std::string());
    w.U8(52, role ? typeOrRole : (a ? a->type : 0)).U8(53, server.PresenceOf(id)).Text(54, 64, sign);
    return w.Take();
}

void OnFriendGroups(ChatServer& s, ChatConnection& c, const PeerFrame&)
{
    Entries entries;
    for (const auto& g : s.Exchanges().GroupsOf(c.account)) {
        BodyWriter w(45);
        w.U32(0, static_cast<uint32_t>(g.number)).Text(4, 40, g.name).U8(44, g.expanded);
        entries.push_back(w.Take());
    }
    s.ReplyPaged(c, msg::FriendGroupListRsp, {}, entries);
}

void OnSysGroups(ChatServer& s, ChatConnection& c, const PeerFrame&)
{
    Entries entries;
    for (const auto& g : s.Fixture().sysGroups) {
        if (g.owner != c.account)
            continue;
        BodyWriter w(36);
        w.U32(0, static_cast<uint32_t>(g.number)).Text(4, 32, g.name);
        entries.push_back(w.Take());
    }
    s.ReplyPaged(c, msg::SysGroupListRsp, {}, entries);
}

void OnFlocks(ChatServer& s, ChatConnection& c, const PeerFrame&)
{
    Entries entries;
    for (const auto& flock : s.Exchanges().FlockList(c.account)) {
        BodyWriter w(53);
        w.Text(0, 12, flock.id).Text(12, 40, flock.name).U8(52, flock.auth);
        entries.push_back(w.Take());
    }
    s.ReplyPaged(c, msg::FlockListRsp, {}, entries);
}

void OnFriends(ChatServer& s, ChatConnection& c, const PeerFrame&)
{
    Entries entries;
    for (const auto& f : s.Exchanges().FriendList(c.account)) {
        std::vector<uint8_t> entry = UserInfo(s, f.account, 0, false);
        entry.resize(122);
        const int32_t group = f.group;
        for (int i = 0; i < 4; ++i)
            entry[118 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(group) >> (8 * i));
        entries.push_back(std::move(entry));
    }
    s.ReplyPaged(c, msg::FriendListRsp, {}, entries);
}

void OnFlockMembers(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    const std::string flock = ReadText(f.body, 0, 12);
    Entries entries;
    // The members as they are now: flocks are made and members join and leave while the server runs.
    // A member who gave himself a nickname in the flock is shown by it.
    for (const auto& [account, role] : s.Exchanges().Members(flock))
        entries.push_back(UserInfo(s, account, role, true, s.Exchanges().FlockNick(flock, account)));
    BodyWriter prefix(12);
    prefix.Text(0, 12, flock);
    s.ReplyPaged(c, msg::FlockUserListRsp, prefix.Take(), entries);
}

// A friend moved to another group of the sender's list (no answer); the next friend list files him there.
void OnTurnToGroup(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 16)
        return;
    s.Exchanges().SetFriendGroup(c.account, ReadText(f.body, 0, 12), static_cast<int32_t>(ReadU32(f.body, 12)));
}

void OnModifyFriendGroup(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 45 || c.account.empty())
        return;
    ChatExchanges::Group group;
    group.number = static_cast<int32_t>(ReadU32(f.body, 0));
    group.name = ReadText(f.body, 4, 40);
    group.expanded = f.body[44];
    if (group.name.empty() && group.expanded == 0)
        s.Exchanges().DeleteGroup(c.account, group.number);
    else
        s.Exchanges().SetGroup(c.account, group);
}

void OnFileServers(ChatServer& s, ChatConnection& c, const PeerFrame&)
{
    Entries entries;
    for (const auto& a : s.Fixture().fileServers) {
        BodyWriter w(28);
        w.U32(0, static_cast<uint32_t>(a.index)).Text(4, 20, a.host).U32(24, static_cast<uint32_t>(a.port));
        entries.push_back(w.Take());
    }
    if (entries.empty()) {
        BodyWriter w(28);
        w.U32(0, 1).Text(4, 20, "127.0.0.1").U32(24, s.Files().Port());
        entries.push_back(w.Take());
    }
    s.ReplyPaged(c, msg::FileServerListRsp, {}, entries);
}

void OnGateways(ChatServer& s, ChatConnection& c, const PeerFrame&)
{
    Entries entries;
    auto add = [&](const std::string& host, int32_t port) {
        BodyWriter w(24);
        w.Text(0, 20, host).U32(20, static_cast<uint32_t>(port));
        entries.push_back(w.Take());
    };
    if (s.Fixture().gateways.empty()) {
        for (int i = 0; i < s.ListenerCount(); ++i)
            add("127.0.0.1", s.Port(i));
    } else {
        for (const auto& g : s.Fixture().gateways)
            add(g.host, g.port);
    }
    s.ReplyPaged(c, msg::GatewayListRsp, {}, entries);
}

void OnAccountExtra(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    BodyWriter w(17);
    w.Text(0, 12, ReadText(f.body, 0, 12)).U32(12, 0);
    s.Reply(c, msg::AccountExtraRsp, w.Take());
}

}  // namespace

void RegisterListHandlers(ChatServer& server)
{
    server.SetHandler(msg::FriendGroupListReq, OnFriendGroups);
    server.SetHandler(msg::SysGroupListReq, OnSysGroups);
    server.SetHandler(msg::FlockListReq, OnFlocks);
    server.SetHandler(msg::FriendListReq, OnFriends);
    server.SetHandler(msg::TurnToGroup, OnTurnToGroup);
    server.SetHandler(msg::FlockUserListReq, OnFlockMembers);
    server.SetHandler(msg::FileServerListReq, OnFileServers);
    server.SetHandler(msg::GatewayListReq, OnGateways);
    server.SetHandler(msg::AccountExtraReq, OnAccountExtra);
    server.SetHandler(msg::ModifyFriendGroup, OnModifyFriendGroup);
}

}  // namespace peer
