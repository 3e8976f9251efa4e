/*
 * Keeps transfer tasks findable by key and, for listed ones, by contact, and handles the files a
 * receive leaves on disk. Both maps change under one lock, so a listed key has its task until that
 * task is removed. The static half works on a task alone: the target is claimed first, then its
 * part names are journalled, and the journal entry is dropped at the end. All part names derive
 * from the task's localPath, so the path has to stay the same from the claim to the cleanup.
 */
#include "link/CVLTTransNodeRegistry.h"

#include <algorithm>

#include "data/CVLTDataManager.h"
#include "data/CVLTReceiveJournal.h"
#include "data/FixedField.h"
#include "data/VLTReceiveNames.h"
#include "foundation/CQDLogManager.h"
#include "link/VLTFileFrames.h"
#include "platform/FileSystem.h"

int CVLTTransNodeRegistry::AddToTransFileNodeList(const std::string& contact, const TaskPtr& task)
{
    if (!task) return -1;
    const std::string key = vlt::FieldText(task->key);
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    // Checked before either map changes, so a refused task leaves the first one and the contact's
    // list as they were.
    if (m_nodes.count(key) != 0) {
        CQDLogManager::WriteLog(0, "CVLTTransFileManager::AddToTransFileNodeList [%s] duplicate", key.c_str());
        return -1;
    }
    m_nodes.emplace(key, task);
    if (task->listed) m_lists[contact].push_back(key);
    return 0;
}

// The returned pointer shares ownership, so the task outlives its removal from the registry while
// a caller holds it.
CVLTTransNodeRegistry::TaskPtr CVLTTransNodeRegistry::GetFromTransNodeMap(const std::string& key) const
{
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    auto it = m_nodes.find(key);
    if (it == m_nodes.end()) {
        CQDLogManager::WriteLog(0, "CVLTTransFileManager::GetFromTransNodeMap [%s] is not existed in map!", key.c_str());
        return nullptr;
    }
    return it->second;
}

void CVLTTransNodeRegistry::DelFromTransNodeMap(const std::string& contact, const std::string& key)
{
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    auto it = m_nodes.find(key);
    if (it == m_nodes.end()) return;
    // Takes the lock a second time, which is why it is recursive. The contact must be the one
    // given when adding, or the key stays in that contact's list without a task.
    DelFromTransFileNodeList(contact, key);
    m_nodes.erase(it);
}

// Returns a copy to walk without the lock; a key in it may have lost its task by then, so a lookup
// can give null.
std::vector<std::string> CVLTTransNodeRegistry::GetFromTransFileNodeList(const std::string& contact) const
{
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    auto it = m_lists.find(contact);
    return it == m_lists.end() ? std::vector<std::string>() : it->second;
}

int CVLTTransNodeRegistry::GetTransFileNodeCount(const std::string& contact) const
{
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    auto it = m_lists.find(contact);
    return it == m_lists.end() ? 0 : static_cast<int>(it->second.size());
}

void CVLTTransNodeRegistry::DelFromTransFileNodeList(const std::string& contact, const std::string& key)
{
    std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
    auto it = m_lists.find(contact);
    if (it == m_lists.end()) return;
    auto pos = std::find(it->second.begin(), it->second.end(), key);
    if (pos != it->second.end()) it->second.erase(pos);
}

void CVLTTransNodeRegistry::ClearTransNodeMap()
{
    std::map<std::string, TaskPtr> nodes;
    {
        std::lock_guard<std::recursive_mutex> guard(m_nodeLock);
        // Swapped out so that the file deletions below run without the lock.
        nodes.swap(m_nodes);
        m_lists.clear();
    }
    // No transfer runs any more: a receive accepted but never started leaves no part holding its name.
    for (const auto& [key, task] : nodes) DiscardUnfinishedReceive(*task, false);
}

void CVLTTransNodeRegistry::DiscardUnfinishedReceive(const TRANS_FILE_TASK& task, bool ran)
{
    if (task.direction != 1) return;
    const std::string target = task.localPath;
    if (target.empty()) return;
    // The parts beside the target (the older protocol writes its file as part 0); a chat picture's or a server
    // file's (kind 6) as well. The target itself is never touched: a receive only gives its whole, checked
    // file that name, so what is there is the user's (or a file received whole).
    if (ran) {
        // With protocol 0 and partCount 4, parts 0 to 3 are deleted; any other protocol has only
        // part 0.
        const int parts = task.protocol == 0 ? task.partCount : 1;
        for (int j = 0; j < parts; ++j) CVLTDataManager::DeleteFileByShell(vlt::ReceivePartPath(target, j));
        return;
    }
    // No transfer runs: only the first part the chat window made to hold the name, while it is still empty.
    const std::string first = vlt::ReceivePartPath(target, 0);
    if (task.kind == 6 || !task.madeTarget || platform::FileSize(first) != 0) return;
    CQDLogManager::WriteLog(1, "CVLTTransNodeRegistry::DiscardUnfinishedReceive %s", first.c_str());
    CVLTDataManager::DeleteFileByShell(first);
}

namespace {

// The protocol prefix keeps equal keys of two protocols apart: protocol 0 and key "a-b-c" give
// "0:a-b-c".
std::string JournalKey(const TRANS_FILE_TASK& task)
{
    return std::to_string(task.protocol) + ":" + vlt::FieldText(task.key);
}

}  // namespace

// May change localPath, so it has to come before BeginReceive, which journals names built from it.
void CVLTTransNodeRegistry::ClaimReceiveTarget(TRANS_FILE_TASK& task)
{
    if (task.direction != 1 || task.kind == 6 || task.localPath.empty()) return;
    bool held = task.madeTarget != 0;
    const std::string target = vlt::ClaimReceiveTarget(task.localPath, held);
    if (target != task.localPath) task.localPath = target;
    task.madeTarget = held ? 1 : 0;
}

void CVLTTransNodeRegistry::BeginReceive(const TRANS_FILE_TASK& task, int parts)
{
    if (task.direction != 1 || task.localPath.empty()) return;
    std::vector<std::string> files;
    for (int j = 0; j < parts; ++j) files.push_back(vlt::ReceivePartPath(task.localPath, j));
    CVLTReceiveJournal::Begin(JournalKey(task), files);
}

void CVLTTransNodeRegistry::EndReceive(const TRANS_FILE_TASK& task)
{
    if (task.direction == 1) CVLTReceiveJournal::End(JournalKey(task));
}

void CVLTTransNodeRegistry::ForgetIdleTask(const std::string& contact, const std::string& key, const TRANS_FILE_TASK& task)
{
    // Before the removal, because the registry may hold the last reference to the task.
    DiscardUnfinishedReceive(task, false);
    DelFromTransNodeMap(contact, key);
}
