// CLibLog — the fixed table of 100 log channels, addressed 0 to 99. An index outside the table means
// channel 0; a channel inside the table that was never configured writes nothing.
//
// Ownership: owns its channels. Threads: Init()/AddLogItem() while the table is private to its builder;
// WriteLogItem() from any thread once it is published (see CQDLogManager).
#pragma once

#include <array>
#include <string_view>

#include "foundation/CLibLogItem.h"

class CLibLog {
public:
    static constexpr int kChannelCount = 100;

    CLibLog() = default;
    virtual ~CLibLog() = default;
    CLibLog(const CLibLog&) = delete;
    CLibLog& operator=(const CLibLog&) = delete;

    // Every channel back to "not configured".
    void Init();
    void Uninit();
    void AddLogItem(int index, std::string_view name, int level, std::string_view prefix, bool daily, bool locked);
    void WriteLogItem(int index, int level, std::string_view text);

    const CLibLogItem& Item(int index) const { return m_items[static_cast<size_t>(Clamp(index))]; }

private:
    static int Clamp(int index) { return index < 0 || index >= kChannelCount ? 0 : index; }

    std::array<CLibLogItem, kChannelCount> m_items;
};
