// ChatInterface: offering files to a friend, the transfer list of the side pane and its buttons (a file
// received with "接收" takes a unique name in the receive folder, vlt::GetUniqueFilePath), and files pasted
// into the input as icons.
//
// The heavy steps (the file's size and MD5, starting a transfer) run on counted workers that never touch a
// window: what a worker has to show (a box, the list, the window brought to the front) is posted to the GUI
// thread in the order the steps come, and finds the window again by its handle (a window that has gone is
// left alone). The save dialog of "另存为" runs on the GUI thread before the worker starts.
#include <QClipboard>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMimeData>

#include <cstdio>
#include <set>

#include "chat/CVLTChatWindows.h"
#include "chat/ChatInterface.h"
#include "controls/CFriendTreeUI.h"
#include "controls/CQDRichEdit.h"
#include "controls/CTransFileTreeNodeUI.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "data/VLTReceiveNames.h"
#include "foundation/CMD5.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CQDWorkerThreads.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTOldTransFileManager.h"
#include "link/CVLTTransFileManager.h"
#include "link/CVLTUserLink.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTFileFrames.h"
#include "link/VLTOldFileFrames.h"
#include "link/VLTSystemMessage.h"
#include "platform/Cp936.h"
#include "platform/FileSystem.h"
#include "shell/ShellText.h"
#include "toolkit/CControlUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CRichEditUI.h"

namespace {

constexpr const char* kSendFileTitle = "发送文件提示信息";

// The busy marks of transfer entries, by task key: a click whose worker still runs is ignored, also after
// the list was rebuilt or the entry removed meanwhile. Never destroyed: a worker left running when the
// program ends (the end waits for workers only so long) still finds them.
std::mutex& BusyLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}
std::set<std::string>& BusyKeys()
{
    static auto* keys = new std::set<std::string>;
    return *keys;
}
bool MarkBusy(const std::string& key)
{
    std::lock_guard<std::mutex> guard(BusyLock());
    return BusyKeys().insert(key).second;
}
void ClearBusy(const std::string& key)
{
    std::lock_guard<std::mutex> guard(BusyLock());
    BusyKeys().erase(key);
}

void OnWindow(HWND hwnd, std::function<void(ChatInterface&)> work) { ChatInterface::PostToWindow(hwnd, std::move(work)); }

CVLTLinkExchanges* Exchanges(CVLTDataManager& data)
{
    auto* link = dynamic_cast<CVLTUserLink*>(data.GetUserLink());
    return link ? link->Exchanges() : nullptr;
}

std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The peer names an offered file: only its last safe component names it here.
std::string ReceivedFileName(const TRANS_FILE_TASK& task)
{
    const std::string safe = vlt::SafeFileNameComponent(vlt::FieldText(task.fileName));
    return safe.empty() ? shell::Gbk("未命名文件") : safe;
}

}  // namespace

void ChatInterface::PostToWindow(HWND hwnd, std::function<void(ChatInterface&)> work)
{
    platform::PostTask([hwnd, work = std::move(work)] {
        if (auto* window = dynamic_cast<ChatInterface*>(CWindowWnd::FromHandle(hwnd))) work(*window);
    });
}

// ---- Offering a file ---------------------------------------------------------------------------------

void ChatInterface::SendFile(const std::string& path) { SendFiles({path}); }

void ChatInterface::SendFiles(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) CQDLogManager::WriteLog(2, "ChatInterface::SendFile begin ----- %s", path.c_str());
    if (!m_pChatData || m_pChatData->ChatType != 0 || paths.empty()) {
        for (const std::string& path : paths) CQDLogManager::WriteLog(2, "ChatInterface::SendFile end ----- %s", path.c_str());
        return;   // flock chats send no file
    }
    SendFileJob job;
    job.window = GetHWND();
    job.own = m_data.GetLocalUserID();
    job.peer = GetChatId();
    job.peerVersion = vlt::FieldText(m_pChatData->peer.clientVersion);
    job.listWidth = m_pUserInfoShow ? m_pUserInfoShow->GetFixedWidth() : 0;
    CVLTDataManager& data = m_data;
    CVLTTransFileManager* transfers = m_owner.Transfers();
    CVLTOldTransFileManager* oldTransfers = m_owner.OldTransfers();
    // One worker offers the files one after the other, in the order given.
    if (!CQDWorkerThreads::Start([&data, transfers, oldTransfers, job, paths]() mutable {
            for (const std::string& path : paths) {
                job.path = path;
                SendFileProc(data, transfers, oldTransfers, job);
            }
        }))
        CQDLogManager::WriteLog(1, "ChatInterface::SendFile no worker for %s", paths.front().c_str());
    for (const std::string& path : paths) CQDLogManager::WriteLog(2, "ChatInterface::SendFile end ----- %s", path.c_str());
}

void ChatInterface::SendFileProc(CVLTDataManager& data, CVLTTransFileManager* transfers, CVLTOldTransFileManager* oldTransfers,
                                 const SendFileJob& job)
{
    auto box = [&job](const char* text) {
        OnWindow(job.window, [text](ChatInterface& w) {
            w.m_owner.MessageBox(w.GetHWND(), QString::fromUtf8(text), QString::fromUtf8(kSendFileTitle), 1, 0);
        });
    };
    // The real 64-bit size: a file of 4 GiB or more never goes out with a wrapped size.
    const int64_t size = platform::FileSize(job.path);
    if (size <= 0) return box("打开文件失败！");
    if (size >= 0x7FFFFFFF) return box("发送文件过大！");
    // A friend whose client speaks only the older protocol takes at most 65,535 blocks of 2,048 bytes (their
    // count travels in 16 bits): a larger file is refused here, before anything is offered.
    const bool old = CVLTDataManager::IsOldVersionPeer(job.peerVersion);
    if (old && size > static_cast<int64_t>(vlt::kOldMaxFileSize)) return box("发送文件过大！");
    if (!transfers || !oldTransfers) {
        CQDLogManager::WriteLog(1, "ChatInterface::SendFileProc no transfer managers");
        return;
    }
    OnWindow(job.window, [](ChatInterface& w) {
        if (w.m_pTransFileOption) {
            w.m_pTransFileOption->SetVisible(true);
            w.m_pTransFileOption->Selected(true);
        }
    });
    const std::string md5 = CVLTDataManager::GetFileMD5(job.path);
    if (md5.size() != 32) return box("打开文件失败！");
    auto task = std::make_shared<TRANS_FILE_TASK>();
    vlt::CopyField(task->sender, job.own.substr(0, 11));
    vlt::CopyField(task->receiver, job.peer.substr(0, 11));
    task->localPath = job.path;
    vlt::CopyField(task->fileName, FileNameOf(job.path));
    vlt::CopyField(task->md5, md5);
    task->listWidth = job.listWidth;
    task->fileSize = static_cast<uint32_t>(size);
    task->direction = 0;
    SetTaskState(*task, 0);
    task->listed = 1;
    CQDLogManager::WriteLog(2, "ChatInterface::SendFileProc %s%s\xA3\xAC%s%s", shell::Gbk("好友").c_str(), job.peer.c_str(),   // %s%s，%s%s
                            shell::Gbk("版本").c_str(), job.peerVersion.c_str());
    int added;
    if (old) {
        task->protocol = 1;
        task->transferNo = data.GetNextSequence();
        char key[128];
        std::snprintf(key, sizeof key, "%s-%s-%d", job.own.c_str(), job.peer.c_str(), task->transferNo);
        vlt::CopyField(task->key, key);
        added = oldTransfers->AddToTransFileNodeList(job.peer, task);
    } else {
        task->protocol = 0;
        vlt::CopyField(task->key, (job.own + "-" + job.peer + "-" + md5).substr(0, 127));
        added = transfers->AddToTransFileNodeList(job.peer, task);
    }
    if (added != 0) return box("该文件已存在发送列表中！");
    OnWindow(job.window, [](ChatInterface& w) {
        w.UpdateTransFileList();
        w.BringToFront();
        w.SetTimer(TM_SETFOCUS, 10);
    });
    CVLTLinkExchanges* exchanges = Exchanges(data);
    if (!exchanges) {
        CQDLogManager::WriteLog(1, "ChatInterface::SendFileProc no chat link for %s", job.path.c_str());
        return;
    }
    if (old) {
        OLD_TRANS_FILE_REQ request;
        vlt::CopyField(request.sender, job.own.substr(0, 11));
        vlt::CopyField(request.receiver, job.peer.substr(0, 11));
        request.transferId = task->transferNo;
        request.offerByte = 32;
        request.six = 6;
        request.blockSize = 2048;
        request.fileSize = task->fileSize;
        vlt::CopyField(request.fileName, vlt::FieldText(task->fileName));
        vlt::CopyMd5Field(request.md5, md5);
        exchanges->SendOldTransFileRequest(request);
    } else {
        TRANS_FILE_REQ request;
        vlt::CopyField(request.sender, job.own.substr(0, 11));
        vlt::CopyField(request.receiver, job.peer.substr(0, 11));
        request.fileSize = task->fileSize;
        vlt::CopyField(request.fileName, vlt::FieldText(task->fileName));
        vlt::CopyMd5Field(request.md5, md5);
        request.partCount = vlt::GetTransLinkCount(task->fileSize);
        exchanges->SendTransFileRequest(request);
    }
}

// ---- The transfer list ------------------------------------------------------------------------------

void ChatInterface::UpdateTransFileList()
{
    if (!m_pChatData || m_pChatData->ChatType != 0) return;
    const int width = m_pUserInfoShow ? m_pUserInfoShow->GetFixedWidth() : 0;
    const std::string friendId = GetChatId();
    CVLTTransFileManager* transfers = m_owner.Transfers();
    CVLTOldTransFileManager* oldTransfers = m_owner.OldTransfers();
    // The tab follows the entries this pass lists: a transfer that ends meanwhile (on another thread) never
    // leaves the tab shown and chosen over an empty list.
    std::vector<CVLTTransNodeRegistry::TaskPtr> tasks;
    for (CVLTTransNodeRegistry* registry : {static_cast<CVLTTransNodeRegistry*>(transfers), static_cast<CVLTTransNodeRegistry*>(oldTransfers)}) {
        if (!registry) continue;
        for (const std::string& key : registry->GetFromTransFileNodeList(friendId))
            if (CVLTTransNodeRegistry::TaskPtr task = registry->GetFromTransNodeMap(key)) tasks.push_back(std::move(task));
    }
    if (!tasks.empty()) {
        if (m_pTransFileOption) {
            m_pTransFileOption->SetVisible(true);
            m_pTransFileOption->Selected(true);
        }
    } else {
        if (m_pTransFileOption) m_pTransFileOption->SetVisible(false);
        if (m_pHistoryOption && m_pHistoryOption->IsVisible()) m_pHistoryOption->Selected(true);
        else if (m_pUserInfoOption && m_pUserInfoOption->IsVisible()) m_pUserInfoOption->Selected(true);
        else if (m_pBulletinOption) m_pBulletinOption->Selected(true);
    }
    if (!m_pTransFileList) return;
    m_pTransFileList->RemoveAll();
    for (const CVLTTransNodeRegistry::TaskPtr& task : tasks) {
        task->listWidth = width;
        m_pTransFileList->AddTransFile(task);
    }
}

CTransFileTreeNodeUI* ChatInterface::FindTransFileNode(const std::string& key) const
{
    if (!m_pTransFileList) return nullptr;
    for (int i = 0, n = m_pTransFileList->GetCount(); i < n; ++i) {
        auto* node = dynamic_cast<CTransFileTreeNodeUI*>(m_pTransFileList->GetItemAt(i));
        if (node && node->GetTaskData() && vlt::FieldText(node->GetTaskData()->key) == key) return node;
    }
    return nullptr;
}

void ChatInterface::UpdateTransFileNode(const std::string& key)
{
    if (CTransFileTreeNodeUI* node = FindTransFileNode(key)) node->UpdateShowOut();
}

void ChatInterface::ShowTransFileReSendButton(const std::string& key, bool show)
{
    if (CTransFileTreeNodeUI* node = FindTransFileNode(key)) node->ShowReSendButton(show);
}

bool ChatInterface::IsTransFileBusy(const std::string& key)
{
    std::lock_guard<std::mutex> guard(BusyLock());
    return BusyKeys().count(key) != 0;
}

// ---- The entry's buttons ------------------------------------------------------------------------------

bool ChatInterface::OnTransFileClick(CControlUI* button)
{
    if (!button) return false;
    CTransFileTreeNodeUI* node = nullptr;
    for (CControlUI* c = button->GetParent(); c && !node; c = c->GetParent()) node = dynamic_cast<CTransFileTreeNodeUI*>(c);
    if (!node) return false;
    const std::shared_ptr<TRANS_FILE_TASK> task = node->GetTaskData();
    if (!task) return true;
    const std::string key = vlt::FieldText(task->key);
    const std::string name = button->GetName().toStdString();
    if (IsTransFileBusy(key)) return true;   // its worker still runs
    TransClickJob job;
    job.window = GetHWND();
    job.key = key;
    job.button = name;
    job.protocol = task->protocol;
    job.own = m_data.GetLocalUserID();
    job.peer = GetChatId();
    job.receiveFolder = vlt::FieldText(m_data.m_UserOptions.TransFilePath);
    if (name == "TransFileSaveAsButton") {
        // The dialog belongs to the GUI thread: it runs before the worker. It opens in the receive folder
        // with the offered name.
        const std::string fileName = vlt::FieldText(task->fileName);
        const std::size_t dot = fileName.find_last_of('.');
        const QString extension = dot == std::string::npos ? QString("*.*") : shell::FromGbk(fileName.substr(dot + 1));
        std::string start = ReceivedFileName(*task);
        if (platform::MakeDirs(job.receiveFolder)) start = job.receiveFolder + "/" + start;
        job.chosenPath = m_owner.SelectSaveFile(*this, QString::fromUtf8("接收文件存储"), shell::FromGbk(start),
                                                {{QString::fromUtf8("所有文件(*.*)"), QString("*.*")}}, extension);
        if (job.chosenPath.empty()) return true;
    }
    if (!MarkBusy(key)) return true;
    if (name == "TransFileRecvButton") {
        // Into the receive folder under a name no file has yet. The name is taken (its first part made) here,
        // in the order of the clicks, so a second transfer of the same name accepted before the first is
        // written gets the next one.
        platform::MakeDirs(job.receiveFolder);
        job.chosenPath = vlt::GetUniqueFilePath(job.receiveFolder, ReceivedFileName(*task), true);
        job.reserved = true;
    } else if (name == "TransFileSaveAsButton") {
        // A file the user chose to replace stays his until the whole file takes its name; a new name is held
        // here by its first part, so it is the receive's own (a file made under it meanwhile keeps it, and the
        // received file takes the next free name). A name whose first part stands there already is a receive's
        // under way: this one takes the next free name, as with "接收".
        if (!platform::FileExists(job.chosenPath)) {
            bool held = false;
            job.chosenPath = vlt::ClaimReceiveTarget(job.chosenPath, held);
            job.reserved = held;
        }
    }
    CVLTDataManager& data = m_data;
    CVLTTransFileManager* transfers = m_owner.Transfers();
    CVLTOldTransFileManager* oldTransfers = m_owner.OldTransfers();
    if (!CQDWorkerThreads::Start([&data, transfers, oldTransfers, job] {
            DealTransFileNodeClick(data, transfers, oldTransfers, job);
            ClearBusy(job.key);
        })) {
        ClearBusy(key);
        CQDLogManager::WriteLog(1, "ChatInterface::DealTransFileNodeClick no worker for %s", key.c_str());
    }
    return true;
}

namespace {

// The system line of a cancel or reject, by the task's state, into the friend's conversation.
void CancelLine(const TRANS_FILE_TASK& task, const std::string& friendId, int state)
{
    static const char* const kTexts[] = {"您取消了“%s”的发送，文件传输失败", "您拒绝接收“%s”，文件传送失败",
                                         "您中止了“%s”的发送，文件传送结束", "您中止了“%s”的接收，文件传送结束"};
    if (state < 0 || state > 3) return;
    const std::string format = shell::Gbk(kTexts[state]);
    const std::string name = vlt::FieldText(task.fileName);
    const std::size_t at = format.find("%s");
    const std::string text = format.substr(0, at) + name + format.substr(at + 2);
    InsertSystemMessage(GetDataManager().GetMainWindow(), 0, friendId, 3, text);
}

}  // namespace

void ChatInterface::DealTransFileNodeClick(CVLTDataManager& data, CVLTTransFileManager* transfers,
                                           CVLTOldTransFileManager* oldTransfers, const TransClickJob& job)
{
    const bool old = job.protocol == 1;
    CVLTTransNodeRegistry* registry = old ? static_cast<CVLTTransNodeRegistry*>(oldTransfers) : static_cast<CVLTTransNodeRegistry*>(transfers);
    auto refresh = [&job] { OnWindow(job.window, [](ChatInterface& w) { w.UpdateTransFileList(); }); };
    const CVLTTransNodeRegistry::TaskPtr task = registry ? registry->GetFromTransNodeMap(job.key) : nullptr;
    // The transfer has ended and its task gone: the entry was left over, the rebuilt list drops it.
    if (!task) return refresh();
    auto box = [&job](const char* text) {
        OnWindow(job.window, [text](ChatInterface& w) {
            w.m_owner.MessageBox(w.GetHWND(), QString::fromUtf8(text), QString::fromUtf8(kSendFileTitle), 1, 0);
        });
    };
    const std::string& button = job.button;
    if (button == "TransFileRecvButton" || button == "TransFileSaveAsButton") {
        task->localPath = job.chosenPath;
        task->madeTarget = job.reserved ? 1 : 0;
        SetTaskState(*task, 3);
        if (old) {
            const int result = oldTransfers->StartTransAFile(task);
            if (result == -1 || result == -2) {
                if (result == -1) box("连接文件服务器失败");
                if (!oldTransfers->IsRunning(job.key)) CVLTTransNodeRegistry::DiscardUnfinishedReceive(*task, true);
                data.SendOldTransFileResponse(*task, false);
                oldTransfers->DelFromTransNodeMap(job.peer, job.key);
            } else {
                data.SendOldTransFileResponse(*task, true);
            }
        } else if (!IsConnectAnswered(*task)) {
            data.SendTransFileResponse(*task, true);
        } else {
            const int result = transfers->StartTransAFile(task);
            if (result == -1 || result == -2) {
                if (result == -1) box("连接文件服务器失败");
                if (!transfers->IsRunning(job.key)) CVLTTransNodeRegistry::DiscardUnfinishedReceive(*task, true);
                data.SendTransFileResponse(*task, false);
                transfers->DelFromTransNodeMap(job.peer, job.key);
            }
        }
        refresh();
        return;
    }
    if (button == "TransFilePauseOrStartButton") {
        // The user's own flag: the links' give-up flag stays theirs, so a transfer paused or resumed still
        // ends as any other when its file server is lost.
        const bool pause = !IsPaused(*task);
        SetPaused(*task, pause);
        CQDLogManager::WriteLog(1, "ChatInterface::DealTransFileNodeClick %s [%s]", pause ? "pause" : "resume", job.key.c_str());
        refresh();
        return;
    }
    if (button == "TransFileCancelOrRejectButton") {
        const int state = GetTaskState(*task);
        if (old) {
            CQDLogManager::WriteLog(1, "ChatInterface::DealTransFileNodeClick reject 1");
            CancelLine(*task, job.peer, state);
            CQDLogManager::WriteLog(1, "ChatInterface::DealTransFileNodeClick reject 2");
            if (state == 1) data.SendOldTransFileResponse(*task, false);
            else data.SendOldTransFileCancel(*task);
            if (state == 2 || state == 3) {
                oldTransfers->DelFromTransFileNodeList(job.peer, job.key);
                // A running transfer is taken away (its files too) when it ends; one that never ran, here: a
                // later answer of the file server finds no task to start.
                if (oldTransfers->StopTransAFile(job.key) == -1) oldTransfers->ForgetIdleTask(job.peer, job.key, *task);
            } else {
                oldTransfers->DelFromTransNodeMap(job.peer, job.key);
            }
        } else {
            data.SendTransFileResponse(*task, false);
            CancelLine(*task, job.peer, state);
            if (state == 2 || state == 3) {
                transfers->DelFromTransFileNodeList(job.peer, job.key);
                if (transfers->StopTransAFile(job.key) == -1) transfers->ForgetIdleTask(job.peer, job.key, *task);
            } else {
                transfers->DelFromTransNodeMap(job.peer, job.key);
            }
        }
        refresh();
        return;
    }
    if (!old && (button == "TransFileServerTransferButton" || button == "TransFileReSendButton")) {
        if (button == "TransFileServerTransferButton") SetConnectAnswered(*task);
        else OnWindow(job.window, [key = job.key](ChatInterface& w) { w.ShowTransFileReSendButton(key, false); });
        TRANS_FILE_CONNECT connect;
        vlt::CopyField(connect.account, job.own.substr(0, 11));
        vlt::CopyField(connect.other, job.peer.substr(0, 11));
        vlt::CopyMd5Field(connect.md5, vlt::FieldText(task->md5));
        CVLTLinkExchanges* exchanges = Exchanges(data);
        if (GetTaskState(*task) == 0) {
            connect.serverIndex = 1;   // the link mode
            const int result = transfers->StartTransAFile(task);
            if (result == -1 || result == -2) {
                if (result == -1) box("连接文件服务器失败");
                OnWindow(job.window, [key = job.key](ChatInterface& w) { w.ShowTransFileReSendButton(key, true); });
            } else {
                SetTaskState(*task, 2);
                if (exchanges) exchanges->SendTransFileConnectResponse(connect);
            }
        } else {
            connect.serverIndex = 1;   // the link mode
            if (exchanges) exchanges->SendTransFileConnectRequest(connect);
        }
        refresh();
    }
}

// ---- Files pasted into the input ------------------------------------------------------------------------

void ChatInterface::InsertFileIcon(const std::string& path)
{
    const std::string name = FileNameOf(path);
    if (!platform::FileExists(path) || platform::DirExists(path)) {
        const std::string text = shell::Gbk("“") + name + shell::Gbk("”文件名不合法");
        m_owner.MessageBox(nullptr, shell::FromGbk(text), QString::fromUtf8("提示警告"), 1, 1);
        return;
    }
    // The picture cache's own thumbnails are no files to send.
    const std::size_t tmp = path.find("ImageCache/Tmp");
    if (tmp != std::string::npos && tmp >= 1) return;
    const std::size_t cache = path.find("/ImageCache/");
    const std::size_t monthTmp = path.find("/Tmp/");
    if (cache != std::string::npos && monthTmp != std::string::npos && monthTmp > cache + 12) {
        const std::string month = path.substr(cache + 12, monthTmp - cache - 12);
        if (path.find("ImageCache/" + month + "/Tmp") != std::string::npos) return;
    }
    if (!m_pChatData || m_pChatData->ChatType != 0 || !m_pInputEdit) return;
    // One folder per pasted path: two files of one name from different folders keep their own icons.
    const std::string folder = m_data.GetUserDir() + "/ImageCache/Icon/" + CMD5(path.data(), path.size()).ToString();
    const std::string icon = folder + "/" + name + ".jpg";
    if (!platform::MakeDirs(folder)) {
        CQDLogManager::WriteLog(1, "ChatInterface::InsertFileIcon no folder %s", folder.c_str());
        return;
    }
    // The file's icon, kept with its transparency as an icon file under the name the chat shows it by.
    const QImage drawn = CTransFileTreeNodeUI::FileIcon(shell::FromGbk(name)).convertToFormat(QImage::Format_ARGB32);
    VLT_ICON_IMAGE picture;
    picture.width = drawn.width();
    picture.height = drawn.height();
    picture.pixels.reserve(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < drawn.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        picture.pixels.insert(picture.pixels.end(), row, row + drawn.width());
    }
    if (!CVLTDataManager::SaveIconToFile(&picture, icon)) {
        CQDLogManager::WriteLog(1, "ChatInterface::InsertFileIcon icon not saved %s", icon.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_fileIconLock);
        m_fileIcons[icon] = path;
    }
    const long end = m_pInputEdit->GetTextLength();
    m_pInputEdit->SetSel(end, end);
    CQDRichEdit::InsertFaceImage(m_pInputEdit, true, icon, -1, 0);
    const long after = m_pInputEdit->GetTextLength();
    m_pInputEdit->SetSel(after, after);
    m_pInputEdit->ReplaceSel(name + "\r\n", false);
    m_pInputEdit->SetFocus();
}

std::string ChatInterface::GetIconFile(const std::string& iconPath) const
{
    std::lock_guard<std::mutex> guard(m_fileIconLock);
    const auto it = m_fileIcons.find(iconPath);
    return it == m_fileIcons.end() ? std::string() : it->second;
}
