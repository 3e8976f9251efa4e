// CVLTFileTransferHandlers — the main window's part that starts, answers and stops file transfers: the four
// signals of the newer protocol (an offer, its answer or cancellation, the sender's "connected" answer and
// the receiver's connect request), those of the older one (offer, answer, page state, cancel, link
// notice), a friend's request for a picture of a message (offered over the older protocol), the start of a
// transfer the peer accepted (StartTransFileProc, on a worker thread of its own), and the progress reports
// that redraw a transfer's entry in the contact's chat window. It plugs into
// CVLTMainWindowParts::HandleMessage beside the other parts.
//
// Chat pictures offered over the older protocol are taken without a question only when this client asked
// that friend for that picture and the name is a picture name (32 lower-case hex digits and an image
// extension); any other such offer is refused. A picture is offered only from the picture cache.
//
// A worker never holds a task: it gets the transfer's key and looks the task up again in the registry, and
// every handler reads what it needs of a task (state, kind, name) before the task may be removed.
//
// Ownership: refers to the data manager and the transfer manager, which outlive it and its workers (the
// program's shut-down waits for the workers); takes every payload it handles and frees it on every path.
// Threads: the handlers on the GUI thread; StartTransFileProc on a worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/MessageRouter.h"

class CVLTDataManager;
class CVLTLinkExchanges;
class CVLTOldTransFileManager;
class CVLTTransFileManager;
class IVLTChatWindow;
struct TRANS_FILE_REQ;
struct TRANS_FILE_RSP;
struct TRANS_FILE_CONNECT;
struct OLD_TRANS_FILE_REQ;
struct OLD_TRANS_FILE_RSP;
struct OLD_TRANS_FILE_CANCEL_INFO;
struct OLD_TRANS_FILE_LINK_INFO;
struct UPLOAD_PICTURE_REQ;

class CVLTFileTransferHandlers {
public:
    // The chat window a contact's transfers are shown in: the merged window only while that contact's
    // conversation is in front; null when none.
    using ChatWindowFinder = std::function<IVLTChatWindow*(const std::string& contact)>;

    CVLTFileTransferHandlers(CVLTDataManager& data, CVLTTransFileManager& transfers, CVLTOldTransFileManager& oldTransfers,
                             ChatWindowFinder finder);
    ~CVLTFileTransferHandlers();
    CVLTFileTransferHandlers(const CVLTFileTransferHandlers&) = delete;
    CVLTFileTransferHandlers& operator=(const CVLTFileTransferHandlers&) = delete;

    // True when the message is one of the transfer messages; its payloads are then taken.
    bool HandleMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam);

    void DealTransFileReq(std::unique_ptr<TRANS_FILE_REQ> offer);
    void DealTransFileRsp(std::unique_ptr<TRANS_FILE_RSP> answer);
    void DealTransFileConnectRsp(std::unique_ptr<TRANS_FILE_CONNECT> connect);
    void DealTransFileConnectReq(std::unique_ptr<TRANS_FILE_CONNECT> connect);
    void DealFileTaskUpdate(const std::string& contact, const std::string& key);
    void DealOldTransFileReq(std::unique_ptr<OLD_TRANS_FILE_REQ> offer);
    void DealOldTransFileRsp(std::unique_ptr<OLD_TRANS_FILE_RSP> answer);
    void DealOldTransFilePage(const char* block, std::size_t size);
    void DealOldTransFileCancel(std::unique_ptr<OLD_TRANS_FILE_CANCEL_INFO> cancel);
    void DealOldTransFileLink(std::unique_ptr<OLD_TRANS_FILE_LINK_INFO> notice);
    void DealUploadPictureReq(std::unique_ptr<UPLOAD_PICTURE_REQ> request);
    // "<32 hex>.<jpg|jpeg|png|gif|bmp>" (or the bare 32 hex digits): a name the picture cache may hold.
    static bool IsPictureFileName(const std::string& name, std::string* stem = nullptr);

    // The worker's body: starts the transfer of the key the peer accepted; on failure tells the user (no
    // file server: the box), refuses it to the peer, removes the task and writes the chat line; otherwise
    // tells the peer it may connect (243).
    static void StartTransFileProc(CVLTDataManager& data, CVLTTransFileManager& transfers, const std::string& key,
                                   std::unique_ptr<TRANS_FILE_RSP> answer);
    static void StartOldTransFileProc(CVLTDataManager& data, CVLTOldTransFileManager& transfers, const std::string& key,
                                      std::unique_ptr<OLD_TRANS_FILE_RSP> answer);

private:
    // A start that failed (-1, -2): the box for -1, the refusal, the task removed, the line unless kind 6.
    static void StartFailed(CVLTDataManager& data, CVLTTransFileManager& transfers, const std::string& key,
                            const std::string& contact, int result);
    static CVLTLinkExchanges* Exchanges(CVLTDataManager& data);
    // The contact's chat window lists his transfers again (an offer came, one ended).
    void RefreshList(const std::string& contact);

    CVLTDataManager& m_data;
    CVLTTransFileManager& m_transfers;
    CVLTOldTransFileManager& m_oldTransfers;
    ChatWindowFinder m_finder;
    // False once the handlers are gone (GUI thread): a list refresh posted before then finds no window.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
