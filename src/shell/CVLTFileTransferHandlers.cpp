/*
 * Turns posted file-transfer messages into transfer tasks and replies to the other side, for two
 * protocols with a manager each: one names a task by sender, receiver and MD5, the older one by
 * sender, receiver and a transfer number. HandleMessage takes over the posted record and passes it
 * to its handler; answers and cancels rebuild the key from the record and are dropped when no task
 * has it. An accepting answer starts the transfer on a worker thread, which looks the key up again
 * because the task may have gone meanwhile. A start that fails with a task still there tells the
 * peer and removes the task.
 */
#include "shell/CVLTFileTransferHandlers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "data/CVLTPictureCache.h"
#include "data/VLTPictureRecords.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTOldTransFileManager.h"
#include "link/VLTOldFileFrames.h"
#include "link/CVLTTransFileManager.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTSystemMessage.h"
#include "link/VLTTransferTexts.h"
#include "platform/FileSystem.h"
#include "shell/IVLTChatWindow.h"

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F can have.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The field is exactly 32 bytes, so a full MD5 leaves no room for a terminating null; the width is
// passed so that reading ends there.
std::string Md5Text(const char (&md5)[32]) { return vlt::FieldText(md5, 32); }

// The order is part of the identity: "ann" sending to "bob" gives "ann-bob-<md5>", the other
// direction "bob-ann-<md5>". Both names must be put in sender-receiver order before the call. The
// cut at 127 bytes keeps the key and its terminating null within the 128 bytes that the
// task-update message is read with.
std::string Key(const std::string& sender, const std::string& receiver, const std::string& md5)
{
    return (sender + "-" + receiver + "-" + md5).substr(0, 127);
}

// Takes ownership of a record that was posted as a bare number. The cast is unchecked, so T must
// be the type the poster made with new for this message; a null gives an empty pointer, which the
// handlers test.
template <class T>
std::unique_ptr<T> Take(platform::LPARAM p)
{
    return std::unique_ptr<T>(reinterpret_cast<T*>(p));
}

// Takes ownership of a posted text made with new char[] and frees it on return. The text ends at
// its null or at width, whichever comes first, so a text without a null needs at least width bytes
// behind the pointer. A null pointer gives an empty string.
std::string TakeText(uintptr_t p, std::size_t width)
{
    std::unique_ptr<char[]> text(reinterpret_cast<char*>(p));
    return text ? std::string(text.get(), strnlen(text.get(), width)) : std::string();
}

}  // namespace

CVLTFileTransferHandlers::CVLTFileTransferHandlers(CVLTDataManager& data, CVLTTransFileManager& transfers,
                                                   CVLTOldTransFileManager& oldTransfers, ChatWindowFinder finder)
    : m_data(data), m_transfers(transfers), m_oldTransfers(oldTransfers), m_finder(std::move(finder))
{
    // A part link that gives up asks for its contact's list to be rebuilt: on the GUI thread, in the window
    // that shows the contact now, unless the handlers and the windows they find went meanwhile (a log-out).
    ChatWindowFinder find = m_finder;
    // The finder and the alive flag are captured by value and this is not, so the callback stays
    // valid after the handlers are destroyed. The flag is read when the posted task runs, not when
    // it is posted, because a log-out can fall between the two.
    m_transfers.SetTransFileListRefresher([find, alive = m_alive](const std::string& contact) {
        platform::PostTask([find, alive, contact] {
            if (!*alive) return;
            if (IVLTChatWindow* window = find ? find(contact) : nullptr) window->UpdateTransFileList();
        });
    });
}

// Removing the refresher stops new refresh tasks, and the flag then stops those already queued. No
// lock joins the flag test to the use of the window, so this must run on the GUI thread like the
// tasks themselves.
CVLTFileTransferHandlers::~CVLTFileTransferHandlers()
{
    m_transfers.SetTransFileListRefresher({});
    *m_alive = false;
}

// True means that the message was one of these and its memory has been taken over; the caller must
// not free or reuse it. False leaves both parameters untouched. Each record travels in a
// unique_ptr, so it is freed on every early return of its handler.
bool CVLTFileTransferHandlers::HandleMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam)
{
    switch (msg) {
    case WM_VLT_TRANS_FILE_REQ: DealTransFileReq(Take<TRANS_FILE_REQ>(lParam)); return true;
    case WM_VLT_TRANS_FILE_RSP: DealTransFileRsp(Take<TRANS_FILE_RSP>(lParam)); return true;
    case WM_VLT_TRANS_FILE_CONNECT_RSP: DealTransFileConnectRsp(Take<TRANS_FILE_CONNECT>(lParam)); return true;
    case WM_VLT_TRANS_FILE_CONNECT_REQ: DealTransFileConnectReq(Take<TRANS_FILE_CONNECT>(lParam)); return true;
    case WM_VLT_OLD_TRANS_FILE_REQ: DealOldTransFileReq(Take<OLD_TRANS_FILE_REQ>(lParam)); return true;
    case WM_VLT_OLD_TRANS_FILE_RSP: DealOldTransFileRsp(Take<OLD_TRANS_FILE_RSP>(lParam)); return true;
    case WM_VLT_OLD_TRANS_FILE_CANCEL: DealOldTransFileCancel(Take<OLD_TRANS_FILE_CANCEL_INFO>(lParam)); return true;
    case WM_VLT_OLD_TRANS_FILE_LINK: DealOldTransFileLink(Take<OLD_TRANS_FILE_LINK_INFO>(lParam)); return true;
    case WM_VLT_UPLOAD_PICTURE_REQ: DealUploadPictureReq(Take<UPLOAD_PICTURE_REQ>(lParam)); return true;
    case WM_VLT_OLD_TRANS_FILE_PAGE: {
        // The head and its text in a 2,048-byte block, as the chat link posts it.
        std::unique_ptr<char[]> block(reinterpret_cast<char*>(lParam));
        if (block) DealOldTransFilePage(block.get(), 2048);
        return true;
    }
    // Here both parameters carry a text, the contact in wParam and the task key in lParam. Both
    // are taken before the call, so neither leaks when no window shows the contact.
    case WM_VLT_FILE_TASK_UPDATE: {
        const std::string contact = TakeText(wParam, 128);
        const std::string key = TakeText(static_cast<uintptr_t>(lParam), 128);
        DealFileTaskUpdate(contact, key);
        return true;
    }
    default: return false;
    }
}

void CVLTFileTransferHandlers::RefreshList(const std::string& contact)
{
    if (IVLTChatWindow* window = m_finder ? m_finder(contact) : nullptr) window->UpdateTransFileList();
}

// The dynamic_cast gives null both without a link and for a link of another type, and callers then
// skip sending without any notice. It takes the data manager as a parameter because the worker
// procedures call it without a handlers object.
CVLTLinkExchanges* CVLTFileTransferHandlers::Exchanges(CVLTDataManager& data)
{
    auto* link = dynamic_cast<CVLTUserLink*>(data.GetUserLink());
    return link ? link->Exchanges() : nullptr;
}

// Records an incoming offer as a task that waits for the user. Accounts are lower-cased first, so
// that later messages spelling the same account in another case still lead to the same key.
void CVLTFileTransferHandlers::DealTransFileReq(std::unique_ptr<TRANS_FILE_REQ> offer)
{
    if (!offer) return;
    const std::string sender = Lower(vlt::FieldText(offer->sender));
    const std::string receiver = Lower(vlt::FieldText(offer->receiver));
    const std::string md5 = Md5Text(offer->md5);
    const std::string key = Key(sender, receiver, md5);
    auto task = std::make_shared<TRANS_FILE_TASK>();
    vlt::CopyField(task->sender, sender);
    vlt::CopyField(task->receiver, receiver);
    task->protocol = 0;
    vlt::CopyField(task->fileName, vlt::FieldText(offer->fileName));
    vlt::CopyField(task->md5, md5);
    vlt::CopyField(task->key, key);
    task->kind = offer->kind;
    task->fileSize = offer->fileSize;
    // Direction 1 marks a file coming in; DealUploadPictureReq sets 0 for one going out.
    task->direction = 1;
    task->listed = 1;
    // State 1 is an incoming offer not yet accepted. All fields are filled before the task is
    // added to the list, since other code can reach it from then on.
    SetTaskState(*task, 1);
    if (m_transfers.AddToTransFileNodeList(sender, task) == 0) return RefreshList(sender);
    // The same offer twice: the first stays listed, this one is refused at once.
    TRANS_FILE_RSP refusal;
    // The refusal is written from this side, so the account is the receiver and the other is the
    // sender. With fromReceiver set, DealTransFileRsp's rule, Key(other, account, md5), gives the
    // offer's own key again.
    vlt::CopyField(refusal.account, receiver);
    vlt::CopyField(refusal.other, sender);
    vlt::CopyMd5Field(refusal.md5, md5);
    refusal.accepted = 0;
    refusal.serverIndex = 1;
    refusal.kind = offer->kind;
    refusal.fromReceiver = 1;
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data)) exchanges->SendTransFileResponse(refusal);
}

// The peer's answer to an offer, or its refusal or cancel of a transfer in either direction. The
// account is always the peer; fromReceiver tells which role it has. If "bob" answers an offer of
// "ann" as receiver, the key is "ann-bob-<md5>"; if "bob" was the sender and cancels, it is
// "bob-ann-<md5>".
void CVLTFileTransferHandlers::DealTransFileRsp(std::unique_ptr<TRANS_FILE_RSP> answer)
{
    if (!answer) return;
    const std::string account = Lower(vlt::FieldText(answer->account));
    const std::string other = Lower(vlt::FieldText(answer->other));
    const std::string md5 = Md5Text(answer->md5);
    const std::string key = answer->fromReceiver ? Key(other, account, md5) : Key(account, other, md5);
    const CVLTTransFileManager::TaskPtr task = m_transfers.GetFromTransNodeMap(key);
    if (!task) return;
    if (answer->accepted) {
        // Only a task still in state 0 may start. The next line moves it to 2, so a repeated
        // acceptance ends here instead of starting the transfer a second time.
        if (GetTaskState(*task) != 0) return;
        SetTaskState(*task, 2);
        m_data.PostFileTaskUpdate(task.get());
        // Server 1 is used as soon as either side names it, otherwise 2: own 2 and answer 1 give
        // 1, own 2 and answer 2 give 2. The result is also what StartTransFileProc reports to the
        // peer.
        task->fileServerIndex = (m_data.GetCurFileServerIndex() == 1 || answer->serverIndex == 1) ? 1 : 2;
        CVLTDataManager& data = m_data;
        CVLTTransFileManager& transfers = m_transfers;
        // A lambda that captures a unique_ptr cannot be copied, one with a shared_ptr can. The
        // worker gets references to the data manager and the transfers, not to the handlers, so
        // those two must outlive it.
        std::shared_ptr<TRANS_FILE_RSP> held(answer.release());
        if (!CQDWorkerThreads::Start([&data, &transfers, key, held] {
                StartTransFileProc(data, transfers, key, std::make_unique<TRANS_FILE_RSP>(*held));
            }))
            CQDLogManager::WriteLog(1, "MainInterface::DealTransFileRsp no worker for [%s]", key.c_str());
        return;
    }
    // Refused or cancelled. What the line needs is read before the task can go.
    const int kind = task->kind;
    const std::string name = vlt::FieldText(task->fileName);
    const char* format;
    // A result of -1 is treated as nothing running: the peer refused or cancelled before the
    // start, and the idle task is forgotten. Any other result means a running transfer was
    // stopped, which has its own texts and is taken off the list.
    if (m_transfers.StopTransAFile(key) == -1) {
        format = answer->fromReceiver ? VLT_TEXT_PEER_REFUSED : VLT_TEXT_PEER_CANCELLED;
        m_transfers.ForgetIdleTask(account, key, *task);
    } else {
        format = answer->fromReceiver ? VLT_TEXT_PEER_STOPPED_RECEIVE : VLT_TEXT_PEER_STOPPED_SEND;
        m_transfers.DelFromTransFileNodeList(account, key);
    }
    // Chat pictures, kind 6, move without the user's doing, so they leave no line in the
    // conversation.
    if (kind != 6) InsertSystemMessage(m_data.GetMainWindow(), 0, account, 3, vlt::texts::Fill(format, name));
    RefreshList(account);
}

// Cleans up after StartTransAFile gave -1 or -2. Only -1 shows the message box. The refusal to the
// peer is filled from the task, and the local shared pointer keeps the task alive after it has
// left the map.
void CVLTFileTransferHandlers::StartFailed(CVLTDataManager& data, CVLTTransFileManager& transfers,
                                           const std::string& key, const std::string& contact, int result)
{
    const CVLTTransFileManager::TaskPtr task = transfers.GetFromTransNodeMap(key);
    if (result == -1) data.ShowMessageBox(vlt::texts::kConnectFailed, vlt::texts::kSendFileTitle, 1, 0);
    if (!task) return;
    data.SendTransFileResponse(*task, false);
    // The parts a failed start opened (a start refused because the transfer runs already leaves them).
    if (!transfers.IsRunning(key)) CVLTTransNodeRegistry::DiscardUnfinishedReceive(*task, true);
    // Read before the task is removed, so the decision rests on its state at the time of the
    // failure. Kind 6 and state 6 both suppress the line in the conversation.
    const bool quiet = task->kind == 6 || GetTaskState(*task) == 6;
    transfers.DelFromTransNodeMap(contact, key);
    if (!quiet) InsertSystemMessage(data.GetMainWindow(), 0, contact, 3, vlt::texts::kConnectFailed);
}

// The worker's part of an accepted offer. It gets the key instead of the task, so a task removed
// before the worker ran is not found and nothing starts.
void CVLTFileTransferHandlers::StartTransFileProc(CVLTDataManager& data, CVLTTransFileManager& transfers,
                                                  const std::string& key, std::unique_ptr<TRANS_FILE_RSP> answer)
{
    const CVLTTransFileManager::TaskPtr task = transfers.GetFromTransNodeMap(key);
    if (!task || !answer) return;
    const std::string peer = Lower(vlt::FieldText(answer->account));
    const std::string own = Lower(vlt::FieldText(answer->other));
    const int result = transfers.StartTransAFile(task);
    // Only -1 and -2 count as failures; any other value is taken as a started transfer.
    if (result == -1 || result == -2) {
        StartFailed(data, transfers, key, peer, result);
        return;
    }
    // Sent only after the start on this side has succeeded, so the peer is not told to connect to
    // a transfer that failed here. The accounts change places against the answer: this side is now
    // the account.
    TRANS_FILE_CONNECT connect;
    vlt::CopyField(connect.account, own);
    vlt::CopyField(connect.other, peer);
    std::memcpy(connect.md5, answer->md5, sizeof connect.md5);
    connect.serverIndex = task->fileServerIndex;
    if (CVLTLinkExchanges* exchanges = Exchanges(data)) exchanges->SendTransFileConnectResponse(connect);
}

// The sender's notice that its side has started. It can arrive before the user has accepted: in
// state 1 it is only noted on the task, in state 3 the transfer starts at once. In other states
// only the server index is taken over.
void CVLTFileTransferHandlers::DealTransFileConnectRsp(std::unique_ptr<TRANS_FILE_CONNECT> connect)
{
    if (!connect) return;
    const std::string sender = Lower(vlt::FieldText(connect->account));
    const std::string receiver = Lower(vlt::FieldText(connect->other));
    const std::string key = Key(sender, receiver, Md5Text(connect->md5));
    const CVLTTransFileManager::TaskPtr task = m_transfers.GetFromTransNodeMap(key);
    if (!task) return;
    task->fileServerIndex = connect->serverIndex;
    if (GetTaskState(*task) == 1) {
        SetConnectAnswered(*task);
        m_data.PostFileTaskUpdate(task.get());
    } else if (GetTaskState(*task) == 3) {
        const int result = m_transfers.StartTransAFile(task);
        if (result == -1 || result == -2) StartFailed(m_data, m_transfers, key, sender, result);
    }
}

// The receiver asks this side, the sender, to connect, so the own account comes first in the key.
// Only state 0 is accepted, which drops a repeated request. Unlike an acceptance in
// DealTransFileRsp, the start runs on the calling thread.
void CVLTFileTransferHandlers::DealTransFileConnectReq(std::unique_ptr<TRANS_FILE_CONNECT> connect)
{
    if (!connect) return;
    const std::string requester = vlt::FieldText(connect->account);
    const std::string own = vlt::FieldText(connect->other);
    const std::string key = Key(own, requester, Md5Text(connect->md5));
    const CVLTTransFileManager::TaskPtr task = m_transfers.GetFromTransNodeMap(key);
    if (!task || GetTaskState(*task) != 0) return;
    SetTaskState(*task, 2);
    m_data.PostFileTaskUpdate(task.get());
    task->fileServerIndex = (m_data.GetCurFileServerIndex() == 1 || connect->serverIndex == 1) ? 1 : 2;
    const int result = m_transfers.StartTransAFile(task);
    if (result == -1 || result == -2) {
        StartFailed(m_data, m_transfers, key, requester, result);
        return;
    }
    TRANS_FILE_CONNECT answer;
    vlt::CopyField(answer.account, Lower(own));
    vlt::CopyField(answer.other, Lower(requester));
    std::memcpy(answer.md5, connect->md5, sizeof answer.md5);
    answer.serverIndex = task->fileServerIndex;
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data)) exchanges->SendTransFileConnectResponse(answer);
}

void CVLTFileTransferHandlers::DealFileTaskUpdate(const std::string& contact, const std::string& key)
{
    if (IVLTChatWindow* window = m_finder ? m_finder(contact) : nullptr) window->UpdateTransFileNode(key);
}

// ---- The older protocol -------------------------------------------------------------------------

namespace {

// Key of the older protocol, with the transfer number in place of the MD5: "ann", "bob" and 7 give
// "ann-bob-7". The same file can therefore be offered again under another number.
std::string OldKey(const std::string& sender, const std::string& receiver, int32_t number)
{
    return (sender + "-" + receiver + "-" + std::to_string(number)).substr(0, 127);
}

// Answers from the offer alone, without a task, so it can be used before one exists or after
// adding one has failed.
void RefuseOldOffer(CVLTDataManager& data, const OLD_TRANS_FILE_REQ& offer)
{
    OLD_TRANS_FILE_RSP refusal;
    vlt::CopyField(refusal.account, vlt::FieldText(offer.receiver));
    vlt::CopyField(refusal.other, vlt::FieldText(offer.sender));
    refusal.transferId = offer.transferId;
    refusal.accepted = 0;
    auto* link = dynamic_cast<CVLTUserLink*>(data.GetUserLink());
    if (CVLTLinkExchanges* exchanges = link ? link->Exchanges() : nullptr) exchanges->SendOldTransFileResponse(refusal);
}

}  // namespace

// The name is split at its first dot: "<picture>.jpg" passes, while "<picture>.x.jpg" leaves the
// ending "x.jpg" and is refused. Endings are compared in lower case only, and a name without a dot
// passes as it is. The stem is written only on success.
bool CVLTFileTransferHandlers::IsPictureFileName(const std::string& name, std::string* stem)
{
    const std::size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    if (!CVLTPictureCache::IsPictureName(base)) return false;
    if (dot != std::string::npos) {
        const std::string ext = name.substr(dot + 1);
        if (ext != "jpg" && ext != "jpeg" && ext != "png" && ext != "gif" && ext != "bmp") return false;
    }
    if (stem) *stem = base;
    return true;
}

// Takes an offer of the older protocol. An ordinary file is listed and waits for the user; a chat
// picture that was asked for is accepted and started here at once. Each refusal goes back to the
// sender with the offer's transfer number.
void CVLTFileTransferHandlers::DealOldTransFileReq(std::unique_ptr<OLD_TRANS_FILE_REQ> offer)
{
    if (!offer) return;
    const std::string sender = vlt::FieldText(offer->sender);
    const std::string receiver = vlt::FieldText(offer->receiver);
    const std::string name = vlt::FieldText(offer->fileName);
    const std::string key = OldKey(sender, receiver, offer->transferId);
    if (offer->fileSize > vlt::kOldMaxFileSize) {
        CQDLogManager::WriteLog(1, "MainInterface::DealOldTransFileReq refused: %u bytes", offer->fileSize);
        return RefuseOldOffer(m_data, *offer);
    }
    auto task = std::make_shared<TRANS_FILE_TASK>();
    vlt::CopyField(task->sender, sender);
    vlt::CopyField(task->receiver, receiver);
    task->protocol = 1;
    task->transferNo = offer->transferId;
    vlt::CopyField(task->fileName, name);
    vlt::CopyField(task->md5, Md5Text(offer->md5));
    task->fileSize = offer->fileSize;
    task->kind = offer->kind;
    SetTaskState(*task, 1);
    task->direction = 1;
    vlt::CopyField(task->key, key);
    if (offer->kind == 6) {
        // A chat picture is taken unasked only when this client asked that friend for it, and it lands only
        // in the picture cache under its own picture name.
        std::string stem;
        // The stem must also equal the offer's MD5 field. The picture transfer is asked only when
        // the name fits, because the && stops at the first false.
        const bool named = IsPictureFileName(name, &stem) && stem == Md5Text(offer->md5);
        if (!named || !m_data.GetPictureTransfer().TakeAskedPicture(sender, stem)) {
            CQDLogManager::WriteLog(1, "MainInterface::DealOldTransFileReq picture refused [%s] from %s", name.c_str(),
                                    sender.c_str());
            return RefuseOldOffer(m_data, *offer);
        }
        // The size is the friend's word, and the file is written as long as it says: a "picture" larger than
        // any picture is refused, and the one asked for ends as not received.
        if (offer->fileSize > CVLTPictureCache::kMaxPictureBytes) {
            CQDLogManager::WriteLog(1, "MainInterface::DealOldTransFileReq picture [%s] from %s refused: %u bytes, more than %u",
                                    name.c_str(), sender.c_str(), offer->fileSize, CVLTPictureCache::kMaxPictureBytes);
            RefuseOldOffer(m_data, *offer);
            m_data.GetPictureTransfer().GiveUpFriendPicture(sender, stem);
            return;
        }
        const std::string user = m_data.GetUserDir();
        const std::string month = CVLTPictureCache::GetCurrentMonthText();
        const std::string folder = platform::JoinPath(platform::JoinPath(user, "ImageCache"), month);
        m_data.GetPictureCache().CreateMonthImageCacheDir();
        platform::MakeDirs(platform::ToNativePath(folder + "/Tmp"));
        // The offered name goes into both paths unchanged, so the name check above has to stay
        // ahead of these lines.
        task->localPath = folder + "/" + name;
        task->secondPath = folder + "/Tmp/" + name;
    } else {
        task->listed = 1;
    }
    // Anything but 0 means the task was not added, and the offer is refused instead of being left
    // unanswered.
    if (m_oldTransfers.AddToTransFileNodeList(sender, task) != 0) return RefuseOldOffer(m_data, *offer);
    if (offer->kind != 6) return RefreshList(sender);   // an ordinary file waits for the user
    // The acceptance goes out before the start. When the start then fails, a refusal follows it,
    // which DealOldTransFileRsp on the other side handles even after an acceptance.
    m_data.SendOldTransFileResponse(*task, true);
    const int result = m_oldTransfers.StartTransAFile(task);
    if (result == -1) m_data.ShowMessageBox(vlt::texts::kConnectFailed, vlt::texts::kSendFileTitle, 1, 0);
    if (result == -1 || result == -2) {
        m_data.SendOldTransFileResponse(*task, false);
        m_oldTransfers.DelFromTransNodeMap(sender, key);
    }
}

// The answer comes from the receiver, so the own account, in the other field, leads the key.
// Exactly 1 accepts; any other value is a refusal.
void CVLTFileTransferHandlers::DealOldTransFileRsp(std::unique_ptr<OLD_TRANS_FILE_RSP> answer)
{
    if (!answer) return;
    const std::string peer = vlt::FieldText(answer->account);
    const std::string key = OldKey(vlt::FieldText(answer->other), peer, answer->transferId);
    const CVLTTransNodeRegistry::TaskPtr task = m_oldTransfers.GetFromTransNodeMap(key);
    if (!task) return;
    if (answer->accepted == 1) {
        SetTaskState(*task, 2);
        m_data.PostFileTaskUpdate(task.get());
        CVLTDataManager& data = m_data;
        CVLTOldTransFileManager& transfers = m_oldTransfers;
        // A copy by value, because the answer is freed when this handler returns, possibly before
        // the worker runs.
        const OLD_TRANS_FILE_RSP held = *answer;
        if (!CQDWorkerThreads::Start([&data, &transfers, key, held] {
                StartOldTransFileProc(data, transfers, key, std::make_unique<OLD_TRANS_FILE_RSP>(held));
            }))
            CQDLogManager::WriteLog(1, "MainInterface::DealOldTransFileRsp no worker for [%s]", key.c_str());
        return;
    }
    // Refused, also after an acceptance (the friend's own start failed, or it could not write a block): the
    // task goes first, so that a start still on its way stops itself (StartOldTransFileProc), then whatever
    // of the transfer already runs is stopped; the reaper lets it go.
    const int kind = task->kind;
    const std::string name = vlt::FieldText(task->fileName);
    m_oldTransfers.DelFromTransNodeMap(peer, key);
    m_oldTransfers.StopTransAFile(key);
    if (kind != 6) InsertSystemMessage(m_data.GetMainWindow(), 0, peer, 3, vlt::texts::Fill(VLT_TEXT_PEER_REFUSED, name));
    RefreshList(peer);
}

// Works together with the refusal in DealOldTransFileRsp, which removes the task and then stops
// the transfer. A removal before the look-up here means no start; one after the start is stopped
// by the refusal itself; one in between is caught by the second look-up. That look-up compares the
// pointer, so another task under the same key does not count as this one.
void CVLTFileTransferHandlers::StartOldTransFileProc(CVLTDataManager& data, CVLTOldTransFileManager& transfers,
                                                     const std::string& key, std::unique_ptr<OLD_TRANS_FILE_RSP> answer)
{
    const CVLTTransNodeRegistry::TaskPtr task = transfers.GetFromTransNodeMap(key);
    if (!task || !answer) return;
    const int result = transfers.StartTransAFile(task);
    if (result != -1 && result != -2) {
        // A refusal that came while this start ran took the task away and found nothing to stop yet.
        if (transfers.GetFromTransNodeMap(key) != task) transfers.StopTransAFile(key);
        return;
    }
    const std::string peer = vlt::FieldText(answer->account);
    if (result == -1) data.ShowMessageBox(vlt::texts::kConnectFailed, vlt::texts::kSendFileTitle, 1, 0);
    data.SendOldTransFileResponse(*task, false);
    const bool quiet = task->kind == 6 || GetTaskState(*task) == 6;
    transfers.DelFromTransNodeMap(peer, key);
    if (!quiet) InsertSystemMessage(data.GetMainWindow(), 0, peer, 3, vlt::texts::kConnectFailed);
}

// The text length comes from the message, so it is cut to what the block holds after the head: a
// length of 5000 in a 2,048-byte block gives 2,048 less the head. The block must really have size
// bytes. The head is copied out because a char buffer need not be aligned for it.
void CVLTFileTransferHandlers::DealOldTransFilePage(const char* block, std::size_t size)
{
    OLD_TRANS_FILE_BLOCK_HEAD head;
    if (size < sizeof head) return;
    std::memcpy(static_cast<void*>(&head), block, sizeof head);
    const std::size_t length = std::min<std::size_t>(head.textLength, size - sizeof head);
    m_oldTransfers.PageStateMsg(head, std::string(block + sizeof head, length));
}

// The direction tells the peer's role. With own "ann", peer "bob" and number 7, a nonzero
// direction means that "bob" was receiving and gives "ann-bob-7"; zero gives "bob-ann-7".
void CVLTFileTransferHandlers::DealOldTransFileCancel(std::unique_ptr<OLD_TRANS_FILE_CANCEL_INFO> cancel)
{
    if (!cancel) return;
    const std::string peer = vlt::FieldText(cancel->account);
    const std::string own = vlt::FieldText(cancel->other);
    const bool peerReceived = cancel->direction != 0;
    const std::string key = peerReceived ? OldKey(own, peer, cancel->transferId) : OldKey(peer, own, cancel->transferId);
    const CVLTTransNodeRegistry::TaskPtr task = m_oldTransfers.GetFromTransNodeMap(key);
    if (!task) return;
    const int kind = task->kind;
    const std::string name = vlt::FieldText(task->fileName);
    const char* format;
    // As in DealTransFileRsp, -1 selects the texts for a transfer that had not started, and any
    // other result those for one that was stopped. The name and kind were read before the task is
    // let go.
    if (m_oldTransfers.StopTransAFile(key) == -1) {
        format = peerReceived ? VLT_TEXT_PEER_REFUSED : VLT_TEXT_PEER_CANCELLED;
        m_oldTransfers.ForgetIdleTask(peer, key, *task);
    } else {
        format = peerReceived ? VLT_TEXT_PEER_STOPPED_RECEIVE : VLT_TEXT_PEER_STOPPED_SEND;
        m_oldTransfers.DelFromTransFileNodeList(peer, key);
    }
    if (kind != 6) InsertSystemMessage(m_data.GetMainWindow(), 0, peer, 3, vlt::texts::Fill(format, name));
}

void CVLTFileTransferHandlers::DealOldTransFileLink(std::unique_ptr<OLD_TRANS_FILE_LINK_INFO> notice)
{
    if (notice) m_oldTransfers.InitTransLink(*notice);
}

// Answers a friend's request for a picture by offering the cached file as a kind 6 transfer of the
// older protocol. A request for an unknown name, or for an empty or oversized file, ends without a
// reply.
void CVLTFileTransferHandlers::DealUploadPictureReq(std::unique_ptr<UPLOAD_PICTURE_REQ> request)
{
    if (!request) return;
    const std::string name = vlt::Md5FieldText(request->szPicName);
    if (!CVLTPictureCache::IsPictureName(name)) return;
    m_data.GetPictureCache().CreateMonthImageCacheDir();
    // Only the cache's own lookup of a picture name: nothing outside the cache is ever offered.
    const std::string path = m_data.GetImageCacheFilePath(name, CVLTPictureCache::GetCurrentMonthText(), true);
    if (path.empty()) return;
    const uint32_t size = CVLTDataManager::GetFileLength(path);
    if (size == 0 || size > vlt::kOldMaxFileSize) return;
    const std::string own = vlt::FieldText(request->szSenderID);
    const std::string peer = vlt::FieldText(request->szUserID);
    auto task = std::make_shared<TRANS_FILE_TASK>();
    vlt::CopyField(task->sender, own);
    vlt::CopyField(task->receiver, peer);
    task->localPath = path;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is then
    // the name.
    const std::string fileName = path.substr(path.find_last_of('/') + 1);
    vlt::CopyField(task->fileName, fileName);
    vlt::CopyField(task->md5, name);
    task->protocol = 1;
    task->kind = 6;
    task->fileSize = size;
    task->direction = 0;
    task->transferNo = m_data.GetNextSequence();
    const std::string key = OldKey(own, peer, task->transferNo);
    vlt::CopyField(task->key, key);
    // The task must be in the list before the offer is sent, because the friend's answer is
    // matched only by the key of a task already there.
    if (m_oldTransfers.AddToTransFileNodeList(peer, task) != 0) return;
    OLD_TRANS_FILE_REQ offer;
    vlt::CopyField(offer.sender, own);
    vlt::CopyField(offer.receiver, peer);
    offer.transferId = task->transferNo;
    offer.offerByte = 0xA8;
    offer.six = 6;
    offer.blockSize = 2048;
    offer.fileSize = size;
    vlt::CopyField(offer.fileName, fileName);
    offer.kind = 6;
    vlt::CopyMd5Field(offer.md5, name);
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data)) exchanges->SendOldTransFileRequest(offer);
}
