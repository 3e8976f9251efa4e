// The contact-list exchanges of the chat link: the chain friend groups → system groups → flocks →
// friends → closing requests, the flock-member list, and the two friend-group requests. Every paged
// answer is read within its body: wNum is clamped to the entries the body really holds.
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeFrames.h"

namespace {

constexpr const char* kAskFriendGroups = "\xc9\xea\xc7\xeb\xba\xc3\xd3\xd1\xb7\xd6\xd7\xe9\xcf\xfb\xcf\xa2";         // 申请好友分组消息
constexpr const char* kAskSysGroups = "\xc9\xea\xc7\xeb\xcf\xb5\xcd\xb3\xd7\xe9\xc1\xd0\xb1\xed\xcf\xfb\xcf\xa2";  // 申请系统组列表消息

// Must stay delete[]: the buffer it frees comes from new char[128] in
// ProcessFlockUserListResponse.
void FreeText(void* p) { delete[] static_cast<char*>(p); }

// Reads one page of entries of type T and hands each to add (which takes ownership).
template <class T, class Add>
bool ReadEntries(const vlt::FrameView& f, std::size_t headAt, vlt::PageView& page, Add add)
{
    if (!vlt::ReadPage(f.body, headAt, sizeof(T), page)) {
        CQDLogManager::WriteLog(1, "CVLTUserLink list %d: body of %d bytes holds no page head", f.type,
                                static_cast<int>(f.body.size()));
        return false;
    }
    // A short page is logged but still accepted. With wNum 10 and room for 7, seven entries are
    // added and the result is true, so a last page still moves the chain on.
    if (page.count < page.num)
        CQDLogManager::WriteLog(1, "CVLTUserLink list %d: wNum %d but room for %d entries", f.type, page.num,
                                static_cast<int>(page.count));
    for (std::size_t i = 0; i < page.count; ++i)
        add(new T(vlt::PageEntry<T>(page, i)));
    // True means the page head was readable, not that entries were found: an empty page passes
    // too, so a user with no entries in one list still gets the lists after it.
    return true;
}

}  // namespace

// Starts the chain. Each later request is sent by the handler of the answer before it, so only one
// list of the chain is being fetched at a time.
void CVLTUserLink::ProcessFriendGroupListRequest()
{
    CQDLogManager::WriteLog(0, "%s", kAskFriendGroups);
    SendFrame(vlt::BuildFrame(MSG_FRIEND_GROUP_LIST_REQ));
}

void CVLTUserLink::ProcessSysGroupListRequest()
{
    CQDLogManager::WriteLog(0, "%s", kAskSysGroups);
    SendFrame(vlt::BuildFrame(MSG_SYS_GROUP_LIST_REQ));
}

void CVLTUserLink::ProcessFlockListRequest() { SendFrame(vlt::BuildFrame(MSG_FLOCK_LIST_REQ)); }

void CVLTUserLink::ProcessFriendsRequest()
{
    CQDLogManager::WriteLog(0, "CVLTUserLink::ProcessFriendsRequest");
    SendFrame(vlt::BuildFrame(MSG_FRIEND_LIST_REQ));
}

void CVLTUserLink::ProcessFlockUserListRequest(const std::string& flockId)
{
    SendFrame(vlt::BuildIdRequest(MSG_FLOCK_USER_LIST_REQ, flockId));
}

void CVLTUserLink::ProcessModifyFriendGroupRequest(const GROUP_INFO& group) { SendFrame(vlt::BuildModifyFriendGroup(group)); }

void CVLTUserLink::ProcessTurnToGroupRequest(const std::string& account, int32_t groupId)
{
    SendFrame(vlt::BuildTurnToGroup(account, groupId));
}

void CVLTUserLink::ProcessFileServerListRequest()
{
    // Cleared before the request goes out, so entries left from an earlier log-in are gone and
    // those of the new answer cannot be wiped by the clearing.
    m_model.ClearFileServerMap();
    SendFrame(vlt::BuildFrame(MSG_FILE_SERVER_LIST_REQ));
}

int CVLTUserLink::SendOnlineState()
{
    // A hidden account of user type 3 tells the server it is online.
    SendFrame(vlt::BuildOnlineState(vlt::PresenceToSend(m_model.GetOnlineState(), m_model.GetOwnUserInfo().user.userType)));
    // Always 0; it does not tell whether the frame went out.
    return 0;
}

// The answers reach HandleChatMessage marked as stored, which queues them in the model instead of
// posting them to the main window.
void CVLTUserLink::ProcessKeepMsgRequest() { SendFrame(vlt::BuildFrame(MSG_KEEP_MSG_REQ)); }

void CVLTUserLink::ProcessFlockKeepMsgRequest() { SendFrame(vlt::BuildFrame(MSG_FLOCK_KEEP_MSG_REQ)); }

// The frame carries two accounts, the user's own first and then the one asked about.
// SendClosingRequests passes the own account for both.
void CVLTUserLink::ProcessAccountExtraRequest(const std::string& account)
{
    SendFrame(vlt::BuildAccountExtraRequest(vlt::FieldText(m_model.GetOwnUserInfo().user.account), account));
}

void CVLTUserLink::ProcessUserChatBulletinRequest(const std::string& account)
{
    SendFrame(vlt::BuildIdRequest(MSG_USER_CHAT_BULLETIN_REQ, account));
}

// Relies on the own user info set by the log-in answer, as userType picks the path: up to 5 the
// groups are stored and the system groups asked for next, from 6 on that step is skipped.
void CVLTUserLink::ProcessFriendGroupListResponse(const vlt::FrameView& f)
{
    vlt::PageView page;
    if (m_model.GetOwnUserInfo().user.userType > 5) {
        // These accounts have no groups of their own: nothing is stored, and the chain goes on to the
        // flocks once (on the last page, should the server send several).
        if (vlt::ReadPage(f.body, 0, sizeof(GROUP_INFO), page) && page.last)
            ProcessFlockListRequest();
        return;
    }
    // An unreadable page ends the chain here, as no further request is sent. A page that is not
    // the last only adds its entries and leaves the next step to a later page.
    if (!ReadEntries<GROUP_INFO>(f, 0, page, [this](GROUP_INFO* g) { m_model.AddToGroupMap(g); }) || !page.last)
        return;
    // Posted only after the last page is stored, so the main window is not told of a half-filled
    // list.
    PostToMain(WM_VLT_FRIEND_GROUP_LIST);
    ProcessSysGroupListRequest();
}

void CVLTUserLink::ProcessSysGroupListResponse(const vlt::FrameView& f)
{
    vlt::PageView page;
    if (!ReadEntries<SYS_GROUP_INFO>(f, 0, page, [this](SYS_GROUP_INFO* g) { m_model.AddToSysGroupMap(g); }) ||
        !page.last)
        return;
    PostToMain(WM_VLT_SYS_GROUP_LIST);
    ProcessFlockListRequest();
}

void CVLTUserLink::ProcessFlockListResponse(const vlt::FrameView& f)
{
    vlt::PageView page;
    if (!ReadEntries<FLOCK_INFO>(f, 0, page, [this](FLOCK_INFO* fl) { m_model.AddToFlockMap(fl); }) || !page.last)
        return;
    PostToMain(WM_VLT_FLOCK_LIST);
    ProcessFriendsRequest();
}

void CVLTUserLink::ProcessFriendsResponse(const vlt::FrameView& f)
{
    vlt::PageView page;
    // Types above 5 store no friends from this answer and post no window message; AddLoginContacts
    // supplies contacts for them at log-in. The closing requests still follow the last page.
    if (m_model.GetOwnUserInfo().user.userType > 5) {
        if (vlt::ReadPage(f.body, 0, sizeof(FRIEND_INFO), page) && page.last)
            SendClosingRequests();
        return;
    }
    if (!ReadEntries<FRIEND_INFO>(f, 0, page, [this](FRIEND_INFO* fr) { m_model.AddToFriendMap(fr); }) || !page.last)
        return;
    // The logged last is start plus the wNum the server claimed, for example 40 + 10 = 50, even if
    // fewer entries fitted in the body.
    CQDLogManager::WriteLog(0, "CVLTUserLink::ProcessFriendsResponse wNum=%d wTotalNum=%d last=%d", page.num, page.total,
                            page.start + page.num);
    PostToMain(WM_VLT_FRIEND_LIST);
    SendClosingRequests();
    m_services.UpdateChatFriendInfo();
}

// Runs once the last friends page is in, so stored messages are requested only after the lists of
// the chain have been handled.
void CVLTUserLink::SendClosingRequests()
{
    ProcessFileServerListRequest();
    ProcessGatewayListRequest();
    SendOnlineState();
    ProcessKeepMsgRequest();
    ProcessFlockKeepMsgRequest();
    ProcessAccountExtraRequest(vlt::FieldText(m_model.GetOwnUserInfo().user.account));
}

void CVLTUserLink::ProcessFlockUserListResponse(const vlt::FrameView& f)
{
    // Has to come before the id is read: FieldText gets a bare pointer and the length 12, so it
    // cannot notice a shorter body.
    if (f.body.size() < VLT_FLOCK_USER_PAGE_HEAD) {
        CQDLogManager::WriteLog(1, "CVLTUserLink::ProcessFlockUserListResponse short body (%d bytes)",
                                static_cast<int>(f.body.size()));
        return;
    }
    // The flock id fills the first 12 bytes, which is why the page head is read at offset 12
    // below. Every page names its flock, so no state is kept between pages.
    const std::string flockId = vlt::FieldText(reinterpret_cast<const char*>(f.body.data()), 12);
    vlt::PageView page;
    if (!ReadEntries<USER_INFO>(f, 12, page, [&](USER_INFO* u) { m_model.AddToFlockUserMap(flockId.c_str(), u); }) ||
        !page.last)
        return;
    // The post outlives this call, so the id travels in its own heap buffer, released through
    // FreeText. At most 12 characters are copied into 128 zeroed bytes, so the text stays
    // terminated.
    auto* text = new char[128]();
    vlt::CopyField(text, 128, flockId);
    PostToMain(WM_VLT_FLOCK_USER_LIST, text, FreeText);
}
