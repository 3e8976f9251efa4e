// The smaller exchanges on the test chat server: presence pushes, typing relay, profiles, the user search
// by page, friend requests and answers, flock creation, dismissal, invitations, applications, managers,
// removal and departure, settings and nicknames, speaking bans, bulletins and product information,
// picture requests, the relay of both file-transfer protocols' signalling, and "logged in elsewhere" when
// an account logs in a second time. Requests can be refused by script (ChatExchanges::Refuse); the
// broadcasts that follow a change go to every other member that is logged in.
#include "peer/ChatExchanges.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "peer/ChatServer.h"
#include "peer/ChatServerHandlers.h"

namespace peer {

namespace {

// The types of these exchanges (the server's side of the catalogue).
namespace ex {
// Several of these types travel both ways: 130, 131, 143 and 154 to 157 come in from one client
// and are sent on to another under the same number. That is why some types named as answers have a
// handler registered too.
constexpr uint16_t DetailRsp = 104, FriendState = 140, FlockUserState = 170, InputState = 143, ModifyUserReq = 134, ModifyUserRsp = 135,
                   DetailReqNew = 247, DetailRspNew = 248, SearchReq = 136, SearchRsp = 137, AddFriendReq = 130,
                   AddFriendRsp = 131, CreateFlockReq = 150, CreateFlockRsp = 151, DismissReq = 152, DismissRsp = 153,
                   InviteReq = 154, InviteRsp = 155, JoinReq = 156, JoinRsp = 157, SetAdminReq = 158, SetAdminRsp = 159,
                   CancelAdminReq = 160, CancelAdminRsp = 161, DelUserReq = 162, DelUserRsp = 163, QuitReq = 164,
                   QuitRsp = 165, ModifyFlockReq = 166, ModifyFlockRsp = 167, UserJoined = 171, UserRemoved = 172,
                   UserQuit = 173, AdminSet = 174, AdminCancelled = 175, FlockChanged = 176, UserInfoChanged = 177,
                   FlockDismissed = 180, FlockInfoReq = 181, FlockInfoRsp = 182, NickReq = 183, NickRsp = 184,
                   BanReq = 252, BanRsp = 253, BanListReq = 254, BanListRsp = 255, SetFlockBulletin = 758,
                   BulletinRsp = 763, ModifyBulletinReq = 764, ModifyBulletinRsp = 765, ProductReq = 766,
                   ProductRsp = 767, PictureReq = 210, TransReq = 241, TransRsp = 242, TransConnectRsp = 243,
                   TransConnectReq = 246, OldTransReq = 120, OldTransRsp = 121, OldTransBlock = 122,
                   OldTransCancel = 123, OldTransLink = 222;
}

// The two limits together cap one search at 25 * 5 = 125 entries on the wire, however many
// accounts matched.
constexpr std::size_t kSearchPage = 25;
constexpr std::size_t kSearchPages = 5;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Takes the head by value, so a caller's buffer stays as it was and the tail is appended to this
// function's own copy. The answer builders use it to put a refusal text behind a fixed-size part.
std::vector<uint8_t> Join(std::vector<uint8_t> head, const std::vector<uint8_t>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Sends to every one of the members that is logged in, but `except`.
void ToAccounts(ChatServer& s, const std::map<std::string, uint8_t>& members, uint16_t type,
                const std::vector<uint8_t>& body, const std::string& except = std::string())
{
    for (const auto& [account, role] : members)
        if (account != except)
            s.SendTo(account, type, body);
}

// Sends to every member the flock has now that is logged in, but `except`. The change a notice tells of is
// made before it is sent: a member may ask for his lists as soon as he reads it, on a connection of his own.
void ToMembers(ChatServer& s, const std::string& flock, uint16_t type, const std::vector<uint8_t>& body,
               const std::string& except = std::string())
{
    // Members returns a copy made under the lock of ChatExchanges, and that lock is free again
    // before the first SendTo. A slow connection therefore does not block handlers that need the
    // flock's state.
    ToAccounts(s, s.Exchanges().Members(flock), type, body, except);
}

// Builds the 116-byte body shared by the joined, removed and manager notices: flock at 0, member
// at 12 with his nickname at 24, the acting account at 64 with its nickname at 76. The nicknames
// come from NickOf, so they are the accounts' own and not the ones set for this flock.
std::vector<uint8_t> MemberNotice(const ChatServer& s, const std::string& flock, const std::string& member,
                                  const std::string& op)
{
    return BodyWriter(116).Text(0, 12, flock).Text(12, 12, member).Text(24, 40, NickOf(s, member)).Text(64, 12, op)
        .Text(76, 40, NickOf(s, op)).Take();
}

// Collects the 349-byte flock record with one locked look-up per field. For an unknown flock each
// look-up gives its empty or zero default, so the record keeps its full length; OnFlockInfo counts
// on that.
std::vector<uint8_t> FlockDetail(ChatServer& s, const std::string& flock)
{
    std::string creator;
    // The creator is not stored as a field of its own; he is the member whose role is 2. The field
    // stays blank when no member has that role.
    for (const auto& [account, role] : s.Exchanges().Members(flock))
        if (role == 2)
            creator = account;
    return BodyWriter(349).Text(0, 12, flock).Text(12, 40, s.Exchanges().FlockName(flock)).U8(52, s.Exchanges().FlockAuth(flock))
        .Text(53, 12, creator).U32(65, static_cast<uint32_t>(s.Exchanges().FlockCreated(flock))).Text(69, 80, s.Exchanges().FlockIntro(flock)).Text(149, 200, s.Exchanges().FlockBulletin(flock)).Take();
}

// ---- Presence, typing, profiles, search -----------------------------------------------------------

void OnOnlineState(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.empty())
        return;
    const uint8_t presence = f.body[0];
    // Stored before it is announced, so a friend who asks for details on reading the notice
    // already gets the new presence from PresenceOf.
    s.SetPresence(c, presence);
    AnnouncePresence(s, c.account, presence);
}

void OnInputState(ChatServer& s, ChatConnection&, const PeerFrame& f)
{
    // The account at bytes 12 to 23 is the receiver, and the whole body is passed on as it came. A
    // body under 25 bytes is dropped without an answer.
    if (f.body.size() >= 25)
        s.SendTo(ReadText(f.body, 12, 12), ex::InputState, f.body);
}

// A changed profile is kept whole; the friends that are logged in get it at once (104), as they get it
// at their next log-in in their lists.
void OnModifyUserInfo(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 401)
        return;
    const auto refusal = s.Exchanges().Refusal(ex::ModifyUserReq);
    const FixtureAccount* own = s.Fixture().FindAccount(c.account);
    // The profile is stored only when no refusal is scripted, the fixture knows the account, and
    // the id inside the body is the one this connection logged in with.
    const bool kept = !refusal && own && ReadText(f.body, 0, 12) == c.account;
    if (kept)
        s.Exchanges().SetProfile(c.account, std::vector<uint8_t>(f.body.begin(), f.body.begin() + 401));
    // The answer repeats the 401 bytes of the request, then has four bytes for the result, of
    // which only the first is ever set, and the refusal text from byte 405 on.
    std::vector<uint8_t> answer(f.body.begin(), f.body.begin() + 401);
    answer.resize(405, 0);
    answer[401] = refusal ? 0 : 1;
    s.Reply(c, ex::ModifyUserRsp, Join(answer, Bytes(refusal.value_or(""))));
    if (!kept)
        return;
    // Built after SetProfile, so ProfileRecord already picks up the new profile. The `own` pointer
    // can be used here because `kept` is true only when it is not null.
    std::vector<uint8_t> changed = ProfileRecord(s, *own);
    // Presence 4 is hidden and goes out as 0, the same rule as in AnnouncePresence; otherwise a
    // profile change would give a hidden user away to his friends.
    changed[53] = s.PresenceOf(c.account) == 4 ? 0 : s.PresenceOf(c.account);
    for (const std::string& owner : s.Exchanges().FriendsOf(c.account))
        if (owner != c.account)
            s.SendTo(owner, ex::DetailRsp, changed);
}

// Answers with one 451-byte detail record, put together from the profile, the live presence and
// the live client version. An id that is not in the fixture gets no answer at all.
void OnDetailRequest(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    const std::string id = ReadText(f.body, 0, 12);
    const FixtureAccount* a = s.Fixture().FindAccount(id);
    if (a == nullptr)
        return;
    BodyWriter w(451);
    // The profile goes in first and the presence after it, because byte 53 lies inside the profile
    // and the raw copy would otherwise overwrite the live value.
    w.Raw(0, ProfileRecord(s, *a)).U8(53, s.PresenceOf(a->id));
    // The client version: the one the account logged in with, else the fixture's.
    const std::string version = s.VersionOf(a->id);
    w.Text(381, 20, version.empty() ? a->version : version);
    // The area text: the area of the profile the owner last sent, else the fixture's stand-in.
    const auto kept = s.Exchanges().Profile(a->id);
    w.Text(401, 50, kept ? ReadText(*kept, 331, 40) : std::string("Area"));
    s.Reply(c, ex::DetailRspNew, w.Take());
}

// Sends the whole result as a run of page frames for one request; the client does not ask for the
// next page. An empty account field at bytes 16 to 27 lists everybody, a filled one looks for that
// exact account.
void OnSearch(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 135)
        return;
    const std::vector<std::string> found = s.Exchanges().SearchAccounts(ReadText(f.body, 16, 12));
    // Rounds up to whole pages and keeps the number between 1 and 5. 60 found give (60 + 24) / 25
    // = 3 pages, 130 would give 6 and are cut to 5, and none found still gives one empty page, so
    // the client always gets an answer.
    const std::size_t pages = std::min(kSearchPages, std::max<std::size_t>(1, (found.size() + kSearchPage - 1) / kSearchPage));
    for (std::size_t p = 0; p < pages; ++p) {
        const std::size_t first = p * kSearchPage;
        // With 60 found, the third page starts at 50 and holds min(25, 10) = 10 entries. The
        // comparison comes first because the sizes are unsigned and a start beyond the end would
        // wrap to a huge count.
        const std::size_t count = first < found.size() ? std::min(kSearchPage, found.size() - first) : 0;
        BodyWriter w(32 + 117 * count);
        // The header gives the full number found, the page number counted from 1, and the entries
        // in this page. With 130 found it says 130 although the five pages carry 125.
        w.U32(16, static_cast<uint32_t>(found.size())).U32(20, static_cast<uint32_t>(p + 1)).U32(24, static_cast<uint32_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& id = found[first + i];
            // Each entry takes 117 bytes after the 32-byte header, so the second one starts at
            // 149.
            const std::size_t at = 32 + 117 * i;
            w.Text(at, 12, id).Text(at + 12, 40, NickOf(s, id));
            int n = 0;
            // Made-up accounts of the form s001 to s999 get details worked out from their number,
            // so a test can predict them. s008 gives "2", 50, 'C' and no area, since 8 is even;
            // s007 gives "1", 40, 'B' and "Area 7". An id such as s1000 has five characters and
            // keeps these fields blank.
            if (id.size() == 4 && id[0] == 's' && std::sscanf(id.c_str() + 1, "%3d", &n) == 1) {
                w.Text(at + 52, 10, std::to_string(n % 3)).U32(at + 62, static_cast<uint32_t>(40 + 10 * (n % 7)));
                w.U8(at + 66, static_cast<uint8_t>('A' + n % 6));
                if (n % 2 == 1) w.Text(at + 67, 50, "Area " + std::to_string(n));
            }
        }
        s.Reply(c, ex::SearchRsp, w.Take());
    }
}

// ---- Friends --------------------------------------------------------------------------------------

void OnAddFriend(ChatServer& s, ChatConnection&, const PeerFrame& f)
{
    // Nothing is stored at this point: the request only travels to the account at byte 52. The
    // friendship comes into being in OnAddFriendAnswer, once that account accepts.
    if (f.body.size() >= 108)
        s.SendTo(ReadText(f.body, 52, 12), ex::AddFriendReq, f.body);
}

void OnAddFriendAnswer(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 72)
        return;
    const std::string requester = ReadText(f.body, 52, 12);
    // A value other than zero means accepted. The friendship is stored before the answer is passed
    // on, so the requester finds the new friend if he asks for his list as soon as he reads it. A
    // rejection is relayed in the same way but changes nothing.
    if (ReadU16(f.body, 68) != 0)
        s.Exchanges().AddFriends(requester, c.account);
    s.SendTo(requester, ex::AddFriendRsp, f.body);
}

// ---- Flocks ---------------------------------------------------------------------------------------

// The answers of shape "id, result, 2 bytes, text" (153, 165) and "id, member, result, 2 bytes, text".
std::vector<uint8_t> IdAnswer(const std::string& flock, const std::optional<std::string>& refusal)
{
    // An accepted request gives exactly 16 bytes with result 1; a refused one has result 0 and the
    // reason from byte 16 to the end of the body, without a length field.
    return Join(BodyWriter(16).Text(0, 12, flock).U16(12, refusal ? 0 : 1).Take(), Bytes(refusal.value_or("")));
}

std::vector<uint8_t> MemberAnswer(const std::string& flock, const std::string& member, const std::optional<std::string>& refusal)
{
    return Join(BodyWriter(28).Text(0, 12, flock).Text(12, 12, member).U16(24, refusal ? 0 : 1).Take(),
                Bytes(refusal.value_or("")));
}

void OnCreateFlock(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 124)
        return;
    if (const auto refusal = s.Exchanges().Refusal(ex::CreateFlockReq)) {
        // A refusal is 20 zero bytes, which means a blank id and result 0, followed by the text.
        s.Reply(c, ex::CreateFlockRsp, Join(BodyWriter(20).Take(), Bytes(*refusal)));
        return;
    }
    // The creator is taken from the connection's log-in and not from the body; CreateFlock makes
    // him the first member with role 2.
    const std::string id = s.Exchanges().CreateFlock(ReadText(f.body, 0, 40), ReadText(f.body, 40, 80), c.account);
    s.Reply(c, ex::CreateFlockRsp, BodyWriter(20).Text(0, 16, id).U16(16, 1).Take());
}

void OnDismiss(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    const std::string flock = ReadText(f.body, 0, 12);
    auto refusal = s.Exchanges().Refusal(ex::DismissReq);
    // RoleOf gives -1 for an unknown flock, so this test also refuses to dismiss one that does not
    // exist. A scripted refusal comes first and keeps its own text.
    if (!refusal && s.Exchanges().RoleOf(flock, c.account) != 2)
        refusal = "only the creator may dismiss the flock";
    if (!refusal) {
        // The member list has to be copied before the flock goes: after RemoveFlock, Members
        // returns an empty map and nobody would be told. The creator is left out because he gets
        // the answer below.
        const auto members = s.Exchanges().Members(flock);
        s.Exchanges().RemoveFlock(flock);
        ToAccounts(s, members, ex::FlockDismissed, BodyWriter(12).Text(0, 12, flock).Take(), c.account);
    }
    s.Reply(c, ex::DismissRsp, IdAnswer(flock, refusal));
}

void OnQuit(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    const std::string flock = ReadText(f.body, 0, 12);
    auto refusal = s.Exchanges().Refusal(ex::QuitReq);
    // A negative role covers both an unknown flock and an account that is not in it.
    if (!refusal && s.Exchanges().RoleOf(flock, c.account) < 0)
        refusal = "not a member";
    if (!refusal) {
        // Once removed, the account is no longer among the members that ToMembers looks up, so the
        // notice needs no exception for the one who left.
        s.Exchanges().RemoveMember(flock, c.account);
        ToMembers(s, flock, ex::UserQuit,
                  BodyWriter(64).Text(0, 12, flock).Text(12, 12, c.account).Text(24, 40, NickOf(s, c.account)).Take());
    }
    s.Reply(c, ex::QuitRsp, IdAnswer(flock, refusal));
}

void OnInvite(ChatServer& s, ChatConnection&, const PeerFrame& f)
{
    // The invitation goes to the account at byte 52. Membership does not change until that account
    // answers, in OnInviteAnswer.
    if (f.body.size() >= 116)
        s.SendTo(ReadText(f.body, 52, 12), ex::InviteReq, f.body);
}

void OnInviteAnswer(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 80)
        return;
    const std::string flock = ReadText(f.body, 0, 12), inviter = ReadText(f.body, 64, 12);
    // The flock may have been dismissed while the invitation was open. Then no member is added and
    // no notice is sent, but the inviter still gets the answer.
    if (ReadU16(f.body, 76) != 0 && s.Exchanges().FlockExists(flock)) {
        // Added as a plain member, role 0, before the notice goes out, so the newcomer is among
        // those who receive it.
        s.Exchanges().SetMember(flock, c.account, 0);
        // The inviter learns it from the answer itself; every other member from the notice.
        ToMembers(s, flock, ex::UserJoined, MemberNotice(s, flock, c.account, inviter), inviter);
    }
    s.SendTo(inviter, ex::InviteRsp, f.body);
}

void OnJoin(ChatServer& s, ChatConnection&, const PeerFrame& f)
{
    if (f.body.size() < 104)
        return;
    const std::string flock = ReadText(f.body, 52, 12);
    // An application goes to each manager and to the creator (roles 1 and 2) who is logged in.
    // Plain members do not see it.
    for (const auto& [account, role] : s.Exchanges().Members(flock))
        if (role >= 1)
            s.SendTo(account, ex::JoinReq, f.body);
}

void OnJoinAnswer(ChatServer& s, ChatConnection&, const PeerFrame& f)
{
    if (f.body.size() < 108)
        return;
    // The applicant is named in the body because the connection here belongs to the manager who
    // answers, unlike in OnInviteAnswer, where the connection is the new member's own.
    const std::string applicant = ReadText(f.body, 0, 12), flock = ReadText(f.body, 52, 12);
    if (ReadU16(f.body, 104) != 0 && s.Exchanges().FlockExists(flock)) {
        // Stored before both the notice and the answer, so the applicant's next flock list already
        // has the flock. The notice names him as member and as acting account, and leaves him out
        // as a receiver, since the answer tells him.
        s.Exchanges().SetMember(flock, applicant, 0);
        ToMembers(s, flock, ex::UserJoined, MemberNotice(s, flock, applicant, applicant), applicant);
    }
    s.SendTo(applicant, ex::JoinRsp, f.body);
}

// 158, 160, 162: a manager's request about a member.
void OnMemberRequest(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 24)
        return;
    const std::string flock = ReadText(f.body, 0, 12), member = ReadText(f.body, 12, 12);
    const uint16_t request = f.type;
    // The refusal is looked up by the type that came in, so a script can refuse 160 while 158 and
    // 162 still work. The first reason found is kept: script, then the caller's role, then the
    // member's.
    auto refusal = s.Exchanges().Refusal(request);
    if (!refusal && s.Exchanges().RoleOf(flock, c.account) < 1)
        refusal = "not a manager";
    if (!refusal && s.Exchanges().RoleOf(flock, member) < 0)
        refusal = "not a member";
    // The defaults are those of request 158; the two branches below replace them for 160 and 162.
    // A further request type sent to this handler would need its own branch, or it would answer as
    // 159.
    uint16_t answer = ex::SetAdminRsp, notice = ex::AdminSet;
    if (request == ex::CancelAdminReq) {
        answer = ex::CancelAdminRsp;
        notice = ex::AdminCancelled;
    } else if (request == ex::DelUserReq) {
        answer = ex::DelUserRsp;
        notice = ex::UserRemoved;
    }
    if (!refusal) {
        const std::vector<uint8_t> body = MemberNotice(s, flock, member, c.account);
        if (request == ex::DelUserReq) {
            const auto members = s.Exchanges().Members(flock);   // the removed member is told as well
            s.Exchanges().RemoveMember(flock, member);
            ToAccounts(s, members, notice, body, c.account);
        } else {
            // Request 158 raises the member to role 1 and 160 puts him back to 0. The member
            // himself is told too, since only the caller is left out of the notice.
            s.Exchanges().SetMember(flock, member, request == ex::SetAdminReq ? 1 : 0);
            ToMembers(s, flock, notice, body, c.account);
        }
    }
    s.Reply(c, answer, MemberAnswer(flock, member, refusal));
}

void OnModifyFlock(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 349)
        return;
    // The body has the layout of FlockDetail: name at 12, join setting at 52, introduction at 69,
    // bulletin at 149. The creator at 53 and the creation time at 65 are not read from it, so a
    // client cannot change them.
    const std::string flock = ReadText(f.body, 0, 12);
    auto refusal = s.Exchanges().Refusal(ex::ModifyFlockReq);
    if (!refusal && s.Exchanges().RoleOf(flock, c.account) < 1)
        refusal = "not a manager";
    if (!refusal) {
        s.Exchanges().SetFlockDetail(flock, ReadText(f.body, 12, 40), ReadText(f.body, 69, 80), ReadText(f.body, 149, 200));
        s.Exchanges().SetFlockAuth(flock, f.body[52]);
        // The notice is built again from the stored state after both setters have run, so it
        // carries the new texts together with the stored creator and creation time.
        ToMembers(s, flock, ex::FlockChanged, FlockDetail(s, flock), c.account);
    }
    // The requester gets his own 349 bytes back, refused or not; only byte 349 tells which, with
    // the reason from byte 353 on.
    std::vector<uint8_t> answer(f.body.begin(), f.body.begin() + 349);
    answer.resize(353, 0);
    answer[349] = refusal ? 0 : 1;
    s.Reply(c, ex::ModifyFlockRsp, Join(answer, Bytes(refusal.value_or(""))));
}

void OnFlockInfo(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    const std::string flock = ReadText(f.body, 0, 12);
    std::vector<uint8_t> answer = FlockDetail(s, flock);
    // Grows the record by four zero bytes for the result. An unknown flock is answered with a
    // blank record and 0 in byte 349, so the client is not left waiting.
    answer.resize(353, 0);
    answer[349] = s.Exchanges().FlockExists(flock) ? 1 : 0;
    s.Reply(c, ex::FlockInfoRsp, answer);
}

void OnNickName(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 64)
        return;
    // The nickname set is that of the logged-in account; the bytes from 12 to 23 are not looked
    // at.
    const std::string flock = ReadText(f.body, 0, 12), nick = ReadText(f.body, 24, 40);
    auto refusal = s.Exchanges().Refusal(ex::NickReq);
    if (!refusal)
        s.Exchanges().SetFlockNick(flock, c.account, nick);
    if (!refusal)
        ToMembers(s, flock, ex::UserInfoChanged, BodyWriter(64).Text(0, 12, flock).Text(12, 12, c.account).Text(24, 40, nick).Take(),
                  c.account);
    // This answer has a layout of its own: the nickname follows the flock directly at 12, the
    // result is at 52 and the text starts at 56.
    s.Reply(c, ex::NickRsp,
            Join(BodyWriter(56).Text(0, 12, flock).Text(12, 40, nick).U16(52, refusal ? 0 : 1).Take(), Bytes(refusal.value_or(""))));
}

void OnBan(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 42)
        return;
    const std::string flock = ReadText(f.body, 0, 12), member = ReadText(f.body, 24, 12);
    // The caller must be a manager or the creator and the target a member. The answer has no room
    // for a reason, so a scripted refusal and a missing right look the same to the client.
    const bool allowed = !s.Exchanges().Refusal(ex::BanReq) && s.Exchanges().RoleOf(flock, c.account) >= 1 &&
                         s.Exchanges().RoleOf(flock, member) >= 0;
    if (allowed)
        s.Exchanges().SetBan(flock, member, f.body[36], static_cast<int32_t>(ReadU32(f.body, 37)));
    // The request's 42 bytes go back with the last one replaced by the result; the state at 36 and
    // the time at 37 are returned as sent.
    std::vector<uint8_t> answer(f.body.begin(), f.body.begin() + 42);
    answer[41] = allowed ? 1 : 0;
    s.Reply(c, ex::BanRsp, answer);
}

void OnBanList(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    const std::string flock = ReadText(f.body, 0, 12);
    const auto bans = s.Exchanges().Bans(flock);
    // One page: Pos 0 and wNum the number of entries (the client takes wNum - Pos).
    BodyWriter w(18 + 17 * bans.size());
    w.Text(0, 12, flock).U16(12, static_cast<uint16_t>(bans.size())).U16(14, 0).U16(16, static_cast<uint16_t>(bans.size()));
    // Entries of 17 bytes follow the 18-byte header: account, state, end time. Two bans make a
    // body of 52 bytes, with the second entry at 35.
    std::size_t at = 18;
    for (const auto& [account, ban] : bans) {
        w.Text(at, 12, account).U8(at + 12, ban.first).U32(at + 13, static_cast<uint32_t>(ban.second));
        at += 17;
    }
    s.Reply(c, ex::BanListRsp, w.Take());
}

// ---- Bulletins and product information ------------------------------------------------------------

void OnSetFlockBulletin(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 224)
        return;
    const std::string flock = ReadText(f.body, 212, 12);
    // SetFlockDetail replaces all three texts, so the present name and introduction are read and
    // handed back to keep them. Each getter takes and frees the lock before the setter locks it.
    // The request has no answer, and one from a plain member is dropped.
    if (s.Exchanges().RoleOf(flock, c.account) >= 1)
        s.Exchanges().SetFlockDetail(flock, s.Exchanges().FlockName(flock), s.Exchanges().FlockIntro(flock), ReadText(f.body, 12, 200));
}

void OnUserBulletin(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    const std::string account = ReadText(f.body, 0, 12);
    // Any account can be asked about, logged in or not, since UserBulletin has a default text for
    // accounts that never set one.
    s.Reply(c, ex::BulletinRsp, BodyWriter(524).Text(0, 12, account).Text(12, 512, s.Exchanges().UserBulletin(account)).Take());
}

void OnModifyBulletin(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    if (f.body.size() < 524)
        return;
    const auto refusal = s.Exchanges().Refusal(ex::ModifyBulletinReq);
    // The bulletin is stored under the logged-in account; the id at the start of the body is only
    // sent back in the answer.
    if (!refusal)
        s.Exchanges().SetUserBulletin(c.account, ReadText(f.body, 12, 512));
    std::vector<uint8_t> answer(f.body.begin(), f.body.begin() + 524);
    answer.resize(528, 0);
    answer[524] = refusal ? 0 : 1;
    s.Reply(c, ex::ModifyBulletinRsp, Join(answer, Bytes(refusal.value_or(""))));
}

void OnProductInfo(ChatServer& s, ChatConnection& c, const PeerFrame& f)
{
    const std::string account = ReadText(f.body, 0, 12);
    // The text is made from the account name alone, so a test can work out the expected answer
    // without setting anything up.
    s.Reply(c, ex::ProductRsp, BodyWriter(544).Text(0, 32, account).Text(32, 512, "Products of " + account + "||Call us").Take());
}

// ---- Relays ---------------------------------------------------------------------------------------

// Relays the body unchanged to the account in the field at `at`, when the body has at least `size` bytes.
ChatHandler RelayTo(std::size_t at, std::size_t size)
{
    // Both numbers are captured by value because the handler stays in the server's table long
    // after RelayTo has returned. The type is taken from the frame, so the same code serves each
    // relayed type.
    return [at, size](ChatServer& s, ChatConnection&, const PeerFrame& f) {
        if (f.body.size() >= size)
            s.SendTo(ReadText(f.body, at, 12), f.type, f.body);
    };
}

}  // namespace

// ---- The world ------------------------------------------------------------------------------------

ChatExchanges::ChatExchanges(const ChatFixture& fixture)
{
    // No lock is taken here, as no other thread can have the object before its constructor is
    // done.
    for (const auto& a : fixture.accounts)
        m_accounts.push_back(a.id);
    for (const auto& f : fixture.friends) {
        // Each friendship is kept twice: the pairs in m_friends answer who lists an account, and
        // m_friendLists keeps the order and the group for the owner's own list. AppendFriend has
        // to keep both in step.
        m_friends.insert({f.owner, f.account});
        m_friendLists[f.owner].push_back({f.account, f.group});
    }
    for (const auto& g : fixture.groups)
        m_groups[g.owner][g.number] = Group{g.number, g.name, g.expanded};
    for (const auto& f : fixture.flocks) {
        Flock& flock = m_flocks[f.id];
        flock.name = f.name;
        flock.auth = f.auth;
        flock.named = true;
    }
    for (const auto& m : fixture.members) {
        // A member row may name a flock the fixture does not describe; the index operator then
        // creates it with `named` unset, and FlockList shows its id in place of a name.
        m_flocks[m.flock].members[m.account] = m.role;
        m_memberships.push_back({m.flock, m.account});
    }
}

void ChatExchanges::Refuse(uint16_t requestType, std::string text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A second call for the same type replaces the text. The refusal holds for each later request
    // of that type until Allow removes it.
    m_refusals[requestType] = std::move(text);
}

void ChatExchanges::Allow(uint16_t requestType)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_refusals.erase(requestType);
}

// Whether an entry exists decides, not its text: a type refused with an empty text is still
// refused.
std::optional<std::string> ChatExchanges::Refusal(uint16_t requestType) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_refusals.find(requestType);
    if (it == m_refusals.end())
        return std::nullopt;
    return it->second;
}

void ChatExchanges::SetSearchPopulation(int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_searchPopulation = count;
}

// An exact search looks among the fixture's accounts only, so a made-up one such as s001 is not
// found that way. Without an account the list is the fixture's accounts in their order, then s001,
// s002 and so on up to the set population.
std::vector<std::string> ChatExchanges::SearchAccounts(const std::string& exactAccount) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    if (!exactAccount.empty()) {
        if (std::find(m_accounts.begin(), m_accounts.end(), exactAccount) != m_accounts.end())
            out.push_back(exactAccount);
        return out;
    }
    out = m_accounts;
    for (int i = 1; i <= m_searchPopulation; ++i) {
        // Twelve bytes hold the 's', the ten digits of the largest int and the closing zero, so an
        // id is never cut short.
        char id[12];
        std::snprintf(id, sizeof id, "s%03d", i);
        out.push_back(id);
    }
    return out;
}

void ChatExchanges::AddFriends(const std::string& a, const std::string& b)
{
    // One lock covers both directions, so no reader sees a friendship that exists on one side
    // only.
    std::lock_guard<std::mutex> guard(m_lock);
    AppendFriend(a, b);
    AppendFriend(b, a);
}

// Expects m_lock to be held by the caller; taking it here again would lock up, as std::mutex is
// not recursive. A pair that is already there is left alone, so accepting twice neither doubles
// the entry nor resets its group.
void ChatExchanges::AppendFriend(const std::string& owner, const std::string& friendAccount)
{
    m_friends.insert({owner, friendAccount});
    std::vector<Friend>& list = m_friendLists[owner];
    if (std::none_of(list.begin(), list.end(), [&](const Friend& f) { return f.account == friendAccount; }))
        list.push_back({friendAccount, 0});
}

std::vector<ChatExchanges::Friend> ChatExchanges::FriendList(const std::string& owner) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_friendLists.find(owner);
    if (it == m_friendLists.end())
        return {};
    // Works on a copy and lays the groups chosen since over it: a friend listed in group 0 and
    // later moved to 3 comes out with 3, while the stored list stays unchanged.
    std::vector<Friend> out = it->second;
    for (Friend& f : out) {
        auto moved = m_friendGroups.find({owner, f.account});
        if (moved != m_friendGroups.end())
            f.group = moved->second;
    }
    return out;
}

void ChatExchanges::SetFriendGroup(const std::string& owner, const std::string& friendAccount, int32_t group)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Kept apart from the friend list and not checked against it. A group set for an account that
    // is not yet a friend takes effect once it is added.
    m_friendGroups[{owner, friendAccount}] = group;
}

int32_t ChatExchanges::FriendGroup(const std::string& owner, const std::string& friendAccount, int32_t fixtureGroup) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_friendGroups.find({owner, friendAccount});
    return it == m_friendGroups.end() ? fixtureGroup : it->second;
}

// Looks the friendship up backwards: the result is the owners whose lists contain the account,
// which are the ones to tell when it changes.
std::vector<std::string> ChatExchanges::FriendsOf(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    for (const auto& [owner, other] : m_friends)
        if (other == account)
            out.push_back(owner);
    return out;
}

std::string ChatExchanges::CreateFlock(const std::string& name, const std::string& intro, const std::string& creator)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string id;
    // Counts on past ids the fixture already uses. The counter is never set back, so a dismissed
    // flock's id is not given out again.
    do
        id = std::to_string(m_nextFlock++);
    while (m_flocks.count(id));
    Flock& f = m_flocks[id];
    f.name = name;
    f.intro = intro;
    f.named = true;
    f.auth = 1;
    f.created = static_cast<int32_t>(std::time(nullptr));
    f.members[creator] = 2;
    // A membership is held in the flock's own map and in this list, which remembers the order of
    // joining. Code that changes one must change the other under the same lock.
    m_memberships.push_back({id, creator});
    return id;
}

bool ChatExchanges::RemoveFlock(const std::string& flockId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Drops the order entries together with the flock; left behind, they would still show up in
    // MemberOrder.
    std::erase_if(m_memberships, [&](const auto& m) { return m.first == flockId; });
    return m_flocks.erase(flockId) > 0;
}

bool ChatExchanges::FlockExists(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_flocks.count(flockId) > 0;
}

std::string ChatExchanges::FlockName(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    return it == m_flocks.end() ? std::string() : it->second.name;
}

std::string ChatExchanges::FlockIntro(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    return it == m_flocks.end() ? std::string() : it->second.intro;
}

std::string ChatExchanges::FlockBulletin(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    return it == m_flocks.end() ? std::string() : it->second.bulletin;
}

void ChatExchanges::SetFlockDetail(const std::string& flockId, const std::string& name, const std::string& intro,
                                   const std::string& bulletin)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Uses find and not the index operator, which would create an unknown flock and make
    // FlockExists true for it.
    auto it = m_flocks.find(flockId);
    if (it == m_flocks.end())
        return;
    it->second.name = name;
    it->second.intro = intro;
    it->second.bulletin = bulletin;
}

uint8_t ChatExchanges::FlockAuth(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    return it == m_flocks.end() ? 0 : it->second.auth;
}

void ChatExchanges::SetFlockAuth(const std::string& flockId, uint8_t auth)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    if (it != m_flocks.end())
        it->second.auth = auth;
}

int32_t ChatExchanges::FlockCreated(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    return it == m_flocks.end() ? 0 : it->second.created;
}

std::map<std::string, uint8_t> ChatExchanges::Members(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    return it == m_flocks.end() ? std::map<std::string, uint8_t>() : it->second.members;
}

std::vector<std::string> ChatExchanges::FlocksOf(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    for (const auto& [id, f] : m_flocks)
        if (f.members.count(account))
            out.push_back(id);
    return out;
}

// Gives -1 for an unknown flock or a non-member, 0 for a plain member, 1 for a manager and 2 for
// the creator. Callers can thus test >= 1 for the right to manage and < 0 for not being in the
// flock.
int ChatExchanges::RoleOf(const std::string& flockId, const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    if (it == m_flocks.end())
        return -1;
    auto m = it->second.members.find(account);
    return m == it->second.members.end() ? -1 : m->second;
}

void ChatExchanges::SetMember(const std::string& flockId, const std::string& account, uint8_t role)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    if (it == m_flocks.end())
        return;
    // Only a new member is added to the joining order. A change of role keeps his place and must
    // not list him twice.
    if (it->second.members.count(account) == 0)
        m_memberships.push_back({flockId, account});
    it->second.members[account] = role;
}

bool ChatExchanges::RemoveMember(const std::string& flockId, const std::string& account)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    if (it == m_flocks.end() || it->second.members.erase(account) == 0)
        return false;
    // The nickname and the ban go with the membership, so an account that joins again starts
    // without either.
    it->second.nicks.erase(account);
    it->second.bans.erase(account);
    std::erase_if(m_memberships, [&](const auto& m) { return m.first == flockId && m.second == account; });
    return true;
}

// Lists the account's flocks in the order it joined them, unlike FlocksOf, which follows the order
// of the flock map.
std::vector<ChatExchanges::ListedFlock> ChatExchanges::FlockList(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<ListedFlock> out;
    for (const auto& [id, member] : m_memberships) {
        if (member != account)
            continue;
        auto it = m_flocks.find(id);
        if (it == m_flocks.end())
            continue;
        const Flock& f = it->second;
        // A flock described by the fixture or made by CreateFlock shows its name even when that is
        // blank; the id stands in only for one known from member rows alone.
        out.push_back({id, f.named || !f.name.empty() ? f.name : id, f.auth});
    }
    return out;
}

std::vector<std::string> ChatExchanges::MemberOrder(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> out;
    for (const auto& [id, member] : m_memberships)
        if (id == flockId)
            out.push_back(member);
    return out;
}

void ChatExchanges::SetFlockNick(const std::string& flockId, const std::string& account, const std::string& nick)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    // A nickname is taken for members only, so the table holds none for accounts outside the
    // flock.
    if (it != m_flocks.end() && it->second.members.count(account))
        it->second.nicks[account] = nick;
}

std::optional<std::string> ChatExchanges::FlockNick(const std::string& flockId, const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    if (it == m_flocks.end())
        return std::nullopt;
    auto nick = it->second.nicks.find(account);
    if (nick == it->second.nicks.end())
        return std::nullopt;
    return nick->second;
}

// Replaces the account's earlier entry whatever the state is. Membership is not checked here;
// OnBan does that before calling.
void ChatExchanges::SetBan(const std::string& flockId, const std::string& account, uint8_t state, int32_t until)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    if (it != m_flocks.end())
        it->second.bans[account] = {state, until};
}

std::map<std::string, std::pair<uint8_t, int32_t>> ChatExchanges::Bans(const std::string& flockId) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_flocks.find(flockId);
    return it == m_flocks.end() ? std::map<std::string, std::pair<uint8_t, int32_t>>() : it->second.bans;
}

void ChatExchanges::SetUserBulletin(const std::string& account, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_userBulletins[account] = text;
}

std::string ChatExchanges::UserBulletin(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_userBulletins.find(account);
    return it == m_userBulletins.end() ? "Bulletin of " + account : it->second;
}

// Builds the record in layers, later ones on top: the profile the owner last sent, or the
// fixture's nickname and signature, then the id and type from the fixture, then the current
// signature. A client's profile can therefore not change the id or the type others see.
std::vector<uint8_t> ProfileRecord(const ChatServer& s, const FixtureAccount& account)
{
    BodyWriter w(ChatExchanges::kProfileSize);
    if (auto profile = s.Exchanges().Profile(account.id))
        w.Raw(0, *profile);
    else
        w.Text(12, 40, account.nick).Text(54, 64, account.sign);
    w.Text(0, 12, account.id).U8(52, account.type);
    if (auto signature = s.Exchanges().Signature(account.id))
        w.Text(54, 64, *signature);
    return w.Take();
}

// Tries the nickname of the profile the owner sent, then the fixture's, then falls back to the
// account id, which is what the made-up search accounts show.
std::string NickOf(const ChatServer& s, const std::string& account)
{
    if (auto nick = s.Exchanges().Nick(account))
        return *nick;
    const FixtureAccount* a = s.Fixture().FindAccount(account);
    return a ? a->nick : account;
}

void AnnouncePresence(ChatServer& s, const std::string& account, uint8_t presence)
{
    const uint8_t shown = presence == 4 ? 0 : presence;   // a hidden user looks offline to others
    // Friends get a 13-byte notice and fellow flock members a 25-byte one for each shared flock,
    // so somebody who is both receives both.
    for (const std::string& owner : s.Exchanges().FriendsOf(account))
        s.SendTo(owner, ex::FriendState, BodyWriter(13).Text(0, 12, account).U8(12, shown).Take());
    for (const std::string& flock : s.Exchanges().FlocksOf(account))
        ToMembers(s, flock, ex::FlockUserState, BodyWriter(25).Text(0, 12, flock).Text(12, 12, account).U8(24, shown).Take(),
                  account);
}

// The log-in handler must already be registered when this runs, because the last step wraps it.
// Without one the wrapping is skipped and a second log-in does not end the first. Registering a
// plain log-in handler afterwards would replace the wrapper.
void RegisterExchangeHandlers(ChatServer& server)
{
    server.SetHandler(msg::OnlineState, OnOnlineState);
    server.SetHandler(ex::InputState, OnInputState);
    server.SetHandler(ex::ModifyUserReq, OnModifyUserInfo);
    server.SetHandler(ex::DetailReqNew, OnDetailRequest);
    server.SetHandler(ex::SearchReq, OnSearch);
    server.SetHandler(ex::AddFriendReq, OnAddFriend);
    server.SetHandler(ex::AddFriendRsp, OnAddFriendAnswer);
    server.SetHandler(ex::CreateFlockReq, OnCreateFlock);
    server.SetHandler(ex::DismissReq, OnDismiss);
    server.SetHandler(ex::QuitReq, OnQuit);
    server.SetHandler(ex::InviteReq, OnInvite);
    server.SetHandler(ex::InviteRsp, OnInviteAnswer);
    server.SetHandler(ex::JoinReq, OnJoin);
    server.SetHandler(ex::JoinRsp, OnJoinAnswer);
    server.SetHandler(ex::SetAdminReq, OnMemberRequest);
    server.SetHandler(ex::CancelAdminReq, OnMemberRequest);
    server.SetHandler(ex::DelUserReq, OnMemberRequest);
    server.SetHandler(ex::ModifyFlockReq, OnModifyFlock);
    server.SetHandler(ex::FlockInfoReq, OnFlockInfo);
    server.SetHandler(ex::NickReq, OnNickName);
    server.SetHandler(ex::BanReq, OnBan);
    server.SetHandler(ex::BanListReq, OnBanList);
    server.SetHandler(ex::SetFlockBulletin, OnSetFlockBulletin);
    server.SetHandler(msg::UserChatBulletinReq, OnUserBulletin);
    server.SetHandler(ex::ModifyBulletinReq, OnModifyBulletin);
    server.SetHandler(ex::ProductReq, OnProductInfo);
    // Relays: the picture request goes to the message's sender; the transfer signalling to the receiver
    // or other party named in its body, byte for byte.
    server.SetHandler(ex::PictureReq, RelayTo(12, 60));
    server.SetHandler(ex::TransReq, RelayTo(12, 196));
    server.SetHandler(ex::TransRsp, RelayTo(12, 69));
    server.SetHandler(ex::TransConnectReq, RelayTo(12, 60));
    server.SetHandler(ex::TransConnectRsp, RelayTo(12, 60));
    server.SetHandler(ex::OldTransReq, RelayTo(12, 202));
    server.SetHandler(ex::OldTransRsp, RelayTo(12, 36));
    server.SetHandler(ex::OldTransBlock, RelayTo(12, 42));
    server.SetHandler(ex::OldTransCancel, RelayTo(12, 29));
    server.SetHandler(ex::OldTransLink, RelayTo(12, 53));   // from the file's receiver to its sender
    // "Logged in elsewhere": an account has one session. A second log-in tells the earlier connection and
    // ends it, as the real server does: the kicked client reads the notice and then the end of the stream
    // (it stays off-line until its user answers), and a later log-in of the account, the other client's
    // own reconnection included, never reaches it again.
    if (ChatHandler login = server.Handler(msg::LoginReq)) {
        server.SetHandler(msg::LoginReq, [login](ChatServer& s, ChatConnection& c, const PeerFrame& f) {
            const std::string id = ReadText(f.body, 0, 12);
            // Looked up before the log-in runs, because afterwards the account's new connection is
            // marked as well. The shared pointer keeps the earlier connection's object alive until
            // the notice is sent.
            std::shared_ptr<ChatConnection> earlier = s.FindConnection(id);
            login(s, c, f);
            // The earlier session ends only if the new log-in succeeded for this very account; a
            // refused one leaves it alone. Comparing the pointers keeps a client that logs in
            // again on the same connection from cutting itself off.
            if (earlier && earlier.get() != &c && c.loggedIn && c.account == id)
                s.SendAndCut(*earlier, msg::LoginElsewhere, {});
        });
    }
}

void ChatExchanges::SetGroup(const std::string& owner, const Group& group)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The group's number is its key, so saving an existing number replaces its name and expanded
    // state, and a new number adds a group.
    m_groups[owner][group.number] = group;
}

// Returns false when the owner has no such group. Only the group's entry goes; the group numbers
// stored with the friends stay as they are.
bool ChatExchanges::DeleteGroup(const std::string& owner, int32_t number)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_groups.find(owner);
    return it != m_groups.end() && it->second.erase(number) > 0;
}

std::vector<ChatExchanges::Group> ChatExchanges::GroupsOf(const std::string& owner) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Group> out;
    auto it = m_groups.find(owner);
    if (it != m_groups.end())
        for (const auto& [number, group] : it->second)
            out.push_back(group);
    return out;
}

void ChatExchanges::SetProfile(const std::string& account, std::vector<uint8_t> profile)
{
    // Brings the profile to its fixed size, cutting or filling with zeros, so that readers at
    // fixed offsets such as 12 and 54 stay inside it.
    profile.resize(kProfileSize, 0);
    std::lock_guard<std::mutex> guard(m_lock);
    // The profile carries a signature of its own, and the newest change wins: a signature set
    // earlier would otherwise hide the one just sent.
    m_signatures.erase(account);
    m_profiles[account] = std::move(profile);
}

std::optional<std::vector<uint8_t>> ChatExchanges::Profile(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_profiles.find(account);
    if (it == m_profiles.end())
        return std::nullopt;
    return it->second;
}

void ChatExchanges::SetSignature(const std::string& account, const std::string& signature)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Leaves the stored profile bytes untouched. Signature and ProfileRecord prefer this entry
    // until the next SetProfile clears it.
    m_signatures[account] = signature;
}

// Looks for a signature set on its own first, then in the 64 bytes at 54 of the stored profile.
// Without either it returns nothing, and the fixture's signature stays in ProfileRecord.
std::optional<std::string> ChatExchanges::Signature(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_signatures.find(account);
    if (it != m_signatures.end())
        return it->second;
    auto profile = m_profiles.find(account);
    if (profile == m_profiles.end())
        return std::nullopt;
    return ReadText(profile->second, 54, 64);
}

// Knows only nicknames from profiles that were sent; NickOf adds the fixture's for the other
// accounts.
std::optional<std::string> ChatExchanges::Nick(const std::string& account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto profile = m_profiles.find(account);
    if (profile == m_profiles.end())
        return std::nullopt;
    return ReadText(profile->second, 12, 40);
}

}  // namespace peer

