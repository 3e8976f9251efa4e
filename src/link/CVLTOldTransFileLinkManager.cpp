#include "link/CVLTOldTransFileLinkManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "data/VLTReceiveNames.h"
#include "foundation/CBase64Coding.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTOldTransFileLink.h"
#include "link/CVLTOldTransFileManager.h"
#include "link/VLTOldFileFrames.h"
#include "link/VLTSystemMessage.h"
#include "link/VLTTransferTexts.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kConnectAttempts = 3;
// As a newer-protocol link: five attempts, the sixth silence gives up.
constexpr int kMaxSilences = TransFileTimings::kReconnections;
// In a paused receiver's page state: a block beyond any file (block counts have 16 bits), which the sender
// cannot send again; the state only says that the receiver is there.
constexpr uint16_t kPresentOnly = 0xFFFF;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CVLTOldTransFileLinkManager::CVLTOldTransFileLinkManager(CVLTOldTransFileManager& manager,
                                                         std::shared_ptr<TRANS_FILE_TASK> task)
    : m_manager(manager), m_data(manager.Data()), m_task(std::move(task))
{
}

CVLTOldTransFileLinkManager::~CVLTOldTransFileLinkManager() { Release(); }

bool CVLTOldTransFileLinkManager::OpenFile()
{
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        if (!m_task || m_file) return false;
        const std::string path = m_task->localPath;
        if (path.empty()) return false;
        if (m_task->direction == 1) {
            m_partPath = vlt::ReceivePartPath(path, 0);
            m_file = platform::OpenOwnFileEmptied(m_partPath);
            // Unbuffered: a write that fails (a full disk) fails at its own call, where it is checked.
            if (m_file) std::setvbuf(m_file, nullptr, _IONBF, 0);
        } else {
            m_file = std::fopen(platform::ToNativePath(path).c_str(), "rb");
        }
        if (m_file) return true;
    }
    CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::OpenFile file open fail");
    m_data.ShowMessageBox(vlt::texts::kFileOpenFailed, vlt::texts::kNoticeInfoTitle, 1, 0);
    return false;
}

void CVLTOldTransFileLinkManager::CloseFile()
{
    std::lock_guard<std::mutex> guard(m_fileLock);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

void CVLTOldTransFileLinkManager::SetUpFile()
{
    m_task->blockCount = static_cast<uint16_t>((m_task->fileSize + vlt::kOldBlockSize - 1) / vlt::kOldBlockSize);
    SetStartTime(*m_task, CTimeValue::GetCurrentTime().GetTime());
    m_startedMs.store(NowMs());
    m_newBlockMs.store(NowMs());
    m_fileSetUp = true;
}

int CVLTOldTransFileLinkManager::Start()
{
    if (!m_task) return -1;
    m_task->partCount = 5;
    if (m_task->direction != 1) return 0;   // the sending side's links come with the link notices
    m_idle.store(false);
    struct Idle {
        std::atomic<bool>& idle;
        ~Idle() { idle.store(true); }
    } idleAgain{m_idle};
    CVLTTransNodeRegistry::ClaimReceiveTarget(*m_task);
    CVLTTransNodeRegistry::BeginReceive(*m_task, 1);
    if (!OpenFile()) return -2;
    SetUpFile();
    const int result = ConnectLinks();
    if (result != 0) {
        // Nothing arrives: the links go, and so does the part opened for them.
        Release();
        CVLTDataManager::DeleteFileByShell(m_partPath);
    }
    return result;
}

int CVLTOldTransFileLinkManager::ConnectLinks()
{
    int connected = 0;
    for (int16_t n = 0; n < 5; ++n) {
        auto link = std::make_unique<CVLTOldTransFileLink>(m_manager, m_manager.Timings());
        if (link->InitSocket(n, 0) != 0 || link->SetTransFileNode(m_task.get()) != 0) return -1;
        for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
            if (link->ConnectServer(m_manager.ServerHost(), m_manager.ServerPort()) == 0) {
                ++connected;
                break;
            }
        }
        std::lock_guard<std::mutex> guard(m_linksLock);
        m_links[static_cast<std::size_t>(n)] = std::move(link);
    }
    if (connected == 0) {
        CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::Start 5\xCC\xF5\xC1\xAC\xBD\xD3\xB6\xBC\xBD\xA8\xC1\xA2\xCA\xA7\xB0\xDC");   // 5条连接都建立失败
        return -1;
    }
    return 0;
}

int CVLTOldTransFileLinkManager::InitLink(const OLD_TRANS_FILE_LINK_INFO& notice)
{
    if (notice.linkNo < 1 || notice.linkNo > 5 || !m_task) return -1;
    CQDLogManager::WriteLog(2, "\xB3\xF5\xCA\xBC\xBB\xAF\xB5\xDA%d\xBA\xC5\xC1\xAC\xBD\xD3", notice.linkNo);   // 初始化第%d号连接
    const std::size_t n = notice.linkNo - 1u;
    auto link = std::make_unique<CVLTOldTransFileLink>(m_manager, m_manager.Timings());
    link->InitSocket(static_cast<int16_t>(n), notice.value);
    link->SetTransFileNode(m_task.get());
    if (link->ConnectServer(vlt::FieldText(notice.address), m_manager.ServerPort()) != 0) return -1;
    std::unique_ptr<CVLTOldTransFileLink> replaced;
    {
        std::lock_guard<std::mutex> guard(m_linksLock);
        // A second notice for the same number replaces the link; the old one is stopped, not leaked.
        replaced = std::exchange(m_links[n], std::move(link));
    }
    replaced.reset();
    m_peerMs.store(NowMs());
    if (!m_fileSetUp) {
        SetUpFile();
        // A source that did not open is never read: no thread, no block (the user was told).
        if (OpenFile()) m_fileThread.Start(&CVLTOldTransFileLinkManager::FileThread, this);
    }
    return 0;
}

void CVLTOldTransFileLinkManager::FileThread(void* self)
{
    auto* lm = static_cast<CVLTOldTransFileLinkManager*>(self);
    const TransFileTimings& t = lm->m_manager.Timings();
    uint16_t index = 0;
    int previous = -1;
    while (lm->m_fileThread.WaitForStop(t.fileTickMs) == 0 && !lm->m_fileThread.IsStopped()) {
        if (lm->m_finished.load() || lm->m_stopped.load()) continue;
        lm->Sweep(index, previous);
        if (lm->m_fileThread.WaitForStop(t.sweepPauseMs) != 0) break;
    }
}

void CVLTOldTransFileLinkManager::Sweep(uint16_t& index, int& previous)
{
    const TransFileTimings& t = m_manager.Timings();
    const uint32_t count = m_task->blockCount;
    int loggedIn = 0;
    {
        std::lock_guard<std::mutex> guard(m_linksLock);
        for (const auto& link : m_links) loggedIn += link && link->GetStatus() == 4 ? 1 : 0;
    }
    for (int j = 0; j < 5; ++j) {
        if (m_finished.load() || m_stopped.load()) return;
        {
            std::lock_guard<std::mutex> guard(m_linksLock);
            if (!m_links[j] || m_links[j]->GetStatus() != 4) continue;
        }
        // No link sends two blocks in a row, unless it is the only one.
        if (j == previous && loggedIn > 1) continue;
        bool gone = false;
        {
            std::lock_guard<std::mutex> guard(m_pageLock);
            if (m_pageWait) {
                const int64_t now = NowMs();
                if (now - m_pageTimeMs > t.pageRequeryMs) {
                    SendPageQuery(j, static_cast<uint16_t>(m_page.load() + 1));
                    m_pageTimeMs = now;
                }
                gone = CountSilence(now);
                if (!gone) return;
            } else if (index >= count || index % vlt::kOldPageBlocks == vlt::kOldPageBlocks - 1) {
                m_pageWait = true;
                m_pageTimeMs = NowMs();
                m_peerMs.store(m_pageTimeMs);
                if (index >= count) return;
            }
        }
        if (gone) return GiveUpReceiver();
        SendBlock(j, index);
        previous = j;
        if ((index % 6 == 5 || index + 1u == count) && m_task->kind != 6) m_data.PostFileTaskUpdate(m_task.get());
        ++index;
        if (t.blockPaceMs > 0 && m_fileThread.WaitForStop(t.blockPaceMs) != 0) return;
    }
}

OLD_TRANS_FILE_BLOCK_HEAD CVLTOldTransFileLinkManager::Head(int32_t flag) const
{
    OLD_TRANS_FILE_BLOCK_HEAD head;
    vlt::CopyField(head.sender, vlt::FieldText(m_task->sender));
    vlt::CopyField(head.receiver, vlt::FieldText(m_task->receiver));
    head.transferNo = m_task->transferNo;
    head.blockCount = m_task->blockCount;
    head.check = 1;
    head.flag = flag;
    return head;
}

void CVLTOldTransFileLinkManager::SendBlock(int linkNo, uint32_t index)
{
    const uint32_t count = m_task->blockCount;
    if (index >= count) return;
    const uint32_t length = index + 1 == count ? m_task->fileSize - index * vlt::kOldBlockSize : vlt::kOldBlockSize;
    std::vector<uint8_t> data(length);
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        if (!m_file) return;
        if (static_cast<int32_t>(index) != m_lastRead + 1)
            std::fseek(m_file, static_cast<long>(index) * vlt::kOldBlockSize + m_task->resumedBytes, SEEK_SET);
        m_lastRead = static_cast<int32_t>(index);
        const std::size_t got = std::fread(data.data(), 1, length, m_file);
        if (got < length) std::memset(data.data() + got, 0, length - got);
    }
    const std::string text = vlt::EncodeOldBlockText(data);
    OLD_TRANS_FILE_BLOCK_HEAD head = Head(1);
    head.index = static_cast<uint16_t>(index + 1);
    head.check = vlt::OldBlockCheck(text);
    head.lastTwo = vlt::OldBlockLastTwo(text);
    head.textLength = static_cast<uint16_t>(text.size());
    std::lock_guard<std::mutex> guard(m_linksLock);
    if (m_links[linkNo]) m_links[linkNo]->SendFrame(vlt::BuildOldBlock(head, text));
    AddBytes(m_task->bytesDone, length);
}

bool CVLTOldTransFileLinkManager::CountSilence(int64_t now)
{
    if (now - m_peerMs.load() <= m_manager.Timings().silenceMs) return false;
    m_peerMs.store(now);   // every silence counts once: the next waits the whole span again
    CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::FileThread no page state for %d ms (%d)",
                            m_manager.Timings().silenceMs, m_silences + 1);
    return ++m_silences > kMaxSilences;
}

void CVLTOldTransFileLinkManager::GiveUpReceiver()
{
    CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::FileThread the receiver is gone: given up");
    StopLinks();
    m_data.SendOldTransFileCancel(*m_task);
    if (m_task->kind == 6) return;
    const std::string receiver = vlt::FieldText(m_task->receiver);
    m_manager.DelFromTransFileNodeList(receiver, vlt::FieldText(m_task->key));
    InsertSystemMessage(m_data.GetMainWindow(), 0, receiver, 3,
                        vlt::texts::Fill(VLT_TEXT_NET_STOP_SEND, vlt::FieldText(m_task->fileName)));
}

void CVLTOldTransFileLinkManager::SendPageQuery(int linkNo, uint16_t page)
{
    OLD_TRANS_FILE_BLOCK_HEAD head = Head(2);
    head.index = page;
    std::lock_guard<std::mutex> guard(m_linksLock);
    if (m_links[linkNo]) m_links[linkNo]->SendFrame(vlt::BuildOldBlock(head, {}));
}

void CVLTOldTransFileLinkManager::SendPageState(uint16_t page, const std::string& list)
{
    // Over the chat link, to the file's sender: the account fields turned round.
    OLD_TRANS_FILE_BLOCK_HEAD head = Head(3);
    vlt::CopyField(head.sender, vlt::FieldText(m_task->receiver));
    vlt::CopyField(head.receiver, vlt::FieldText(m_task->sender));
    head.index = page;
    head.textLength = static_cast<uint16_t>(list.size());
    m_manager.SendPageState(head, list);
}

int CVLTOldTransFileLinkManager::PageStateMsg(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& text)
{
    if (!m_task || m_finished.load()) return 0;
    if (m_task->direction == 1) {
        // The sender's message: it says nothing about a file this side receives.
        CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::PageStateMsg [%s] receiving: page state dropped",
                                vlt::FieldText(m_task->key).c_str());
        return -1;
    }
    if (text.size() > 1022) return 0;
    m_peerMs.store(NowMs());
    if (text.empty()) {
        const uint16_t page = head.index;
        m_page.store(page);
        {
            std::lock_guard<std::mutex> guard(m_pageLock);
            m_pageWait = false;
        }
        CQDLogManager::WriteLog(2, "CVLTOldTransFileLinkManager::PageStateMsg  m_bTransBreak = false");
        if ((page + 1u) * vlt::kOldPageBlocks > m_task->blockCount) {
            if (m_task->kind != 6) {
                const std::string receiver = vlt::FieldText(m_task->receiver);
                m_manager.DelFromTransFileNodeList(receiver, vlt::FieldText(m_task->key));
                InsertSystemMessage(m_data.GetMainWindow(), 0, receiver, 0,
                                    vlt::texts::Fill(VLT_TEXT_PEER_RECEIVED, vlt::FieldText(m_task->fileName)));
            }
            m_finished.store(true);
        }
        return 0;
    }
    // A list of the blocks the receiver lacks in the page waited for: those are sent again; the page stays open.
    int linkNo = -1;
    {
        std::lock_guard<std::mutex> guard(m_linksLock);
        for (int j = 0; j < 5 && linkNo < 0; ++j)
            if (m_links[j] && m_links[j]->GetStatus() == 4) linkNo = j;
    }
    if (linkNo < 0) return 0;
    // The page waited for, in 16 bits as the query named it: before any complete page that is page 0 (a
    // 32-bit sum would put a lost block of the first page out of reach for ever).
    const uint32_t base = static_cast<uint16_t>(m_page.load() + 1) * vlt::kOldPageBlocks;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        uint16_t v = 0;
        std::memcpy(&v, text.data() + at, 2);
        if (base + v < m_task->blockCount) SendBlock(linkNo, base + v);
    }
    return 0;
}

void CVLTOldTransFileLinkManager::RecvOldTransFileBlock(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& text)
{
    if (!m_task || m_task->direction != 1) {
        // Blocks and page queries go to the file's receiver: a sending side has nothing to write them to.
        CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::RecvOldTransFileBlock sending: flag %d dropped", head.flag);
        return;
    }
    if (m_failed.load()) return;
    bool open;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        open = m_file != nullptr;
    }
    if (!open && !m_finished.load() && !m_allWritten.load()) {
        CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::RecvOldTransFileBlock  \xCE\xC4\xBC\xFE\xC3\xBB\xD3\xD0\xB4\xF2\xBF\xAA");   // 文件没有打开
        m_data.SendOldTransFileResponse(*m_task, false);
        StopLinks();
        return;
    }
    const uint32_t count = m_task->blockCount;
    if (head.flag != 1) {
        // A page query: the page's state, with the blocks still missing from it.
        m_lastQueryMs.store(NowMs());
        const uint32_t page = head.index;
        // Paused by the user: the sender hears nothing of the page it waits for, only that this side is
        // there, and asks again later.
        if (IsPaused(*m_task) && !m_finished.load()) {
            SendPageState(static_cast<uint16_t>(page), std::string(reinterpret_cast<const char*>(&kPresentOnly), 2));
            return;
        }
        std::string list;
        {
            std::lock_guard<std::mutex> guard(m_recvLock);
            for (uint32_t i = page * vlt::kOldPageBlocks; i < count && i < (page + 1) * vlt::kOldPageBlocks; ++i) {
                if (m_received.count(i + 1)) continue;
                const uint16_t v = static_cast<uint16_t>(i - page * vlt::kOldPageBlocks);
                list.append(reinterpret_cast<const char*>(&v), 2);
            }
        }
        if (page * vlt::kOldPageBlocks >= count && m_finished.load()) m_lastPageConfirmed.store(true);
        SendPageState(static_cast<uint16_t>(page), list);
        return;
    }
    const uint32_t number = head.index;
    if (number == 0 || number > count || m_finished.load()) return;
    const uint32_t length = number == count ? m_task->fileSize - (count - 1) * vlt::kOldBlockSize : vlt::kOldBlockSize;
    CBase64Coding coder;
    std::vector<uint8_t> data;
    coder.Decode(text, data);
    if (data.size() < length || data.size() > vlt::kOldBlockSize) return;
    bool pageFull = false, done = false;
    const uint32_t page = (number + vlt::kOldPageBlocks - 1) / vlt::kOldPageBlocks;
    {
        std::lock_guard<std::mutex> guard(m_recvLock);
        if (!m_received.insert(number).second) {
            CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::AddToRecvFileMap \xCE\xC4\xBC\xFE\xD2\xD1\xBE\xAD\xBD\xD3\xCA\xD5");   // 文件已经接收
            return;
        }
    }
    bool written = false;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        if (!m_file) return;
        written = std::fseek(m_file, static_cast<long>(number - 1) * vlt::kOldBlockSize, SEEK_SET) == 0 &&
                  std::fwrite(data.data(), 1, length, m_file) == length;
    }
    if (!written) return FailReceive("write failed");
    {
        // Counted once on disk: the page's state and the end of the file follow what was written.
        std::lock_guard<std::mutex> guard(m_recvLock);
        pageFull = ++m_pageCounts[page] == vlt::kOldPageBlocks;
        done = ++m_written == count;
    }
    // A block not written before: the sender is there (blocks sent again, or of no use, are no sign of it).
    m_newBlockMs.store(NowMs());
    AddBytes(m_task->bytesDone, length);
    if (m_task->kind != 6) m_data.PostFileTaskUpdate(m_task.get());
    // A full page held back while paused is told when the sender asks for it after the pause; the last is
    // always told.
    if (pageFull && (done || !IsPaused(*m_task))) SendPageState(static_cast<uint16_t>(page - 1), std::string());
    if (!done) return;
    CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::RecvOldTransFileBlock  total=%d finish ", static_cast<int>(count));
    m_allWritten.store(true);
    if (!FinishReceive()) return;
    if (m_task->kind != 6) {
        const std::string sender = vlt::FieldText(m_task->sender);
        m_manager.DelFromTransFileNodeList(sender, vlt::FieldText(m_task->key));
        InsertSystemMessage(m_data.GetMainWindow(), 0, sender, 0,
                            vlt::texts::Fill(VLT_TEXT_RECEIVED, vlt::FieldText(m_task->fileName), m_task->localPath));
    }
    m_finishedMs.store(NowMs());
    m_finished.store(true);
    SendPageState(static_cast<uint16_t>((count + vlt::kOldPageBlocks - 1) / vlt::kOldPageBlocks - 1), std::string());
}

bool CVLTOldTransFileLinkManager::FinishReceive()
{
    std::FILE* file;
    {
        std::lock_guard<std::mutex> guard(m_fileLock);
        file = std::exchange(m_file, nullptr);
    }
    if (file == nullptr || std::fclose(file) != 0) {
        FailReceive("the file did not close");
        return false;
    }
    // The offer's digest, when it is one (a chat picture's name is its digest too).
    std::string expected = vlt::FieldText(m_task->md5);
    std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::tolower(c); });
    if (CVLTPictureCache::IsPictureName(expected) && CVLTDataManager::GetFileMD5(m_partPath) != expected) {
        FailReceive("MD5 mismatch");
        return false;
    }
    // No other thread reads the path once the file is set up: the chat line below names the name taken.
    const std::string received = vlt::TakeReceivedFileName(m_partPath, m_task->localPath, m_task->madeTarget != 0);
    if (received.empty()) {
        // The bytes are the sender's whole file: they stay for the user (a chat picture's are the program's).
        FailReceive("the file could not take its name", VLT_TEXT_RECEIVE_FAILED, m_task->kind != 6);
        return false;
    }
    m_task->localPath = received;
    return true;
}

bool CVLTOldTransFileLinkManager::GiveUpSilentSender(int64_t now)
{
    // Set up by Start (a receive that never started has nothing to give up).
    if (!m_task || m_task->direction != 1 || m_task->kind == 6 || m_newBlockMs.load() == 0) return false;
    if (m_finished.load() || m_stopped.load() || m_failed.load() || m_allWritten.load()) return false;
    // A receive the user paused gets no block by his will: its time without one starts again on resuming.
    if (IsPaused(*m_task)) {
        m_newBlockMs.store(now);
        return false;
    }
    const int limit = m_manager.Timings().GiveUpMs();
    const int64_t lastNewBlock = m_newBlockMs.load();
    if (now - lastNewBlock <= limit) return false;
    NoteSenderGivenUp(*m_task, lastNewBlock, now);
    CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::CheckThread [%s] no new block for %d ms: the sender is given up",
                            vlt::FieldText(m_task->key).c_str(), limit);
    FailReceive("the sender is gone", VLT_TEXT_NET_STOP_RECEIVE);
    return true;
}

void CVLTOldTransFileLinkManager::FailReceive(const char* why, const char* line, bool keepPart)
{
    if (m_failed.exchange(true)) return;
    CQDLogManager::WriteLog(1, "CVLTOldTransFileLinkManager::RecvOldTransFileBlock [%s] %s: not received%s",
                            vlt::FieldText(m_task->key).c_str(), why, keepPart ? ", the bytes stay in the part" : "");
    CloseFile();
    if (keepPart) {
        // The whole, checked file that could not be named stays where it is, and the user is told to look.
        m_partKept.store(true);
        m_data.ShowMessageBox(vlt::texts::kMergeFailed, vlt::texts::kMergeFailedTitle, 1, 0);
    } else {
        CVLTDataManager::DeleteFileByShell(m_partPath);
    }
    m_data.SendOldTransFileCancel(*m_task);
    if (m_task->kind != 6) {
        const std::string sender = vlt::FieldText(m_task->sender);
        m_manager.DelFromTransFileNodeList(sender, vlt::FieldText(m_task->key));
        InsertSystemMessage(m_data.GetMainWindow(), 0, sender, 3, vlt::texts::Fill(line, vlt::FieldText(m_task->fileName)));
    }
    StopLinks();
}

bool CVLTOldTransFileLinkManager::MayBeReaped(int64_t nowMs) const
{
    if (m_stopped.load()) return true;
    if (!m_finished.load()) return false;
    if (!m_task || m_task->direction != 1 || m_task->blockCount % vlt::kOldPageBlocks != 0) return true;
    // A file of whole pages: its sender finishes only on the state of the page after the last, which it
    // asks for; the receiving side stays to answer that query, or until the sender plainly has gone: no sign
    // of it for as long as a receive waits for a silent sender. A sender asks that page only once the state
    // of the last one has come over the slower chat link, and a requery interval after that; a loaded machine
    // adds to both, so no multiple of the interval tells that it has gone. The time runs from its latest
    // query, not from the last block.
    const int64_t lastSign = std::max(m_finishedMs.load(), m_lastQueryMs.load());
    return m_lastPageConfirmed.load() || nowMs - lastSign > m_manager.Timings().GiveUpMs();
}

void CVLTOldTransFileLinkManager::StopLinks()
{
    std::lock_guard<std::mutex> guard(m_linksLock);
    for (auto& link : m_links)
        if (link) link->Stop();
    m_stopped.store(true);
}

void CVLTOldTransFileLinkManager::Release()
{
    m_fileThread.Stop();
    std::array<std::unique_ptr<CVLTOldTransFileLink>, 5> links;
    {
        std::lock_guard<std::mutex> guard(m_linksLock);
        links.swap(m_links);
    }
    for (auto& link : links) link.reset();
    CloseFile();
}
