#include "shell/CVLTFileTransferHandlers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTTransFileManager.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTSystemMessage.h"
#include "link/VLTTransferTexts.h"
#include "shell/IVLTChatWindow.h"

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Md5Text(const char (&md5)[32]) { return vlt::FieldText(md5, 32); }

std::string Key(const std::string& sender, const std::string& receiver, const std::string& md5)
{
    return (sender + "-" + receiver + "-" + md5).substr(0, 127);
}

template <class T>
std::unique_ptr<T> Take(platform::LPARAM p)
{
    return std::unique_ptr<T>(reinterpret_cast<T*>(p));
}

std::string TakeText(uintptr_t p, std::size_t width)
{
    std::unique_ptr<char[]> text(reinterpret_cast<char*>(p));
    return text ? std::string(text.get(), strnlen(text.get(), width)) : std::string();
}

}  // namespace

CVLTFileTransferHandlers::CVLTFileTransferHandlers(CVLTDataManager& data, CVLTTransFileManager& transfers,
                                                   ChatWindowFinder finder)
    : m_data(data), m_transfers(transfers), m_finder(std::move(finder))
{
    // A part link that gives up asks for its contact's list to be rebuilt: on the GUI thread, in the window
    // that shows the contact now.
    ChatWindowFinder find = m_finder;
    m_transfers.SetTransFileListRefresher([find](const std::string& contact) {
        platform::PostTask([find, contact] {
            if (IVLTChatWindow* window = find ? find(contact) : nullptr) window->UpdateTransFileList();
        });
    });
}

CVLTFileTransferHandlers::~CVLTFileTransferHandlers() { m_transfers.SetTransFileListRefresher({}); }

bool CVLTFileTransferHandlers::HandleMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam)
{
    switch (msg) {
    case WM_VLT_TRANS_FILE_REQ: DealTransFileReq(Take<TRANS_FILE_REQ>(lParam)); return true;
    case WM_VLT_TRANS_FILE_RSP: DealTransFileRsp(Take<TRANS_FILE_RSP>(lParam)); return true;
    case WM_VLT_TRANS_FILE_CONNECT_RSP: DealTransFileConnectRsp(Take<TRANS_FILE_CONNECT>(lParam)); return true;
    case WM_VLT_TRANS_FILE_CONNECT_REQ: DealTransFileConnectReq(Take<TRANS_FILE_CONNECT>(lParam)); return true;
    case WM_VLT_FILE_TASK_UPDATE: {
        const std::string contact = TakeText(wParam, 128);
        const std::string key = TakeText(static_cast<uintptr_t>(lParam), 128);
        DealFileTaskUpdate(contact, key);
        return true;
    }
    default: return false;
    }
}

CVLTLinkExchanges* CVLTFileTransferHandlers::Exchanges(CVLTDataManager& data)
{
    auto* link = dynamic_cast<CVLTUserLink*>(data.GetUserLink());
    return link ? link->Exchanges() : nullptr;
}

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
    task->direction = 1;
    task->listed = 1;
    task->state = 1;
    if (m_transfers.AddToTransFileNodeList(sender, task) == 0) return;
    // The same offer twice: the first stays listed, this one is refused at once.
    TRANS_FILE_RSP refusal;
    vlt::CopyField(refusal.account, receiver);
    vlt::CopyField(refusal.other, sender);
    vlt::CopyMd5Field(refusal.md5, md5);
    refusal.accepted = 0;
    refusal.serverIndex = 1;
    refusal.kind = offer->kind;
    refusal.fromReceiver = 1;
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data)) exchanges->SendTransFileResponse(refusal);
}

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
        if (task->state != 0) return;
        task->state = 2;
        m_data.PostFileTaskUpdate(task.get());
        task->fileServerIndex = (m_data.GetCurFileServerIndex() == 1 || answer->serverIndex == 1) ? 1 : 2;
        CVLTDataManager& data = m_data;
        CVLTTransFileManager& transfers = m_transfers;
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
    if (m_transfers.StopTransAFile(key) == -1) {
        format = answer->fromReceiver ? VLT_TEXT_PEER_REFUSED : VLT_TEXT_PEER_CANCELLED;
        m_transfers.DelFromTransNodeMap(account, key);
    } else {
        format = answer->fromReceiver ? VLT_TEXT_PEER_STOPPED_RECEIVE : VLT_TEXT_PEER_STOPPED_SEND;
        m_transfers.DelFromTransFileNodeList(account, key);
    }
    if (kind != 6) InsertSystemMessage(m_data.GetMainWindow(), 0, account, 3, vlt::texts::Fill(format, name));
}

void CVLTFileTransferHandlers::StartFailed(CVLTDataManager& data, CVLTTransFileManager& transfers,
                                           const std::string& key, const std::string& contact, int result)
{
    const CVLTTransFileManager::TaskPtr task = transfers.GetFromTransNodeMap(key);
    if (result == -1) data.ShowMessageBox(vlt::texts::kConnectFailed, vlt::texts::kSendFileTitle, 1, 0);
    if (!task) return;
    data.SendTransFileResponse(*task, false);
    const bool quiet = task->kind == 6 || task->state == 6;
    transfers.DelFromTransNodeMap(contact, key);
    if (!quiet) InsertSystemMessage(data.GetMainWindow(), 0, contact, 3, vlt::texts::kConnectFailed);
}

void CVLTFileTransferHandlers::StartTransFileProc(CVLTDataManager& data, CVLTTransFileManager& transfers,
                                                  const std::string& key, std::unique_ptr<TRANS_FILE_RSP> answer)
{
    const CVLTTransFileManager::TaskPtr task = transfers.GetFromTransNodeMap(key);
    if (!task || !answer) return;
    const std::string peer = Lower(vlt::FieldText(answer->account));
    const std::string own = Lower(vlt::FieldText(answer->other));
    const int result = transfers.StartTransAFile(task);
    if (result == -1 || result == -2) {
        StartFailed(data, transfers, key, peer, result);
        return;
    }
    TRANS_FILE_CONNECT connect;
    vlt::CopyField(connect.account, own);
    vlt::CopyField(connect.other, peer);
    std::memcpy(connect.md5, answer->md5, sizeof connect.md5);
    connect.serverIndex = task->fileServerIndex;
    if (CVLTLinkExchanges* exchanges = Exchanges(data)) exchanges->SendTransFileConnectResponse(connect);
}

void CVLTFileTransferHandlers::DealTransFileConnectRsp(std::unique_ptr<TRANS_FILE_CONNECT> connect)
{
    if (!connect) return;
    const std::string sender = Lower(vlt::FieldText(connect->account));
    const std::string receiver = Lower(vlt::FieldText(connect->other));
    const std::string key = Key(sender, receiver, Md5Text(connect->md5));
    const CVLTTransFileManager::TaskPtr task = m_transfers.GetFromTransNodeMap(key);
    if (!task) return;
    task->fileServerIndex = connect->serverIndex;
    if (task->state == 1) {
        task->connectAnswered = 1;
        m_data.PostFileTaskUpdate(task.get());
    } else if (task->state == 3) {
        const int result = m_transfers.StartTransAFile(task);
        if (result == -1 || result == -2) StartFailed(m_data, m_transfers, key, sender, result);
    }
}

void CVLTFileTransferHandlers::DealTransFileConnectReq(std::unique_ptr<TRANS_FILE_CONNECT> connect)
{
    if (!connect) return;
    const std::string requester = vlt::FieldText(connect->account);
    const std::string own = vlt::FieldText(connect->other);
    const std::string key = Key(own, requester, Md5Text(connect->md5));
    const CVLTTransFileManager::TaskPtr task = m_transfers.GetFromTransNodeMap(key);
    if (!task || task->state != 0) return;
    task->state = 2;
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
