// FileServer — the test file server of the newer protocol (types 801 to 810) on 127.0.0.1. It pairs the two
// sides of a part by (sender, receiver, MD5, part index), either side first, and relays blocks (805) from the
// sender to the receiver and start positions (806) and acknowledgements (810) back, keeping a receiver's start
// positions until its sender logs in. A sender hears "finished" (809) once its receiver has had the part's
// last block and has left without asking for anything again, so a receiver that starts a part again after a
// bad digest still finds its sender. Pings (803) go to every connection.
//
// It is also the far end of the client's own transfers: an upload to "ERRORMSG" is stored (start position 0,
// an acknowledgement every 100 blocks, 809 after the last), and a receiver that logs in from "HISTORYFILE"
// is served the stored download, named in the log-in answer.
//
// Faults: cut a receiver's connection after n relayed blocks (once), corrupt one block once, fall silent
// (no answer, no ping, nothing relayed), refuse log-ins.
//
// Threads: Start/Stop on the owner's thread; everything else from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peer/LoopbackServer.h"
#include "peer/PeerFrame.h"

namespace peer {

class FileServer {
public:
    FileServer();
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return m_server.Port(); }

    void SetPingIntervalMs(int ms) { m_pingMs.store(ms); }
    void SetSilent(bool silent) { m_silent.store(silent); }
    void SetRefuseLogin(bool refuse) { m_refuse.store(refuse); }
    // The receiver's connection of a part is cut after this many blocks were relayed to it (once; -1 never).
    void SetCutReceiverAfter(int blocks) { m_cutAfter.store(blocks); }
    // The block of this index is relayed with one byte changed (once; -1 never).
    void SetCorruptBlockOnce(int index) { m_corruptIndex.store(index); }

    // The file a "HISTORYFILE" download gets: the path text of the log-in answer and the bytes.
    void SetDownload(const std::string& serverPath, std::vector<uint8_t> bytes);
    // Uploads to "ERRORMSG" stored so far, by the uploader's MD5 text; complete ones only.
    std::map<std::string, std::vector<uint8_t>> Uploads() const;

    int Logins() const { return m_logins.load(); }
    int Connections() const { return m_server.Accepted(); }
    int Cuts() const { return m_cuts.load(); }

private:
    struct Conn;
    struct Pair;
    void Serve(platform::TcpSocket& socket);
    void OnFrame(const std::shared_ptr<Conn>& conn, const PeerFrame& frame);
    void OnLogin(const std::shared_ptr<Conn>& conn, const PeerFrame& frame);
    void OnBlock(const std::shared_ptr<Conn>& conn, PeerFrame frame);
    void OnFromReceiver(const std::shared_ptr<Conn>& conn, const PeerFrame& frame);
    void OnClosed(const std::shared_ptr<Conn>& conn);
    void ServeDownload(const std::shared_ptr<Conn>& conn, uint32_t from);
    bool Write(const std::shared_ptr<Conn>& conn, uint16_t type, const std::vector<uint8_t>& body);

    LoopbackServer m_server;
    std::atomic<int> m_pingMs{1000};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_refuse{false};
    std::atomic<int> m_cutAfter{-1};
    std::atomic<int> m_corruptIndex{-1};
    std::atomic<int> m_logins{0};
    std::atomic<int> m_cuts{0};

    mutable std::mutex m_lock;     // pairs, uploads, the download
    std::map<std::string, std::shared_ptr<Pair>> m_pairs;
    std::map<std::string, std::vector<uint8_t>> m_uploading;
    std::map<std::string, std::vector<uint8_t>> m_uploads;
    std::string m_downloadPath;
    std::vector<uint8_t> m_download;
};

}  // namespace peer
