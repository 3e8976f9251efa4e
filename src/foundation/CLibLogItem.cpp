/*
 * Formats one log line with a local time stamp and appends it to the channel's file. SetLogItem
 * must have enabled the channel first, and Init disables it again and closes the file.
 */
#include "foundation/CLibLogItem.h"

#include <cstdio>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

void CLibLogItem::Init()
{
    m_enabled = false;
    m_name.clear();
    m_level = 0;
    m_prefix.clear();
    m_daily = false;
    m_locked = false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_file.Close();
}

void CLibLogItem::SetLogItem(std::string_view name, int level, std::string_view prefix, bool daily, bool locked)
{
    m_enabled = true;
    m_name.assign(name.substr(0, 31));
    m_level = level;
    m_prefix.assign(prefix);
    m_daily = daily;
    m_locked = locked;
}

void CLibLogItem::WriteLog(int level, std::string_view text)
{
    // Higher levels are more detailed: a channel of level 2 writes levels 0 to 2 and drops 3.
    if (!m_enabled || level > m_level) return;
    const platform::LocalTime now = platform::LocalNow();

    char stamp[64];
    std::string fileName = m_prefix;
    // A daily file carries the date in its name, so its lines need only the time. The stamp buffer
    // serves for the name first and then for the line.
    if (m_daily) {
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d.log", now.year, now.month, now.day);
        fileName += stamp;
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d %03d ", now.hour, now.minute, now.second, now.milliseconds);
    } else {
        fileName += ".log";
        std::snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d:%02d:%02d %03d ", now.year, now.month, now.day, now.hour,
                      now.minute, now.second, now.milliseconds);
    }
    std::string line;
    line.reserve(text.size() + 48);
    line += stamp;
    line += text;
    line += "\r\n";

    // The file stays open from line to line (a new day's name reopens it); the lock also guards it.
    std::lock_guard<std::mutex> guard(m_lock);
    m_file.Append(fileName, line);
}
