// CVLTTransFileLinkManager — one transfer of the newer protocol: it cuts the file into one to five parts,
// connects one CVLTTransFileLink per part to the chosen file server, and watches the parts from its check
// thread. When every part is complete the receiving side checks the MD5 digest of the parts in order (taken
// as the parts are written, so little is left to read at the end; a mismatch starts every part again), merges them into the target, deletes them and ends the parts'
// connections; both sides then write the result into the chat (not for kind 6, the data manager's own
// transfers). A part that finishes or stops wakes the watcher, and an ended transfer the manager's reaper:
// the end of a transfer is seen when it comes, the ticks only being the longest waits.
//
// Threads: Start on the caller's thread; the watcher on its own; StopLinks from any thread, also while Start
// still adds parts (a part that gives up stops the transfer from its own thread): the links lock guards the
// list between the two; DeleteLinks from the reaper (after the manager's map lock is released). Ownership:
// shares the task; owns the links.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "data/VLTContactRecords.h"
#include "foundation/CMD5.h"
#include "foundation/CQDThread.h"
#include "link/VLTFileFrames.h"
#include "platform/ManualResetEvent.h"

class CVLTDataManager;
class CVLTTransFileLink;
class CVLTTransFileManager;

class CVLTTransFileLinkManager {
public:
    CVLTTransFileLinkManager(CVLTTransFileManager& manager, std::shared_ptr<TRANS_FILE_TASK> task);
    ~CVLTTransFileLinkManager();
    CVLTTransFileLinkManager(const CVLTTransFileLinkManager&) = delete;
    CVLTTransFileLinkManager& operator=(const CVLTTransFileLinkManager&) = delete;

    // 0 running, -1 (no server, no connection) or -2 (a part file did not open).
    int Start(int serverIndex);
    void StopLinks();
    void DeleteLinks();
    bool IsDone() const { return m_done.load(); }
    bool IsStopped() const { return m_stopped.load(); }
    const std::shared_ptr<TRANS_FILE_TASK>& Task() const { return m_task; }
    // One round of the watcher.
    void CheckOnce();

private:
    static void CheckThread(void* self);
    bool VerifyParts();
    // Receiving: the file's digest goes on with the bytes the parts wrote in order since (the first part's
    // own digest once it is whole, then each later part from its file as far as it is written).
    void AdvanceDigest();
    bool ReadIntoDigest(CVLTTransFileLink& link, uint64_t from, uint64_t to);
    // Receiving, every part whole but the file not received: the sender must not take it for received.
    void NotFinished();
    // The parts become the received file under its name (the target's, or the next free one when a file took
    // the target's name meanwhile): the path it has, empty when it failed (the parts stay).
    std::string MergeParts();
    // Every part's connection ends at once (the file server tells the sender at once that all is received).
    void HangupLinks();
    // The task names the file as received (the chat line and the entry show it), once the parts have hung up.
    void NameReceivedFile(const std::string& path);
    void WriteResult(bool merged);

    CVLTTransFileManager& m_manager;
    CVLTDataManager& m_data;
    std::shared_ptr<TRANS_FILE_TASK> m_task;
    std::mutex m_linksLock;            // the list while Start fills it; the watcher starts after it is full
    std::vector<std::unique_ptr<CVLTTransFileLink>> m_links;
    bool m_stopAll = false;            // links lock: stopped while starting; a part added later stops too
    CQDThread m_check;
    // Set by a part that finished or stopped (and by DeleteLinks): the watcher looks at once, not at its next
    // tick.
    platform::ManualResetEvent m_checkWake;
    std::atomic<bool> m_checkQuit{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_stopped{false};
    int m_restarts = 0;   // watcher: fresh starts after a digest mismatch
    // Receiving (watcher): the digest of the parts in order as far as they are written, so the check at the
    // end has little left to read. Lost when bytes already in it may have changed: the check reads them all.
    struct RunningDigest {
        CMD5 md5;
        std::size_t part = 0;     // the part being read
        uint64_t done = 0;        // its bytes in the digest
        uint32_t epoch = 0;       // the epoch of its run they were read in
        bool lost = false;
        std::vector<char> buffer;
    };
    RunningDigest m_digest;
};
