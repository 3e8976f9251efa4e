// CVLTTransNodeRegistry — the transfer node registry both transfer managers keep: every known task under its
// key, and per contact the keys of that contact's transfers in the order added (the chat windows list them).
// A task is listed for its contact only when its listed flag is set.
//
// Ownership: the tasks are shared (the chat window's transfer list holds them too).
// Threads: any; one re-entrant lock guards both maps.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/VLTContactRecords.h"

class CVLTTransNodeRegistry {
public:
    using TaskPtr = std::shared_ptr<TRANS_FILE_TASK>;

    int AddToTransFileNodeList(const std::string& contact, const TaskPtr& task);   // -1 for a duplicate key
    TaskPtr GetFromTransNodeMap(const std::string& key) const;
    void DelFromTransNodeMap(const std::string& contact, const std::string& key);
    std::vector<std::string> GetFromTransFileNodeList(const std::string& contact) const;
    int GetTransFileNodeCount(const std::string& contact) const;
    void DelFromTransFileNodeList(const std::string& contact, const std::string& key);   // first occurrence
    // Every task forgotten; the idle receives among them leave no part holding their names (the transfers
    // are ended first).
    void ClearTransNodeMap();

    // A receive that ends without its file takes away the files it made: its part files (both protocols write
    // beside the target until the file is checked; a chat picture's and a server file's too). The target is
    // never touched: only a whole, checked file takes its name.
    // `ran` false: no transfer runs for the task (none started, or one has ended), so only the first part
    // that holds the name (TRANS_FILE_TASK::madeTarget), while still empty, is taken.
    static void DiscardUnfinishedReceive(const TRANS_FILE_TASK& task, bool ran);
    // A task no transfer runs for (none started, or its transfer has ended) is cancelled: it leaves the
    // registry, and an unfinished receive of it takes its files away (DiscardUnfinishedReceive, `ran` false).
    void ForgetIdleTask(const std::string& contact, const std::string& key, const TRANS_FILE_TASK& task);

    // The receive of a task is about to begin: its target becomes its own (vlt::ClaimReceiveTarget), the task
    // naming the target it writes under and whether its first part holds the name. A chat picture's or a
    // server file's (kind 6) is the program's own name and is left as it is.
    static void ClaimReceiveTarget(TRANS_FILE_TASK& task);
    // The receive of a task begins writing its part files: they are in the journal of receives
    // (CVLTReceiveJournal) until EndReceive, so a process killed meanwhile leaves them to the next start (or
    // log-in) to remove.
    static void BeginReceive(const TRANS_FILE_TASK& task, int parts);
    static void EndReceive(const TRANS_FILE_TASK& task);

private:
    mutable std::recursive_mutex m_nodeLock;
    std::map<std::string, TaskPtr> m_nodes;
    std::map<std::string, std::vector<std::string>> m_lists;
};
