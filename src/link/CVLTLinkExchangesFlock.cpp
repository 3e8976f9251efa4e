// Friend requests and answers; flock creation, dismissal, invitations, applications, managers, members,
// settings, nicknames and speaking bans.
#include <cstdio>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CTimeValue.h"
#include "link/CVLTLinkExchanges.h"
#include "link/VLTExchangeFrames.h"
#include "link/VLTExchangeTexts.h"

namespace {

constexpr const char* kQuietFlock = "10032";     // departures from this flock write no line
constexpr std::size_t kBoxText = 1024;           // longest failure text taken from a frame

// The name used in chat lines and boxes; a user without a nickname appears under his account.
std::string DisplayName(const std::string& nickName, const std::string& account)
{
    return nickName.empty() ? account : nickName;
}

}  // namespace

// ---- Friend requests ------------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessAddFriendRequest(const ADD_FRIEND_REQ& request)
{
    m_link.SendFrame(vlt::BuildAddFriendRequest(request));
}

void CVLTLinkExchanges::SendAddFriendResponse(const ADD_FRIEND_RSP& head, const std::string& text)
{
    m_link.SendFrame(vlt::BuildAddFriendResponse(head, text));
}

// Hands a friend request to the main window, which gets the whole record. Own types 6 and up
// ignore such requests without a log line.
void CVLTLinkExchanges::RecvAddFriendRequest(std::span<const uint8_t> body)
{
    if (OwnUserType() >= 6)
        return;
    auto request = std::make_unique<ADD_FRIEND_REQ>();
    if (!DecodeRecord(body, *request))
        return LogShort("RecvAddFriendRequest", body.size());
    const std::string requester = vlt::FieldText(request->requester);
    // Two conditions in one: the request must name this user as its target, and the requester's
    // account must be usable as a folder name. Both accounts are logged when either condition
    // fails.
    if (!IsOwn(vlt::FieldText(request->target)) || !CVLTDataManager::IsValidFolderId(requester)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvAddFriendRequest dropped: from [%s] to [%s]", requester.c_str(),
                                vlt::FieldText(request->target).c_str());
        return;
    }
    PostToMain(WM_VLT_ADD_FRIEND_REQ, std::move(request));
}

void CVLTLinkExchanges::RecvAddFriendResponse(std::span<const uint8_t> body)
{
    // The fixed part is 72 bytes and the text follows it, so a body of exactly 72 is complete and
    // simply has no text.
    if (body.size() < 72)
        return LogShort("RecvAddFriendResponse", body.size());
    auto answer = std::make_unique<ADD_FRIEND_RSP>();
    // Copies no more than the record holds and no more than the body holds. A longer text is cut
    // at the record's end; after a shorter one the rest keeps what make_unique left there.
    std::memcpy(static_cast<void*>(answer.get()), body.data(), std::min<std::size_t>(body.size(), sizeof(ADD_FRIEND_RSP)));
    const std::string answerer = vlt::FieldText(answer->answerer);
    if (!IsOwn(vlt::FieldText(answer->requester)) || !CVLTDataManager::IsValidFolderId(answerer)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvAddFriendResponse dropped: from [%s] for [%s]", answerer.c_str(),
                                vlt::FieldText(answer->requester).c_str());
        return;
    }
    if (answer->agreed == 0) {
        // The refusal text is read from the body and not from the record, whose copy may have been
        // cut. Its length is the one the frame states, limited by kBoxText.
        m_services.PostMessageBox(vlt::BodyTail(body, 72, answer->textLength, kBoxText), vlt::texts::kAddFriendTitle);
        return;
    }
    // With no text in the body, the field is ended explicitly so the window reads an empty string.
    if (body.size() == 72)
        answer->text[0] = '\0';
    PostToMain(WM_VLT_ADD_FRIEND_RSP, std::move(answer));
}

// A result of 0 means the deletion failed, and the server's text from offset 28 is shown in a box.
// Any other result goes to the main window as a record. The handler does not touch the friend map
// itself.
void CVLTLinkExchanges::ProcessDelFriendNotice(std::span<const uint8_t> body)
{
    if (body.size() < 28)
        return LogShort("ProcessDelFriendNotice", body.size());
    auto notice = std::make_unique<DEL_FRIEND_NOTICE>();
    // The same bounded copy as for the friend answer: the smaller of body and record size, so
    // neither is overrun.
    std::memcpy(static_cast<void*>(notice.get()), body.data(), std::min<std::size_t>(body.size(), sizeof(DEL_FRIEND_NOTICE)));
    if (notice->result == 0) {
        m_services.PostMessageBox(vlt::BodyTail(body, 28, notice->textLength, kBoxText), vlt::texts::kDelFriendTitle);
        return;
    }
    PostToMain(WM_VLT_DEL_FRIEND_NOTICE, std::move(notice));
}

// ---- Creation, dismissal, departure ---------------------------------------------------------------

void CVLTLinkExchanges::ProcessCreateFlockRequest(const CREATE_FLOCK_REQ& request)
{
    m_link.SendFrame(vlt::BuildCreateFlock(request));
}

void CVLTLinkExchanges::ProcessDismissFlockRequest(const std::string& flockId)
{
    m_link.SendFrame(vlt::BuildIdRequest(MSG_DISMISS_FLOCK_REQ, flockId));
}

void CVLTLinkExchanges::ProcessQuitFlockRequest(const std::string& flockId)
{
    m_link.SendFrame(vlt::BuildIdRequest(MSG_QUIT_FLOCK_REQ, flockId));
}

// The flock id fills bytes 0 to 15, the result is at 16 and a failure text starts at 20. On
// success the new flock is announced to the main window by id; it is not put into the flock map
// here.
void CVLTLinkExchanges::ProcessCreateFlockResponse(std::span<const uint8_t> body)
{
    if (body.size() < 20)
        return LogShort("ProcessCreateFlockResponse", body.size());
    if (vlt::BodyU16(body, 16) == 0) {
        // The dialog is closed on failure before the warning is posted; the success path leaves it
        // to the receiver of the created message.
        m_services.CloseCreateFlockDialog();
        // 255 characters and the terminator fill the 256-byte payload; the two numbers have to
        // change together.
        PostTextToMain(WM_VLT_WARNING, vlt::BodyTail(body, 20, body.size(), 255), 256);
        return;
    }
    // The field could hold 16 characters without a terminator. Cut to 15, it fits the 16-byte
    // payload below with its ending zero.
    const std::string flockId = vlt::BodyField(body, 0, 16).substr(0, 15);
    if (!CVLTDataManager::IsValidFolderId(flockId)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessCreateFlockResponse unusable flock id [%s]", flockId.c_str());
        return;
    }
    PostTextToMain(WM_VLT_FLOCK_CREATED, flockId, 16);
}

// The flock leaves the map before the window is told, so a window that looks it up on the message
// no longer finds it. Used when this user dismissed the flock, when it was dismissed by notice,
// and when he was removed from it.
void CVLTLinkExchanges::RemoveFlockAndTell(const std::string& flockId)
{
    m_data.DelFromFlockMap(flockId.c_str());
    PostTextToMain(WM_VLT_FLOCK_REMOVED, flockId.substr(0, 15), 16);
}

// Flock id in bytes 0 to 11, result at 12, failure text from 16. A refused dismissal gives a
// warning and leaves the flock in the map.
void CVLTLinkExchanges::ProcessDismissFlockResponse(std::span<const uint8_t> body)
{
    if (body.size() < 16)
        return LogShort("ProcessDismissFlockResponse", body.size());
    if (vlt::BodyU16(body, 12) == 0)
        return PostTextToMain(WM_VLT_WARNING, vlt::BodyTail(body, 16, body.size(), 255), 256);
    RemoveFlockAndTell(vlt::BodyField(body, 0, 12));
}

// The same layout as the dismissal answer, but success marks the flock and does not delete it. Do
// not merge this with RemoveFlockAndTell: the window gets the same message, while the map keeps
// the entry.
void CVLTLinkExchanges::ProcessQuitFlockResponse(std::span<const uint8_t> body)
{
    if (body.size() < 16)
        return LogShort("ProcessQuitFlockResponse", body.size());
    if (vlt::BodyU16(body, 12) == 0)
        return PostTextToMain(WM_VLT_WARNING, vlt::BodyTail(body, 16, body.size(), 255), 256);
    // The flock stays in the flock map (not in the tree) until the next contact-list chain, marked left: the
    // user may apply to join it again.
    const std::string flockId = vlt::BodyField(body, 0, 12);
    m_data.MarkFlockLeft(flockId.c_str());
    PostTextToMain(WM_VLT_FLOCK_REMOVED, flockId, 16);
}

// A notice and not an answer, so it carries no result: the id alone is enough to remove the flock.
void CVLTLinkExchanges::ProcessFlockDismissed(std::span<const uint8_t> body)
{
    if (body.size() < 12)
        return LogShort("ProcessFlockDismissed", body.size());
    RemoveFlockAndTell(vlt::BodyField(body, 0, 12));
}

// ---- Invitations ----------------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessInviteFlockUserRequest(const INVITE_FLOCK_USER_REQ& request)
{
    m_link.SendFrame(vlt::BuildInviteFlockUser(request));
}

// Receive thread: check the invitation, then queue its question. Worker thread: ask, then answer
// if this object still exists. The lambda holds its own copy of the invitation, because the
// frame's body and this local record are gone by the time the question comes up.
void CVLTLinkExchanges::RecvInviteFlockUserRequest(std::span<const uint8_t> body)
{
    INVITE_FLOCK_USER_REQ invite;
    if (!DecodeRecord(body, invite))
        return LogShort("RecvInviteFlockUserRequest", body.size());
    const std::string flockId = vlt::FieldText(invite.flockId);
    // The invitation must name this user, and the flock id must be usable as a folder name,
    // because an agreed invitation puts the flock into the map under that id.
    if (!IsOwn(vlt::FieldText(invite.invited)) || !CVLTDataManager::IsValidFolderId(flockId)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvInviteFlockUserRequest dropped: flock [%s] for [%s]", flockId.c_str(),
                                vlt::FieldText(invite.invited).c_str());
        return;
    }
    // Invitations are asked one at a time on a thread of their own, so the receive thread goes on at once.
    // One that finds kWaitingInvitations already waiting is refused at once, as the user's refusal answers
    // it, so the inviter always hears.
    auto ask = [invite](std::shared_ptr<Alive> alive) {
        // Built on the worker from its own copy of the record. The cut at 511 keeps long names
        // from making the question longer than that.
        const std::string question = vlt::FormatText(VLT_TEXT_INVITE_QUESTION, vlt::FieldText(invite.inviterNick).c_str(),
                                            vlt::FieldText(invite.flockName).c_str(), vlt::FieldText(invite.flockId).c_str())
                                         .substr(0, 511);
        // Fetched under the lock and used after it is released. If the lock were held while the
        // box is open, the destructor would wait for the user's click.
        IVLTExchangeServices* services = nullptr;
        {
            std::lock_guard<std::mutex> guard(alive->lock);
            if (alive->self == nullptr)
                return;
            services = &alive->self->m_services;
        }
        // The services outlive the exchanges; only the answer needs this object.
        const int answer = services->AskOkCancel(question, vlt::texts::kInviteTitle);
        // The program ended before the user answered: nothing is said in his name.
        if (answer < 0) {
            CQDLogManager::WriteLog(0, "CVLTUserLink::RecvInviteFlockUserRequest flock [%s] from [%s] left unanswered at the end",
                                    vlt::FieldText(invite.flockId).c_str(), vlt::FieldText(invite.inviter).c_str());
            return;
        }
        // Locked again because this object may have been destroyed while the box was open. The
        // lock is kept through AnswerInvitation, so the destructor cannot finish in the middle of
        // it.
        std::lock_guard<std::mutex> guard(alive->lock);
        // 1 is agreement, and any other answer that is not negative counts as a refusal. Negative
        // ones have left above without a reply.
        if (alive->self != nullptr)
            alive->self->AnswerInvitation(invite, answer == 1);
    };
    // The queued job holds the shared block and not `this`, so it may run or be dropped after this
    // object is gone.
    std::shared_ptr<Alive> alive = m_alive;
    // False means the queue did not take the question, and this thread then answers in the user's
    // place below.
    if (m_invitationBoxes.Push([alive, ask] { ask(alive); }))
        return;
    // Logged at the first and then once per thousand, so a flood does not flood the log too.
    if (m_invitationsRefused++ % 1000 == 0)
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvInviteFlockUserRequest flock [%s] from [%s] refused unasked: %zu invitations "
                                   "wait for the user (%d refused so far)",
                                flockId.c_str(), vlt::FieldText(invite.inviter).c_str(), kWaitingInvitations, m_invitationsRefused);
    AnswerInvitation(invite, false);
}

// Called from the question's worker with the user's choice, and from the receive thread with a
// refusal when too many invitations wait. It shows no box, so it does not hold up either thread
// for the user.
void CVLTLinkExchanges::AnswerInvitation(const INVITE_FLOCK_USER_REQ& invite, bool agreed)
{
    // A copy of the own profile, so account and nickname in the answer come from the same state
    // even if the profile changes meanwhile.
    const USER_DETAIL_INFO own = m_data.GetOwnUserInfo();
    INVITE_FLOCK_USER_RSP answer;
    vlt::CopyField(answer.flockId, vlt::FieldText(invite.flockId));
    vlt::CopyField(answer.answerer, vlt::FieldText(own.user.account));
    vlt::CopyField(answer.answererNick, vlt::FieldText(own.user.nickName));
    vlt::CopyField(answer.inviter, vlt::FieldText(invite.inviter));
    answer.agreed = agreed ? 1 : 0;
    // The text that goes with the answer names the flock and differs for agreement and refusal;
    // the inviter's side shows it in a box when the invitation was refused.
    const std::string text = vlt::FormatText(agreed ? VLT_TEXT_INVITE_AGREED : VLT_TEXT_INVITE_REFUSED,
                                    vlt::FieldText(invite.flockName).c_str());
    // On agreement the flock is entered with the id and name from the invitation, and the list is
    // refreshed. This happens before the answer is sent and does not wait for any confirmation
    // from the server.
    if (agreed) {
        auto* flock = new FLOCK_INFO();
        vlt::CopyField(flock->flockId, vlt::FieldText(invite.flockId));
        vlt::CopyField(flock->name, vlt::FieldText(invite.flockName));
        flock->authType = 0;
        m_data.AddToFlockMap(flock);
        PostToMain(WM_VLT_FLOCK_LIST);
    }
    m_link.SendFrame(vlt::BuildInviteFlockUserResponse(answer, text));
}

// The record comes from new; both callers pass it straight to AddToFlockUserMap. Call it only once
// it is certain that the flock has a member list, otherwise nobody takes the record.
USER_INFO* CVLTLinkExchanges::NewMember(const std::string& account, const std::string& nickName)
{
    auto* member = new USER_INFO();
    // A friend's full record is preferred over the notice, which carries just account and
    // nickname. The FriendPtr keeps the friend's record in reach while it is copied.
    if (CVLTDataManager::FriendPtr known = m_data.GetFromFriendMap(account.c_str())) {
        *member = known->user;
    } else {
        vlt::CopyField(member->account, account);
        vlt::CopyField(member->nickName, nickName);
        member->state = VLT_STATE_ONLINE;
    }
    // Must come after the copy. A friend's record brings his own user type, say 3, while in a
    // flock's list this field holds the role; without the reset he would be listed with role 3.
    member->userType = 0;                        // the role in the flock
    return member;
}

// Tells the main window which flock's member list to show again. The payload is the id alone, in a
// 128-byte array, so the list must be changed before this is called.
void CVLTLinkExchanges::PostMemberList(const std::string& flockId)
{
    PostTextToMain(WM_VLT_FLOCK_USER_LIST, flockId, 128);
}

// Changes the role in place inside the data manager's own update call, so no pointer to the member
// is kept here. The result lets ChangeFlockAdmin leave out the chat line for someone who is not
// listed.
bool CVLTLinkExchanges::SetMemberRole(const std::string& flockId, const std::string& member, uint8_t role)
{
    if (!m_data.UpdateFlockMember(flockId.c_str(), member.c_str(), [role](USER_INFO& u) { u.userType = role; }))
        return false;
    PostMemberList(flockId);
    return true;
}

// Works like SetMemberRole but reports nothing back. The lambda may take nickName by reference
// because it is used during the call and not stored.
void CVLTLinkExchanges::SetMemberNickName(const std::string& flockId, const std::string& member, const std::string& nickName)
{
    if (m_data.UpdateFlockMember(flockId.c_str(), member.c_str(),
                                 [&nickName](USER_INFO& u) { vlt::CopyField(u.nickName, nickName); }))
        PostMemberList(flockId);
}

// The answer to an invitation this user sent. A refusal is shown in a box as nickname, dash and
// text; an agreement adds the answerer to the member list.
void CVLTLinkExchanges::RecvInviteFlockUserResponse(std::span<const uint8_t> body)
{
    INVITE_FLOCK_USER_RSP answer;
    if (!DecodeRecord(body, answer))
        return LogShort("RecvInviteFlockUserResponse", body.size());
    const std::string flockId = vlt::FieldText(answer.flockId);
    const std::string answerer = vlt::FieldText(answer.answerer);
    if (!IsOwn(vlt::FieldText(answer.inviter)) || !CVLTDataManager::IsValidFolderId(answerer)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvInviteFlockUserResponse dropped: from [%s] for [%s]", answerer.c_str(),
                                vlt::FieldText(answer.inviter).c_str());
        return;
    }
    if (answer.agreed == 0) {
        // The refusal text begins right behind the fixed record, so its offset is the record's
        // size. It is read up to the stated length, with kBoxText as the limit.
        const std::string text = vlt::BodyTail(body, sizeof answer, answer.textLength, kBoxText);
        m_services.PostMessageBox(vlt::FormatText("%s-%s", vlt::FieldText(answer.answererNick).c_str(), text.c_str()),
                                  vlt::texts::kInviteTitle);
        return;
    }
    // Without a member list for this flock there is nothing to add to. Leaving before NewMember
    // also means that no record is allocated for nothing.
    if (m_data.GetListFromFlockUserMap(flockId.c_str()) == nullptr)
        return;
    m_data.AddToFlockUserMap(flockId.c_str(), NewMember(answerer, vlt::FieldText(answer.answererNick)));
    PostMemberList(flockId);
}

// ---- Applications ---------------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessJoinFlockRequest(const JOIN_FLOCK_REQ& request)
{
    m_link.SendFrame(vlt::BuildJoinFlock(request));
}

// Sends this user's decision on an application; the text goes along with the fixed head, as in
// SendAddFriendResponse.
void CVLTLinkExchanges::SendJoinFlockResponse(const JOIN_FLOCK_RSP& head, const std::string& text)
{
    m_link.SendFrame(vlt::BuildJoinFlockResponse(head, text));
}

// The decision is left to the main window, which gets the whole record; a body too short for one
// is logged and dropped.
void CVLTLinkExchanges::RecvJoinFlockRequest(std::span<const uint8_t> body)
{
    PostRecordToMain<JOIN_FLOCK_REQ>("RecvJoinFlockRequest", body, WM_VLT_JOIN_FLOCK_REQ);
}

// Follows the same steps as RecvAddFriendResponse with a fixed part of 108 bytes: a bounded copy,
// a check that this user applied, then a box for a refusal or the record for the window.
void CVLTLinkExchanges::RecvJoinFlockResponse(std::span<const uint8_t> body)
{
    if (body.size() < 108)
        return LogShort("RecvJoinFlockResponse", body.size());
    auto answer = std::make_unique<JOIN_FLOCK_RSP>();
    std::memcpy(static_cast<void*>(answer.get()), body.data(), std::min<std::size_t>(body.size(), sizeof(JOIN_FLOCK_RSP)));
    // An answer to somebody else's application is dropped before its text or its result is used.
    if (!IsOwn(vlt::FieldText(answer->applicant))) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::RecvJoinFlockResponse dropped: for [%s]", vlt::FieldText(answer->applicant).c_str());
        return;
    }
    if (answer->agreed == 0) {
        m_services.PostMessageBox(vlt::BodyTail(body, 108, answer->textLength, kBoxText), vlt::texts::kJoinTitle);
        return;
    }
    // A body of exactly 108 bytes has no text, so the field is ended here for the window.
    if (body.size() == 108)
        answer->text[0] = '\0';
    PostToMain(WM_VLT_JOIN_FLOCK_RSP, std::move(answer));
}

// ---- Managers and members (answers to the user's own requests) ------------------------------------

void CVLTLinkExchanges::ProcessSetFlockAdminRequest(const std::string& flockId, const std::string& account)
{
    m_link.SendFrame(vlt::BuildFlockMemberRequest(MSG_SET_FLOCK_ADMIN_REQ, flockId, account));
}

void CVLTLinkExchanges::ProcessCancelFlockAdminRequest(const std::string& flockId, const std::string& account)
{
    m_link.SendFrame(vlt::BuildFlockMemberRequest(MSG_CANCEL_FLOCK_ADMIN_REQ, flockId, account));
}

void CVLTLinkExchanges::ProcessDelFlockUserRequest(const std::string& flockId, const std::string& account)
{
    m_link.SendFrame(vlt::BuildFlockMemberRequest(MSG_DEL_FLOCK_USER_REQ, flockId, account));
}

namespace {

// The common shape of 159, 161 and 163.
struct MemberAnswer {
    std::string flockId;
    std::string member;
    // Starts as a failure, so an answer that was not read cannot pass for a success.
    bool ok = false;
    // Filled whatever the result is, but shown only when ok is false.
    std::string failure;
};

// Two 12-byte fields, the flock id at 0 and the member at 12, then the result at 24 and the text
// from 28. False means the body is too short and `out` is unchanged; the caller logs it, because
// it knows the frame's name.
bool ReadMemberAnswer(std::span<const uint8_t> body, MemberAnswer& out)
{
    if (body.size() < 28)
        return false;
    out.flockId = vlt::BodyField(body, 0, 12);
    out.member = vlt::BodyField(body, 12, 12);
    out.ok = vlt::BodyU16(body, 24) != 0;
    out.failure = vlt::BodyTail(body, 28, body.size(), kBoxText);
    return true;
}

}  // namespace

void CVLTLinkExchanges::ProcessSetFlockAdminResponse(std::span<const uint8_t> body)
{
    FlockAdminAnswered("ProcessSetFlockAdminResponse", body, true);
}

void CVLTLinkExchanges::ProcessCancelFlockAdminResponse(std::span<const uint8_t> body)
{
    FlockAdminAnswered("ProcessCancelFlockAdminResponse", body, false);
}

// Serves both the appointing and the cancelling answer. `admin` picks the role to store, 1 or 0,
// and the title of the failure box.
void CVLTLinkExchanges::FlockAdminAnswered(const char* where, std::span<const uint8_t> body, bool admin)
{
    MemberAnswer a;
    if (!ReadMemberAnswer(body, a))
        return LogShort(where, body.size());
    if (!a.ok)
        return m_services.PostMessageBox(a.failure, admin ? vlt::texts::kSetAdminFailed : vlt::texts::kCancelAdminFailed);
    // The result is not needed here: if the member is not in the list, nothing changes and no
    // refresh is posted. No chat line is written for the user's own request; the notices handled
    // by ChangeFlockAdmin do that.
    SetMemberRole(a.flockId, a.member, admin ? 1 : 0);
}

// The member leaves the local list only after the server has agreed; a refusal shows its text and
// leaves the list alone.
void CVLTLinkExchanges::ProcessDelFlockUserResponse(std::span<const uint8_t> body)
{
    MemberAnswer a;
    if (!ReadMemberAnswer(body, a))
        return LogShort("ProcessDelFlockUserResponse", body.size());
    if (!a.ok)
        return m_services.PostMessageBox(a.failure, vlt::texts::kDelMemberFailed);
    // With no member list held for this flock, there is nothing to delete and nothing to show
    // again.
    if (m_data.GetListFromFlockUserMap(a.flockId.c_str()) == nullptr)
        return;
    m_data.DelFromFlockUserMap(a.flockId.c_str(), a.member.c_str());
    PostMemberList(a.flockId);
}

// ---- Settings and nickname ------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessModifyFlockInfoRequest(const FLOCK_DETAIL_INFO& info)
{
    m_link.SendFrame(vlt::BuildModifyFlockInfo(info));
}

void CVLTLinkExchanges::ProcessFlockInfoRequest(const std::string& flockId)
{
    m_link.SendFrame(vlt::BuildIdRequest(MSG_FLOCK_INFO_REQ, flockId));
}

void CVLTLinkExchanges::ProcessModifyFlockNickNameRequest(const FLOCK_USER_NICK_INFO& request)
{
    m_link.SendFrame(vlt::BuildModifyFlockNickName(request));
}

// Serves two frame types, the answer to a settings change and the answer to a settings query,
// since both share this layout: the flock's details first, the result at 349 and a failure text
// from 353.
void CVLTLinkExchanges::ProcessModifyFlockInfoResponse(std::span<const uint8_t> body)
{
    if (body.size() < 353)
        return LogShort("ProcessModifyFlockInfoResponse", body.size());
    // Checked before a record is allocated; a refusal shows the text and leaves the window's
    // current settings as they are.
    if (vlt::BodyU16(body, 349) == 0)
        return m_services.PostMessageBox(vlt::BodyTail(body, 353, body.size(), kBoxText), vlt::texts::kNoticeTitle);
    auto info = std::make_unique<FLOCK_DETAIL_INFO>();
    DecodeRecord(body, *info);
    PostToMain(WM_VLT_FLOCK_INFO, std::move(info));
}

// The same window message as the answer above, so the window treats a change made by someone else
// like one of its own. This notice has no result field to check.
void CVLTLinkExchanges::ProcessFlockInfoChanged(std::span<const uint8_t> body)
{
    PostRecordToMain<FLOCK_DETAIL_INFO>("ProcessFlockInfoChanged", body, WM_VLT_FLOCK_INFO);
}

// Flock id in bytes 0 to 11, nickname in 12 to 51, result at 52 (12 + 40) and a failure text from
// 56.
void CVLTLinkExchanges::ProcessModifyFlockNickNameResponse(std::span<const uint8_t> body)
{
    if (body.size() < 56)
        return LogShort("ProcessModifyFlockNickNameResponse", body.size());
    if (vlt::BodyU16(body, 52) == 0)
        return m_services.PostMessageBox(vlt::BodyTail(body, 56, body.size(), kBoxText), vlt::texts::kNickFailed);
    const std::string flockId = vlt::BodyField(body, 0, 12);
    // The answer names no member, because it concerns the user's own nickname in the flock; hence
    // the own account. The name stored is the one in the answer, not the one that was asked for.
    SetMemberNickName(flockId, OwnAccount(), vlt::BodyField(body, 12, 40));
}

// ---- Member notices -------------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessFlockUserJoined(std::span<const uint8_t> body)
{
    FLOCK_MEMBER_NOTICE n;
    if (!DecodeRecord(body, n))
        return LogShort("ProcessFlockUserJoined", body.size());
    const std::string flockId = vlt::FieldText(n.flockId);
    const std::string member = vlt::FieldText(n.member), memberNick = vlt::FieldText(n.memberNick);
    const std::string op = vlt::FieldText(n.operatorAccount), opNick = vlt::FieldText(n.operatorNick);
    // With no member list held for this flock, the notice is ignored as a whole: no member, no
    // refresh and no chat line.
    if (m_data.GetListFromFlockUserMap(flockId.c_str()) == nullptr)
        return;
    if (!CVLTDataManager::IsValidFolderId(member)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessFlockUserJoined unusable account [%s]", member.c_str());
        return;
    }
    // The list is updated and its refresh posted before the chat line is written, so the new
    // member is already listed when the line appears.
    m_data.AddToFlockUserMap(flockId.c_str(), NewMember(member, memberNick));
    PostMemberList(flockId);
    const std::string memberName = DisplayName(memberNick, member);
    // The operator tells how the member came in. If it is another account, that one invited him
    // and both are named; if operator and member are the same, he applied himself and the line
    // names him alone.
    const std::string line = op != member
        ? vlt::FormatText(VLT_TEXT_LINE_INVITED, DisplayName(opNick, op).c_str(), op.c_str(), memberName.c_str(), member.c_str())
        : vlt::FormatText(VLT_TEXT_LINE_APPLIED, memberName.c_str(), member.c_str());
    m_services.InsertSystemMessage(1, flockId, 1, line);
}

void CVLTLinkExchanges::ProcessFlockUserRemoved(std::span<const uint8_t> body)
{
    FLOCK_MEMBER_NOTICE n;
    if (!DecodeRecord(body, n))
        return LogShort("ProcessFlockUserRemoved", body.size());
    const std::string flockId = vlt::FieldText(n.flockId);
    const std::string member = vlt::FieldText(n.member), memberNick = vlt::FieldText(n.memberNick);
    const std::string op = vlt::FieldText(n.operatorAccount), opNick = vlt::FieldText(n.operatorNick);
    // This has to come before the list check below: the user's own removal must take the flock
    // away even when no member list is held for it. The operator is named in the box, by account
    // if he has no nickname.
    if (IsOwn(member)) {
        RemoveFlockAndTell(flockId);
        m_services.PostMessageBox(vlt::FormatText(VLT_TEXT_REMOVED_SELF, DisplayName(opNick, op).c_str(), op.c_str(), flockId.c_str()),
                                  vlt::texts::kNoticeTitle);
        return;
    }
    if (m_data.GetListFromFlockUserMap(flockId.c_str()) == nullptr)
        return;
    m_data.DelFromFlockUserMap(flockId.c_str(), member.c_str());
    PostMemberList(flockId);
    // Placed after the removal and the refresh, so in this flock the list stays correct and only
    // the chat line is left out.
    if (flockId == kQuietFlock)
        return;
    const std::string memberName = DisplayName(memberNick, member);
    // As with joining, operator and member tell the cases apart: different accounts mean he was
    // removed by the operator, the same account means he left.
    const std::string line = op != member
        ? vlt::FormatText(VLT_TEXT_LINE_REMOVED, DisplayName(opNick, op).c_str(), op.c_str(), memberName.c_str(), member.c_str())
        : vlt::FormatText(VLT_TEXT_LINE_QUIT, memberName.c_str(), member.c_str());
    m_services.InsertSystemMessage(1, flockId, 1, line);
}

// A departure without an operator, so the line is the one for leaving. The quiet flock again has
// its list changed but gets no line.
void CVLTLinkExchanges::ProcessFlockUserQuit(std::span<const uint8_t> body)
{
    FLOCK_USER_NICK_INFO n;
    if (!DecodeRecord(body, n))
        return LogShort("ProcessFlockUserQuit", body.size());
    const std::string flockId = vlt::FieldText(n.flockId), member = vlt::FieldText(n.account);
    if (m_data.GetListFromFlockUserMap(flockId.c_str()) == nullptr)
        return;
    m_data.DelFromFlockUserMap(flockId.c_str(), member.c_str());
    PostMemberList(flockId);
    if (flockId != kQuietFlock)
        m_services.InsertSystemMessage(
            1, flockId, 1, vlt::FormatText(VLT_TEXT_LINE_QUIT, DisplayName(vlt::FieldText(n.nickName), member).c_str(), member.c_str()));
}

void CVLTLinkExchanges::ProcessFlockAdminSet(std::span<const uint8_t> body)
{
    ChangeFlockAdmin("ProcessFlockAdminSet", body, true);
}

void CVLTLinkExchanges::ProcessFlockAdminCancelled(std::span<const uint8_t> body)
{
    ChangeFlockAdmin("ProcessFlockAdminCancelled", body, false);
}

// Handles the notice that a manager was appointed or dismissed; `admin` chooses both the stored
// role and the wording. It differs from FlockAdminAnswered in that there is no result to check and
// a chat line is written.
void CVLTLinkExchanges::ChangeFlockAdmin(const char* where, std::span<const uint8_t> body, bool admin)
{
    FLOCK_MEMBER_NOTICE n;
    if (!DecodeRecord(body, n))
        return LogShort(where, body.size());
    const std::string flockId = vlt::FieldText(n.flockId), member = vlt::FieldText(n.member);
    const std::string op = vlt::FieldText(n.operatorAccount);
    // The role is changed first. If the member is not in a list held here, the notice ends without
    // a line, so no line speaks of a change that was not made.
    if (!SetMemberRole(flockId, member, admin ? 1 : 0))
        return;
    const std::string opName = DisplayName(vlt::FieldText(n.operatorNick), op);
    const std::string memberName = DisplayName(vlt::FieldText(n.memberNick), member);
    const std::string line = admin
        ? vlt::FormatText(VLT_TEXT_LINE_ADMIN_SET, opName.c_str(), op.c_str(), memberName.c_str(), member.c_str())
        : vlt::FormatText(VLT_TEXT_LINE_ADMIN_CANCELLED, opName.c_str(), op.c_str(), memberName.c_str(), member.c_str());
    m_services.InsertSystemMessage(1, flockId, 1, line);
}

// Another member's nickname, or this user's own, changed in a flock. If the member is not listed,
// nothing is stored and no refresh is posted.
void CVLTLinkExchanges::ProcessFlockUserInfoChanged(std::span<const uint8_t> body)
{
    FLOCK_USER_NICK_INFO n;
    if (!DecodeRecord(body, n))
        return LogShort("ProcessFlockUserInfoChanged", body.size());
    SetMemberNickName(vlt::FieldText(n.flockId), vlt::FieldText(n.account), vlt::FieldText(n.nickName));
}

// ---- Speaking bans --------------------------------------------------------------------------------

void CVLTLinkExchanges::ProcessBanFlockUserRequest(const BAN_FLOCK_USER_REQ& request)
{
    m_link.SendFrame(vlt::BuildBanFlockUser(request));
}

// Uses the two-field member request, with the own account in the member's place to say who is
// asking.
void CVLTLinkExchanges::ProcessFlockBanUserRequest(const std::string& flockId)
{
    m_link.SendFrame(vlt::BuildFlockMemberRequest(MSG_FLOCK_BAN_USER_LIST_REQ, flockId, OwnAccount()));
}

// The answer has the same record as the request, with the result filled in. It ends in a box in
// each case and does not change the stored bans; ProcessFlockBanUserResponse is where those are
// updated.
void CVLTLinkExchanges::ProcessBanFlockUserResponse(std::span<const uint8_t> body)
{
    BAN_FLOCK_USER_REQ answer;
    if (!DecodeRecord(body, answer))
        return LogShort("ProcessBanFlockUserResponse", body.size());
    if (!IsOwn(vlt::FieldText(answer.ownAccount))) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessBanFlockUserResponse dropped: for [%s]",
                                vlt::FieldText(answer.ownAccount).c_str());
        return;
    }
    const std::string member = vlt::FieldText(answer.member);
    if (answer.result == 0)
        return m_services.PostMessageBox(vlt::texts::kBanFailed, vlt::texts::kBanTitle);
    // A ban of 1 shows the member with the end time broken into date and time of day; any other
    // value is reported as the ban being lifted.
    if (answer.ban == 1) {
        CTimeValue until;
        until.SetTime(answer.until);
        m_services.PostMessageBox(vlt::FormatText(VLT_TEXT_BANNED, member.c_str(), until.GetYear(), until.GetMonth(), until.GetDay(),
                                         until.GetHour(), until.GetMinute(), until.GetSecond()),
                                  vlt::texts::kBanTitle);
    } else {
        m_services.PostMessageBox(vlt::FormatText(VLT_TEXT_BAN_LIFTED, member.c_str()), vlt::texts::kBanTitle);
    }
}

// Stores each listed ban state in the data manager, and for the own account also tells the main
// window.
void CVLTLinkExchanges::ProcessFlockBanUserResponse(std::span<const uint8_t> body)
{
    // Flock id in bytes 0 to 11, then three 16-bit numbers at 12, 14 and 16, which makes 18. The
    // entries follow at once.
    constexpr std::size_t kHead = 18;
    if (body.size() < kHead)
        return LogShort("ProcessFlockBanUserResponse", body.size());
    const std::string flockId = vlt::BodyField(body, 0, 12);
    const uint16_t total = vlt::BodyU16(body, 12), pos = vlt::BodyU16(body, 14), num = vlt::BodyU16(body, 16);
    CQDLogManager::WriteLog(0, "size1[%d] size2[%d] size3[%d] size4[%d] size5[%d]", 8, 12, 6, 17, 1);
    CQDLogManager::WriteLog(0, "ProcessFlockBanUserResponse wNum[%d] TotalNum[%d] Pos[%d]", num, total, pos);
    // The server's count is wNum - Pos; never negative, and never more than the body holds.
    const std::size_t agreed = num > pos ? static_cast<std::size_t>(num - pos) : 0;
    // The smaller of the two counts wins. With num 30 and pos 25, five entries are expected; if
    // the body has room for two whole ones behind the head, two are read. With num equal to pos
    // the loop does not run.
    const std::size_t count = std::min(agreed, (body.size() - kHead) / sizeof(BAN_USER_INFO));
    for (std::size_t i = 0; i < count; ++i) {
        BAN_USER_INFO entry;
        // Cannot run short, since count allows for whole entries inside the body and no more.
        DecodeRecord(body.subspan(kHead + i * sizeof(BAN_USER_INFO)), entry);
        const std::string account = vlt::FieldText(entry.account);
        CTimeValue until;
        until.SetTime(entry.until);
        m_data.ModifyBanUserInfo(flockId, account, entry.state, until);
        // Other members' entries end here, with the map updated. Only the user's own state has to
        // reach the window from this loop.
        if (!IsOwn(account))
            continue;
        const platform::HWND main = m_services.GetMainWindow();
        // Goes on and does not return, so the remaining entries are still stored when there is no
        // main window.
        if (main == nullptr)
            continue;
        // The message carries two heap payloads, the flock id in WPARAM and the entry in LPARAM.
        // PostToMain passes a single one, so the posting is written out here.
        auto* id = new char[12]();
        vlt::CopyField(id, 12, flockId);
        // A copy of its own, because `entry` ends with this turn of the loop while the window
        // reads the message later.
        auto* copy = new BAN_USER_INFO(entry);
        if (!platform::PostMessage(main, WM_VLT_FLOCK_BAN_USER, reinterpret_cast<platform::WPARAM>(id),
                                   reinterpret_cast<platform::LPARAM>(copy), [id, copy] {
                                       // Runs if the posted message is dropped without reaching
                                       // the window. The id came from new[] and the entry from
                                       // new, so each needs its own form of delete.
                                       delete[] id;
                                       delete copy;
                                   })) {
            // The message was not accepted, so both payloads still belong to this method and are
            // freed here.
            delete[] id;
            delete copy;
        }
    }
}
