/*
 * Keeps the running transfers of the older file protocol in a map by key and takes each from its
 * start to its end. StartTransAFile registers a transfer, starts it and hands it the link notices
 * that came early; later notices and page states find it through WithTransfer. Stopping only marks
 * a transfer: ReapOnce, the reaper's round, removes ended ones, tidies their files and task
 * entries and reports pictures. One recursive lock guards the running transfers and the early
 * notices, and ended transfers are moved out of the map before they are released.
 */
#include "link/CVLTOldTransFileManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTLinkExchanges.h"
#include "link/CVLTOldTransFileLinkManager.h"
#include "link/CVLTUserLink.h"
#include "link/VLTOldFileFrames.h"

namespace {

// Steady clock, so a change of the system time cannot stretch or cut a timeout; the value serves
// for differences only, not as a time of day.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Null when there is no user link or it is of another type; the two send methods below then drop
// their message silently.
CVLTLinkExchanges* Exchanges(CVLTDataManager& data)
{
    auto* link = dynamic_cast<CVLTUserLink*>(data.GetUserLink());
    return link ? link->Exchanges() : nullptr;
}

}  // namespace

CVLTOldTransFileManager::CVLTOldTransFileManager(CVLTDataManager& data, TransFileTimings timings)
    : m_data(data), m_timings(timings), m_reaper(timings.reaperTickMs, [this] { return ReapOnce(); })
{
}

CVLTOldTransFileManager::~CVLTOldTransFileManager() { Shutdown(); }

void CVLTOldTransFileManager::SetServer(const std::string& host, int port)
{
    std::lock_guard<std::mutex> guard(m_serverLock);
    m_host = host;
    m_port = port;
}

// Returns a copy made under the lock, so the caller holds nothing that SetServer could change.
std::string CVLTOldTransFileManager::ServerHost() const
{
    std::lock_guard<std::mutex> guard(m_serverLock);
    return m_host;
}

int CVLTOldTransFileManager::ServerPort() const
{
    std::lock_guard<std::mutex> guard(m_serverLock);
    return m_port;
}

// Returns 0 once started, -1 for a null task, a file too large or a key already running, and
// otherwise what the transfer's Start gave.
int CVLTOldTransFileManager::StartTransAFile(const TaskPtr& task)
{
    if (!task) return -1;
    if (task->fileSize > vlt::kOldMaxFileSize) {
        // The block count would not fit its 16 bits: refused rather than cut short.
        CQDLogManager::WriteLog(1, "CVLTOldTransFileManager::StartTransAFile file of %u bytes too large", task->fileSize);
        return -1;
    }
    const std::string key = vlt::FieldText(task->key);
    CVLTOldTransFileLinkManager* raw = nullptr;
    std::vector<OLD_TRANS_FILE_LINK_INFO> early;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mapLock);
        if (m_running.count(key) != 0) return -1;
        auto lm = std::make_unique<CVLTOldTransFileLinkManager>(*this, task);
        raw = lm.get();
        // Registered before Start runs, so a notice arriving during the start is not put among the
        // early ones after those were taken.
        m_running.emplace(key, std::move(lm));
        CQDLogManager::WriteLog(2, "CVLTOldTransFileManager::AddToTransLinkManagerMap  add %s", key.c_str());
        // From here on notices reach the transfer itself; those that came before are taken along.
        if (auto it = m_earlyNotices.find(key); it != m_earlyNotices.end()) {
            early = std::move(it->second);
            m_earlyNotices.erase(it);
        }
    }
    m_reaper.Wake();
    // Not reaped while its start runs: it is not idle until Start returns.
    const int result = raw->Start();
    if (result == 0)
        for (const OLD_TRANS_FILE_LINK_INFO& notice : early)
            WithTransfer(key, [&](CVLTOldTransFileLinkManager& t) { t.InitLink(notice); });
    if (result != 0) {
        std::unique_ptr<CVLTOldTransFileLinkManager> failed;
        {
            std::lock_guard<std::recursive_mutex> guard(m_mapLock);
            auto it = m_running.find(key);
            // The pointer is compared because the reaper may have removed this transfer meanwhile
            // and a new one may run under the same key; that one must stay.
            if (it != m_running.end() && it->second.get() == raw) {
                failed = std::move(it->second);
                m_running.erase(it);
            }
        }
        if (!failed) return result;   // the reaper has it and ends it
        // Destroyed here, outside the map lock and before EndReceive.
        failed.reset();
        EndReceive(*task);
        // A picture asked of a friend that cannot come ends now, as one the reaper stopped: the chat shows it
        // as not received instead of waiting for it for good.
        if (task->kind == 6 && task->direction == 1) PictureEnded(task, false);
    }
    return result;
}

// The entry stays in the map, and IsRunning stays true, until a reaper round removes it.
int CVLTOldTransFileManager::StopTransAFile(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    auto it = m_running.find(key);
    if (it == m_running.end()) return -1;
    it->second->StopLinks();
    return 0;
}

// fn runs under the map lock, so the reaper cannot remove the transfer meanwhile; fn must not keep
// the reference. The lock is recursive, so fn may call back into this manager on the same thread.
bool CVLTOldTransFileManager::WithTransfer(const std::string& key,
                                           const std::function<void(CVLTOldTransFileLinkManager&)>& fn)
{
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    auto it = m_running.find(key);
    if (it == m_running.end()) return false;
    fn(*it->second);
    return true;
}

int CVLTOldTransFileManager::InitTransLink(const OLD_TRANS_FILE_LINK_INFO& notice)
{
    const std::string key = vlt::FieldText(notice.sender) + "-" + vlt::FieldText(notice.receiver) + "-" +
                            std::to_string(notice.transferId);
    int result = -1;
    // Held over both the lookup and the keeping: otherwise a start could register in between, find
    // no early notice, and this one would be left behind.
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    if (WithTransfer(key, [&](CVLTOldTransFileLinkManager& t) { result = t.InitLink(notice); })) return result;
    const TaskPtr task = GetFromTransNodeMap(key);
    // Only a sending task (direction 0) waits for notices, and links count from 1 to 5.
    if (!task || task->direction != 0 || notice.linkNo < 1 || notice.linkNo > 5) return -1;
    std::vector<OLD_TRANS_FILE_LINK_INFO>& kept = m_earlyNotices[key];
    // A repeated notice replaces the earlier one of its link, so at most five are kept per key:
    // links 3, 1, 3 leave two entries, with the newer notice for 3.
    auto same = std::find_if(kept.begin(), kept.end(), [&](const OLD_TRANS_FILE_LINK_INFO& k) { return k.linkNo == notice.linkNo; });
    if (same != kept.end()) *same = notice;
    else kept.push_back(notice);
    CQDLogManager::WriteLog(2, "CVLTOldTransFileManager::InitTransLink link %d kept for the start of %s", notice.linkNo, key.c_str());
    return 0;
}

// With receiver "1001", sender "1002" and number 7 in the head the key is "1001-1002-7", the one
// InitTransLink builds for file sender 1001. Returns -1 when no such transfer runs.
int CVLTOldTransFileManager::PageStateMsg(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& text)
{
    // A page state comes from the file's receiver: its first account field is the receiver.
    const std::string key = vlt::FieldText(head.receiver) + "-" + vlt::FieldText(head.sender) + "-" +
                            std::to_string(head.transferNo);
    int result = -1;
    WithTransfer(key, [&](CVLTOldTransFileLinkManager& t) { result = t.PageStateMsg(head, text); });
    return result;
}

bool CVLTOldTransFileManager::IsRunning(const std::string& key) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    return m_running.count(key) != 0;
}

int CVLTOldTransFileManager::GetTransLinkManagerCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    return static_cast<int>(m_running.size());
}

// The reaper stops first, so no round works on the maps while they are emptied; transfers go
// before the task entries.
void CVLTOldTransFileManager::Shutdown()
{
    m_reaper.Stop();
    ClearTransLinkManagerMap();
    ClearTransNodeMap();
}

void CVLTOldTransFileManager::ClearTransLinkManagerMap()
{
    std::map<std::string, std::unique_ptr<CVLTOldTransFileLinkManager>> all;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mapLock);
        // Swapped out under the lock and released outside it; from here on lookups by key find
        // nothing.
        all.swap(m_running);
        m_earlyNotices.clear();
    }
    // As the newer protocol's: a receive that ends with the program takes its part away now.
    for (auto& [key, t] : all) {
        t->Release();
        if (!t->IsFinished() && !t->KeptPart()) DiscardUnfinishedReceive(*t->Task(), true);
        EndReceive(*t->Task());
    }
    all.clear();
}

void CVLTOldTransFileManager::SendLinkNotice(const OLD_TRANS_FILE_LINK_INFO& notice)
{
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data)) exchanges->SendOldTransFileLink(notice);
}

void CVLTOldTransFileManager::SendPageState(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& list)
{
    if (CVLTLinkExchanges* exchanges = Exchanges(m_data)) exchanges->SendOldTransFilePageMsg(head, list);
}

bool CVLTOldTransFileManager::ReapOnce()
{
    std::vector<std::unique_ptr<CVLTOldTransFileLinkManager>> ended;
    const int64_t now = NowMs();
    {
        std::lock_guard<std::recursive_mutex> guard(m_mapLock);
        // Notices kept for an offer that was refused or cancelled before its start go with it.
        std::erase_if(m_earlyNotices, [this](const auto& kept) { return GetFromTransNodeMap(kept.first) == nullptr; });
        for (auto it = m_running.begin(); it != m_running.end();) {
            CVLTOldTransFileLinkManager& t = *it->second;
            // An ended transfer still waits until it is idle, so not within its Start, and until
            // MayBeReaped agrees, which lets a receiver confirm its last page.
            if ((t.IsFinished() || t.IsStopped()) && t.IsIdle() && t.MayBeReaped(now)) {
                ended.push_back(std::move(it->second));
                it = m_running.erase(it);
                continue;
            }
            // A start time of 0 means not started yet. With a limit of 60000, a picture started at
            // 1000 is stopped in the first round after 61000; a later round removes it.
            if (t.Task()->kind == 6 && t.StartedMs() != 0 && now - t.StartedMs() > m_timings.pictureLimitMs && !t.IsFinished())
                t.StopLinks();
            t.GiveUpSilentSender(now);
            ++it;
        }
    }
    for (auto& t : ended) {
        CQDLogManager::WriteLog(2, "CVLTOldTransFileManager::CheckThread  \xCD\xA3\xD6\xB9\xB7\xA2\xCB\xCD\xCF\xDF\xB3\xCC");   // 停止发送线程
        t->Release();
        const TaskPtr task = t->Task();
        // Release comes first, then the part is discarded, unless it holds the whole file kept for
        // the user.
        if (t->IsStopped() && !t->IsFinished() && !t->KeptPart()) DiscardUnfinishedReceive(*task, true);
        if (task->kind == 6) PictureEnded(task, t->IsFinished() && !t->IsStopped());
        // Task entries are found by the other side's account: the sender when receiving, the
        // receiver when sending.
        const std::string contact = task->direction == 1 ? vlt::FieldText(task->sender) : vlt::FieldText(task->receiver);
        DelFromTransNodeMap(contact, vlt::FieldText(task->key));
        EndReceive(*task);
    }
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    // Counted afresh, as a transfer may have started while the ended ones were tidied without the
    // lock.
    return !m_running.empty();
}

// For a received picture sets state 1 (usable) or 2 (failed, file deleted); the main window is
// told in both directions.
void CVLTOldTransFileManager::PictureEnded(const TaskPtr& task, bool finished)
{
    if (task->direction == 1) {
        const std::string path = task->localPath;
        const std::string name = vlt::FieldText(task->md5);
        // The picture is used only when its content is what its name says.
        const bool whole = finished && CVLTDataManager::GetFileMD5(path) == name;
        if (whole) {
            CVLTPictureCache::CreatePictureThumbnail(path, task->secondPath);
            m_data.SetPictureState(name, 1);
        } else {
            CVLTDataManager::DeleteFileByShell(path);
            m_data.SetPictureState(name, 2);
        }
    }
    const platform::HWND main = m_data.GetMainWindow();
    if (main == nullptr) return;
    // The buffer belongs to the message once posted; when posting fails it is freed here.
    auto* sender = new char[128]();
    vlt::CopyField(sender, 128, vlt::FieldText(task->sender));
    if (!platform::PostMessage(main, WM_VLT_PICTURE_RECEIVED, 0, reinterpret_cast<platform::LPARAM>(sender),
                               [sender] { delete[] sender; }))
        delete[] sender;
}
