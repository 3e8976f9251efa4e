#include "link/CVLTTransFileLinkManager.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTReceiveNames.h"
#include "foundation/CMD5.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTTransFileLink.h"
#include "link/CVLTTransFileManager.h"
#include "link/VLTSystemMessage.h"
#include "link/VLTTransferTexts.h"
#include "platform/FileSystem.h"

namespace {

constexpr int kConnectAttempts = 3;
// A file whose parts never make its digest is not fetched again for ever: after this many fresh starts the
// receive fails.
constexpr int kDigestRestarts = 3;
// The parts are read for their digest in pieces of this size: at the end, and as they come.
constexpr std::size_t kCheckPiece = 1u << 20;
constexpr std::size_t kDigestPiece = 256u << 10;

}  // namespace

CVLTTransFileLinkManager::CVLTTransFileLinkManager(CVLTTransFileManager& manager, std::shared_ptr<TRANS_FILE_TASK> task)
    : m_manager(manager), m_data(manager.Data()), m_task(std::move(task))
{
}

CVLTTransFileLinkManager::~CVLTTransFileLinkManager() { DeleteLinks(); }

int CVLTTransFileLinkManager::Start(int serverIndex)
{
    if (!m_task) return -1;
    TRANS_FILE_TASK& task = *m_task;
    const TransFileTimings& timings = m_manager.Timings();
    const uint16_t parts = task.kind == 6 ? 1 : vlt::GetTransLinkCount(task.fileSize, timings.partUnit);
    task.partCount = parts;
    CVLTTransNodeRegistry::ClaimReceiveTarget(task);
    CVLTTransNodeRegistry::BeginReceive(task, parts);
    const CVLTDataManager::FileServerPtr server = m_data.GetFromFileServerMap(serverIndex);
    if (!server) {
        CQDLogManager::WriteLog(1, "CVLTTransFileLinkManager::Start no file server %d", serverIndex);
        return -1;
    }
    const std::string host = vlt::FieldText(server->address);
    uint32_t size = 0, offset = 0;
    for (uint16_t j = 0; j < parts; ++j) {
        auto link = std::make_unique<CVLTTransFileLink>(m_data, &m_manager, timings);
        link->SetPartEndHandler([this] { m_checkWake.Set(); });
        vlt::GetPartSizeAndOffset(task.fileSize, parts, j, size, offset, timings.partUnit);
        if (link->InitSocket(static_cast<int16_t>(j), size, offset, CVLTTransFileLink::kTransfer) != 0) {
            CQDLogManager::WriteLog(0, "CVLTTransFileLinkManager::Start InitSocket \xCA\xA7\xB0\xDC");   // 失败
            return -1;
        }
        if (link->SetTransFileNode(m_task.get()) != 0) {
            CQDLogManager::WriteLog(0, "CVLTTransFileLinkManager::Start SetTransFileNode \xCA\xA7\xB0\xDC");   // 失败
            return -2;
        }
        int attempt = 0;
        while (attempt < kConnectAttempts && link->ConnectServer(host, server->port) == -1) ++attempt;
        if (attempt == kConnectAttempts) {
            CQDLogManager::WriteLog(0, "CVLTTransFileLinkManager::Start ConnectServer 3\xB4\xCE \xCA\xA7\xB0\xDC");   // 3次 失败
            return -1;
        }
        link->ResetReconnectCount();
        std::lock_guard<std::mutex> guard(m_linksLock);
        if (m_stopAll) link->StopTrans();
        m_links.push_back(std::move(link));
    }
    m_check.Start(&CVLTTransFileLinkManager::CheckThread, this);
    return 0;
}

void CVLTTransFileLinkManager::StopLinks()
{
    std::lock_guard<std::mutex> guard(m_linksLock);
    m_stopAll = true;
    for (auto& link : m_links) link->StopTrans();
    // A transfer without parts (an empty file) stops at once.
    if (m_links.empty()) m_stopped.store(true);
}

void CVLTTransFileLinkManager::DeleteLinks()
{
    m_checkQuit.store(true);
    m_checkWake.Set();
    m_check.Stop();
    // The links go outside the lock: each waits for its threads to end, after every connection has ended.
    std::vector<std::unique_ptr<CVLTTransFileLink>> links;
    {
        std::lock_guard<std::mutex> guard(m_linksLock);
        links.swap(m_links);
    }
    for (auto& link : links) link->Hangup();
    links.clear();
}

void CVLTTransFileLinkManager::HangupLinks()
{
    for (auto& link : m_links) link->Hangup();
}

void CVLTTransFileLinkManager::CheckThread(void* self)
{
    auto* lm = static_cast<CVLTTransFileLinkManager*>(self);
    for (;;) {
        lm->m_checkWake.WaitFor(std::chrono::milliseconds(lm->m_manager.Timings().checkTickMs));
        lm->m_checkWake.Reset();   // a part that ends from here on is seen by this round or wakes the next
        if (lm->m_checkQuit.load() || lm->m_check.IsStopped()) break;
        const bool ended = lm->m_done.load() || lm->m_stopped.load();
        lm->CheckOnce();
        if (!ended && (lm->m_done.load() || lm->m_stopped.load())) lm->m_manager.NudgeReaper();
    }
}

void CVLTTransFileLinkManager::CheckOnce()
{
    if (m_done.load() || m_stopped.load() || !m_task) return;
    std::size_t stopped = 0, finished = 0;
    for (auto& link : m_links) {
        if (link->IsStopped()) ++stopped;
        if (link->HasSocket() && link->IsFinished()) ++finished;
    }
    if (stopped == m_links.size()) {
        m_stopped.store(true);
        return;
    }
    // The file's digest goes on with what the parts wrote since the last round.
    if (m_task->direction == 1) AdvanceDigest();
    if (finished < m_links.size()) return;
    CQDLogManager::WriteLog(1, "CVLTTransFileLinkManager::CheckThread \xCE\xC4\xBC\xFE\xB4\xAB\xCA\xE4\xCD\xEA\xB3\xC9");   // 文件传输完成
    bool merged = false;
    if (m_task->direction == 1) {
        if (!VerifyParts()) {
            if (++m_restarts > kDigestRestarts) {
                CQDLogManager::WriteLog(1, "CVLTTransFileLinkManager::CheckThread MD5 mismatch after %d restarts: not received",
                                        kDigestRestarts);
                NotFinished();
                m_links.front()->FailReceive();   // stops every part; the reaper takes the parts away
                return;
            }
            for (auto& link : m_links) {
                CQDLogManager::WriteLog(1, "CVLTTransFileLinkManager::CheckThread MD5\xC2\xEB\xC6\xA5\xC5\xE4\xB2\xBB\xC9\xCF\xA3\xAC\xD6\xD8\xB4\xAB");   // MD5码匹配不上，重传
                link->RestartPart();
            }
            m_digest = RunningDigest();
            SetBytes(m_task->bytesDone, 0);
            return;
        }
        const std::string received = MergeParts();
        merged = !received.empty();
        // The sender would hear "finished" once this side leaves, and take the file for received.
        if (!merged) {
            NotFinished();
            m_data.SendTransFileResponse(*m_task, false);
        } else {
            // The file is here: leaving tells the sender so, now rather than when the reaper comes.
            HangupLinks();
            NameReceivedFile(received);
        }
    }
    if (m_task->kind != 6) WriteResult(merged);
    m_done.store(true);
}

void CVLTTransFileLinkManager::NotFinished()
{
    // Every part came whole, and a receiver that leaves then is taken by the file server for one that has its
    // file: the sender would hear "finished" before the refusal reaches it over the chat link. Asking for the
    // parts from the start again says they are not done; the refusal then ends the sender's side. The ask is
    // written here, not queued: the links are hung up right after, before their send threads might run.
    for (auto& link : m_links) link->SendFrameNow(vlt::BuildFileStartPos(0));
}

bool CVLTTransFileLinkManager::VerifyParts()
{
    // A file the server serves by name ("HISTORYFILE") has no digest to hold it against: a check could never
    // succeed and would start the download again for ever.
    const std::string expected = vlt::FieldText(m_task->md5);
    const bool isDigest = expected.size() == 32 &&
                          std::all_of(expected.begin(), expected.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!isDigest && m_task->kind == 6) return true;
    CMD5 md5;
    AdvanceDigest();
    if (!m_digest.lost && m_digest.part == m_links.size()) {
        // Every part was read as it came, and nothing read has changed since.
        md5 = m_digest.md5;
    } else {
        std::vector<char> buffer(kCheckPiece);
        for (auto& link : m_links) {
            // The first part's digest was kept as it was written: the check goes on from it.
            if (link == m_links.front() && link->GetWrittenDigest(md5)) continue;
            std::lock_guard<std::mutex> guard(link->GetFileLock());
            std::FILE* part = std::fopen(platform::ToNativePath(link->GetPartFilePath()).c_str(), "rb");
            if (part == nullptr) return false;
            std::size_t got;
            while ((got = std::fread(buffer.data(), 1, buffer.size(), part)) > 0) md5.Update(buffer.data(), got);
            std::fclose(part);
        }
    }
    const std::string digest = md5.ToString();
    CQDLogManager::WriteLog(1, "CVLTTransFileLinkManager::CheckThread MD5 %s task %s", digest.c_str(), expected.c_str());
    return digest.compare(0, 32, expected, 0, 32) == 0 && expected.size() >= 32;
}

void CVLTTransFileLinkManager::AdvanceDigest()
{
    RunningDigest& d = m_digest;
    while (!d.lost && d.part < m_links.size()) {
        CVLTTransFileLink& link = *m_links[d.part];
        if (d.part == 0) {
            // The first part keeps its own digest as it is written: the file's goes on from it once it is whole.
            if (!link.GetWrittenDigest(d.md5)) return;
            d.part = 1;
            continue;
        }
        uint32_t epoch = 0;
        const uint64_t ready = link.GetWrittenRun(epoch);
        if (d.done > 0 && epoch != d.epoch) {
            d.lost = true;   // bytes already in the digest may be others now
            return;
        }
        d.epoch = epoch;
        if (ready > d.done) {
            if (!ReadIntoDigest(link, d.done, ready)) {
                d.lost = true;
                return;
            }
            // What was read stands only if the run was not started again meanwhile.
            if (link.GetWrittenRun(epoch) < ready || epoch != d.epoch) {
                d.lost = true;
                return;
            }
            d.done = ready;
        }
        if (d.done < link.GetPartLength()) return;
        ++d.part;
        d.done = 0;
    }
}

bool CVLTTransFileLinkManager::ReadIntoDigest(CVLTTransFileLink& link, uint64_t from, uint64_t to)
{
    std::string path;
    {
        std::lock_guard<std::mutex> guard(link.GetFileLock());
        path = link.GetPartFilePath();
    }
    // A reader of its own, without the part's lock: the bytes below the run's end are written and stay.
    std::FILE* part = std::fopen(platform::ToNativePath(path).c_str(), "rb");
    if (part == nullptr) return false;
    bool ok = std::fseek(part, static_cast<long>(from), SEEK_SET) == 0;
    m_digest.buffer.resize(kDigestPiece);
    while (ok && from < to) {
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(to - from, m_digest.buffer.size()));
        const std::size_t got = std::fread(m_digest.buffer.data(), 1, want, part);
        m_digest.md5.Update(m_digest.buffer.data(), got);
        from += got;
        ok = got == want;
    }
    std::fclose(part);
    return ok;
}

std::string CVLTTransFileLinkManager::MergeParts()
{
    CQDLogManager::WriteLog(0, "CVLTTransFileLinkManager::CheckThread \xBA\xCF\xB2\xA2\xCE\xC4\xBC\xFE");   // 合并文件
    // The later parts are appended to the first, which then takes the target's name: the target is never
    // a file half made (a process killed while merging leaves only parts, which the next start removes).
    const std::string target = m_task->localPath;
    const std::string first = m_links.front()->GetPartFilePath();
    bool ok = true;
    if (m_links.size() > 1) {
        std::lock_guard<std::mutex> firstGuard(m_links.front()->GetFileLock());
        for (std::size_t j = 1; ok && j < m_links.size(); ++j) {
            CVLTTransFileLink& link = *m_links[j];
            std::lock_guard<std::mutex> guard(link.GetFileLock());
            ok = platform::AppendFileTo(link.GetPartFilePath(), first, link.GetPartLength());
        }
        if (ok)
            for (std::size_t j = 1; j < m_links.size(); ++j) CVLTDataManager::DeleteFileByShell(m_links[j]->GetPartFilePath());
    }
    std::string received;
    if (ok) {
        std::lock_guard<std::mutex> guard(m_links.front()->GetFileLock());
        received = vlt::TakeReceivedFileName(first, target, m_task->madeTarget != 0);
    }
    if (received.empty()) {
        // The parts stay where they are.
        m_data.ShowMessageBox(vlt::texts::kMergeFailed, vlt::texts::kMergeFailedTitle, 1, 0);
        return std::string();
    }
    m_manager.AddReceivedFile(received);
    return received;
}

void CVLTTransFileLinkManager::NameReceivedFile(const std::string& path)
{
    // After the hang-up no link reconnects (whose log-in names the path); a part still busy with a frame that
    // came before reads the path under its file lock, taken here in the merge's order.
    std::vector<std::unique_lock<std::mutex>> held;
    for (auto& link : m_links) held.emplace_back(link->GetFileLock());
    m_task->localPath = path;
}

void CVLTTransFileLinkManager::WriteResult(bool merged)
{
    const std::string key = vlt::FieldText(m_task->key);
    const std::string name = vlt::FieldText(m_task->fileName);
    const platform::HWND main = m_data.GetMainWindow();
    if (m_task->direction == 1) {
        const std::string sender = vlt::FieldText(m_task->sender);
        m_manager.DelFromTransFileNodeList(sender, key);
        if (merged)
            InsertSystemMessage(main, 0, sender, 0, vlt::texts::Fill(VLT_TEXT_RECEIVED, name, m_task->localPath));
        else
            InsertSystemMessage(main, 0, sender, 3, vlt::texts::Fill(VLT_TEXT_RECEIVE_FAILED, name));
    } else {
        const std::string receiver = vlt::FieldText(m_task->receiver);
        m_manager.DelFromTransFileNodeList(receiver, key);
        InsertSystemMessage(main, 0, receiver, 0, vlt::texts::Fill(VLT_TEXT_PEER_RECEIVED, name));
    }
}
