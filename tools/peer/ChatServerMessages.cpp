// Chat messages on the test chat server: a friend message (117) goes unchanged to the connection of the
// account in its receiver field, a flock message (168) to every other member its flock has now; for an account
// that is not logged in the body is kept and handed out later as a stored message (116, 188) when that
// account asks for them (115, 187), one frame per message, in the order they were kept.
#include <algorithm>

#include "peer/ChatExchanges.h"
#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"

namespace peer {

namespace {

constexpr std::size_t kMessageHead = 168;   // flock id, sender, nickname, receiver, time, font, text length

void OnUserMessage(ChatServer& s, ChatConnection&, const PeerFrame& f)
{
    if (f.body.size() < kMessageHead)
        return;
    const std::string receiver = ReadText(f.body, 64, 12);
    if (receiver.empty())
        return;
    if (!s.SendTo(receiver, msg::UserMessage, f.body))
        s.KeepFor(receiver, msg::KeepMsgRsp, f.body);
}

void OnFlockMessage(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < kMessageHead)
        return;
    const std::string flock = ReadText(f.body, 0, 12);
    for (const std::string& member : s.Exchanges().MemberOrder(flock)) {
        if (member == c.account)
            continue;
        if (!s.SendTo(member, msg::FlockMessage, f.body))
            s.KeepFor(member, msg::FlockKeepMsgRsp, f.body);
    }
}

void HandOutKept(ChatServer& s, ChatConnection& c, uint16_t storedType)
{
    std::vector<std::vector<uint8_t>> kept = s.TakeKept(c.account, storedType);
    if (ChatJournal* journal = s.Journal())
        journal->HandOut(c.id, storedType, kept.size());
    for (auto& body : kept)
        s.Reply(c, storedType, std::move(body));
}

}  // namespace

void ChatServer::KeepFor(const std::string& account, uint16_t storedType, std::vector<uint8_t> body)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_journal)
        m_journal->Kept(account, storedType, body);
    m_kept[{account, storedType}].push_back(std::move(body));
}

std::vector<std::vector<uint8_t>> ChatServer::TakeKept(const std::string& account, uint16_t storedType)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_kept.find({account, storedType});
    if (it == m_kept.end())
        return {};
    std::vector<std::vector<uint8_t>> kept = std::move(it->second);
    m_kept.erase(it);
    return kept;
}

std::size_t ChatServer::KeptCount(const std::string& account, uint16_t storedType) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_kept.find({account, storedType});
    return it == m_kept.end() ? 0 : it->second.size();
}

void RegisterMessageHandlers(ChatServer& server)
{
    server.SetHandler(msg::UserMessage, OnUserMessage);
    server.SetHandler(msg::FlockMessage, OnFlockMessage);
    server.SetHandler(msg::KeepMsgReq,
                      [](ChatServer& s, ChatConnection& c, const PeerFrame&) { HandOutKept(s, c, msg::KeepMsgRsp); });
    server.SetHandler(msg::FlockKeepMsgReq, [](ChatServer& s, ChatConnection& c, const PeerFrame&) {
        HandOutKept(s, c, msg::FlockKeepMsgRsp);
    });
}

}  // namespace peer
