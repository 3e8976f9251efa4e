/*
 * Forwards set-up and log lines to the channel at the given index, which Clamp first turns into a
 * valid one (100 or -1 becomes 0).
 */
#include "foundation/CLibLog.h"

void CLibLog::Init()
{
    for (auto& item : m_items) item.Init();
}

void CLibLog::Uninit()
{
    Init();
}

void CLibLog::AddLogItem(int index, std::string_view name, int level, std::string_view prefix, bool daily, bool locked)
{
    m_items[static_cast<size_t>(Clamp(index))].SetLogItem(name, level, prefix, daily, locked);
}

void CLibLog::WriteLogItem(int index, int level, std::string_view text)
{
    m_items[static_cast<size_t>(Clamp(index))].WriteLog(level, text);
}
