// CVLTFailedMessages — the user's own messages that never reached the server (the chat link lost them with a
// connection, or could not write them), kept for the program's run so that every view of their conversation
// shows them as failed: the conversation view however often it is drawn again (a switch between the merged
// window's conversations, "查看更多记录", a window opened again) and the history views. A message is known
// by its identity in the conversation, as its receipt and its recall know it: the conversation (the friend's
// account or the flock's id), the sender, the send time in seconds and the millisecond stamp. The day files
// keep no mark of it: their format is read by other clients too.
//
// Ownership: a member of the data manager. Threads: any (the link notes a loss on its own threads, the views
// ask on the GUI thread); one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

class CVLTFailedMessages {
public:
    void Note(const std::string& conversation, const std::string& sender, int32_t sendTime, int stamp);
    bool Contains(const std::string& conversation, const std::string& sender, int32_t sendTime, int stamp) const;

private:
    using Key = std::tuple<std::string, std::string, int32_t, int>;
    mutable std::mutex m_lock;
    std::set<Key> m_messages;
};
