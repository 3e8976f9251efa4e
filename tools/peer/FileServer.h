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
// The version check (901) is answered (902) from a script: "current" unless an update is set (its version,
// the two kept texts, note lines and file entries). An update archive can be served in blocks (904): block 0
// pushed unasked after the answer, every further block on request (903), or blocks sent as a test lists them.
//
// Faults: cut a receiver's connection after n relayed blocks (once), reset the senders' connections now,
// corrupt one block once, fall silent (no answer, no ping, nothing relayed), refuse log-ins, stop serving a
// download part-way (pings go on).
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
    // The block of this index (of that part, or of any part for -1) is relayed with one byte changed (once;
    // index -1 never).
    void SetCorruptBlockOnce(int index, int part = -1)
    {
        m_corruptPart.store(part);
        m_corruptIndex.store(index);
    }
    // The next `count` start positions from receivers of a part are lost on the way (neither relayed nor
    // kept for a sender still to log in).
    void SetLoseStartPositions(int count) { m_loseStarts.store(count); }
    // A download stops after this many blocks: the connection stays and is pinged, nothing more comes
    // (-1 never).
    void SetStallDownloadAfter(int blocks) { m_stallAfter.store(blocks); }
    // Downloads that came to that block and stopped there.
    int Stalls() const { return m_stalls.load(); }
    // The connection of every paired sender is reset now (a server that dropped it): the sender's next
    // write fails. Their count.
    int ResetSenders();

    // The file a "HISTORYFILE" download gets: the path text of the log-in answer and the bytes. The answer
    // announces the bytes' size, or `announcedSize` when given (a bad server's word).
    void SetDownload(const std::string& serverPath, std::vector<uint8_t> bytes, int64_t announcedSize = -1);
    // Uploads to "ERRORMSG" stored so far, by the uploader's MD5 text; complete ones only.
    std::map<std::string, std::vector<uint8_t>> Uploads() const;

    struct VersionScript {
        uint16_t updateFlag = 0;        // 0: the client is current
        std::string keptText1, keptText2;
        std::string version;
        std::vector<std::string> notes;
        struct Entry {
            std::string name;
            int32_t action = 1;
            int32_t kind = 0;
        };
        std::vector<Entry> files;
    };
    void SetVersionScript(VersionScript script);
    // The 902 body of a script: 165 + 256 * max(notes, 1) + 168 * files bytes.
    static std::vector<uint8_t> BuildVersionAnswer(const VersionScript& script);
    // The 20-byte bodies of the version checks received, in order.
    std::vector<std::vector<uint8_t>> VersionChecks() const;
    // The archive served in update blocks: block 0 pushed after each answer when `push` is set, the rest on 903.
    void SetUpdateArchive(std::vector<uint8_t> bytes, bool push);
    // The indexes asked with 903, in order.
    std::vector<uint32_t> UpdateBlockRequests() const;
    // Sends one 904 (head: count at 34, index at 38, length at 46) to every connection that asked a version.
    void SendUpdateBlock(uint32_t count, uint32_t index, const std::vector<uint8_t>& data);

    int Logins() const { return m_logins.load(); }
    // The local path text of every log-in (offset 60, 260 bytes), in order.
    std::vector<std::string> LoginPaths() const;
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
    void OnVersionCheck(const std::shared_ptr<Conn>& conn, const PeerFrame& frame);
    void ServeUpdateBlock(const std::shared_ptr<Conn>& conn, uint32_t index);
    bool Write(const std::shared_ptr<Conn>& conn, uint16_t type, const std::vector<uint8_t>& body);

    LoopbackServer m_server;
    std::atomic<int> m_pingMs{1000};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_refuse{false};
    std::atomic<int> m_cutAfter{-1};
    std::atomic<int> m_corruptIndex{-1};
    std::atomic<int> m_loseStarts{0};
    std::atomic<int> m_corruptPart{-1};
    std::atomic<int> m_stallAfter{-1};
    std::atomic<int> m_stalls{0};
    std::atomic<int> m_logins{0};
    std::atomic<int> m_cuts{0};

    mutable std::mutex m_lock;     // pairs, uploads, the download, the log-ins' paths
    std::map<std::string, std::shared_ptr<Pair>> m_pairs;
    std::map<std::string, std::vector<uint8_t>> m_uploading;
    std::map<std::string, std::vector<uint8_t>> m_uploads;
    std::string m_downloadPath;
    std::vector<uint8_t> m_download;
    uint32_t m_downloadSize = 0;
    VersionScript m_versionScript;
    std::vector<std::vector<uint8_t>> m_versionChecks;
    std::vector<uint8_t> m_updateArchive;
    bool m_pushUpdate = false;
    std::vector<uint32_t> m_updateRequests;
    std::vector<std::weak_ptr<Conn>> m_versionConns;
    std::vector<std::string> m_loginPaths;
};

}  // namespace peer
