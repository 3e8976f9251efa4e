// Day-file records read one at a time, for the bulk readers (the conversion of old logs into the history
// database): one record object is filled anew for each record, nothing is allocated per record. The format
// and reading rules are those of CVLTChatHistoryList, whose parser is this one.
//
// Threads: any; the record handed to `each` lives only for that call.
#pragma once

#include <functional>
#include <string>

class CVLTChatHistoryInfo;

namespace vlt {

// Calls `each` with every complete record of day-file bytes, in file order.
void ForEachDayFileRecord(const std::string& bytes, const std::function<void(const CVLTChatHistoryInfo&)>& each);
// Reads one day file (GBK path) and does the same; false when it cannot be read.
bool ForEachDayFileRecordIn(const std::string& path, const std::function<void(const CVLTChatHistoryInfo&)>& each);

}  // namespace vlt
