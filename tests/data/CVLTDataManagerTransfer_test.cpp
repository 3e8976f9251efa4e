// The data manager's transfer helpers: the three answers' bytes, the progress report's millisecond rule and
// the protocol a peer's version gets.
#include <gtest/gtest.h>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "data/VLTWindowMessages.h"
#include "platform/Clock.h"
#include "platform/MessageRouter.h"

namespace {

TRANS_FILE_TASK Task()
{
    TRANS_FILE_TASK t;
    vlt::CopyField(t.sender, "peer");
    vlt::CopyField(t.receiver, "me");
    vlt::CopyField(t.md5, "0123456789abcdef0123456789abcdef");
    t.transferNo = 0x0A0B0C0D;
    t.kind = 6;
    return t;
}

TEST(CVLTDataManagerTransfer, AnswersAreByteExact)
{
    TRANS_FILE_TASK t = Task();
    std::vector<uint8_t> rsp(69, 0);
    std::memcpy(rsp.data(), "me_but_a_lo", 11);
    std::memcpy(rsp.data() + 12, "peer", 4);
    std::memcpy(rsp.data() + 24, t.md5, 32);
    rsp[56] = 1;
    rsp[60] = 2;
    rsp[64] = 6;
    rsp[68] = 1;
    EXPECT_EQ(CVLTDataManager::BuildTransFileResponseBody(t, "me_but_a_long_account", true, true, 2), rsp);
    t.connectAnswered = 1;
    rsp[60] = 1;
    EXPECT_EQ(CVLTDataManager::BuildTransFileResponseBody(t, "me_but_a_long_account", true, true, 2), rsp);
    rsp[56] = 0;
    rsp[60] = 0;
    EXPECT_EQ(CVLTDataManager::BuildTransFileResponseBody(t, "me_but_a_long_account", true, false, 2), rsp);

    std::vector<uint8_t> old(36, 0);
    std::memcpy(old.data(), "me", 2);
    std::memcpy(old.data() + 12, "me", 2);   // sending: the other party is the receiver
    old[24] = 0x0D, old[25] = 0x0C, old[26] = 0x0B, old[27] = 0x0A;
    old[28] = 1;
    EXPECT_EQ(CVLTDataManager::BuildOldTransFileResponseBody(t, "me", false, true), old);

    std::vector<uint8_t> cancel(29, 0);
    std::memcpy(cancel.data(), "me", 2);
    std::memcpy(cancel.data() + 12, "peer", 4);
    cancel[24] = 0x0D, cancel[25] = 0x0C, cancel[26] = 0x0B, cancel[27] = 0x0A;
    cancel[28] = 1;
    EXPECT_EQ(CVLTDataManager::BuildOldTransFileCancelBody(t, "me", true), cancel);
}

// Counts the progress reports and frees their two texts, as the main window does.
class ReportWindow : public platform::MessageTarget {
public:
    ReportWindow() { handle = platform::RegisterWindow(this); }
    ~ReportWindow() override { platform::UnregisterWindow(handle); }
    platform::LRESULT OnRoutedMessage(uint32_t msg, platform::WPARAM w, platform::LPARAM l) override
    {
        if (msg != WM_VLT_FILE_TASK_UPDATE) return 0;
        std::unique_ptr<char[]> party(reinterpret_cast<char*>(w)), key(reinterpret_cast<char*>(l));
        last = std::string(party.get()) + "|" + key.get();
        ++posts;
        return 1;
    }
    platform::HWND handle = nullptr;
    int posts = 0;
    std::string last;
};

TEST(CVLTDataManagerTransfer, ProgressIsReportedByTheMillisecondRule)
{
    const struct {
        int first, second;
        int posts;
    } cases[] = {{500, 560, 1}, {500, 610, 2}, {950, 20, 2}, {500, 600, 1}};
    // The router as a fresh process has it: a test before this one in the same process may have shut it
    // down, and a post to a router shut down fails.
    platform::RestartRouter();
    CVLTDataManager data;
    ReportWindow window;
    data.SetMainWindow(window.handle);
    for (const auto& c : cases) {
        TRANS_FILE_TASK t = Task();
        t.direction = 1;
        vlt::CopyField(t.key, "peer-me-x");
        t.lastReportMs = 200;           // made at another moment: the first report goes out
        window.posts = 0;
        int64_t now = 1700000000000 + c.first;
        platform::SetClockForTest([&] { return now; });
        data.PostFileTaskUpdate(&t);
        now = 1700000001000 + c.second;  // the next second: only the millisecond parts count
        data.PostFileTaskUpdate(&t);
        platform::SetClockForTest({});
        platform::ProcessPending();
        EXPECT_EQ(window.posts, c.posts) << c.first << "/" << c.second;
        EXPECT_EQ(window.last, "peer|peer-me-x");
    }
    data.SetMainWindow(nullptr);
    platform::ShutdownRouter();
}

TEST(CVLTDataManagerTransfer, OlderPeersGetTheOlderProtocol)
{
    for (const char* v : {"2.9.1", "10.0", ""}) EXPECT_TRUE(CVLTDataManager::IsOldVersionPeer(v)) << v;
    for (const char* v : {"3", "3.4.9", "3.6.5"}) EXPECT_FALSE(CVLTDataManager::IsOldVersionPeer(v)) << v;
}

}  // namespace
