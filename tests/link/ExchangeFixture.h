// Test doubles for the chat link's smaller exchanges: a recording link and services (frames sent, boxes, questions
// answered from a field, system lines, bans, reconnections) and a recording main window that copies and
// frees every payload the way the real window does.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "data/CVLTChatHistoryInfo.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "link/IVLTExchangeLink.h"
#include "link/IVLTExchangeServices.h"
#include "link/VLTExchangeRecords.h"
#include "platform/MessageRouter.h"

namespace exchange_test {

// One routed message as it was on arrival. It owns copies of the bytes, so a test can read it long
// after the window has freed the sender's records.
struct Posted {
    uint32_t msg = 0;
    std::vector<uint8_t> wParam;       // copy of a heap payload (only WM_VLT_FLOCK_BAN_USER has one)
    std::vector<uint8_t> payload;      // copy of the lParam payload
    // Reads up to the first zero byte, so the payload must hold one. A message recorded without a
    // payload has no text to read.
    std::string Text() const { return std::string(reinterpret_cast<const char*>(payload.data())); }
    template <class T>
    T As() const
    {
        // Starts from T's own defaults and overlays the smaller of the two sizes: a payload
        // shorter than T leaves the tail at its defaults, a longer one is cut.
        T rec;
        std::memcpy(static_cast<void*>(&rec), payload.data(), std::min(payload.size(), sizeof rec));
        return rec;
    }
};

// Registers itself; frees payloads by message as the main window does.
class RecordingWindow : public platform::MessageTarget {
public:
    RecordingWindow() { m_hwnd = platform::RegisterWindow(this); }
    // Unregisters before the members are destroyed, so that the router no longer holds a window
    // whose lock and list are gone.
    ~RecordingWindow() override { platform::UnregisterWindow(m_hwnd); }
    platform::HWND Handle() const { return m_hwnd; }

    // Takes ownership of the payload and picks its type from the message number alone. The type or
    // length in each case must match what the sender allocated, since it sets both how many bytes
    // are copied and how they are freed.
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM wParam, platform::LPARAM lParam) override
    {
        Posted p;
        p.msg = msg;
        switch (msg) {
        case WM_VLT_USER_STATE_CHANGE: p.payload = Take<USER_STATE_CHANGE>(lParam); break;
        case WM_VLT_INPUT_STATE: p.payload = Take<INPUT_STATE_INFO>(lParam); break;
        case WM_VLT_USER_DETAIL_INFO: p.payload = Take<USER_DETAIL_INFO_NEW>(lParam); break;
        case WM_VLT_ADD_FRIEND_REQ: p.payload = Take<ADD_FRIEND_REQ>(lParam); break;
        case WM_VLT_ADD_FRIEND_RSP: p.payload = Take<ADD_FRIEND_RSP>(lParam); break;
        case WM_VLT_DEL_FRIEND_NOTICE: p.payload = Take<DEL_FRIEND_NOTICE>(lParam); break;
        case WM_VLT_JOIN_FLOCK_REQ: p.payload = Take<JOIN_FLOCK_REQ>(lParam); break;
        case WM_VLT_JOIN_FLOCK_RSP: p.payload = Take<JOIN_FLOCK_RSP>(lParam); break;
        case WM_VLT_FLOCK_INFO: p.payload = Take<FLOCK_DETAIL_INFO>(lParam); break;
        case WM_VLT_TRANS_FILE_REQ: p.payload = Take<TRANS_FILE_REQ>(lParam); break;
        case WM_VLT_TRANS_FILE_RSP: p.payload = Take<TRANS_FILE_RSP>(lParam); break;
        case WM_VLT_TRANS_FILE_CONNECT_RSP:
        case WM_VLT_TRANS_FILE_CONNECT_REQ: p.payload = Take<TRANS_FILE_CONNECT>(lParam); break;
        case WM_VLT_OLD_TRANS_FILE_REQ: p.payload = Take<OLD_TRANS_FILE_REQ>(lParam); break;
        case WM_VLT_OLD_TRANS_FILE_RSP: p.payload = Take<OLD_TRANS_FILE_RSP>(lParam); break;
        case WM_VLT_OLD_TRANS_FILE_CANCEL: p.payload = Take<OLD_TRANS_FILE_CANCEL_INFO>(lParam); break;
        case WM_VLT_OLD_TRANS_FILE_LINK: p.payload = Take<OLD_TRANS_FILE_LINK_INFO>(lParam); break;
        case WM_VLT_FLOCK_FILE_SHARED: p.payload = Take<FLOCK_FILE_SHARE_NOTICE>(lParam); break;
        case WM_VLT_FLOCK_ALBUM_UPLOADED: p.payload = Take<FLOCK_ALBUM_NOTICE>(lParam); break;
        case WM_VLT_USER_CHAT_BULLETIN: p.payload = Take<USER_CHAT_BULLETIN>(lParam); break;
        case WM_VLT_USER_PRODUCT_INFO: p.payload = Take<USER_PRODUCT_INFO>(lParam); break;
        case WM_VLT_UPLOAD_PICTURE_REQ: p.payload = Take<UPLOAD_PICTURE_REQ>(lParam); break;
        case WM_VLT_UPLOAD_ERROR_MSG: p.payload = Take<UPLOAD_ERROR_INFO>(lParam); break;
        // The text cases pass the full size of the sender's array, not the length of the string in
        // it. If a sender's array changes size, the number here has to follow.
        case WM_VLT_FLOCK_USER_LIST: p.payload = TakeText(lParam, 128); break;
        case WM_VLT_FLOCK_REMOVED:
        case WM_VLT_FLOCK_CREATED: p.payload = TakeText(lParam, 16); break;
        case WM_VLT_WARNING: p.payload = TakeText(lParam, 256); break;
        case WM_VLT_UNHANDLED_NOTICE: p.payload = TakeText(lParam, 24); break;
        case WM_VLT_OLD_TRANS_FILE_PAGE: p.payload = TakeText(lParam, 2048); break;
        case WM_VLT_OLD_TRANS_FILE_LINK_RSP: p.payload = TakeText(lParam, 29); break;
        // Both parameters own heap memory here: wParam a 12-byte text, lParam the record. Each is
        // copied and freed separately.
        case WM_VLT_FLOCK_BAN_USER:
            p.wParam = TakeText(static_cast<platform::LPARAM>(wParam), 12);
            p.payload = Take<BAN_USER_INFO>(lParam);
            break;
        case WM_VLT_LOGIN_RESULT: p.payload = Take<vlt::LOGIN_RESULT_INFO>(lParam); break;
        case WM_VLT_RECV_MESSAGE: {
            // A chat or system line: kept as "<chat type>-<key>:<text>".
            auto* flag = reinterpret_cast<CHAT_FLAG_INFO*>(wParam);
            auto* record = reinterpret_cast<CVLTChatHistoryInfo*>(lParam);
            // Builds a string of its own before the two records are deleted below. Chat type 0
            // with key "bob" and text "hi" gives "0-bob:hi".
            const std::string line = std::to_string(flag->ChatType) + "-" + vlt::FieldText(flag->ChatFlag) + ":" +
                                     std::string(record->TextView());
            p.payload.assign(line.begin(), line.end());
            // The terminator lets Text() and plain C-string reads find the end of the line.
            p.payload.push_back(0);
            delete flag;
            delete record;
            break;
        }
        // The message is still recorded, by number only. Its parameters are neither read nor
        // freed, so a message that carries a heap payload needs a case of its own.
        default: break;                            // no payload
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_posted.push_back(std::move(p));
        // Nonzero means the payload was taken. SendToWindowAndWait releases the payload on 0,
        // which after the copying above would free it a second time.
        return 1;
    }

    // Returns a copy made under the lock, so the caller can walk it while further messages arrive.
    std::vector<Posted> Messages() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_posted;
    }
    std::vector<Posted> Of(uint32_t msg) const
    {
        std::vector<Posted> out;
        // Filters the copy from Messages() and takes no lock here, because m_lock is not
        // recursive. Arrival order is kept, so element 0 is the earliest match since the last
        // Clear().
        for (const Posted& p : Messages())
            if (p.msg == msg)
                out.push_back(p);
        return out;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_posted.clear();
    }

private:
    template <class T>
    static std::vector<uint8_t> Take(platform::LPARAM lParam)
    {
        // The pointer must be non-null and come from new T: sizeof(T) bytes are read and a plain
        // delete follows.
        auto* rec = reinterpret_cast<T*>(lParam);
        std::vector<uint8_t> out(sizeof(T));
        std::memcpy(out.data(), static_cast<const void*>(rec), sizeof(T));
        delete rec;
        return out;
    }
    static std::vector<uint8_t> TakeText(platform::LPARAM lParam, std::size_t size)
    {
        auto* text = reinterpret_cast<char*>(lParam);
        // Copies exactly size bytes and does not stop at a terminator, so the array must be at
        // least that long and come from new[].
        std::vector<uint8_t> out(text, text + size);
        delete[] text;
        return out;
    }

    platform::HWND m_hwnd = nullptr;
    mutable std::mutex m_lock;
    std::vector<Posted> m_posted;
};

// Filled by brace initialisation in the order chat type, key, kind, text, so the members must keep
// this order.
struct SystemLine {
    int chatType;
    std::string key;
    int kind;
    std::string text;
};

struct Box {
    std::string text, title;
};

// Stands in for both the link and the windows' services, so one object shows everything an
// exchange did. The lists are guarded by lock; the counters and flags are atomic and can be polled
// without it.
class FakeExchangeServices : public IVLTExchangeLink, public IVLTExchangeServices {
public:
    void SendFrame(const vlt::Frame& frame) override
    {
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(frame);
        // Runs with lock still held: a callback that calls Frames(), Boxes() or Lines() would
        // deadlock, so it should work from the frame it is given.
        if (onSend)
            onSend(frame);
    }
    void SetStopFlag(bool stop) override { stopFlag = stop; }
    void ReConnect() override { ++reconnects; }
    platform::HWND GetMainWindow() override { return mainWindow; }
    platform::HWND GetSearchWindow() override { return searchWindow; }
    void SendToWindowAndWait(platform::HWND window, uint32_t msg, void* payload, void (*release)(void*)) override
    {
        // The test thread is the GUI thread: the window runs at once and frees the payload.
        if (platform::SendMessage(window, msg, 0, reinterpret_cast<platform::LPARAM>(payload)) == 0)
            release(payload);
        ++synchronousSends;
    }
    void PostMessageBox(const std::string& text, const std::string& title) override
    {
        std::lock_guard<std::mutex> guard(lock);
        boxes.push_back({text, title});
    }
    int AskOkCancel(const std::string& text, const std::string& title) override
    {
        {
            // The inner scope ends the lock before onAsk runs, so that callback, unlike onSend,
            // may use the locking getters.
            std::lock_guard<std::mutex> guard(lock);
            questions.push_back({text, title});
        }
        // Raised after the question is stored, so whoever sees the count go up also finds the
        // question in the list.
        ++asked;
        if (onAsk)
            onAsk();
        // Read only after onAsk has returned, so the callback can still decide the answer.
        return answer;
    }
    std::function<void()> onAsk;       // runs while the question is "open"
    void UpdateMyInfo() override { ++myInfoUpdates; }
    void CloseCreateFlockDialog() override { ++dialogsClosed; }
    void InsertSystemMessage(int chatType, const std::string& key, int noticeKind, const std::string& text) override
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back({chatType, key, noticeKind, text});
    }
    std::vector<vlt::Frame> Frames()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
    std::vector<Box> Boxes()
    {
        std::lock_guard<std::mutex> guard(lock);
        return boxes;
    }
    std::vector<SystemLine> Lines()
    {
        std::lock_guard<std::mutex> guard(lock);
        return lines;
    }

    // Public so that a test can hold it while reading the lists directly; the getters lock it
    // themselves and must not be called with it held.
    std::mutex lock;
    std::vector<vlt::Frame> frames;
    std::vector<Box> boxes, questions;
    std::vector<SystemLine> lines;
    std::function<void(const vlt::Frame&)> onSend;
    std::atomic<int> answer{1};
    std::atomic<int> asked{0};
    std::atomic<bool> stopFlag{false};
    std::atomic<int> reconnects{0}, synchronousSends{0}, myInfoUpdates{0}, dialogsClosed{0};
    // Both handles stay null until the test assigns them, for example from
    // RecordingWindow::Handle().
    platform::HWND mainWindow = nullptr;
    platform::HWND searchWindow = nullptr;
};

}  // namespace exchange_test
