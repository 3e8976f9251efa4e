// CVLTChatHistoryList — the chat-history store of the logged-in user: one folder per conversation under
// <data>/usermessages/CONTACT (or flockmessages/FLOCK), one GBK text file per day ("YYYYMMDD.dat", named
// after the local date the record was written), a header file CONTACT.txt holding the peer's display name,
// an index of every conversation's day files, and (while DBFlag is 2) the same records in the database.
//
// Record format, every line ending in CR LF:
//   ==!@#$%OneMsgBegin%$#@!==<sender id>
//   ==Cname==<sender name>
//   ==Time==<"%.9f" day number in UTC+8>
//   ==TimeC==<YYYY-MM-DD HH:MM:SS:mmm, local time and |stamp|>
//   ==Font==<chat font text>
//   <text lines; without the 7-byte "[bs%03d]" prefix when the record has a stamp>
//   ==!@#$%OneMsgEnd%$#@!==
// Single-line fields lose CR and LF; a text line that would read as a marker line is written with one
// space in front of it, so a received text can neither forge nor hide records. Files written elsewhere
// read the same as before.
//
// Ownership: a member of the data manager, one for the process. The database it writes through is not
// owned. Records returned by GetHistory() belong to the caller.
// Threads: any thread (GUI, batch sending, search, conversion, import). Two locks, always taken in the
// order index lock, then file lock; the database lock comes after both. The header sink is called without
// either lock held. The database rows go in on the writer's thread (CVLTHistoryWriter.h), which takes the
// database lock alone: a thread that holds the database lock never writes the history or waits for it.
// Another copy of the program on the same folder appends to the same day files: a record goes in with its day
// file held (flock), so that it lands where the file's size said.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/CVLTChatHistoryInfo.h"
#include "data/CVLTHistoryDatabase.h"
#include "data/CVLTHistoryWriter.h"

class CVLTChatHistoryList {
public:
    static constexpr const char* kBeginMarker = "==!@#$%OneMsgBegin%$#@!==";
    static constexpr const char* kEndMarker = "==!@#$%OneMsgEnd%$#@!==";

    CVLTChatHistoryList();
    ~CVLTChatHistoryList();
    CVLTChatHistoryList(const CVLTChatHistoryList&) = delete;
    CVLTChatHistoryList& operator=(const CVLTChatHistoryList&) = delete;

    // A contact (account or flock id) that names a folder or a table: one path component.
    static bool IsValidContact(const std::string& contact);
    // The index key of a contact: its first 15 characters.
    static std::string MakeContactKey(const std::string& contact);

    // The user's data folder ("<program>/users/<id>/data"); set before any message can be written.
    void SetBaseDir(const std::string& baseDir);
    std::string GetBaseDir() const;
    // The database the records also go to while `dbEnabled` answers true (DBFlag 2). Not owned.
    void SetDatabase(CVLTHistoryDatabase* database, std::function<bool()> dbEnabled);
    // Where the contact headers found by LoadHistoryIndex go (the data manager's contact-header map, which
    // the friend and flock maps feed too): name, kind (0 friend, 1 flock), header text (may be empty).
    void SetHeaderSink(std::function<void(const std::string&, int, const std::string&)> sink);
    // The database writer (CVLTHistoryWriter): a record's row goes in with the writer's next transaction,
    // read from its day file, not within WriteHistory. Flush waits until every row written so far is in;
    // Stop does that and ends the writer's thread (before the database goes); Reconcile puts in the rows of
    // every day file that are not in (after log-in while DBFlag is 2, and at the end of the conversion, once
    // it is 2, with what the conversion put in: CVLTHistoryWriter::Reconcile); DropLeftOutRows forgets what the
    // writer knows of the database (it is rebuilt from the day files).
    void FlushDatabase();
    void StopDatabaseWriter();
    int ReconcileDatabase(const CVLTHistoryWriter::Converted* converted = nullptr, bool* taken = nullptr);
    void DropLeftOutRows();
    // Called before a day file under the data folder `dataDir` is replaced (a recall, an import's merge, a new
    // day file), without a lock held: records that runs which ended wrote and had not marked done are settled
    // while they stand where those runs noted them (CVLTKeepMsgQueue::SettleLeft); the replacement may move
    // them.
    void SetBeforeReplace(std::function<void(const std::string& dataDir)> hook);
    // Makes a running LoadHistoryIndex stop (the data manager is closing); false lets it run again.
    void RequestStop(bool stop = true) { m_bStop = stop; }

    bool LoadHistoryIndex(const std::string& baseDir, int flockFlag);
    void ClearHistoryIndex();
    void SortDayFiles();
    int GetDayFileCount(const std::string& contact);
    int FindDayFileIndex(const std::string& contact, const std::string& dayFileName);
    std::vector<std::string> GetDayFileList(const std::string& contact);

    // Records of the contact's day files at positions first..last (last -1: to the end); nullptr when the
    // contact is empty or has no day files.
    std::unique_ptr<ChatHistoryRecords> GetHistory(const std::string& contact, int first, int last);
    // Appends the complete records of one day file; false when it cannot be opened. Takes no lock.
    bool ReadDayFile(ChatHistoryRecords* records, const std::string& path);

    // Called by WriteHistory under the file lock just before the record's bytes go into their day file: the
    // day file's name, the offset they start at, and the bytes; false keeps the record from being written now.
    using BeforeWrite = std::function<bool(const std::string& dayFile, uint64_t offset, std::string_view bytes)>;
    bool WriteHistory(const std::string& contact, const CVLTChatHistoryInfo& record, int flockFlag,
                      const BeforeWrite& beforeWrite = {});
    // Whether a record a run that ended wrote (or was about to write) stands whole in the day file `dayFile` of
    // the conversation under the data folder `dataDir` at `offset`, as `bytes`: true when it does, also after
    // its end was written now because the day file ended inside it with its first bytes. False when the day
    // file holds anything else there, or too little.
    bool SettleRecord(const std::string& dataDir, int flockFlag, const std::string& contact, const std::string& dayFile,
                      uint64_t offset, const std::string& bytes);
    bool WriteNewHistory(const std::string& contact, const std::string& dayFileName,
                         const std::vector<const CVLTChatHistoryInfo*>& records, int flockFlag);
    // The bytes of one day file as they are; false (and a line) when it cannot be read. Takes no lock.
    static bool ReadDayFileBytes(const std::string& path, std::string* bytes);
    // Replaces the day file at `path` with what `edit` makes of its bytes, read while the file is held (flock)
    // as the recall reads it: a record another copy of the program appends meanwhile waits, and goes into the
    // new file. The new file goes in through a temporary file and a rename; no index or header is touched, and
    // the database's rows of the file go in again from it. Nothing is written when `edit` gives false, or when
    // there is no such file (false then too), and false when it cannot be written.
    using DayFileEdit = std::function<bool(const std::string& old, std::string* bytes)>;
    bool EditDayFile(const std::string& path, const DayFileEdit& edit);
    bool DeleteHistory(const std::string& contact, const CVLTChatHistoryInfo& notice, int flockFlag);

    bool WriteContactHeader(const std::string& contact, const std::string& text, int flockFlag);
    std::string GetLastMessageTime(const std::string& contact);

    // The bytes of one record in the day-file format, and the "==TimeC==" value of a record.
    static std::string FormatRecord(const CVLTChatHistoryInfo& record);
    static std::string FormatTimeC(const CTimeValue& time, int stamp);
    // The message text as it is stored: without the "[bs%03d]" prefix when the record has a stamp.
    static std::string StoredText(const CVLTChatHistoryInfo& record);
    // Parses day-file bytes into records (appending).
    static void ParseDayFile(const std::string& bytes, ChatHistoryRecords* records);
    // The database row WriteHistory makes of a record, and the rows of the records of day-file bytes as
    // WriteHistory made them (their time and font texts as their lines hold them).
    static CVLTHistoryDatabase::Row RowOf(const CVLTChatHistoryInfo& record);
    static std::vector<CVLTHistoryDatabase::Row> RowsOfDayFileBytes(const std::string& bytes);
    // "YYYYMMDD.dat".
    static bool IsDayFileName(const std::string& name);
    // The day file a path names in the data folder `baseDir`; false when it names none.
    static bool DayFileOfPath(const std::string& baseDir, const std::string& path, CVLTHistoryDatabase::DayFile* file);

private:
    std::string ConversationDir(const std::string& contact, int flockFlag) const;
    static std::string ConversationDirIn(const std::string& baseDir, const std::string& contact, int flockFlag);
    void AddDayFile(const std::string& contact, const std::string& path);
    void BeforeReplace(const std::string& dataDir) const;
    // Under the file lock: replaces the day file, held (flock) while it is read and replaced, with `bytes`,
    // or with what `edit` makes of its bytes (nothing is written when it gives false); then, when `tell` (the
    // database is written), tells the writer. `base` is the data folder, looked up before the file lock.
    bool ReplaceDayFileLocked(const std::string& base, bool tell, const std::string& path, const std::string& bytes,
                              const DayFileEdit& edit = {});
    // Whether the database is written (DBFlag 2): taken before the file lock (the index lock never follows
    // it) and asked under it, where a day file is written. ReconcileDatabase waits for the file lock before
    // its look, so that a write which found the database off, while the conversion turned it on, is in its
    // day file by then; one that finds it on tells the writer.
    struct DatabaseSwitch {
        bool present = false;
        std::function<bool()> enabled;
        bool On() const { return present && enabled && enabled(); }
    };
    DatabaseSwitch Switch() const;
    // Under the day file's lock (held on `fd`): tells the writer of a record appended to a file that stood as
    // `before` until then.
    void TellGrew(const std::string& base, const CVLTHistoryDatabase::DayFile& file, int fd, const struct stat& before);

    mutable std::recursive_mutex m_indexLock;   // guards the index, the base folder and the settings
    std::recursive_mutex m_fileLock;            // guards reading and writing day files
    std::string m_strBaseDir;
    std::map<std::string, std::vector<std::string>> m_dayFiles;
    std::function<void(const std::string&, int, const std::string&)> m_headerSink;
    std::function<void(const std::string&)> m_beforeReplace;
    std::map<std::string, std::string> m_writtenHeaders;   // conversation folder -> header text written last
    CVLTHistoryDatabase* m_database = nullptr;
    std::function<bool()> m_dbEnabled;
    std::atomic<bool> m_bStop{false};
    CVLTHistoryWriter m_writer;
};
