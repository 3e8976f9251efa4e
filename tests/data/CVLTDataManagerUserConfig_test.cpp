// The user's folders and config.ini.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "data/CVLTChatHistoryList.h"
#include "data/CVLTDataManager.h"
#include "data/CVLTPictureCache.h"
#include "data/FixedField.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "support/TestSupport.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Checks what the data manager leaves on disk for one user and what it reads back: folder tree,
// config.ini, file modes, flock alert modes and chat font. The fixture works in a temporary
// program folder with the login name alice, so the paths checked lie under users/alice. The tests
// drive m_dm and then look at the files directly, or load them through a second manager with the
// same login name. That second manager plays the restarted program: it shares config.ini with the
// first, not its memory.
class UserConfigTest : public ::testing::Test {
protected:
    // m_dm is already constructed when this runs, so the program folder and the login name have to
    // take effect in later calls, not in its constructor.
    void SetUp() override
    {
        platform::SetProgramDir(m_dir.Path());
        CQDLogManager::InitLog(m_dir.Path());
        m_dm.SetLoginName("alice");
    }
    // Runs before the members are destroyed, so the log is shut down while its folder still
    // exists.
    void TearDown() override { CQDLogManager::UninitLog(); }
    std::string Ini() const { return m_dir / "users/alice/config.ini"; }
    std::string Value(const char* section, const char* key) const
    {
        return platform::GetPrivateProfileText(section, key, "<none>", 300, Ini());
    }

    // Declared before m_dm and so destroyed after it: the folder outlives the manager that works
    // in it.
    TempDir m_dir;
    CVLTDataManager m_dm;
};

TEST_F(UserConfigTest, ANewUserGetsHisFoldersAndEveryKey)
{
    m_dm.CreateUserDir();
    const std::string month = CVLTPictureCache::GetCurrentMonthText();
    const std::vector<std::string> folders = {"data/flockmessages", "data/usermessages", "files", "ImageCache/Tmp",
                                              "ImageCache/Icon", "ImageCache/" + month + "/Tmp"};
    for (const std::string& rel : folders)
        EXPECT_TRUE(std::filesystem::is_directory(m_dir / ("users/alice/" + rel))) << rel;

    // The test has put no settings in config.ini at this point, so the values checked below are
    // the defaults.
    m_dm.LoadUserConfig();
    const USER_OPTIONS& o = m_dm.m_UserOptions;
    EXPECT_EQ(vlt::FieldText(o.TransFilePath), m_dir / "users/alice/files");
    EXPECT_EQ(o.AutoLeaveMins, 5);
    EXPECT_EQ(o.MergeDisplayChatWin, 1);
    EXPECT_EQ(o.PlaySoundWhenUserMsg, 1);
    EXPECT_EQ(o.CommonFlockMsgAlertType, 1);
    EXPECT_EQ(vlt::FieldText(o.AutoReplyMsg),
              "\xC4\xFA\xBA\xC3\xA3\xAC\xCE\xD2\xD4\xDD\xCA\xB1\xC0\xEB\xBF\xAA\xA3\xAC\xC9\xD4\xBA\xF3\xBB\xD8\xB8\xB4\xC4\xFA\xA3\xA1");
    EXPECT_EQ(m_dm.m_ChatFont.size, 11);   // the default chat font text
    EXPECT_EQ(m_dm.m_ChatFont.colour, 0x80000008u);

    m_dm.SaveUserConfig();
    const char* keys[][2] = {
        {"options", "Txtvlt"}, {"options", "MD5ImageName"}, {"options", "SearchEngine"}, {"options", "ChatWinTopMost"},
        {"options", "MergeDisplayChatWin"}, {"options", "HideWindowBeforeCapture"}, {"options", "MergeChatShow"},
        {"options", "UseAltW"}, {"options", "SendMessageStyle"}, {"options", "ShowInputState"}, {"options", "AutoLeave"},
        {"options", "AutoLeaveMins"}, {"options", "AutoBusy"}, {"options", "AutoReplyMsg"}, {"options", "AdminName"},
        {"options", "DBFlag"}, {"alert", "PopwinWhenOnline"}, {"alert", "PopwinWhenUserMsg"},
        {"alert", "PlaySoundWhenOnline"}, {"alert", "PlaySoundWhenUserMsg"}, {"alert", "PlaySoundWhenFlockMsg"},
        {"alert", "SoundFileOnline"}, {"alert", "SoundFileUserMsg"}, {"alert", "SoundFileFlockMsg"},
        {"alert", "UseCommonFlockMsgAlert"}, {"alert", "CommonFlockMsgAlertType"}, {"path", "TransFilePath"},
        {"path", "QuendalPath"},
    };
    for (const auto& k : keys) EXPECT_NE(Value(k[0], k[1]), "<none>") << k[1];
    EXPECT_EQ(Value("options", "ChatFont"), "<none>");   // written on its own
    // Position 0 means the file starts with exactly these bytes, which pins the section order, the
    // key order and the CRLF line ends.
    EXPECT_EQ(ReadFile(Ini()).find("[options]\r\nTxtvlt=1\r\nMD5ImageName=1\r\n"), 0u);
}

// The user's data is private: his folder (also one an older version left readable by everyone) and the
// folders below it are 0700, his history, logs and configuration 0600.
TEST_F(UserConfigTest, TheUsersFoldersAndFilesArePrivate)
{
    // Gives -1 when stat fails, so a missing path cannot pass for 0700 or 0600.
    auto mode = [](const std::string& path) {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    };
    // The folder exists with 0755 before CreateUserDir runs, so setting the mode only on newly
    // made folders would not be enough.
    std::filesystem::create_directories(m_dir / "users/alice");
    std::filesystem::permissions(m_dir / "users/alice", std::filesystem::perms(0755));
    m_dm.CreateUserDir();
    for (const char* rel : {"", "/data", "/data/usermessages", "/files", "/ImageCache/Tmp"})
        EXPECT_EQ(mode(m_dir / (std::string("users/alice") + rel)), 0700) << rel;

    m_dm.SaveUserConfig();
    EXPECT_EQ(mode(Ini()), 0600);
    CVLTChatHistoryList& history = m_dm.GetChatHistoryList();
    history.SetBaseDir(m_dir / "users/alice/data");
    CVLTChatHistoryInfo record;
    record.SetSender("bob", "Bob");
    record.SetText("hi", 2);
    ASSERT_TRUE(history.WriteHistory("bob", record, 0));
    EXPECT_EQ(mode(m_dir / "users/alice/data/usermessages/bob"), 0700);
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "users/alice/data/usermessages/bob"))
        EXPECT_EQ(mode(entry.path().string()), 0600) << entry.path();
    // Moves the log from the program folder to the user's, so the next line is written below
    // users/alice/Log.
    CQDLogManager::InitLog(m_dir / "users/alice");
    CQDLogManager::WriteLog(0, "a line");
    int logs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir / "users/alice/Log")) {
        EXPECT_EQ(mode(entry.path().string()), entry.is_directory() ? 0700 : 0600) << entry.path();
        logs += entry.is_regular_file();
    }
    // Without this count an empty Log folder would pass, as the loop would have no file to check.
    EXPECT_GE(logs, 1);
}

TEST_F(UserConfigTest, LoadsWhatTheFileSaysAndResetsTheUnreadOptions)
{
    m_dm.CreateUserDir();
    const std::string transfer = m_dir / "received/sub/";
    // Num=2 covers FLOCK1 and FLOCK2 only, FLOCK2 has no MsgAlert, and three options are set to 1
    // that must still load as 0.
    WriteFile(Ini(), "[options]\r\nChatWinTopMost=1\r\nMergeChatShow=1\r\nAutoLeaveMins=9\r\nDBFlag=2\r\n"
                     "[alert]\r\nPopwinWhenUserMsg=1\r\nSoundFileUserMsg=/snd/\xC4\xE3.wav\r\n"
                     "[path]\r\nTransFilePath=" + transfer + "\r\n"
                     "[FLOCK]\r\nNum=2\r\n[FLOCK1]\r\nflockname=100200\r\nMsgAlert=3\r\n[FLOCK2]\r\nflockname=100300\r\n"
                     "[FLOCK3]\r\nflockname=999\r\nMsgAlert=2\r\n");
    m_dm.LoadUserConfig();
    const USER_OPTIONS& o = m_dm.m_UserOptions;
    EXPECT_EQ(o.ChatWinTopMost, 0);
    EXPECT_EQ(o.MergeChatShow, 0);
    EXPECT_EQ(o.PopwinWhenUserMsg, 0);
    EXPECT_EQ(o.AutoLeaveMins, 9);
    EXPECT_EQ(o.DBFlag, 2);
    EXPECT_STREQ(o.SoundFileUserMsg, "/snd/\xC4\xE3.wav");
    // The trailing slash is cut off on loading, and the folder is created together with its
    // missing parent "received".
    EXPECT_EQ(vlt::FieldText(o.TransFilePath), transfer.substr(0, transfer.size() - 1));
    EXPECT_TRUE(std::filesystem::is_directory(transfer));
    // 100300 gets mode 1 for want of a MsgAlert, and 999 is left out because its section lies
    // beyond Num.
    EXPECT_EQ(m_dm.GetFlockMsgAlertMap(), (std::map<std::string, int>{{"100200", 3}, {"100300", 1}}));

    m_dm.AddToFlockMsgAlertMap("100100", 2);
    m_dm.SaveFlockMsgAlertToConfig();
    CVLTDataManager next;
    next.SetLoginName("alice");
    next.LoadFlockMsgAlertFromConfig();
    // Three entries come back and 999 is not among them, so saving also replaced the leftover
    // FLOCK3 section.
    EXPECT_EQ(next.GetFlockMsgAlertMap(), (std::map<std::string, int>{{"100100", 2}, {"100200", 3}, {"100300", 1}}));
}

// Flock ids have up to 11 characters; their alert modes survive a restart whole. A damaged count stops at
// the first missing section.
TEST_F(UserConfigTest, FlockAlertModesOfElevenCharacterIdsSurviveARestart)
{
    m_dm.CreateUserDir();
    m_dm.AddToFlockMsgAlertMap("12345678901", 3);
    // This id is the first ten characters of the one above: if ids were cut to ten, the two would
    // fall together into one entry.
    m_dm.AddToFlockMsgAlertMap("1234567890", 2);
    m_dm.SaveFlockMsgAlertToConfig();
    CVLTDataManager next;
    next.SetLoginName("alice");
    next.LoadFlockMsgAlertFromConfig();
    EXPECT_EQ(next.GetFlockMsgAlertMap(), (std::map<std::string, int>{{"1234567890", 2}, {"12345678901", 3}}));

    // The count claims two billion sections but two exist, so loading has to end at FLOCK3 and
    // keep the two entries read.
    platform::WritePrivateProfileString("FLOCK", "Num", "2000000000", Ini());
    CVLTDataManager damaged;
    damaged.SetLoginName("alice");
    damaged.LoadFlockMsgAlertFromConfig();
    EXPECT_EQ(damaged.GetFlockMsgAlertMap().size(), 2u);
}

TEST_F(UserConfigTest, TheChatFontRoundTrips)
{
    m_dm.CreateUserDir();
    m_dm.LoadChatFont();
    // Starts from the default font and changes it, so a load that fell back to the default size 11
    // would not match 14.
    CQDFontInfo font = m_dm.m_ChatFont;
    font.size = 14;
    font.bold = true;
    m_dm.m_ChatFont = font;
    m_dm.SaveChatFontToConfig();
    CVLTDataManager next;
    next.SetLoginName("alice");
    next.LoadChatFont();
    EXPECT_EQ(CVLTDataManager::FontInfoToMsgFontText(next.m_ChatFont), CVLTDataManager::FontInfoToMsgFontText(font));
    // Checked apart from the text: a size missing from the text form would be missing on both
    // sides and go unnoticed above.
    EXPECT_EQ(next.m_ChatFont.size, 14);
}

}  // namespace
