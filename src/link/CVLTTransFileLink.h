// CVLTTransFileLink — one TCP connection to a file server of the newer protocol. Mode 0 carries one part of
// one transfer (the sender reads its part of the source file and sends it in 4,096-byte blocks, the receiver
// writes them into "<target>.part<index>"); mode 1 is the version check and update download (its frames go
// to the version handlers set with SetVersionHandlers); mode 2 only connects (the file-server probe).
//
// Threads: a mode-0/1 link runs receive, send and supervision threads, and a sending link a file thread; the
// receive thread is started by InitSocket and starts the others once the link has a connection. The
// receive thread runs every handler, reading whenever its socket has data; a read that fails, or finds the connection closed by the file server,
// reconnects at once while logged in. The supervision thread sends keep-alives and reconnects after a silence
// (waiting the whole silence again after each attempt; at most five reconnections in the link's life, the
// sixth gives up: the refusal to the peer and the "网络异常，…" line). Set-up (InitSocket, SetTransFileNode,
// ConnectServer) runs on the thread that starts the transfer; the destructor stops every thread.
//
// What the far end says is held to: a block whose length is not the one the announced size gives its place
// gives the transfer up as a lost server does, and a download of the server's own file (kind 6, named and
// sized by the log-in answer) that is a chat picture larger than the picture cache takes, or another file
// (the chat history) larger than kMaxHistoryFileBytes, is refused. A
// receiving part that gets no new block (one past the furthest it wrote) for as long as a sender waits for a
// silent receiver (TransFileTimings::GiveUpMs; a kind-6 download for TransFileTimings::stallMs) gives its
// sender up as a lost server is ("网络异常，…", the refusal to the sender), whether or not the server still
// pings: a sender killed, gone quiet, or sending nothing the part lacks (time paused by the user does not
// count).
//
// A receiving part is written unbuffered and every write is checked: one that fails (a full disk) ends the
// transfer as failed ("接收文件“%s”失败", the refusal to the sender). A sending link gives a receiver that is
// gone up by the rules of a silent server: nothing from the receiver for the silence after its own last block
// makes it reconnect (its log-in pairs it again), and the sixth time gives up with the "网络异常，…" line and
// the refusal.
//
// Pause: while the task is paused (SetPaused) a receiving link holds back its acknowledgements of every
// 100th block, so its sender stops within one window of 100 blocks; it keeps reading, answering pings and
// sending keep-alives, so neither end takes the pause for a lost connection. The supervision thread sends
// the held acknowledgement once the pause is over, and meanwhile, every half silence, the start position
// the sender already has, so the sender does not take the paused receiver for one that is gone. The sender
// only waits, as it does for a slow receiver.
//
// Locks: the position lock (written block, restart and acknowledgement waits, the held acknowledgement), the file lock (every file
// access), the socket lock (the socket pointer); no two are held at once except the position lock around a
// restart's start position, which opens the file under the file lock.
//
// Ownership: the task is not owned (the transfer keeps it alive while its links live); the link owns its
// socket and file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "data/VLTContactRecords.h"
#include "data/VLTLinkInterfaces.h"
#include "foundation/CMD5.h"
#include "foundation/CQDThread.h"
#include "link/VLTFileFrames.h"
#include "link/VLTFileSocketPump.h"
#include "platform/ManualResetEvent.h"

class CQDSocket;
class CVLTDataManager;
class CVLTTransFileManager;

class CVLTTransFileLink : public IVLTTransFileLink {
public:
    enum Mode { kTransfer = 0, kVersion = 1, kProbe = 2 };
    // The largest file of the server's that is not a chat picture (the user's chat history, downloaded on his
    // asking) taken into his folder. Years of chatting make some tens of MB; a server that announces more is
    // refused before a byte is written, so it cannot fill the disk through a download the user cannot watch.
    static constexpr uint32_t kMaxHistoryFileBytes = 512u << 20;

    CVLTTransFileLink(CVLTDataManager& data, CVLTTransFileManager* manager, TransFileTimings timings = TransFileTimings());
    ~CVLTTransFileLink() override;
    CVLTTransFileLink(const CVLTTransFileLink&) = delete;
    CVLTTransFileLink& operator=(const CVLTTransFileLink&) = delete;

    // Keeps the part's place and starts the threads (not in mode 2). 0.
    int InitSocket(int16_t partIndex, uint32_t partLength, uint32_t partOffset, int mode) override;
    // Attaches the task and opens the file: 0, or -1 (no task, or the file did not open; the user was told).
    // A receiving kind-6 link opens its file only once the log-in answer named it.
    int SetTransFileNode(TRANS_FILE_TASK* task);
    bool OpenFile();
    // False when the file did not close cleanly (its last bytes may not be on disk).
    bool CloseFile();
    // A new socket connected within the time-out; the log-in (mode 0) or the version check (mode 1) is
    // queued. 0, or -1.
    int ConnectServer(const std::string& host, int port) override;
    void StopSocket();
    // The connection ends now and is not made again; the threads end with StopSocket. The file server sees
    // every part of a transfer that ends close at once, not one after the other as each waits for its threads.
    void Hangup();
    void StopTrans();
    // Called (on the link's threads) when the part becomes finished or stopped: the transfer's watcher looks
    // at once instead of at its next tick. Set before the link connects.
    void SetPartEndHandler(std::function<void()> handler) { m_partEnded = std::move(handler); }
    void ReConnect();
    // The version link's frames (mode 1): how to ask, and where 902 (the whole frame, head included) and 904
    // (its body) go. Set before connecting.
    void SetVersionHandlers(std::function<vlt::Frame()> request, std::function<void(std::span<const uint8_t>)> answer,
                            std::function<void(std::span<const uint8_t>)> block);
    // Queues a whole frame (nothing without a socket); the send thread writes it at once.
    void SendFrame(const vlt::Frame& frame);
    // Writes a whole frame, after what was queued before it, on this thread: it is on the wire when this
    // returns, so a hang-up that follows cannot overtake it.
    void SendFrameNow(const vlt::Frame& frame);

    // Read by the transfer's watcher.
    bool IsStopped() const { return m_stop.load(); }
    bool IsFinished() const { return m_finished.load(); }
    bool HasSocket() const;
    const std::string& GetPartFilePath() const { return m_partPath; }
    uint32_t GetPartLength() const { return m_partLength; }
    std::mutex& GetFileLock() { return m_fileLock; }
    // Receiving the first part, once it is whole: the digest of its bytes as they were written, in order
    // from its first block (the transfer's check goes on from it instead of reading the part again). False
    // for another part, or one not written that way.
    bool GetWrittenDigest(CMD5& digest);
    // Receiving: how many bytes from the part's start are written in order (each block once, after the one
    // before), and the epoch of that run, which changes whenever bytes of it may change (the part emptied,
    // block 0 written again, a block out of order). Bytes read from the part file below that length stand
    // as long as the epoch does.
    uint64_t GetWrittenRun(uint32_t& epoch);
    // The watcher's restart after a digest mismatch: not finished, nothing written, the part file emptied
    // and the start position 0 sent to the sender.
    void RestartPart();
    // Receiving: the part cannot be written (a full disk), or the file never matches its digest: the transfer
    // is given up with "接收文件“%s”失败" and the refusal to the sender.
    void FailReceive();

    int GetStatus() const { return m_status.load(); }
    void ResetReconnectCount() { m_reconnects.store(0); }

    // One frame as the receive thread hands it over, read from the current connection (when there is one);
    // the frame's type, or 0 without the magic.
    int ProcessMessage(std::span<const uint8_t> frame);

private:
    static void RecvThread(void* self);
    static void SendThread(void* self);
    static void LinkThread(void* self);
    static void FileThread(void* self);
    // On the receive thread, once the first connection is made: the send and supervision threads, and a
    // sending part's file thread (which waits for the first start position).
    void StartHelperThreads();
    // One pass of the receive thread: up to a batch of reads, every whole frame handled.
    vlt::PumpEnd RecvBatch();
    // Between two passes: until there is something to read on a working socket, or a new socket (or the
    // stop) after a pass that found none working; at most a receive tick either way.
    void WaitToReceive(vlt::PumpEnd last);
    // Everything queued on `socket` goes out, after `block` is queued behind it when one is given.
    void SendBatch(const std::shared_ptr<CQDSocket>& socket, std::vector<char>* block = nullptr);
    void LinkTick();
    // A receiving part without a new block for too long: its sender given up (true).
    bool GiveUpStalled(int64_t now);
    void FilePass(uint32_t& next);
    // Sending with the pace on: until `deadline`, the last stretch awake (a sleep ends late, and the next
    // pace starts from the block's own sending). Non-zero when the file thread is stopped.
    int WaitForPace(std::chrono::steady_clock::time_point deadline);
    // Sending with the pace on: the block goes on the wire from the file thread itself, once the connection
    // works; false when it did not go (stopped, or a start position came meanwhile and names the next).
    bool SendPacedBlock(std::vector<char>&& frame);

    std::shared_ptr<CQDSocket> GetSocket() const;
    bool Connect(const std::shared_ptr<CQDSocket>& socket);
    void QueueHello();
    // The log-in (mode 0) or the version check (mode 1) of a new connection; empty for none.
    vlt::Frame Hello();
    // The sixth reconnection, or a far end that broke the transfer's rules: given up by the state's
    // "网络异常，…" line.
    void StopReconnect();
    void PartEnded();
    // Ends the transfer for good, once per task: the refusal to the peer, the contact's list redrawn and
    // `line` (or the state's network line when null) in the chat.
    void EndTransfer(const char* line);
    // Sending: nothing from the receiver (start position, acknowledgement, finished) for the silence: the
    // link reconnects as for a silent server (true), and gives a receiver that is gone up after five.
    bool PeerSilent(int64_t now);

    // A frame read from `from`, which acts on that connection alone (the answer to a ping, the send queue a
    // start position empties, the logged-in state). The receive thread may still be handling what it read
    // from a connection that a reconnection on another thread has replaced meanwhile: such a frame is
    // dropped (its start position would empty the new connection's queue, and the log-in with it). 0 for a
    // frame dropped. `from` is null only for a frame handed over without a connection.
    int ProcessMessage(std::span<const uint8_t> frame, const std::shared_ptr<CQDSocket>& from);
    // Queues a whole frame on `socket` and wakes the send thread.
    void SendFrameOn(CQDSocket& socket, const vlt::Frame& frame);
    void ProcessLoginResponse(std::span<const uint8_t> body, CQDSocket* from);
    void RecvTransFile(std::span<const uint8_t> body);
    // Receiving, a block just written at its place (file lock): the run of blocks in order goes on, and with
    // it the first part's written digest.
    void KeepWrittenDigest(uint32_t index, std::span<const uint8_t> data);
    void ProcessTransFileStartPos(std::span<const uint8_t> body, CQDSocket* from);
    void ProcessTransFileFinished();
    void ProcessTransFileAck();
    void SendTransFileStartPos();
    // Sends block `index` of `length` bytes, read into `frame` beforehand or now (none when the file is not
    // open or the transfer stopped); false when a paced block did not go (SendPacedBlock).
    bool SendTransFileBlock(uint32_t index, uint32_t length, std::vector<char>&& frame = {});
    // The block's whole frame, its bytes read from the file; empty when the file is not open.
    std::vector<char> ReadTransFileBlock(uint32_t index, uint32_t length);
    uint32_t BlockLength(uint32_t index) const;
    // Queues a frame built in place (its buffer moves into the queue) and wakes the send thread.
    void QueueFrame(std::vector<char>&& frame);
    // The buffers of blocks already written, for the next blocks: a part allocates none per block.
    std::vector<char> TakeSpareFrame();
    void KeepSpareFrame(std::vector<char>& frame);
    // Receiving: the acknowledgement of a block (a multiple of 100), held back while the user has paused.
    void AckBlock(uint32_t index);
    // Receiving, on the supervision thread: a held acknowledgement goes out once the user has resumed.
    void ReleaseHeldAck(int64_t now);
    // Receiving, on the supervision thread: the start position asked again when no block follows it.
    void RepeatStartPos(int64_t now);
    // Receiving: the start position sent, with the acknowledgement a multiple of 100 is owed.
    void AskFrom(uint32_t value);
    bool Receiving() const { return m_task && m_task->direction == 1; }
    // A kind-6 download of the server's file of that name is a chat picture.
    bool IsPictureDownload(const std::string& name) const;
    bool OpenFileLocked();
    void ReportOpenFailure();

    CVLTDataManager& m_data;
    CVLTTransFileManager* m_manager;
    const TransFileTimings m_timings;
    TRANS_FILE_TASK* m_task = nullptr;

    mutable std::mutex m_socketLock;
    std::shared_ptr<CQDSocket> m_socket;
    std::string m_host;
    int m_port = 0;
    std::mutex m_reconnectLock;

    int16_t m_partIndex = -1;
    uint32_t m_partLength = 0;
    uint32_t m_partOffset = 0;
    uint32_t m_blockCount = 0;
    std::string m_partPath;
    int m_mode = kProbe;

    std::mutex m_posLock;
    int64_t m_written = -1;            // receiving: last block written, -1 none (the wire says 0 for both)
    int64_t m_furthest = -1;           // receiving: the furthest block written since the part (re)started
    uint32_t m_position = 0;           // sending: where the file thread goes on
    // Receiving: blocks are dropped until the one after the last written comes (receive thread; the
    // watcher's restart clears it). Sending (position lock): a start position came since the file thread's
    // last step.
    std::atomic<bool> m_restartWait{false};
    bool m_ackWait = false;
    bool m_ackHeld = false;            // receiving: an acknowledgement owed to the sender, held while paused
    int32_t m_lastRead = -5;
    bool m_firstStart = true;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stop{false};

    std::atomic<int> m_status{0};
    std::atomic<int> m_reconnects{0};
    std::atomic<int64_t> m_lastRecvMs{0};
    std::atomic<int64_t> m_lastSendMs{0};
    std::atomic<int64_t> m_lastBlockMs{0};   // receiving: the first connection or the last block written
    std::atomic<int64_t> m_lastNewBlockMs{0};   // receiving: the first connection, a restart or the last new block
    std::atomic<int64_t> m_lastPeerMs{0};    // sending: the connection or the receiver's latest frame
    std::atomic<int64_t> m_lastBlockSentMs{0};   // sending: the latest block queued
    // Sending, file thread: when the next block may go (a pace after the latest went), and the block read
    // ahead meanwhile (kNoBlock for none).
    static constexpr uint32_t kNoBlock = 0xFFFFFFFFu;
    std::chrono::steady_clock::time_point m_nextBlockAt{};
    std::vector<char> m_aheadFrame;
    uint32_t m_aheadIndex = kNoBlock;
    int64_t m_lastPresenceMs = 0;            // receiving, supervision thread: a paused side last said it is there
    std::atomic<int64_t> m_startSentMs{0};   // receiving: the start position last asked on this connection, 0 none
    bool m_sentSinceStart = false;           // sending (position lock): a block went out since the last start position

    std::mutex m_fileLock;
    std::FILE* m_file = nullptr;
    bool m_fileIsOpen = false;
    // Receiving (file lock): how many blocks were written in order since the file was emptied or block 0 came
    // again (kNoDigest when one came out of order), the epoch of that run, and for the first part their digest.
    static constexpr uint32_t kNoDigest = 0xFFFFFFFFu;
    uint32_t m_runEpoch = 0;
    int64_t m_writeEnd = -1;   // receiving (file lock): where the part file stands, -1 not known
    CMD5 m_writtenDigest;
    uint32_t m_digestBlocks = 0;

    std::function<void()> m_partEnded;
    std::atomic<bool> m_hungUp{false};   // Hangup: no reconnection, no keep-alive

    std::function<vlt::Frame()> m_versionRequest;
    std::function<void(std::span<const uint8_t>)> m_versionAnswer;
    std::function<void(std::span<const uint8_t>)> m_updateBlock;

    // Set by every frame queued: the send thread writes the queue as soon as something is in it, not at its
    // next tick (a tick-bound pump caps a part at a few blocks per tick whatever the line can carry).
    platform::ManualResetEvent m_sendWake;
    // One writer on the socket at a time: the send thread, or the file thread with a paced block.
    std::mutex m_sendLock;
    std::atomic<bool> m_pumpsQuit{false};   // the send and receive threads end at their next wake (StopSocket)
    // Set by a new connection and by the stop: the receive thread, which waits for a working socket between
    // passes that found none, goes on at once.
    platform::ManualResetEvent m_recvWake;
    // Set by the receiver's acknowledgement: a file thread waiting for it goes on at once, not at its next tick.
    platform::ManualResetEvent m_fileWake;
    std::mutex m_spareLock;
    std::vector<std::vector<char>> m_spareFrames;   // written blocks' buffers (a few, under m_spareLock)

    CQDThread m_recvThread, m_sendThread, m_linkThread, m_fileThread;
    bool m_threadsStarted = false;
};
