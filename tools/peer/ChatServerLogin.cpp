// Log-in, keep-alive, ping and presence of the test chat server.
#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"

namespace peer {

namespace {

// GBK texts of the server's answers.
const std::string kLoginOk = "\xb5\xc7\xc2\xbc\xb3\xc9\xb9\xa6\xa3\xa1";                       // 登录成功！
const std::string kBadPassword = "\xd3\xc3\xbb\xa7\xc3\xfb\xbb\xf2\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3";   // 用户名或密码错误

std::vector<uint8_t> LoginAnswer(ChatServer& server, const FixtureAccount* account, uint8_t presence, bool ok,
                                 const std::string& text)
{
    BodyWriter w(532);
    if (account)
        w.Raw(0, ProfileRecord(server, *account)).U8(53, ok ? presence : 0);
    w.U16(401, ok ? 1 : 0).Text(405, 124, text).U16(529, 0).U8(531, 0);
    return w.Take();
}

void AnswerLogin(ChatServer& server, ChatConnection& c, const FixtureAccount* account, uint8_t presence,
                 bool ok, const std::string& text)
{
    server.Reply(c, msg::LoginRsp, LoginAnswer(server, account, presence, ok, text));
}

void OnLogin(ChatServer& server, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 78)
        return;
    const std::string id = ReadText(f.body, 0, 12);
    const std::string password = UncombinePassword(id, f.body.data() + 12);
    uint8_t presence = f.body[44];
    if (presence == 0 || presence > 4)
        presence = 1;
    const LoginMode mode = server.GetLoginMode();
    if (mode == LoginMode::Never)
        return;
    if (mode == LoginMode::Late && !server.SleepUnlessStopping(server.LoginDelay()))
        return;
    // A log-in whose connection the client has closed already is dropped, as the real server does: a client
    // that gave up on a slow server and logged in again must not be told by its own stale attempt that its
    // live session was logged in elsewhere.
    if (server.ClosedByClient(c))
        return;
    // Accounts are found whatever the letter case typed; the answer carries the account as registered.
    const FixtureAccount* account = server.Fixture().FindAccountIgnoringCase(id);
    if (!account || account->password != password) {
        AnswerLogin(server, c, nullptr, 0, false, kBadPassword);
        return;
    }
    if (mode == LoginMode::RefuseRelogin && server.CountLoginsOf(account->id) > 0) {
        AnswerLogin(server, c, account, presence, false, kBadPassword);
        return;
    }
    // The answer goes out with the mark: a message routed to the account meanwhile comes after it.
    server.MarkLoggedIn(c, account->id, presence, ReadText(f.body, 24, 20), msg::LoginRsp,
                        LoginAnswer(server, account, presence, true, kLoginOk));
}

}  // namespace

namespace {

// The four-byte key of the client's placeholder combination, folded from the first eleven account characters.
void PasswordKey(const std::string& account, uint8_t key[4])
{
    key[0] = 0x5A, key[1] = 0xA5, key[2] = 0x3C, key[3] = 0xC3;
    for (std::size_t i = 0; i < account.size() && i < 11; ++i) {
        uint8_t& k = key[i % 4];
        k = static_cast<uint8_t>(((k << 1) | (k >> 7)) ^ static_cast<uint8_t>(account[i]));
    }
}

}  // namespace

std::string UncombinePassword(const std::string& account, const uint8_t field[12])
{
    // The inverse of the client's placeholder combination: the same key undone over the first eleven bytes.
    uint8_t key[4];
    PasswordKey(account, key);
    std::string out;
    for (int i = 0; i < 11; ++i) {
        const uint8_t b = static_cast<uint8_t>(field[i] ^ key[i % 4]);
        if (b == 0)
            break;
        out.push_back(static_cast<char>(b));
    }
    return out;
}

std::vector<uint8_t> CombinePassword(const std::string& account, const std::string& password)
{
    uint8_t key[4];
    PasswordKey(account, key);
    std::vector<uint8_t> field(12, 0);
    for (std::size_t i = 0; i < 11; ++i) {
        const uint8_t b = i < password.size() ? static_cast<uint8_t>(password[i]) : 0;
        field[i] = static_cast<uint8_t>(b ^ key[i % 4]);
    }
    return field;
}

void RegisterLoginHandlers(ChatServer& server)
{
    server.SetHandler(msg::LoginReq, OnLogin);
    server.SetHandler(msg::Ping, [](ChatServer& s, ChatConnection& c, const PeerFrame&) {
        s.Reply(c, msg::KeepAlive, {});
    });
    server.SetHandler(msg::OnlineState, [](ChatServer& s, ChatConnection& c, const PeerFrame& f) {
        if (!f.body.empty())
            s.SetPresence(c, f.body[0]);
    });
}

}  // namespace peer
