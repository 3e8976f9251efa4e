// CVLTOldTransFileLinkManager — one transfer of the older protocol: the file whole, in 2,048-byte blocks
// (Base64 on the wire) spread in turn over up to five links, in pages of 64. The receiving side opens the
// five links, writes every block at its place and reports each full page over the chat link; asked for a
// page it has not completed it answers with the list of the blocks it lacks. The sending side opens a link
// per link notice; its file thread sends page after page, waiting for each page's state and asking for it
// again after a while; blocks a state lists are sent again. While the user has paused the receive (SetPaused)
// the receiving side tells no page state, so the sender stops at the end of its page and keeps asking; the
// first query after the pause is answered and the blocks flow again.
//
// Receiving writes "<target>.part0" (vlt::ReceivePartPath), every write checked; once every block is on
// disk the file is held against the offer's MD5 digest and only then takes the target's name. A write
// that fails, a file that does not close or a wrong digest end the receive as failed: the part goes,
// "接收文件“%s”失败" is written, and the sender gets the cancel. A whole, checked file that can take no name
// (every name the rule tries is taken) ends the same way but keeps its bytes in the part, and the box
// "文件操作失败！…" says so, as the newer protocol's merge does. A page state is the
// sender's to take, blocks and page queries the receiver's: either reaching the other side (only a hostile or
// broken server sends it there) is dropped and logged.
//
// The receiving side gives up a sender that is gone the same way: the old file server pings on whether or not
// anyone sends, so the reaper's round ends a receive that has had no new block (one not written before) for
// as long as a sender waits ("网络异常，您中止了“%s”的接收", the cancel to the sender, the part removed).
//
// The sending side gives up a receiver that is gone as a newer-protocol link gives up a silent file server:
// waiting for a page state, every TransFileTimings::silenceMs without one counts as an attempt, and the sixth
// ends the transfer ("网络异常，您中止了“%s”的发送" and the cancel to the receiver). A paused receiver answers
// the sender's page queries with a state that lists a block beyond any file (0xFFFF), which re-sends nothing
// and keeps the page open, so its sender knows it is there.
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
#include "link/VLTTransferTexts.h"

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
    // Receiving: the received bytes stay in the part file (the file could take no name).
    bool KeptPart() const { return m_partKept.load(); }
    bool IsIdle() const { return m_idle.load(); }
    // The receiving side may go once its last page was confirmed to a sender that asks for it, or once the
    // sender has plainly gone (no query from it for TransFileTimings::GiveUpMs).
    bool MayBeReaped(int64_t nowMs) const;
    // Receiving (the reaper's round): a receive that is not paused and has had no new block for as long as a
    // sender waits for a silent receiver (TransFileTimings::GiveUpMs) gives its sender up: "网络异常，您中止了
    // “%s”的接收", the cancel to the sender, the part removed by the reaper. True when it did so now.
    bool GiveUpSilentSender(int64_t nowMs);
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
    // Receiving: the part closed, held against the digest and given the target's name; false when the
    // receive failed (FailReceive has run).
    bool FinishReceive();
    // Receiving: ends the receive as failed, once (see the head of this file), with `line` in the chat.
    // `keepPart`: the part is the whole, checked file, kept for the user (the reaper leaves it).
    void FailReceive(const char* why, const char* line = VLT_TEXT_RECEIVE_FAILED, bool keepPart = false);
    // Sending: a silence of the receiver while a page state is waited for; true when it is the one that
    // gives the receiver up.
    bool CountSilence(int64_t now);
    void GiveUpReceiver();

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
    std::string m_partPath;                    // receiving: where the blocks go until the file is checked

    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_idle{true};
    std::atomic<bool> m_lastPageConfirmed{false};
    std::atomic<int64_t> m_finishedMs{0};
    std::atomic<int64_t> m_lastQueryMs{0};   // the sender's latest page query reached the receiving side
    std::atomic<int64_t> m_startedMs{0};
    std::atomic<int64_t> m_newBlockMs{0};      // receiving: the start, or the latest block not written before
    std::atomic<bool> m_allWritten{false};     // receiving: every block is on disk (the part is being checked)
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_partKept{false};
    std::atomic<int64_t> m_peerMs{0};          // sending: the latest word of the receiver, or the wait's start
    int m_silences = 0;                        // sending (file thread): silences of the receiver counted

    std::mutex m_recvLock;                     // the blocks written and the count per page
    std::set<uint32_t> m_received;
    std::map<uint32_t, uint32_t> m_pageCounts;
    uint32_t m_written = 0;                    // blocks on disk
};
