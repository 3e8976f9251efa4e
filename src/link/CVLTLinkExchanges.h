// CVLTLinkExchanges — the chat link's smaller exchanges, requests and handlers: the own presence and the
// presence of friends and flock members, typing notices, the own profile and other users' profiles, the
// user search; friend requests, flock creation, dismissal, invitations, applications, managers, removal
// and departure, flock settings and nicknames, speaking bans; the server's notices (logged in elsewhere,
// restart, echo, account extra), flock file and album notices, chat bulletins and product information,
// the file-server list, picture and error-log requests, and the signalling of both file-transfer
// protocols. The chat link owns one and hands it every frame its own table does not take (Dispatch); the
// requests of the log-in chain (file servers, account extra, the own bulletin) and the own presence are
// the link's own.
//
// Trust: a relayed frame is acted on only when it names this user as its receiver (the file-transfer
// types compare lower-cased, as their accounts are); an answer (friend agreed, invitation answered,
// application answered) only when its requester, inviter or applicant is this user. Every count read
// from a body is bounded by the body, every text by its field; ids that the client files under (flocks,
// members) must be usable folder names. A dropped frame is logged.
//
// Boxes: none is shown on a link thread. OK boxes are queued to the GUI thread; the two questions (logged
// in elsewhere, a flock invitation) are asked on a worker thread of their own per question, which acts on
// the answer only while this object still exists. The delayed 222 notice likewise. The logged-in-elsewhere
// question is open once at most: a notice that comes while it is open is dropped (logged). Flock
// invitations wait their turn, one box at a time; past kWaitingInvitations waiting, one is refused unasked
// (logged), so every inviter hears.
//
// Ownership: the chat link owns it (CVLTUserLink::SetExchanges); it refers to the data manager, the link
// and the services, which outlive it. Window payloads are heap
// records freed by the window (texts are char arrays freed with delete[]), or here when undelivered.
// Threads: requests from any thread; Dispatch and the handlers on the link's receive thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/VLTContactRecords.h"
#include "foundation/CQDBoxQueue.h"
#include "link/IVLTExchangeLink.h"
#include "link/IVLTExchangeServices.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTLinkFrames.h"

class CVLTDataManager;

class CVLTLinkExchanges {
public:
    // Flock invitations that may wait for the user behind the one on screen. Each is asked in turn; the bound
    // only keeps a flood from taking the memory (a waiting invitation holds about 200 bytes, so about a
    // megabyte in all). One that arrives past it is refused unasked, as the user's refusal answers it.
    static constexpr std::size_t kWaitingInvitations = 4096;

    CVLTLinkExchanges(CVLTDataManager& data, IVLTExchangeLink& link, IVLTExchangeServices& services);
    ~CVLTLinkExchanges();
    CVLTLinkExchanges(const CVLTLinkExchanges&) = delete;
    CVLTLinkExchanges& operator=(const CVLTLinkExchanges&) = delete;

    // True when the frame's type is one of these exchanges (handled or dropped); false: not ours.
    bool Dispatch(const vlt::FrameView& frame);

    // ---- Typing, profiles, search (the own presence is the link's SendOnlineState) ----
    void SendInputState(const std::string& ownAccount, const std::string& peerAccount, uint8_t state);
    void ProcessModifyUserInfoRequest(const USER_DETAIL_INFO& info);
    void ProcessUserDetailInfoRequestNew(const std::string& account);
    void ProcessSearchUserRequest(const SEARCH_USER_REQ& request);

    // ---- Friends and flocks ----
    void ProcessAddFriendRequest(const ADD_FRIEND_REQ& request);
    void SendAddFriendResponse(const ADD_FRIEND_RSP& head, const std::string& text);
    void ProcessCreateFlockRequest(const CREATE_FLOCK_REQ& request);
    void ProcessDismissFlockRequest(const std::string& flockId);
    void ProcessInviteFlockUserRequest(const INVITE_FLOCK_USER_REQ& request);
    void ProcessJoinFlockRequest(const JOIN_FLOCK_REQ& request);
    void SendJoinFlockResponse(const JOIN_FLOCK_RSP& head, const std::string& text);
    void ProcessSetFlockAdminRequest(const std::string& flockId, const std::string& account);
    void ProcessCancelFlockAdminRequest(const std::string& flockId, const std::string& account);
    void ProcessDelFlockUserRequest(const std::string& flockId, const std::string& account);
    void ProcessQuitFlockRequest(const std::string& flockId);
    void ProcessModifyFlockInfoRequest(const FLOCK_DETAIL_INFO& info);
    void ProcessFlockInfoRequest(const std::string& flockId);
    void ProcessModifyFlockNickNameRequest(const FLOCK_USER_NICK_INFO& request);
    void ProcessBanFlockUserRequest(const BAN_FLOCK_USER_REQ& request);
    void ProcessFlockBanUserRequest(const std::string& flockId);

    // ---- Notices, bulletins, transfer signalling ----
    void ProcessSetFlockBulletinRequest(const std::string& bulletin, const std::string& flockId);
    void ProcessModifyChatBulletinRequest(const USER_CHAT_BULLETIN& bulletin);
    void ProcessUserProductInfoRequest(const std::string& account);
    void ProcessUploadPictureRequest(const std::string& sender, int32_t sequence, const std::string& pictureName);
    void SendUploadErrorMsg(int serverIndex);
    void SendTransFileRequest(const TRANS_FILE_REQ& request);
    void SendTransFileResponse(const TRANS_FILE_RSP& response);
    void SendTransFileConnectRequest(const TRANS_FILE_CONNECT& connect);
    void SendTransFileConnectResponse(const TRANS_FILE_CONNECT& connect);
    void SendOldTransFileRequest(const OLD_TRANS_FILE_REQ& request);
    void SendOldTransFileResponse(const OLD_TRANS_FILE_RSP& response);
    void SendOldTransFilePageMsg(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& missing = std::string());
    void SendOldTransFileCancel(const OLD_TRANS_FILE_CANCEL_INFO& cancel);
    // Queued 500 ms later by a thread of its own; not at all when this object is gone by then.
    void SendOldTransFileLink(const OLD_TRANS_FILE_LINK_INFO& link);

    // The account-extra answer as last received (194/195): its number and text (at most 200 characters).
    int32_t GetAccountExtraNumber() const;
    std::string GetAccountExtraText() const;

    // The delay of the 222 notice (500 ms); tests may shorten it.
    void SetLinkNoticeDelayMs(int ms) { m_linkNoticeDelayMs = ms; }

private:
    using Handler = void (CVLTLinkExchanges::*)(std::span<const uint8_t> body);
    struct Entry {
        uint16_t type;
        Handler handler;
    };
    static const std::vector<Entry>& HandlerTable();

    // Presence, typing, profiles, search.
    void ChangeFriendState(std::span<const uint8_t> body);
    void ChangeFlockuserState(std::span<const uint8_t> body);
    void RecvInputState(std::span<const uint8_t> body);
    void ProcessModifyUserInfoResponse(std::span<const uint8_t> body);
    void ProcessUserDetailInfoResponseNew(std::span<const uint8_t> body);
    void ProcessUserDetailInfoResponse(std::span<const uint8_t> body);
    void ProcessSearchUserResponse(std::span<const uint8_t> body);

    // Friends and flocks.
    void RecvAddFriendRequest(std::span<const uint8_t> body);
    void RecvAddFriendResponse(std::span<const uint8_t> body);
    void ProcessDelFriendNotice(std::span<const uint8_t> body);
    void ProcessCreateFlockResponse(std::span<const uint8_t> body);
    void ProcessDismissFlockResponse(std::span<const uint8_t> body);
    void ProcessQuitFlockResponse(std::span<const uint8_t> body);
    void ProcessFlockDismissed(std::span<const uint8_t> body);
    void RecvInviteFlockUserRequest(std::span<const uint8_t> body);
    // The invitation's answer to its inviter (the flock added to the map when agreed); any thread.
    void AnswerInvitation(const INVITE_FLOCK_USER_REQ& invite, bool agreed);
    void RecvInviteFlockUserResponse(std::span<const uint8_t> body);
    void RecvJoinFlockRequest(std::span<const uint8_t> body);
    void RecvJoinFlockResponse(std::span<const uint8_t> body);
    void ProcessSetFlockAdminResponse(std::span<const uint8_t> body);
    void ProcessCancelFlockAdminResponse(std::span<const uint8_t> body);
    // 159 and 161: the member's role as asked, or the server's failure text in a box.
    void FlockAdminAnswered(const char* where, std::span<const uint8_t> body, bool admin);
    void ProcessDelFlockUserResponse(std::span<const uint8_t> body);
    void ProcessModifyFlockInfoResponse(std::span<const uint8_t> body);
    void ProcessFlockInfoChanged(std::span<const uint8_t> body);
    void ProcessFlockUserJoined(std::span<const uint8_t> body);
    void ProcessFlockUserRemoved(std::span<const uint8_t> body);
    void ProcessFlockUserQuit(std::span<const uint8_t> body);
    void ProcessFlockAdminSet(std::span<const uint8_t> body);
    void ProcessFlockAdminCancelled(std::span<const uint8_t> body);
    // 174 and 175: the member's role set (manager or not) and the line that says who changed it.
    void ChangeFlockAdmin(const char* where, std::span<const uint8_t> body, bool admin);
    void ProcessFlockUserInfoChanged(std::span<const uint8_t> body);
    void ProcessModifyFlockNickNameResponse(std::span<const uint8_t> body);
    void ProcessBanFlockUserResponse(std::span<const uint8_t> body);
    void ProcessFlockBanUserResponse(std::span<const uint8_t> body);

    // Notices, bulletins, transfer signalling.
    void ProcessKickOff(std::span<const uint8_t> body);
    void ProcessServerRestart(std::span<const uint8_t> body);
    void RecvUnhandledNotice(std::span<const uint8_t> body);
    void ProcessAccountExtraResponse(std::span<const uint8_t> body);
    void ProcessEchoRequest(std::span<const uint8_t> body);
    void ProcessFlockFileShared(std::span<const uint8_t> body);
    void ProcessFlockAlbumUploaded(std::span<const uint8_t> body);
    void ProcessUserChatBulletinResponse(std::span<const uint8_t> body);
    void ProcessModifyChatBulletinResponse(std::span<const uint8_t> body);
    void ProcessUserProductInfoResponse(std::span<const uint8_t> body);
    void ProcessFileServerListResponse(std::span<const uint8_t> body);
    void RecvUploadPictureRequest(std::span<const uint8_t> body);
    void RecvUploadErrorMsg(std::span<const uint8_t> body);
    void RecvTransFileRequest(std::span<const uint8_t> body);
    void RecvTransFileResponse(std::span<const uint8_t> body);
    void RecvTransFileConnectResponse(std::span<const uint8_t> body);
    void RecvTransFileConnectRequest(std::span<const uint8_t> body);
    void RecvOldTransFileRequest(std::span<const uint8_t> body);
    void RecvOldTransFileResponse(std::span<const uint8_t> body);
    void RecvOldTransFilePageMsg(std::span<const uint8_t> body);
    void RecvOldTransFileCancel(std::span<const uint8_t> body);
    void RecvOldTransFileLink(std::span<const uint8_t> body);
    void RecvOldTransFileLinkResponse(std::span<const uint8_t> body);

    // Helpers shared by the handlers.
    std::string OwnAccount() const;
    uint8_t OwnUserType() const;
    bool IsOwn(std::string_view account) const;            // exactly the own account
    bool IsOwnLower(std::string_view account) const;       // the same, lower-cased on both sides
    // Posts a heap payload to the main window; frees it when there is no window or it is dropped.
    template <class T>
    void PostToMain(uint32_t msg, std::unique_ptr<T> payload);
    void PostToMain(uint32_t msg);
    // The record the body holds, handed to the main window; a short body is logged and dropped.
    template <class T>
    void PostRecordToMain(const char* where, std::span<const uint8_t> body, uint32_t msg);
    // The same for a relayed record, handed on only when its `receiver` field names this user (lower-cased).
    template <class T, std::size_t N>
    void PostRelayedToMain(const char* where, std::span<const uint8_t> body, char (T::*receiver)[N], uint32_t msg);
    // "CVLTUserLink::<where> short body (n bytes)" and "... dropped: not for this user [account]".
    static void LogShort(const char* where, std::size_t size);
    static void LogDropped(const char* where, const std::string& account);
    // Before a user's record (profile, bulletin, product information) goes to the main window: logs whose
    // it is, and whether there is a window to show it; false when there is none.
    bool ReadyToShow(const char* where, const std::string& account) const;
    void PostTextToMain(uint32_t msg, const std::string& text, std::size_t width);
    void PostMemberList(const std::string& flockId);
    // A listed member's role (0 member, 1 manager) or nickname changed and the flock's member list posted;
    // nothing when the list does not hold him (SetMemberRole then says false).
    bool SetMemberRole(const std::string& flockId, const std::string& member, uint8_t role);
    void SetMemberNickName(const std::string& flockId, const std::string& member, const std::string& nickName);
    void RemoveFlockAndTell(const std::string& flockId);
    // A member record for the flock's member map: the friend's record when he is a friend, else the
    // account and nickname given, online; role 0.
    USER_INFO* NewMember(const std::string& account, const std::string& nickName);
    // Runs the work on a thread of its own; `work` gets this object, or nullptr when it is gone by the time
    // the work wants it (callers take it with TakeSelf).
    struct Alive {
        std::mutex lock;
        CVLTLinkExchanges* self = nullptr;
        bool askingKickOff = false;   // the logged-in-elsewhere question is open
    };
    bool StartWorker(const char* what, std::function<void(std::shared_ptr<Alive>)> work);

    CVLTDataManager& m_data;
    IVLTExchangeLink& m_link;
    IVLTExchangeServices& m_services;
    std::shared_ptr<Alive> m_alive;
    int m_linkNoticeDelayMs = 500;
    // Flock invitations waiting for the user, asked one at a time; those refused because too many wait
    // (receive thread only).
    CQDBoxQueue m_invitationBoxes{"invitation", kWaitingInvitations};
    int m_invitationsRefused = 0;

    mutable std::mutex m_extraLock;
    int32_t m_extraNumber = 0;
    std::string m_extraText;
};

template <class T>
void CVLTLinkExchanges::PostToMain(uint32_t msg, std::unique_ptr<T> payload)
{
    const platform::HWND main = m_services.GetMainWindow();
    if (main == nullptr)
        return;                                     // the payload goes with the unique_ptr
    auto* raw = payload.get();
    if (platform::PostMessage(main, msg, 0, reinterpret_cast<platform::LPARAM>(raw),
                              [raw] { std::default_delete<T>()(raw); }))
        payload.release();
}

template <class T>
void CVLTLinkExchanges::PostRecordToMain(const char* where, std::span<const uint8_t> body, uint32_t msg)
{
    auto record = std::make_unique<T>();
    if (!DecodeRecord(body, *record))
        return LogShort(where, body.size());
    PostToMain(msg, std::move(record));
}

template <class T, std::size_t N>
void CVLTLinkExchanges::PostRelayedToMain(const char* where, std::span<const uint8_t> body, char (T::*receiver)[N],
                                          uint32_t msg)
{
    auto record = std::make_unique<T>();
    if (!DecodeRecord(body, *record))
        return LogShort(where, body.size());
    const std::string account = vlt::FieldText((*record).*receiver);
    if (!IsOwnLower(account))
        return LogDropped(where, account);
    PostToMain(msg, std::move(record));
}
