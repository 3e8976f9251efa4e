// Files look the same under any desktop locale. Making the application object gives the process the
// desktop's locale (LC_ALL from the environment); a day file and the configuration files written after that
// under a comma-decimal locale are byte-identical to the ones written under "C".
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "controls/ControlsTestSupport.h"
#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "foundation/CTimeValue.h"
#include "platform/FileSystem.h"
#include "support/ScopedClock.h"
#include "support/TestSupport.h"

namespace {

struct Written {
    std::string dayFile, clientIni;
};

// A record (a time with a fraction of a day) and VLTClient.ini, written under `locale` as the application
// object sets it: from the environment, after the object exists.
Written WriteUnder(const char* locale)
{
    setenv("LC_ALL", locale, 1);
    if (std::setlocale(LC_ALL, "") == nullptr) return {};
    testing_support::TempDir dir;
    platform::SetProgramDir(dir.Path());
    CVLTChatHistoryList history;
    history.SetBaseDir(dir.Path() + "/users/alice/data");
    const testing_support::ScopedClock newYear(testing_support::ScopedClock::At(1704067200));
    CVLTChatHistoryInfo record;
    record.SetSender("10001", "a");
    record.tmSendTime.SetTime(1704067200 + 12345);   // "==Time==45292.476215278"
    record.nMsec = 37;
    record.SetText("[bs037]1.5 + 2,5", 16);
    Written out;
    if (!history.WriteHistory("10001", record, 0)) return {};
    out.dayFile = testing_support::ReadFile(dir.Path() + "/users/alice/data/usermessages/10001/20240101.dat");
    CVLTDataManager data;
    data.m_ClientOptions.VLTPort = 8201;
    data.m_ClientOptions.ChatWidth = 1234;
    data.m_ClientOptions.ChatHeight = 567;
    data.SaveClientConfig();
    out.clientIni = testing_support::ReadFile(dir.Path() + "/VLTClient.ini");
    return out;
}

// Decision: numbers are written with the C locale's rules in place, never by switching the process locale
// (which the application set for the user's display) around the write.
TEST(LocaleIndependentFiles, ADayFileAndTheConfigurationAreTheSameUnderEveryLocale)
{
    controls_test::App();
    CTimeValue::SetTimeZoneBiasForTest(-480);
    const char* saved = std::getenv("LC_ALL");
    const std::string savedText = saved ? saved : "";
    const Written c = WriteUnder("C");
    ASSERT_FALSE(c.dayFile.empty());
    EXPECT_NE(c.dayFile.find("==Time==45292.476215278\r\n"), std::string::npos);
    std::vector<std::string> tried;
    for (const char* locale : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
        const Written w = WriteUnder(locale);
        if (w.dayFile.empty()) continue;   // the locale is not installed here
        tried.push_back(locale);
        // The process really has a comma as its decimal point now, and the program did not switch it back.
        EXPECT_STREQ(std::localeconv()->decimal_point, ",") << locale;
        EXPECT_EQ(w.dayFile, c.dayFile) << locale;
        EXPECT_EQ(w.clientIni, c.clientIni) << locale;
    }
    if (saved) setenv("LC_ALL", savedText.c_str(), 1);
    else unsetenv("LC_ALL");
    std::setlocale(LC_ALL, "");
    CTimeValue::ClearTimeZoneBiasForTest();
    if (tried.empty()) GTEST_SKIP() << "neither de_DE.UTF-8 nor fr_FR.UTF-8 is installed (scripts/setup makes them)";
}

}  // namespace
