// CVLTOldTransFileLink — one of the up to five connections of a transfer of the older protocol to the old
// file server. It logs in (220); on the receiving side the log-in answer becomes the link notice the sender
// needs (sent over the chat link); it answers the server's pings and hands every block and page query it
// receives to its transfer, dropping data blocks whose check value or last-two field does not match.
// It never reconnects.
//
// Threads: receive, send and keep-alive threads of its own; the transfer's file thread queues frames on it.
// Ownership: the task is the transfer's (kept alive while its links live); the link owns its socket.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "data/VLTContactRecords.h"
#include "foundation/CQDThread.h"
#include "link/VLTFileFrames.h"

class CQDSocket;
class CVLTOldTransFileManager;

class CVLTOldTransFileLink {
public:
    CVLTOldTransFileLink(CVLTOldTransFileManager& manager, const TransFileTimings& timings);
    ~CVLTOldTransFileLink();
    CVLTOldTransFileLink(const CVLTOldTransFileLink&) = delete;
    CVLTOldTransFileLink& operator=(const CVLTOldTransFileLink&) = delete;

    int InitSocket(int16_t linkNo, int32_t serverValue);
    int SetTransFileNode(TRANS_FILE_TASK* task);
    // 0 connected and the log-in queued, -1 not.
    int ConnectServer(const std::string& host, int port);
    void StopSocket();
    void SendFrame(const vlt::Frame& frame);
    int ProcessMessage(std::span<const uint8_t> frame);

    int GetStatus() const { return m_status.load(); }
    void Stop() { m_stop.store(true); }
    bool IsStopped() const { return m_stop.load(); }

private:
    static void RecvThread(void* self);
    static void SendThread(void* self);
    static void LinkThread(void* self);
    void RecvBatch();
    void SendBatch();
    std::shared_ptr<CQDSocket> GetSocket() const;
    void ProcessLoginResponse(std::span<const uint8_t> body);
    void ProcessOldTransFileSendRecv(std::span<const uint8_t> body);
    bool Receiving() const { return m_task && m_task->direction == 1; }

    CVLTOldTransFileManager& m_manager;
    const TransFileTimings m_timings;
    TRANS_FILE_TASK* m_task = nullptr;
    mutable std::mutex m_socketLock;
    std::shared_ptr<CQDSocket> m_socket;
    std::string m_host;
    int16_t m_linkNo = -1;
    int32_t m_serverValue = 0;
    std::atomic<int> m_status{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_lastSendMs{0};
    CQDThread m_recvThread, m_sendThread, m_linkThread;
    bool m_threadsStarted = false;
};
