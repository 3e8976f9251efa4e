// Day-file records read one at a time, for the bulk readers (the conversion of old logs into the history
// database): one record object is filled anew for each record, nothing is allocated per record. The format
// and reading rules are those of CVLTChatHistoryList, whose parser is this one.
//
// Threads: any; the record handed to `each` lives only for that call.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class CVLTChatHistoryInfo;

namespace vlt {

// Calls `each` with every complete record of day-file bytes, in file order.
void ForEachDayFileRecord(const std::string& bytes, const std::function<void(const CVLTChatHistoryInfo&)>& each);
// The same, with the bytes each record was read from: [begin, end) runs from its begin line to the end of
// its end line, that line's break included (the backup import keeps records as the bytes they are).
void ForEachDayFileRecordSpan(const std::string& bytes,
                              const std::function<void(const CVLTChatHistoryInfo&, size_t begin, size_t end)>& each);
// Reads one day file (GBK path) and does the same; false when it cannot be read.
bool ForEachDayFileRecordIn(const std::string& path, const std::function<void(const CVLTChatHistoryInfo&)>& each);

}  // namespace vlt
