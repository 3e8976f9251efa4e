// CVLTTransFileManager — the registry of the newer protocol's transfers. It owns the running transfers
// (CVLTTransFileLinkManager, under the transfer key "sender-receiver-md5") and reaps the finished and
// stopped ones as they end (a round every 100 ms at the latest); and it keeps the transfer node registry:
// every known task under its key, and per contact the keys of that contact's transfers in the order added,
// which the chat windows list.
//
// The data manager starts its own transfers (the error-log upload, the chat-history download) through
// IVLTFileTransferServices; the main window's handlers register offers and start, stop and remove
// transfers; a part link that gives up stops its transfer and asks for the contact's list to be redrawn.
//
// Locks: the map lock (running transfers) and the node lock (registry), never held together except the
// reaper's map lock around taking entries out; the reaper destroys the transfers it took out after
// releasing the map lock, so a link that gives up while being reaped cannot deadlock on it.
//
// Ownership: the tasks are shared (the chat window's transfer list holds them too); the running transfers
// are owned. Threads: every operation from any thread; the reaper is the manager's own thread, running
// while transfers run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "data/IVLTFileTransferServices.h"
#include "data/VLTContactRecords.h"
#include "foundation/CQDThread.h"
#include "link/CVLTTransNodeRegistry.h"
#include "link/CVLTTransferReaper.h"
#include "link/VLTFileFrames.h"

class CVLTDataManager;
class CVLTTransFileLinkManager;

class CVLTTransFileManager : public IVLTFileTransferServices, public CVLTTransNodeRegistry {
public:

    explicit CVLTTransFileManager(CVLTDataManager& data, TransFileTimings timings = TransFileTimings());
    ~CVLTTransFileManager() override;
    CVLTTransFileManager(const CVLTTransFileManager&) = delete;
    CVLTTransFileManager& operator=(const CVLTTransFileManager&) = delete;

    // Starts the transfer of a task: 0 running; -1 no task, the key runs already, no file server under the
    // task's index, or a part link that cannot connect (three attempts); -2 a part file that cannot open.
    int StartTransAFile(const TaskPtr& task);
    int StartTransAFile(std::unique_ptr<TRANS_FILE_TASK> task) override;   // the data manager's own (kind 6)
    // Sets the stop flag of every part link: 0, or -1 when the key does not run.
    int StopTransAFile(const std::string& key);
    int GetTransLinkManagerCount() const;
    bool IsRunning(const std::string& key) const;
    // Every running transfer ends; a receive among them that has not its file whole takes its parts away and
    // leaves the journal of receives.
    void ClearTransLinkManagerMap();
    // The end of the program (a quit or a log-out): the reaper stops and every running transfer with it, and
    // every task is forgotten (ClearTransNodeMap). What the receives wrote is gone when the process ends.
    void Shutdown();

    // The chat window's transfer list of a contact is to be rebuilt (a link gave up). The shell installs
    // the work (it crosses to the GUI thread); without it nothing happens.
    void SetTransFileListRefresher(std::function<void(const std::string& contact)> refresher);
    void RefreshTransFileList(const std::string& contact);

    // Files received whole in this run (their target paths), for the chat windows' file links.
    void AddReceivedFile(const std::string& path);
    bool IsReceivedFile(const std::string& path) const;

    // A transfer has ended (done or stopped): the reaper takes it now.
    void NudgeReaper() { m_reaper.Nudge(); }

    const TransFileTimings& Timings() const { return m_timings; }
    CVLTDataManager& Data() { return m_data; }

    // One round of the reaper (also run by its thread): transfers done or stopped are removed.
    // One round of the reaper; true while transfers remain.
    bool ReapOnce();

private:

    CVLTDataManager& m_data;
    const TransFileTimings m_timings;

    mutable std::recursive_mutex m_mapLock;
    std::map<std::string, std::unique_ptr<CVLTTransFileLinkManager>> m_running;
    CVLTTransferReaper m_reaper;

    mutable std::mutex m_extraLock;
    std::function<void(const std::string&)> m_refresher;
    std::set<std::string> m_received;
};
