// Which frames of the chat link carry a message of the user or a receipt, and the one box that names the
// messages that never went out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/CTimeValue.h"
#include "link/VLTChatMessageFrames.h"
#include "link/VLTMessageTypes.h"
#include "link/VLTSendFailures.h"
#include "platform/Cp936.h"

namespace {

constexpr int32_t kTime = 1700000000;

std::vector<char> ChatFrame(uint16_t type, const std::string& receiver, const std::string& text, int32_t time = kTime,
                            const std::string& flock = std::string())
{
    CVLTChatHistoryInfo info;
    info.SetSender("alice", "Alice");
    info.tmSendTime.SetTime(time);
    info.SetText(text);
    const vlt::Frame frame = vlt::BuildChatMessage(type, flock, receiver, info);
    return std::vector<char>(frame.begin(), frame.end());
}

vlt::FailedUserMessage Message(const std::string& receiver, const std::string& text, int32_t time = kTime)
{
    vlt::FailedUserMessage m;
    EXPECT_TRUE(vlt::ReadFailedUserMessage(ChatFrame(MSG_USER_MESSAGE, receiver, text, time), m)) << text;
    return m;
}

vlt::FailedUserMessage FlockMessage(const std::string& flock, const std::string& text, int32_t time = kTime)
{
    vlt::FailedUserMessage m;
    EXPECT_TRUE(vlt::ReadFailedUserMessage(ChatFrame(MSG_FLOCK_MESSAGE, "", text, time, flock), m)) << text;
    return m;
}

std::string Clock(int32_t time)
{
    const CTimeValue t(static_cast<int64_t>(time));
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.GetHour(), t.GetMinute(), t.GetSecond());
    return text;
}

std::string Gbk(const char* utf8) { return platform::Utf8StdToGbk(utf8); }

TEST(VLTSendFailures, OnlyTheUsersStampedMessagesToAFriendOrAFlockAreHis)
{
    const std::string recall = "[ch000]" + std::string(36, '\x01');
    const struct {
        const char* what;
        std::vector<char> frame;
        bool his;
        int stamp;
        bool receipt;
    } cases[] = {
        {"a typed piece", ChatFrame(MSG_USER_MESSAGE, "bob", "[bs042]hello %s"), true, 42, false},
        {"a batch message", ChatFrame(MSG_USER_MESSAGE, "bob", "[bs007]" + Gbk("【群发消息】hi")), true, 7, false},
        {"a receipt", ChatFrame(MSG_USER_MESSAGE, "bob", "[hz042]"), false, -1, true},
        {"a receipt's mark without its bracket", ChatFrame(MSG_USER_MESSAGE, "bob", "[hz042"), false, -1, false},
        {"a receipt's mark that is no number", ChatFrame(MSG_USER_MESSAGE, "bob", "[hz0x2]"), false, -1, false},
        {"a recall", ChatFrame(MSG_USER_MESSAGE, "bob", recall), false, -1, false},
        {"a stamp without its bracket", ChatFrame(MSG_USER_MESSAGE, "bob", "[bs042hello"), false, -1, false},
        {"a stamp that is no number", ChatFrame(MSG_USER_MESSAGE, "bob", "[bs04x]hello"), false, -1, false},
        {"no stamp", ChatFrame(MSG_USER_MESSAGE, "bob", "hello"), false, -1, false},
        {"a flock message", ChatFrame(MSG_FLOCK_MESSAGE, "", "[bs042]hello", kTime, "90001"), true, 42, false},
        {"a flock receipt", ChatFrame(MSG_FLOCK_MESSAGE, "", "[hz042]", kTime, "90001"), false, -1, false},
        {"a keep-alive", std::vector<char>{'V', 'L', 'T', ' ', '\xc0', 0, 0, 0}, false, -1, false},
        {"a body shorter than its head", std::vector<char>{'V', 'L', 'T', ' ', 117, 0, 4, 0, 1, 2, 3, 4}, false, -1, false},
        {"no frame", std::vector<char>{'x', 'y'}, false, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vlt::IsReceiptFrame(c.frame), c.receipt);
        vlt::FailedUserMessage m;
        ASSERT_EQ(vlt::ReadFailedUserMessage(c.frame, m), c.his);
        if (!c.his) continue;
        const bool flock = c.frame[4] == static_cast<char>(MSG_FLOCK_MESSAGE);
        EXPECT_EQ(m.info.chatType, flock ? 1 : 0);
        EXPECT_EQ(m.info.sender, "alice");
        EXPECT_EQ(m.info.receiver, flock ? "90001" : "bob");
        EXPECT_EQ(m.info.time, kTime);
        EXPECT_EQ(m.info.stamp, c.stamp);
    }
    // A length field that claims more than the body holds: the text is what the body holds.
    std::vector<char> frame = ChatFrame(MSG_USER_MESSAGE, "bob", "[bs001]abc");
    frame.resize(frame.size() - 2);
    frame[6] = static_cast<char>(frame.size() - 8);
    vlt::FailedUserMessage m;
    ASSERT_TRUE(vlt::ReadFailedUserMessage(frame, m));
    EXPECT_EQ(m.text, "[bs001]a");
}

TEST(VLTSendFailures, OneBoxNamesEveryMessageAndABatchOnce)
{
    const std::string batch = "[bs007]" + Gbk("【群发消息】早上好");
    std::vector<vlt::FailedUserMessage> thousands;
    for (int i = 0; i < 3000; ++i) {
        char account[8];
        std::snprintf(account, sizeof account, "f%04d", i);
        thousands.push_back(Message(account, batch));
    }
    const std::string head = "To: f0000, f0001, f0002, f0003, f0004, f0005, f0006, f0007, f0008, f0009, ... (3000)";
    const struct {
        const char* what;
        std::vector<vlt::FailedUserMessage> messages;
        std::string box;
    } cases[] = {
        {"none", {}, ""},
        // One message: the box of a single failed write.
        {"one", {Message("bob", "[bs042]hello %s")}, "To: bob\nTime: " + Clock(kTime) + "\nMsg: hello %s"},
        {"three typed", {Message("bob", "[bs001]one"), Message("carol", "[bs002]two"), Message("bob", "[bs003]three", kTime + 61)},
         "To: bob\nTime: " + Clock(kTime) + "\nMsg: one\nTo: carol\nTime: " + Clock(kTime) + "\nMsg: two\nTo: bob\nTime: " +
             Clock(kTime + 61) + "\nMsg: three"},
        // The same piece twice to one friend (two pieces of one second with one stamp) names him once.
        {"a twin", {Message("bob", "[bs001]one"), Message("bob", "[bs001]one")}, "To: bob\nTime: " + Clock(kTime) + "\nMsg: one"},
        {"a batch to three", {Message("bob", batch), Message("carol", batch), Message("dave", batch)},
         "To: bob, carol, dave\nTime: " + Clock(kTime) + "\nMsg: " + batch.substr(7)},
        // A flock's message names the flock; the same text at the same time to a friend is another message.
        {"a friend's and a flock's", {Message("bob", "[bs001]one"), FlockMessage("90001", "[bs001]one"), FlockMessage("90002", "[bs001]one")},
         "To: bob\nTime: " + Clock(kTime) + "\nMsg: one\nTo: 90001, 90002\nTime: " + Clock(kTime) + "\nMsg: one"},
        {"a batch to thousands", thousands, head + "\nTime: " + Clock(kTime) + "\nMsg: " + batch.substr(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vlt::SendFailedBoxText(c.messages), c.box);
    }
}

TEST(VLTSendFailures, TheBoxStaysWithinItsLengthBetweenCharacters)
{
    std::vector<vlt::FailedUserMessage> messages;
    std::string text = "[bs001]";
    for (int i = 0; i < 400; ++i) text += Gbk("中");
    for (int i = 0; i < 30; ++i) messages.push_back(Message("bob", text, kTime + i));
    const std::string box = vlt::SendFailedBoxText(messages);
    EXPECT_LE(box.size(), vlt::kMaxBoxText);
    EXPECT_GE(box.size(), vlt::kMaxBoxText - 1);
    // Never half a character at the end.
    std::size_t i = 0;
    while (i < box.size()) i += static_cast<unsigned char>(box[i]) >= 0x81 ? 2 : 1;
    EXPECT_EQ(i, box.size());
    EXPECT_EQ(box.rfind("To: bob\nTime: ", 0), 0u);
}

}  // namespace
