#include "foundation/CQDLogManager.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "foundation/CLibLog.h"
#include "platform/FileSystem.h"

namespace {

struct Channel {
    int index;
    const char* name;   // "NOMAL" is spelled so on disk; log readers look for it
};
constexpr Channel kChannels[] = {{0, "NOMAL"}, {1, "Error"}, {2, "File"}, {3, "Commit"}};

// The published table. Writers copy the pointer under the lock and write without it, so a re-init never
// waits for a slow disk and an old table lives until its last writer lets go. The holder is never
// destroyed: a thread that still logs while the process's static objects go finds it intact.
struct Published {
    std::mutex lock;
    std::shared_ptr<CLibLog> table;
};

Published& P()
{
    static Published* published = new Published;
    return *published;
}

std::shared_ptr<CLibLog> CurrentTable()
{
    std::lock_guard<std::mutex> guard(P().lock);
    return P().table;
}

void Publish(std::shared_ptr<CLibLog> table)
{
    std::shared_ptr<CLibLog> old;
    {
        std::lock_guard<std::mutex> guard(P().lock);
        old = std::move(P().table);
        P().table = std::move(table);
    }
    // old is released here, outside the lock (its last writer may still hold it).
}

std::shared_ptr<CLibLog> CreateLogChannels(const std::string& dir)
{
    auto table = std::make_shared<CLibLog>();
    table->Init();
    const std::string logDir = platform::JoinPath(dir, "Log");
    platform::MakeDirs(logDir);
    for (const Channel& c : kChannels) {
        const std::string channelDir = platform::JoinPath(logDir, c.name);
        platform::MakeDir(channelDir);
        table->AddLogItem(c.index, c.name, 1, channelDir + "/" + c.name + "_", true, true);
    }
    return table;
}

}  // namespace

int CQDLogManager::InitLog(const std::string& dir)
{
    Publish(CreateLogChannels(dir));
    return 1;
}

void CQDLogManager::UninitLog()
{
    Publish(nullptr);
}

bool CQDLogManager::IsOpen() { return CurrentTable() != nullptr; }

void CQDLogManager::WriteLog(int channel, const char* fmt, ...)
{
    if (fmt == nullptr) return;
    std::shared_ptr<CLibLog> table = CurrentTable();
    if (!table) return;
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (n < 0) return;
    if (n > kMaxText) n = kMaxText;
    std::string text(buf, static_cast<size_t>(n));
    text += '\n';
    table->WriteLogItem(channel, 1, text);
}
