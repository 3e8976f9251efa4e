// CVLTOldTransFileLinkManager — one transfer of the older protocol: the file whole, in 2,048-byte blocks
// (Base64 on the wire) spread in turn over up to five links, in pages of 64. The receiving side opens the
// five links, writes every block at its place and reports each full page over the chat link; asked for a
// page it has not completed it answers with the list of the blocks it lacks. The sending side opens a link
// per link notice; its file thread sends page after page, waiting for each page's state and asking for it
// again after a while; blocks a state lists are sent again. While the user has paused the receive (SetPaused)
// the receiving side tells no page state, so the sender stops at the end of its page and keeps asking; the
// first query after the pause is answered and the blocks flow again.
//
// Threads: Start and the notices and page states on the GUI thread (or a worker); the links' receive
// threads hand in blocks; the file thread is the sending side's own. Ownership: shares the task; owns links.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <map>
#include <string>

#include "data/VLTContactRecords.h"
#include "foundation/CQDThread.h"
#include "link/VLTExchangeRecords.h"

class CVLTDataManager;
class CVLTOldTransFileLink;
class CVLTOldTransFileManager;

class CVLTOldTransFileLinkManager {
public:
    CVLTOldTransFileLinkManager(CVLTOldTransFileManager& manager, std::shared_ptr<TRANS_FILE_TASK> task);
    ~CVLTOldTransFileLinkManager();
    CVLTOldTransFileLinkManager(const CVLTOldTransFileLinkManager&) = delete;
    CVLTOldTransFileLinkManager& operator=(const CVLTOldTransFileLinkManager&) = delete;

    // 0; -1 no link connected; -2 the target file did not open. The receiving side's failed start leaves
    // no file behind.
    int Start();
    int InitLink(const OLD_TRANS_FILE_LINK_INFO& notice);
    int PageStateMsg(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& text);
    void RecvOldTransFileBlock(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& text);
    void StopLinks();
    void Release();

    bool IsFinished() const { return m_finished.load(); }
    bool IsStopped() const { return m_stopped.load(); }
    bool IsIdle() const { return m_idle.load(); }
    // The receiving side may go once its last page was confirmed to a sender that asks for it, or once the
    // sender has plainly gone (no query from it for three of its requery intervals).
    bool MayBeReaped(int64_t nowMs) const;
    int64_t StartedMs() const { return m_startedMs.load(); }
    const std::shared_ptr<TRANS_FILE_TASK>& Task() const { return m_task; }

private:
    static void FileThread(void* self);
    void Sweep(uint16_t& index, int& previous);
    int ConnectLinks();   // the receiving side's five links: 0, or -1 when none connected
    bool OpenFile();
    void CloseFile();
    void SetUpFile();
    void SendBlock(int linkNo, uint32_t index);
    void SendPageQuery(int linkNo, uint16_t page);
    void SendPageState(uint16_t page, const std::string& list);
    OLD_TRANS_FILE_BLOCK_HEAD Head(int32_t flag) const;

    CVLTOldTransFileManager& m_manager;
    CVLTDataManager& m_data;
    std::shared_ptr<TRANS_FILE_TASK> m_task;
    std::mutex m_linksLock;
    std::array<std::unique_ptr<CVLTOldTransFileLink>, 5> m_links;
    CQDThread m_fileThread;

    std::mutex m_pageLock;
    bool m_pageWait = false;
    int64_t m_pageTimeMs = 0;
    std::atomic<uint16_t> m_page{0xFFFF};
    int32_t m_lastRead = -2;

    bool m_fileSetUp = false;
    std::mutex m_fileLock;
    std::FILE* m_file = nullptr;

    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_idle{true};
    std::atomic<bool> m_lastPageConfirmed{false};
    std::atomic<int64_t> m_finishedMs{0};
    std::atomic<int64_t> m_lastQueryMs{0};   // the sender's latest page query reached the receiving side
    std::atomic<int64_t> m_startedMs{0};

    std::mutex m_recvLock;                     // the blocks written and the count per page
    std::set<uint32_t> m_received;
    std::map<uint32_t, uint32_t> m_pageCounts;
};
