/*
 * Keeps the running transfers in a map by task key, starts each one on the caller's thread and
 * tears down the ended ones from the reaper. An entry is added by StartTransAFile and leaves the
 * map in one of three ways: its start failed, ReapOnce found it done or stopped, or Shutdown
 * emptied the map. In each case it is moved out under the map lock and destroyed after the lock is
 * released, because ending its links waits for their threads. A second lock guards the refresher
 * and the set of received paths.
 */
#include "link/CVLTTransFileManager.h"

#include <algorithm>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "link/CVLTTransFileLinkManager.h"

CVLTTransFileManager::CVLTTransFileManager(CVLTDataManager& data, TransFileTimings timings)
    : m_data(data), m_timings(timings), m_reaper(timings.reaperTickMs, [this] { return ReapOnce(); })
{
}

CVLTTransFileManager::~CVLTTransFileManager() { Shutdown(); }

int CVLTTransFileManager::StartTransAFile(std::unique_ptr<TRANS_FILE_TASK> task)
{
    return StartTransAFile(TaskPtr(std::move(task)));
}

int CVLTTransFileManager::StartTransAFile(const TaskPtr& task)
{
    if (!task) return -1;
    const std::string key = vlt::FieldText(task->key);
    CVLTTransFileLinkManager* raw = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mapLock);
        // The transfer already under this key goes on untouched. The refused one needs no
        // EndReceive, as its Start, which claims the receive target, has not run.
        if (m_running.count(key) != 0) {
            CQDLogManager::WriteLog(0, "CVLTTransFileManager::AddToTransLinkManagerMap [%s] is exet", key.c_str());
            return -1;
        }
        auto lm = std::make_unique<CVLTTransFileLinkManager>(*this, task);
        raw = lm.get();
        m_running.emplace(key, std::move(lm));
    }
    m_reaper.Wake();
    // Connecting may take seconds: the map lock is not held meanwhile. The entry cannot be reaped before
    // its watcher runs, which Start starts last.
    const int result = raw->Start(task->fileServerIndex);
    if (result != 0) {
        // Declared outside the lock's scope: its destructor runs DeleteLinks, which waits for link
        // threads and must not do so under the map lock.
        std::unique_ptr<CVLTTransFileLinkManager> failed;
        {
            std::lock_guard<std::recursive_mutex> guard(m_mapLock);
            auto it = m_running.find(key);
            // The pointer must match as well as the key, so that another transfer now under the
            // same key is left alone.
            if (it != m_running.end() && it->second.get() == raw) {
                failed = std::move(it->second);
                m_running.erase(it);
            }
        }
        CQDLogManager::WriteLog(1, "CVLTTransFileManager::StartTransAFile [%s] failed %d", key.c_str(), result);
        EndReceive(*task);
    }
    return result;
}

// Only passes the request on: 0 means the links were told to stop. The entry still counts as
// running until the reaper takes it out.
int CVLTTransFileManager::StopTransAFile(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    auto it = m_running.find(key);
    if (it == m_running.end()) return -1;
    it->second->StopLinks();
    return 0;
}

int CVLTTransFileManager::GetTransLinkManagerCount() const
{
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    return static_cast<int>(m_running.size());
}

bool CVLTTransFileManager::IsRunning(const std::string& key) const
{
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    return m_running.count(key) != 0;
}

void CVLTTransFileManager::Shutdown()
{
    m_reaper.Stop();
    ClearTransLinkManagerMap();
    ClearTransNodeMap();
}

void CVLTTransFileManager::ClearTransLinkManagerMap()
{
    std::map<std::string, std::unique_ptr<CVLTTransFileLinkManager>> all;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mapLock);
        all.swap(m_running);
    }
    // A receive that ends with the program (a log-out, a quit) takes its parts away now: the new process a
    // log-out starts runs while this one still ends, and would leave them for a whole session.
    for (auto& [key, lm] : all) {
        lm->DeleteLinks();
        // Anything not done is discarded here, even if still running, whereas ReapOnce sees only
        // ended transfers. DeleteLinks comes first so that no link thread is still using the
        // parts.
        if (!lm->IsDone()) DiscardUnfinishedReceive(*lm->Task(), true);
        EndReceive(*lm->Task());
    }
    all.clear();
}

bool CVLTTransFileManager::ReapOnce()
{
    std::vector<std::unique_ptr<CVLTTransFileLinkManager>> ended;
    {
        std::lock_guard<std::recursive_mutex> guard(m_mapLock);
        for (auto it = m_running.begin(); it != m_running.end();) {
            if (it->second->IsDone() || it->second->IsStopped()) {
                ended.push_back(std::move(it->second));
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the map lock: a link that gives up while its threads are stopped here may still ask the map.
    for (auto& lm : ended) {
        lm->DeleteLinks();
        const TaskPtr task = lm->Task();
        // Done wins if both flags are set, so a completed file is not discarded.
        if (lm->IsStopped() && !lm->IsDone()) DiscardUnfinishedReceive(*task, true);
        if (vlt::FieldText(task->receiver) == "ERRORMSG") CVLTDataManager::DeleteFileByShell(task->localPath);
        // The entry is filed under the other side: the sender for a receive (direction 1),
        // otherwise the receiver.
        const std::string contact = task->direction == 1 ? vlt::FieldText(task->sender) : vlt::FieldText(task->receiver);
        DelFromTransNodeMap(contact, vlt::FieldText(task->key));
        EndReceive(*task);
        lm.reset();
    }
    std::lock_guard<std::recursive_mutex> guard(m_mapLock);
    // The map is looked at afresh, since a transfer may have been added during the teardown: with
    // two running and one ended this gives true.
    return !m_running.empty();
}

void CVLTTransFileManager::SetTransFileListRefresher(std::function<void(const std::string&)> refresher)
{
    std::lock_guard<std::mutex> guard(m_extraLock);
    m_refresher = std::move(refresher);
}

void CVLTTransFileManager::RefreshTransFileList(const std::string& contact)
{
    std::function<void(const std::string&)> refresher;
    {
        std::lock_guard<std::mutex> guard(m_extraLock);
        // Called from a copy, after the lock is released: a refresher that came back into this
        // class for the same non-recursive lock would deadlock.
        refresher = m_refresher;
    }
    if (refresher) refresher(contact);
}

void CVLTTransFileManager::AddReceivedFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(m_extraLock);
    m_received.insert(path);
}

bool CVLTTransFileManager::IsReceivedFile(const std::string& path) const
{
    std::lock_guard<std::mutex> guard(m_extraLock);
    return m_received.count(path) != 0;
}
