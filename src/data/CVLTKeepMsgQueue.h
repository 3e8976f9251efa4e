// CVLTKeepMsgQueue — the stored messages the chat link received at log-in, first in first out, waiting for the
// pacer that hands them to the main window one per 20 ms, which writes them to the history.
//
// The server hands a stored message out once, so the queue writes every message it takes to a file of the
// user's folder (the spill file) before anything else happens to it, and the message stays named there until
// its record stands in its day file: the main window notes in the file, before it writes the record, in which
// day file, at which offset and with which bytes the record is to stand (NoteWrite; a record whose place
// could not be noted is not written now), and marks the message done once the record is written (Done). A run
// that ends early (killed) leaves the file; the next log-in takes it over: a message marked done is left, a
// message whose record stands whole at its noted place is done (a record the end of its day file cut short
// there is finished first), and every other one waits again, before the new ones. The place is checked byte
// for byte, never guessed from fields a peer may repeat: no message the queue took is lost, and none is
// written twice. Nothing is synced to the disk: what the kernel holds survives a kill, not a power cut. A
// damaged stretch of a file is logged and skipped to the next whole entry; what follows the last whole entry
// is cut off. A file that cannot be opened or read is logged and left for the next start.
//
// A message whose record could not be written (a full disk) is not given up: NotWritten puts it back in its
// place, before every later one, and the queue hands out nothing for RetryInterval, after which it comes
// first again; a message handed out while one before it waits again goes back too (ComesNext), so the
// records go in in order. The main window hands a live message it could not write to the queue the same way.
// Such a message is marked shown (Shown; in the file too): the main window showed it when it came, and only
// its record and its receipt are left, also for a later start that takes it over.
//
// At most kInMemory messages are held in memory; the later ones wait in the file only and are read back as
// the pacer drains the memory. Without a file, or while it cannot be written, a message waits in memory only
// (a line says so), after those in the file; the file is tried again after RetryInterval, and the messages
// memory only holds go into it, in order, once it takes them (also at Clear). A file goes when every message
// in it is done; one with messages not done (a write of the history failed) is left for the next start, also
// by Clear.
//
// The file keeps room ahead of its end (space claimed from the disk but not yet in its size, kReserve bytes
// when it is made and topped up as it fills), so that messages still go into it once the disk is full: the
// stored messages waiting when the user's folder fills, and the live ones whose records cannot be written
// then. A note (NoteWrite) takes room of its own, never the room kept: a record that cannot be written retried
// on a full disk does not eat it up. A file left for the next start gives its room back.
//
// What the end (Clear) can keep in no file, the room used up or none to be had, is forgotten: a line says so,
// and TakeNotKept tells the conversations and how many of each, so that the user can be told before the
// program ends.
//
// Each process writes a file of its own, locked (flock) while the process has it open: the first free name of
// the spill path and the path with ".1" ... ".63" added, so a second copy of the program on the same user's
// folder keeps its own. SetSpillPath takes over every such file no live process holds.
//
// Threads: any; every operation holds the queue's lock, file work included, so the order holds across
// threads. NoteWrite is called under the history's file lock; SetSpillPath checks day files (the settler
// takes that lock) without the queue's lock held. Ownership: the queue owns its items until Pop or Take hands
// them out; a message handed out carries its ticket (CVLTChatHistoryInfo::nKeepTicket) for NoteWrite and Done.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "data/VLTChatRecords.h"

class CVLTKeepMsgQueue {
public:
    // About 8 MB of records; a burst of this many is paced in 20 s.
    static constexpr std::size_t kInMemory = 1000;
    // Names a process may write: the spill path, then the path with ".1" ... added.
    static constexpr int kFileNames = 64;
    // The room a file keeps ahead of its end: some 2,500 messages of a line or two.
    static constexpr int64_t kReserve = 512 * 1024;

    // Looks at the noted place of a message whose record may have been written when its run ended: true when
    // the record stands whole there, after finishing it when the day file ends inside it with its first bytes.
    using Settler = std::function<bool(const KEEP_MSG_ITEM& item, const std::string& dayFile, uint64_t offset,
                                       const std::string& bytes)>;

    CVLTKeepMsgQueue() = default;
    ~CVLTKeepMsgQueue();
    CVLTKeepMsgQueue(const CVLTKeepMsgQueue&) = delete;
    CVLTKeepMsgQueue& operator=(const CVLTKeepMsgQueue&) = delete;

    void SetSettler(Settler settler);
    // Where the files go (GBK path); "" for none. At each log-in, before its stored messages: the files of
    // runs that ended early are taken over (see above). A file this queue writes keeps its name.
    void SetSpillPath(const std::string& path);

    // Appends an item; -1 (nothing kept) when it lacks its conversation or message, else 0.
    int Push(std::unique_ptr<KEEP_MSG_ITEM> item);
    // The oldest item, or nullptr when there is none or the queue is held.
    std::unique_ptr<KEEP_MSG_ITEM> Pop();
    // An item Pop gave out that could not be delivered: waits again in its place, before every later one.
    void GiveBack(std::unique_ptr<KEEP_MSG_ITEM> item);
    // False when a message that came before the handed-out one `ticket` waits again (its record could not
    // be written): this one goes back too (GiveBack). True for ticket 0 and one not handed out.
    bool ComesNext(uint64_t ticket) const;
    // The record of a message could not be written: a handed-out one waits again in its place, any other (a
    // live message) is taken as Push takes it; Pop hands out nothing for RetryInterval. -1 when it lacks its
    // conversation or message.
    int NotWritten(std::unique_ptr<KEEP_MSG_ITEM> item, bool shown = false);
    // Whether the handed-out message `ticket` was shown before (NotWritten): only its record is left.
    bool Shown(uint64_t ticket) const;
    // True while a message shown before its record could be written waits here: a live message then goes
    // behind it (NotWritten) rather than into the history before it.
    bool HoldsShown() const;
    void SetRetryInterval(std::chrono::milliseconds interval);
    // The room the files made from now on keep ahead of their ends (kReserve; 0 none).
    void SetReserve(int64_t bytes);
    // The oldest items, at most `max` (memory first, then the files), also while held.
    std::deque<std::unique_ptr<KEEP_MSG_ITEM>> Take(std::size_t max);
    // A message handed out is about to be written to its day file `dayFile` at `offset` as `bytes`: true when
    // that is noted, or there is nothing to note (ticket 0, one not handed out, or one no file names); false
    // when its file could not take the note, and the record must not be written now (NotWritten).
    bool NoteWrite(uint64_t ticket, const std::string& dayFile, uint64_t offset, std::string_view bytes);
    // A message handed out is in the history, or needs no record (a receipt): it is not given out again.
    void Done(uint64_t ticket);
    // Held: Pop hands out nothing (the end of the program takes what is left).
    void Hold(bool held);
    // Forgets every item; the files of messages not done stay for the next start, and those memory only
    // holds go into one first when it takes them (the room it kept included).
    void Clear();
    // The conversations (chat type, id) of the messages Clear could keep in no file, with how many of each,
    // since the last call; emptied.
    std::map<std::pair<int, std::string>, int> TakeNotKept();

    // Settles the files at `path` (and its numbered names) that no live process holds, as a log-in takes them
    // over, and leaves them for the next start: a record a run that ended wrote is found at the place it noted
    // and its message marked done. Called before a day file is replaced (a recall, an import's merge), which
    // may move the records in it.
    static void SettleLeft(const std::string& path, const Settler& settler);

    std::size_t Count() const;            // all waiting, in memory and in the files (not those handed out)
    std::size_t CountInMemory() const;

    // The spill file's bytes of one item, and back; false for bytes that are no whole item.
    static std::string Pack(const KEEP_MSG_ITEM& item);
    static bool Unpack(const std::string& bytes, KEEP_MSG_ITEM& item);

private:
    struct Waiting {
        std::unique_ptr<KEEP_MSG_ITEM> item;
        int file = -1;                    // the file that names it, -1 none
        int64_t place = -1;               // where its entry starts there
        uint64_t order = 0;               // its place in the order the queue took the messages
        bool shown = false;
    };
    struct Place {
        int file = -1;
        int64_t place = -1;
        uint64_t order = 0;
        bool shown = false;
    };
    // One spill file this process holds (locked): its messages not read into memory yet, in order, and how
    // many of its messages are not done.
    struct File {
        std::string path;
        int fd = -1;
        int64_t end = 0;
        std::deque<int64_t> unread;
        std::size_t open = 0;
        std::size_t shown = 0;            // of the messages a run that ended left, those marked shown
        int64_t reserved = 0;             // where the room claimed for it ends (beyond `end`: not in its size)
        bool reservable = true;           // false where the file system claims no room ahead
    };

    using Clock = std::chrono::steady_clock;

    int PushLocked(std::unique_ptr<KEEP_MSG_ITEM> item, bool shown = false);
    Waiting& GiveBackLocked(std::unique_ptr<KEEP_MSG_ITEM> item);
    Place AppendMessageLocked(const KEEP_MSG_ITEM& item, bool evenNow = false);
    // Writes the messages memory only holds into the file, in order, while it takes them; none while one of
    // them is handed out (it may come back, and goes first) unless `atEnd`.
    void SpillMemoryOnlyLocked(bool atEnd);
    bool MakeLiveFileLocked();
    // Appends one entry at the file's end, written through; false (and nothing appended) when it fails. A
    // message may use the room kept (and tops it up while it can); a note claims room of its own.
    bool Append(File& file, const std::string& entry, bool note = false) const;
    // Gives back the room a file kept ahead of its end.
    static void GiveBackRoom(File& file);
    // Reads messages of the files back while memory holds fewer than upTo / 2, up to upTo.
    void RefillLocked(std::size_t upTo);
    std::unique_ptr<KEEP_MSG_ITEM> HandOutLocked();
    void DoneLocked(const Place& place);
    void CloseIfFinishedLocked(int id);
    void CloseFileLocked(int id, bool remove);
    // A file of a run that ended: settled as the next start must see it (File::open 0 when nothing waits).
    // A file that could not be read is left as it is (File::fd -1).
    static File TakeOver(int fd, const std::string& path, const Settler& settler);

    mutable std::mutex m_lock;
    std::deque<Waiting> m_items;
    std::map<int, File> m_files;          // in the order their messages come
    std::map<uint64_t, Place> m_handedOut;
    std::size_t m_unread = 0;             // messages of all files not read into memory
    int m_live = -1;                      // the file new messages go to
    int m_nextFile = 0;
    uint64_t m_lastTicket = 0;
    uint64_t m_nextOrder = 1;            // 0: before every other
    std::size_t m_memoryOnly = 0;         // messages no file names, waiting or handed out
    std::size_t m_memoryOnlyOut = 0;      // of them, those handed out
    std::size_t m_shown = 0;              // messages marked shown, not done
    bool m_held = false;
    bool m_fileFailed = false;            // a file could not be made or written: not tried before m_fileRetry
    Clock::time_point m_fileRetry{};
    Clock::time_point m_retryAt{};        // a record could not be written: Pop hands out nothing before
    std::chrono::milliseconds m_retryInterval{1000};
    std::string m_spillPath;
    Settler m_settler;
    bool m_overflowLogged = false;        // the line of messages kept in memory beyond kInMemory
    int64_t m_reserve = kReserve;
    std::map<std::pair<int, std::string>, int> m_notKept;
};
