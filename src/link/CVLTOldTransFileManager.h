// CVLTOldTransFileManager — the registry of the older protocol's transfers (under "sender-receiver-number"):
// it starts and stops them, hands them the link notices and page states that come over the chat link, and
// reaps the finished and stopped ones every 100 ms. A chat picture (kind 6) has 60 s; the receiving side's
// picture is used only when its content has its name's MD5 (a thumbnail is made and its state set to 1),
// otherwise, or when it stalled, the file is deleted and the state set to 2; both sides then post
// WM_VLT_PICTURE_RECEIVED with the sender's account. It keeps the same node registry as the newer manager.
//
// The old file server's host and port are settings (the host has a build default, the port 8205).
//
// Locks: the map lock guards the running transfers; the links' receive threads reach a transfer under it
// (WithTransfer); the reaper takes transfers out under it and releases them after letting go of it.
// Threads: any; the reaper runs while transfers run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/VLTContactRecords.h"
#include "foundation/CQDThread.h"
#include "link/CVLTTransNodeRegistry.h"
#include "link/CVLTTransferReaper.h"
#include "link/VLTExchangeRecords.h"
#include "link/VLTFileFrames.h"

class CVLTDataManager;
class CVLTOldTransFileLinkManager;

class CVLTOldTransFileManager : public CVLTTransNodeRegistry {
public:
    static constexpr const char* kDefaultServerHost = "127.0.0.1";
    static constexpr int kDefaultServerPort = 8205;

    explicit CVLTOldTransFileManager(CVLTDataManager& data, TransFileTimings timings = TransFileTimings());
    ~CVLTOldTransFileManager();
    CVLTOldTransFileManager(const CVLTOldTransFileManager&) = delete;
    CVLTOldTransFileManager& operator=(const CVLTOldTransFileManager&) = delete;

    void SetServer(const std::string& host, int port);
    std::string ServerHost() const;
    int ServerPort() const;

    // 0 running; -1 no task, the key runs, a file too large for the protocol, or no link connected; -2 the
    // receiving side's file did not open. A received picture that does not start ends as one that
    // stalled (no file left, state 2, the post).
    int StartTransAFile(const TaskPtr& task);
    int StopTransAFile(const std::string& key);
    // The receiver's link notice, on the sending side: opens the named link of the running transfer. A
    // notice that comes before the acceptance's start of the transfer ran (a worker starts it, and a loaded
    // machine can run it late) is kept for that start while the own offer is there; -1 when neither.
    int InitTransLink(const OLD_TRANS_FILE_LINK_INFO& notice);
    int PageStateMsg(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& text);
    bool IsRunning(const std::string& key) const;
    int GetTransLinkManagerCount() const;
    // Every running transfer ends; a receive among them that has not its file whole takes its parts away and
    // leaves the journal of receives.
    void ClearTransLinkManagerMap();
    // The end of the program (a quit or a log-out): the reaper stops and every running transfer with it, and
    // every task is forgotten (ClearTransNodeMap). What the receives wrote is gone when the process ends.
    void Shutdown();
    // Runs fn on the running transfer of the key under the map lock; false when there is none.
    bool WithTransfer(const std::string& key, const std::function<void(CVLTOldTransFileLinkManager&)>& fn);

    // Over the chat link (the link notice goes out 500 ms later, as the chat link's exchanges send it).
    void SendLinkNotice(const OLD_TRANS_FILE_LINK_INFO& notice);
    void SendPageState(const OLD_TRANS_FILE_BLOCK_HEAD& head, const std::string& list);

    const TransFileTimings& Timings() const { return m_timings; }
    CVLTDataManager& Data() { return m_data; }
    // One round of the reaper; true while transfers remain.
    bool ReapOnce();

private:
    void PictureEnded(const TaskPtr& task, bool finished);

    CVLTDataManager& m_data;
    const TransFileTimings m_timings;
    mutable std::mutex m_serverLock;
    std::string m_host = kDefaultServerHost;
    int m_port = kDefaultServerPort;
    mutable std::recursive_mutex m_mapLock;
    std::map<std::string, std::unique_ptr<CVLTOldTransFileLinkManager>> m_running;
    // Link notices for own offers not started yet, by key, at most one per link number (map lock).
    std::map<std::string, std::vector<OLD_TRANS_FILE_LINK_INFO>> m_earlyNotices;
    CVLTTransferReaper m_reaper;
};
