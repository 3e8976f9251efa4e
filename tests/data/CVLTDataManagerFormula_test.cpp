// formula.ini and the web key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "foundation/VLTHttpPostSend.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class FormulaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetProgramDir(m_dir.Path());
        CQDLogManager::InitLog(m_dir.Path());
        // The process's one form poster as a fresh process has it: a load in an earlier test set it up.
        FormPoster().Init("", 0, "", "");
    }
    void TearDown() override
    {
        CQDLogManager::UninitLog();
        platform::SetClockForTest({});
        platform::ClearTimeZoneBiasForTest();
    }
    TempDir m_dir;
    CVLTDataManager m_dm;
};

TEST_F(FormulaTest, NothingLoadsWhileTheOptionCountIsZero)
{
    WriteFile(m_dir / "formula.ini", "[option]\r\nnum=0\r\ntype0=a\r\n[softwareversion]\r\nnum=1\r\nversion1=v\r\n"
                                     "[WebServer]\r\nIP=127.0.0.1\r\nPort=8080\r\n");
    m_dm.LoadFormula();
    EXPECT_TRUE(m_dm.m_OptionList.empty());
    EXPECT_TRUE(m_dm.m_SoftwareVersionList.empty());
    EXPECT_EQ(m_dm.m_nWebServerPort, 0);
    EXPECT_FALSE(FormPoster().IsInitialised());
}

TEST_F(FormulaTest, ReadsEachListInItsNumberingAndSkipsEmptyValues)
{
    WriteFile(m_dir / "formula.ini",
              "[option]\r\nnum=3\r\ntype0=o0\r\ntype1=o1\r\ntype2=o2\r\n"
              "[cycle]\r\nnum=3\r\ntype0=c0\r\ntype1=c1\r\ntype2=\r\ntype3=c3\r\n"
              "[version]\r\nnum=3\r\ntype1=v1\r\ntype2=v2\r\ntype3=v3\r\n"
              "[softwareversion]\r\nnum=2\r\nversion1=\xB0\xE6\xB1\xBE\r\nversion2=s2\r\n"
              "[problemclassify]\r\nnum=1\r\nclass0=no\r\nclass1=p1\r\n"
              "[WebServer]\r\nIP=127.0.0.1\r\nPort=8080\r\nHost=desk.test\r\n");
    m_dm.LoadFormula();
    EXPECT_EQ(m_dm.m_OptionList, (std::vector<std::string>{"o0", "o1", "o2"}));
    EXPECT_EQ(m_dm.m_CycleList, (std::vector<std::string>{"c1", "c3"}));     // from 1; the empty one skipped
    EXPECT_EQ(m_dm.m_VersionList, (std::vector<std::string>{"v1", "v2"}));   // from 0; key 3 is past the count
    EXPECT_EQ(m_dm.m_SoftwareVersionList, (std::vector<std::string>{"\xB0\xE6\xB1\xBE", "s2"}));
    EXPECT_EQ(m_dm.m_ProblemClassList, (std::vector<std::string>{"p1"}));
    EXPECT_STREQ(m_dm.m_szWebServerIP, "127.0.0.1");
    EXPECT_EQ(m_dm.m_nWebServerPort, 8080);
    ASSERT_TRUE(FormPoster().IsInitialised());
    char request[VLTHttpPostSend::kBufferSize];
    ASSERT_EQ(FormPoster().FormatAndEncode("k", "a", "n", "v", "c", "1", "t", request), 0);
    EXPECT_EQ(std::string(request).rfind("POST /DUdideDoz/VltAddQuestion HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(std::string(request).find("\r\nHost:desk.test\r\n"), std::string::npos);
}

TEST_F(FormulaTest, TheWebKeyChangesByTheMinute)
{
    WriteFile(m_dir / "formula.ini", "[option]\r\nnum=1\r\ntype0=x\r\n[WebServer]\r\nKeySwaps=0-16,1-2,3-99\r\n");
    m_dm.LoadFormula();
    platform::SetTimeZoneBiasForTest(0);
    int64_t now = 1723725000000;   // 2024-08-15 12:30:00 UTC
    platform::SetClockForTest([&] { return now; });
    // "202408151230" -> "MjAyNDA4MTUxMjMw=" -> positions 0/16 and 1/2 swapped; 3-99 is past the end.
    EXPECT_EQ(m_dm.GetQDStockKey(false), "=AjyNDA4MTUxMjMwM");
    const std::string first = m_dm.GetQDStockKey(false);
    now += 59000;
    EXPECT_EQ(m_dm.GetQDStockKey(false), first);   // same minute
    now += 1000;
    EXPECT_NE(m_dm.GetQDStockKey(false), first);   // the next minute

    USER_DETAIL_INFO me;
    vlt::CopyField(me.user.account, "10001");
    m_dm.SetOwnUserInfo(me);
    EXPECT_NE(m_dm.GetQDStockKey(true), m_dm.GetQDStockKey(false));
}

// The key is made from the program's own local time (its fixed bias, -480 whenever the zone keeps daylight
// time), never from the system's daylight-saving local time: under a New York summer the key says 20:30, the
// time the web services compute, not 08:30.
TEST_F(FormulaTest, TheWebKeyUsesTheProgramsOwnTime)
{
    WriteFile(m_dir / "formula.ini", "[option]\r\nnum=1\r\ntype0=x\r\n[WebServer]\r\nKeySwaps=0-16,1-2\r\n");
    m_dm.LoadFormula();
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    platform::SetTimeZoneBiasForTest(-480);
    int64_t now = 1723725000000;   // 2024-08-15 12:30:00 UTC
    platform::SetClockForTest([&] { return now; });
    // "202408152030" -> "MjAyNDA4MTUyMDMw=" -> positions 0/16 and 1/2 swapped.
    const std::string key = m_dm.GetQDStockKey(false);
    if (oldTz) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    EXPECT_EQ(key, "=AjyNDA4MTUyMDMwM");
}

}  // namespace
