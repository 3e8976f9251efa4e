// CVLTKeepMsgQueue — the stored messages the chat link received at log-in, first in first out, waiting for the
// pacer that hands them to the main window one per 20 ms. The server delivers them in one burst and may deliver
// any number (a message of a few hundred bytes on the wire is a record of more than 8 KB here), while the pacer
// takes fifty a second: the queue keeps at most kInMemory of them in memory and the later ones, in their order,
// in a file of the user's folder (the spill file), from which it takes them back as the pacer drains the memory.
// Nothing delivered is dropped: without a spill file, or when it cannot be written, a message stays in memory,
// and a line says so once.
//
// The spill file is removed when the queue has taken everything back, is cleared or goes. It is written
// through and keeps the place of the first message not taken back yet, so a run that ends early (killed, a
// power cut) leaves the messages the server handed out and no window has had: setting the path at the next
// log-in takes them over, to come first; a file that is not a spill file, or has none, is removed then.
//
// Threads: any; every operation holds the queue's lock, file work included, so the order holds across threads.
// Ownership: the queue owns its items until Pop or Take hands them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "data/VLTChatRecords.h"

class CVLTKeepMsgQueue {
public:
    // About 8 MB of records; a burst of this many is paced in 20 s.
    static constexpr std::size_t kInMemory = 1000;

    CVLTKeepMsgQueue() = default;
    ~CVLTKeepMsgQueue();
    CVLTKeepMsgQueue(const CVLTKeepMsgQueue&) = delete;
    CVLTKeepMsgQueue& operator=(const CVLTKeepMsgQueue&) = delete;

    // Where messages beyond kInMemory wait (GBK path); "" for none. Set while the queue is empty (at log-in);
    // a file left there by a run that ended early is taken over (see above).
    void SetSpillPath(const std::string& path);

    // Appends an item; -1 (nothing kept) when it lacks its conversation or message, else 0.
    int Push(std::unique_ptr<KEEP_MSG_ITEM> item);
    // The oldest item, or nullptr when there is none or the queue is held.
    std::unique_ptr<KEEP_MSG_ITEM> Pop();
    // An item Pop gave out that could not be delivered: the oldest again.
    void GiveBack(std::unique_ptr<KEEP_MSG_ITEM> item);
    // The oldest items, at most `max` (memory first, then the spill file), also while held.
    std::deque<std::unique_ptr<KEEP_MSG_ITEM>> Take(std::size_t max);
    // Held: Pop hands out nothing (the end of the program takes what is left).
    void Hold(bool held);
    void Clear();

    std::size_t Count() const;            // all waiting, in memory and in the spill file
    std::size_t CountInMemory() const;

    // The spill file's record of one item, and back; false for bytes that are no whole record.
    static std::string Pack(const KEEP_MSG_ITEM& item);
    static bool Unpack(const std::string& bytes, KEEP_MSG_ITEM& item);

private:
    bool SpillLocked(const KEEP_MSG_ITEM& item);
    void TakeOverLeftSpillLocked();
    // Takes records of the spill file back while memory holds fewer than upTo / 2, up to upTo.
    void RefillLocked(std::size_t upTo);
    void CloseSpillLocked();

    mutable std::mutex m_lock;
    std::deque<std::unique_ptr<KEEP_MSG_ITEM>> m_items;
    bool m_held = false;
    std::string m_spillPath;
    std::FILE* m_spill = nullptr;
    int64_t m_readAt = 0;                 // the spill file's next record to take back
    std::size_t m_spilled = 0;            // records in the spill file not taken back yet
    std::size_t m_spilledInBurst = 0;     // for the line when the spill has been taken back
    bool m_overflowLogged = false;        // the line of messages kept in memory beyond kInMemory
};
