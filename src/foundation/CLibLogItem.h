// CLibLogItem — one log channel: a folder holding one file per day (or one file), written a line at a
// time. The day's file stays open between lines and every line goes to the system with one write, so a
// crash loses no line that was logged; the file is reopened at a new day or after a failed write.
//
// Threads: WriteLog() may be called from any thread; a locked channel serialises its writers with its
// own lock. SetLogItem()/Init() run only while the channel is not yet shared (CLibLog builds a new table
// and publishes it whole).
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

class CLibLogItem {
public:
    CLibLogItem() = default;
    CLibLogItem(const CLibLogItem&) = delete;
    CLibLogItem& operator=(const CLibLogItem&) = delete;

    // Back to "not configured": writes nothing.
    void Init();
    // name is cut at 31 characters like the original's field; prefix is the folder and file-name start,
    // e.g. "<base>/Log/NOMAL/NOMAL_", kept whole.
    void SetLogItem(std::string_view name, int level, std::string_view prefix, bool daily, bool locked);

    // Writes "HH:MM:SS mmm <text>\r\n" to <prefix>YYYYMMDD.log (daily) or
    // "YYYYMMDD HH:MM:SS mmm <text>\r\n" to <prefix>.log. Nothing when disabled or level is above the
    // channel's; a file that cannot be opened costs only this line.
    void WriteLog(int level, std::string_view text);

    bool IsEnabled() const { return m_enabled; }
    const std::string& Name() const { return m_name; }

private:
    bool m_enabled = false;
    std::string m_name;
    int m_level = 0;
    std::string m_prefix;
    bool m_daily = false;
    bool m_locked = false;
    std::mutex m_lock;                 // serialises the writers and guards the open file
    platform::AppendOnlyFile m_file;
};
