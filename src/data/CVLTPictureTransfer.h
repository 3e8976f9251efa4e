// CVLTPictureTransfer — pictures that travel apart from their message. A flock picture the user sends is
// uploaded to the web server unless the server has it already (existence check, then a multipart form);
// the pictures named by a received message ("<#pic=NAME>") that are not in the cache are fetched: a flock
// picture by the picture-download thread from the web server (one try per pass, 30 tries), a friend's
// picture by asking his client over the chat link (MSG_UPLOAD_PICTURE_REQ).
//
// Safe forms: a picture name is used only when it is 32 lower-case hex digits; every query value is
// URL-encoded; the upload key (a password equivalent) never reaches a log; the file name in the form
// cannot break out of its header; a download is capped in size and lands in the cache only when every
// announced byte arrived (it is written beside the target and renamed).
//
// Ownership: owned by the data manager, which runs the download loop on its picture thread and wires the
// hooks (identity, main window, chat link). The queue owns its requests.
// Threads: DownLoadMsgPictures on the GUI thread; uploads on the caller's thread; the download loop on
// the picture thread. The queue has its own lock; the cache's state map has its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "data/CVLTPictureCache.h"
#include "data/VLTPictureRecords.h"
#include "platform/MessageRouter.h"

class CQDThread;

// Where the web servers are and how long to wait; set from the configuration.
struct PictureWebSettings {
    std::string scheme = "http";            // "https" when the installation configures it
    std::string webHost;                    // "host" or "host:port"
    std::string businessHost;               // the business web server
    std::chrono::milliseconds timeout{4000};        // connect and stall time-outs of a download
    std::chrono::milliseconds passInterval{1000};   // the download thread's pause between passes
    int maxTries = 30;
    uint64_t maxPictureBytes = CVLTPictureCache::kMaxPictureBytes;
};

// Who the user is, as the chat link holds it for the log-in.
struct PictureWebIdentity {
    std::string account;                    // own account id
    std::string password;
    int userType = 0;
    std::string localUserId;                // the user's folder id
};

struct PictureTransferHooks {
    std::function<PictureWebIdentity()> identity;
    std::function<platform::HWND()> mainWindow;                      // where WM_VLT_PICTURE_RECEIVED goes
    std::function<void(const UPLOAD_PICTURE_REQ&)> sendUploadRequest;   // over the chat link
    std::function<int()> nextSequence;
    std::function<void(const std::string&)> reportError;             // to the administrator
};

class CVLTPictureTransfer {
public:
    static constexpr const char* kBoundary = "-----------------------------7d86d16250370";
    static constexpr const char* kAgentUpload = "VLTWEBSERVER";
    static constexpr const char* kAgentDownload = "lpload";

    explicit CVLTPictureTransfer(CVLTPictureCache& cache);
    ~CVLTPictureTransfer();
    CVLTPictureTransfer(const CVLTPictureTransfer&) = delete;
    CVLTPictureTransfer& operator=(const CVLTPictureTransfer&) = delete;

    void SetSettings(const PictureWebSettings& settings);
    PictureWebSettings GetSettings() const;
    void SetHooks(PictureTransferHooks hooks);
    // The password as the chat link holds it for the log-in (the key is made from it per request).
    void SetPasswordSource(std::function<std::string()> source);

    // MD5 of the lower-cased (A-Z only) account + password, cut to 31 bytes, as 32 hex digits.
    static std::string MakeUploadKey(const std::string& account, const std::string& password);
    // The host each request goes to for a user type: the existence check moves to the business server
    // above type 4, the upload and the download above type 5.
    std::string CheckHost(int userType) const;
    std::string TransferHost(int userType) const;

    bool CheckPictureExist(const std::string& name, const std::string& flockId);
    // False also when the server answers with an error status (400 and above): it did not take the picture.
    bool UploadPicture(const std::string& path, const std::string& name, const std::string& flockId);
    // Sends the file when the server lacks it. kOnServer when the server had it already (nothing sent);
    // kFailed when it is not on the server afterwards (no server set, none reached, or the upload refused).
    enum class Stored { kUploaded, kOnServer, kFailed };
    Stored StorePictureFile(const std::string& path, const std::string& flockId);
    // True only when the file was sent now (StorePictureFile gave kUploaded).
    bool UploadPictureFile(const std::string& path, const std::string& flockId);
    // The text before and after the file in the upload form, byte for byte.
    static std::string FormHead(const std::string& account, const std::string& key, const std::string& name,
                                const std::string& path, const std::string& flockId);
    static std::string FormTail();

    // Queues (flock, chatType 1) or asks for (friend) every picture of a received text that the cache
    // lacks (an empty file is no picture). A name already received (state 1) ends the handling of the
    // message; a failed one (state 2) is asked for again.
    void DownLoadMsgPictures(int chatType, const std::string& chatFlag, const std::string& senderId,
                             const std::string& text);
    // The pictures asked of a friend (210) that have not been offered yet, by sender (lower-cased) and
    // name: a friend's offer of a chat picture is taken without a question only when it was asked for.
    void NoteAskedPicture(const std::string& sender, const std::string& name);
    bool TakeAskedPicture(const std::string& sender, const std::string& name);
    // A friend's picture that will not come (its offer was refused): marked failed (state 2) and the main
    // window told with the sender's account, as for a transfer that stalled, so the chat stops waiting for it.
    void GiveUpFriendPicture(const std::string& sender, const std::string& name);

    // The picture thread's procedure: a pass every passInterval until the thread is told to stop.
    void DownLoadPicThread(CQDThread& thread);
    // One pass: handles the requests queued when it began; a picture given up after maxTries failures gets
    // state 2. Returns how many it handled.
    int DownloadPass();
    bool DownLoadPicture(const DOWNLOAD_PIC_REQ& request);
    bool DownloadSaveFiles(const std::string& url, const std::string& destination);

    void AddToDownLoadPicQueue(std::unique_ptr<DOWNLOAD_PIC_REQ> request);
    std::size_t GetDownLoadPicQueueSize() const;
    void ClearDownLoadPicQueue();

private:
    PictureWebIdentity Identity() const;
    std::string BaseUrl(const std::string& host) const;
    void PostPictureReceived(const char* flockId, std::size_t bytes);

    CVLTPictureCache& m_cache;
    mutable std::mutex m_settingsLock;
    PictureWebSettings m_settings;
    PictureTransferHooks m_hooks;
    std::function<std::string()> m_passwordSource;
    mutable std::mutex m_queueLock;
    std::mutex m_askedLock;
    std::set<std::pair<std::string, std::string>> m_asked;
    std::deque<std::unique_ptr<DOWNLOAD_PIC_REQ>> m_queue;
};
