// CVLTMsgReceiptMap — the messages the user sent that wait for the peer's receipt, keyed "%s-%d-%d"
// (conversation, send time in seconds, millisecond stamp). The receipt watchdog sweeps it once a second
// and turns every entry older than five seconds into a failure.
//
// The map keeps what the watchdog needs (conversation and send time), not a pointer to the chat window's
// record: the window owns that record and may drop it at any time, so a failure is handed to the window
// by its key (MSG_RECEIPT_TIMEOUT_INFO) and the window marks its own record.
//
// Threads: any; one lock for the map, held for a whole sweep.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// lParam of WM_VLT_MSG_RECEIPT_TIMEOUT: the message that got no receipt in time. Heap; the window frees it.
struct MSG_RECEIPT_TIMEOUT_INFO {
    std::string key;            // "%s-%d-%d" as registered
    std::string conversation;   // the peer's account or the flock id
    int32_t     sendTime = 0;
    int32_t     stamp = 0;
};

class CVLTMsgReceiptMap {
public:
    // More than this many whole seconds without a receipt is a failure.
    static constexpr int kTimeoutSeconds = 5;

    static std::string MakeKey(const std::string& conversation, int32_t sendTime, int32_t stamp);

    // Registers a sent message; a second registration of the same key replaces the first. False for an
    // empty conversation.
    bool Add(const std::string& conversation, int32_t sendTime, int32_t stamp);
    // The receipt arrived: true when the message was still waiting (it is removed).
    bool Remove(const std::string& key);
    size_t Size() const;
    void Clear();

    // Removes and returns, in key order, every entry whose send time lies more than kTimeoutSeconds
    // before `now`.
    std::vector<MSG_RECEIPT_TIMEOUT_INFO> Sweep(int32_t now);

private:
    mutable std::mutex m_lock;
    std::map<std::string, MSG_RECEIPT_TIMEOUT_INFO> m_map;
};
