// VLTClient.ini: options, gateways, remembered accounts and file servers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <memory>
#include <mutex>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CBase64Coding.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "platform/TcpSocket.h"
#include "support/TestSupport.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class ClientConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetProgramDir(m_dir.Path());
        CQDLogManager::InitLog(m_dir.Path());
    }
    void TearDown() override { CQDLogManager::UninitLog(); }

    std::string Ini() const { return m_dir / "VLTClient.ini"; }
    std::string Value(const char* section, const char* key) const
    {
        return platform::GetPrivateProfileText(section, key, "<none>", 255, Ini());
    }
    // A fresh data manager that reads the file as the next start would.
    std::unique_ptr<CVLTDataManager> Load() const
    {
        auto dm = std::make_unique<CVLTDataManager>();
        dm->LoadClientConfig();
        return dm;
    }
    static std::vector<std::pair<std::string, int>> Gateways(const CVLTDataManager& dm)
    {
        std::vector<std::pair<std::string, int>> out;
        for (const auto& g : dm.GetGatewayList()) out.emplace_back(vlt::FieldText(g.address), g.port);
        return out;
    }

    TempDir m_dir;
};

TEST_F(ClientConfigTest, APlainFileIsWrittenBackInBase64AndStaysUsable)
{
    WriteFile(Ini(),
              "[options]\r\nEncodeFlag=0\r\nVLTServer=chat.velinta.test\r\nVLTPort=8201\r\n"
              "[Gateway]\r\nNum=2\r\n[Gateway1]\r\nIP=127.0.0.11\r\nPort=8201\r\n[Gateway2]\r\nIP=127.0.0.12\r\nPort=443\r\n");
    auto dm = Load();
    EXPECT_STREQ(dm->m_ClientOptions.VLTServer, "chat.velinta.test");
    EXPECT_EQ(dm->m_ClientOptions.VLTPort, 8201);
    const std::vector<std::pair<std::string, int>> gateways = {{"127.0.0.11", 8201}, {"127.0.0.12", 443}};
    EXPECT_EQ(Gateways(*dm), gateways);

    EXPECT_EQ(dm->SaveClientConfig(), 0);
    EXPECT_EQ(Value("options", "EncodeFlag"), "1");
    EXPECT_EQ(Value("options", "VLTServer"), CBase64Coding::EncodeText("chat.velinta.test"));
    EXPECT_EQ(Value("options", "VLTPort"), "ODIwMQ==");
    EXPECT_EQ(Value("Gateway1", "IP"), CBase64Coding::EncodeText("127.0.0.11"));
    EXPECT_EQ(Value("Gateway2", "Port"), "NDQz=");   // a complete group still gets its "="

    auto next = Load();   // the next start reads the same servers
    EXPECT_STREQ(next->m_ClientOptions.VLTServer, "chat.velinta.test");
    EXPECT_EQ(next->m_ClientOptions.VLTPort, 8201);
    EXPECT_EQ(Gateways(*next), gateways);

    struct stat st {};
    ASSERT_EQ(stat(Ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);   // it holds remembered passwords
}

TEST_F(ClientConfigTest, AFileWrittenByUsReadsBackIdentically)
{
    auto dm = Load();   // defaults from a missing file
    EXPECT_STREQ(dm->m_ClientOptions.VLTVersion, "3.6.5");
    EXPECT_EQ(dm->m_ClientOptions.VLTPort, 8201);
    EXPECT_EQ(dm->m_ClientOptions.ProxyType, 3);
    EXPECT_EQ(dm->m_ClientOptions.WinPosX, -1);
    EXPECT_EQ(dm->m_ClientOptions.DPI, 100);
    EXPECT_STREQ(dm->m_ClientOptions.ProgramFileName, "velinta_data_tests");
    CLIENT_OPTIONS& o = dm->m_ClientOptions;
    vlt::CopyField(o.VLTServer, "server.velinta.test");
    o.VLTPort = 9000;
    o.AutoRun = 1;
    o.CloseToTray = 0;
    o.UseProxy = 1;
    o.ProxyType = 4;
    vlt::CopyField(o.ProxyHost, "127.0.0.9");
    o.ProxyPort = 3128;
    vlt::CopyField(o.ProxyAuthUsername, "\xD5\xC5\xC8\xFD");   // GBK
    vlt::CopyField(o.ProxyAuthPassword, "p=w;d");
    o.WinPosX = -1200;   // a monitor left of the primary one
    o.WinPosY = 40;
    o.WinWidth = 300;
    o.WinHeight = 700;
    o.SizeChanged = 1;
    o.OldWndHeight = 650;
    o.HideMode = 2;
    o.ChatWidth = 800;
    o.ChatHeight = 600;
    ASSERT_EQ(dm->SaveClientConfig(), 0);
    auto back = Load();
    EXPECT_EQ(std::memcmp(&back->m_ClientOptions, &dm->m_ClientOptions, sizeof(CLIENT_OPTIONS)), 0);
    EXPECT_EQ(back->m_ClientOptions.WinPosX, -1200);
}

TEST_F(ClientConfigTest, WritesTheWindowPlacesOnlyWhenSet)
{
    WriteFile(Ini(), "[GUI]\r\nChatWidth=700\r\nChatHeight=500\r\n");
    auto dm = Load();
    CLIENT_OPTIONS& o = dm->m_ClientOptions;
    o.WinPosX = -1;
    o.WinPosY = o.WinWidth = o.WinHeight = 100;
    o.ChatWidth = 600;
    o.ChatHeight = 480;
    dm->SaveClientConfig();
    EXPECT_EQ(Value("GUI", "WinPosY"), "<none>");
    EXPECT_EQ(Value("GUI", "ChatWidth"), "700");   // 600 x 480 is not written; the file keeps its values
    EXPECT_EQ(Value("GUI", "ChatHeight"), "500");
}

// A main window docked at the left, right or top edge reaches one pixel beyond the top (y -1): its place is
// written with the dock side and read back as it was, while a window not docked at y -1 counts as unset.
TEST_F(ClientConfigTest, ADockedWindowAboveTheTopIsWrittenAndReadBack)
{
    const struct {
        int x, y, hideMode;
        bool written;
    } cases[] = {{1310, -1, 4, true}, {0, -1, 3, true}, {500, -1, 1, true}, {500, -699, 1, true}, {500, -1, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " side " + std::to_string(c.hideMode));
        std::remove(Ini().c_str());
        auto dm = Load();
        CLIENT_OPTIONS& o = dm->m_ClientOptions;
        o.WinPosX = c.x;
        o.WinPosY = c.y;
        o.WinWidth = 290;
        o.WinHeight = 1001;
        o.SizeChanged = 1;
        o.OldWndHeight = 600;
        o.HideMode = c.hideMode;
        dm->SaveClientConfig();
        auto back = Load();
        EXPECT_EQ(back->m_ClientOptions.WinPosX, c.written ? c.x : -1);
        EXPECT_EQ(back->m_ClientOptions.WinPosY, c.written ? c.y : -1);
        EXPECT_EQ(back->m_ClientOptions.HideMode, c.written ? c.hideMode : 0);
        EXPECT_EQ(back->m_ClientOptions.OldWndHeight, c.written ? 600 : -1);
    }
}

TEST_F(ClientConfigTest, DecodedValuesAreCutToTheirFields)
{
    // Long values that still fit what is read (63 characters for the server and the gateway address, 127
    // for passwords and file servers) and decode to more than their fields hold.
    const std::string longText(45, 'x');
    WriteFile(Ini(), "[options]\r\nEncodeFlag=1\r\nVLTServer=" + CBase64Coding::EncodeText(longText) +
                         "\r\n[Gateway]\r\nNum=1\r\n[Gateway1]\r\nIP=" + CBase64Coding::EncodeText(std::string(45, '7')) +
                         "\r\nPort=garbage\r\n[logins]\r\nEncodeFlag=1\r\nNum=1\r\n[User1]\r\nusername=" +
                         std::string(50, 'u') + "\r\npassword=" + CBase64Coding::EncodeText(std::string(53, 'p')) +
                         "\r\n[VLTFileServer]\r\nEncodeFlag=1\r\nNum=1\r\n[Link01]\r\nIP=" +
                         CBase64Coding::EncodeText(std::string(53, '9')) + "\r\nPort=\r\n");
    auto dm = Load();
    EXPECT_EQ(vlt::FieldText(dm->m_ClientOptions.VLTServer), longText);
    ASSERT_EQ(dm->GetGatewayList().size(), 1u);
    EXPECT_EQ(vlt::FieldText(dm->GetGatewayList()[0].address), std::string(19, '7'));
    EXPECT_EQ(dm->GetGatewayList()[0].port, 0);   // not Base64: decodes to nothing
    auto user = dm->GetFromLoginUserMap(std::string(31, 'u').c_str());
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(vlt::FieldText(user->password), std::string(31, 'p'));
    dm->LoadFileServerFromFile();
    auto server = dm->GetFromFileServerMap(1);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(vlt::FieldText(server->address), std::string(19, '9'));
    EXPECT_EQ(server->port, 0);
}

// A port outside 1-65535 is a missing value (the default server's 8201, no gateway port, no proxy port),
// in plain and in Base64 files, never a port it would wrap to in 16 bits.
TEST_F(ClientConfigTest, PortsOutsideTheirRangeAreTakenAsMissing)
{
    const struct {
        const char* text;
        int port;   // as a gateway's port; the default server's is 8201 where this is 0
    } cases[] = {
        {"8202", 8202}, {"1", 1}, {"65535", 65535}, {" 443", 443},
        {"0", 0}, {"65536", 0}, {"73737", 0},          // 73737 would wrap to 8201
        {"-1", 0}, {"4294975497", 0},                  // would wrap to 8201 in 32 bits
        {"99999999999999999999", 0}, {"", 0}, {"port", 0},
    };
    for (bool encoded : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (encoded ? " encoded" : " plain"));
            const std::string port = encoded ? CBase64Coding::EncodeText(c.text) : std::string(c.text);
            WriteFile(Ini(), std::string("[options]\r\nEncodeFlag=") + (encoded ? "1" : "0") + "\r\nVLTPort=" + port +
                                 "\r\n[Gateway]\r\nNum=1\r\n[Gateway1]\r\nIP=" +
                                 (encoded ? CBase64Coding::EncodeText("127.0.0.1") : std::string("127.0.0.1")) +
                                 "\r\nPort=" + port + "\r\n[Proxy]\r\nProxyPort=" + c.text + "\r\n");
            auto dm = Load();
            EXPECT_EQ(dm->m_ClientOptions.VLTPort, c.port ? c.port : 8201);
            ASSERT_EQ(dm->GetGatewayList().size(), 1u);
            EXPECT_EQ(dm->GetGatewayList()[0].port, c.port);
            EXPECT_EQ(dm->m_ClientOptions.ProxyPort, c.port);
        }
    }
}

TEST_F(ClientConfigTest, LoadsRememberedAccountsAsThePartsOfALoginAsk)
{
    WriteFile(Ini(),
              "[logins]\r\nEncodeFlag=1\r\nNum=4\r\n"
              "[User1]\r\nusername=bob\r\npassword=c2VjcmV0=\r\nautologin=1\r\nlastlogin=0\r\nonlinestate=3\r\n"
              "[User2]\r\nusername=amy\r\npassword=\r\nautologin=1\r\n"
              "[User3]\r\nusername=bob\r\npassword=b3RoZXI=\r\n"
              "[User4]\r\nusername=cat\r\npassword=cGFzcw==\r\n");
    auto dm = Load();
    struct Want { const char* name; const char* password; int remember, autoLogin, state; };
    const Want wants[] = {
        {"bob", "secret", 1, 0, 3},   // not the last used: no automatic log-in
        {"amy", "", 0, 1, 1},         // no password: not remembered
        {"cat", "pass", 1, 0, 1},
    };
    for (const auto& w : wants) {
        auto u = dm->GetFromLoginUserMap(w.name);
        ASSERT_NE(u, nullptr) << w.name;
        EXPECT_EQ(vlt::FieldText(u->password), w.password) << w.name;
        EXPECT_EQ(u->rememberPassword, w.remember) << w.name;
        EXPECT_EQ(u->autoLogin, w.autoLogin) << w.name;
        EXPECT_EQ(u->onlineState, w.state) << w.name;
    }
    int count = 0;
    dm->ForEachLoginUser([&](const std::string&, const CVLTDataManager::LoginUserPtr&) { return ++count, true; });
    EXPECT_EQ(count, 3);   // the second "bob" is dropped
    dm->SaveLoginInfoToConfig();
    EXPECT_EQ(Value("logins", "Num"), "3");
    EXPECT_EQ(Value("User1", "username"), "amy");
    EXPECT_EQ(Value("User1", "password"), "");
}

TEST_F(ClientConfigTest, RenumberingKeepsPresenceWithItsAccountAndDropsRemovedPasswords)
{
    WriteFile(Ini(),
              "[logins]\r\nEncodeFlag=1\r\nNum=3\r\n"
              "[User1]\r\nusername=b\r\npassword=YnBhc3M=\r\nonlinestate=2\r\n"
              "[User2]\r\nusername=c\r\npassword=Y3Bhc3M=\r\nonlinestate=3\r\n"
              "[User3]\r\nusername=d\r\npassword=ZHBhc3M=\r\nonlinestate=4\r\n"
              "[User7]\r\nusername=old\r\npassword=b2xkcGFzcw==\r\n");
    auto dm = Load();
    auto* added = new LOGIN_USER_INFO;
    vlt::CopyField(added->userName, "a");
    vlt::CopyField(added->password, "apass");
    added->rememberPassword = 1;
    added->onlineState = 1;
    dm->AddToLoginUserMap(added);
    dm->DelFromLoginUserMap("d");
    dm->SetLoginAccount("a");
    dm->SaveLoginInfoToConfig();

    const struct { const char* section; const char* name; const char* state; const char* last; } rows[] = {
        {"User1", "a", "1", "1"}, {"User2", "b", "2", "0"}, {"User3", "c", "3", "0"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(Value(r.section, "username"), r.name);
        EXPECT_EQ(Value(r.section, "onlinestate"), r.state) << r.name;
        EXPECT_EQ(Value(r.section, "lastlogin"), r.last) << r.name;
    }
    const std::string file = ReadFile(Ini());
    EXPECT_EQ(file.find("ZHBhc3M="), std::string::npos);      // d's password is gone
    EXPECT_EQ(file.find("b2xkcGFzcw=="), std::string::npos);  // and the stale one beyond Num

    dm->WriteOnlineStateToConfig("c", 2);   // the own presence changed
    dm->SaveLoginInfoToConfig();
    EXPECT_EQ(Value("User3", "onlinestate"), "2");
}

// A free loopback port that refuses connections.
uint16_t RefusingPort()
{
    platform::TcpSocket s;
    s.Listen("127.0.0.1", 0, 1);
    return s.LocalPort();   // closed when s goes
}

TEST_F(ClientConfigTest, ProbesTheFileServersFromIndexTwo)
{
    auto dm = std::make_unique<CVLTDataManager>();
    int probes = 0;
    dm->SetFileServerProbe([&](const char*, int) { return ++probes, true; });
    dm->LoadFileServerFromFile();   // no section: the default server, not written
    auto def = dm->GetFromFileServerMap(1);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->port, 8450);
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(Value("VLTFileServer", "Num"), "<none>");

    WriteFile(Ini(), "[VLTFileServer]\r\nNum=1\r\n[Link01]\r\nIP=127.0.0.1\r\nPort=8450\r\n");
    dm = std::make_unique<CVLTDataManager>();
    dm->SetFileServerProbe([&](const char*, int) { return ++probes, true; });
    dm->LoadFileServerFromFile();
    EXPECT_EQ(probes, 0);   // one server: nothing to probe
    EXPECT_EQ(dm->GetCurFileServerIndex(), 1);

    platform::TcpSocket listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0, 4));
    const std::string refused = std::to_string(RefusingPort());
    WriteFile(Ini(), "[VLTFileServer]\r\nNum=3\r\n[Link01]\r\nIP=127.0.0.1\r\nPort=" + refused +
                         "\r\n[Link02]\r\nIP=127.0.0.1\r\nPort=" + refused + "\r\n[Link03]\r\nIP=127.0.0.1\r\nPort=" +
                         std::to_string(listener.LocalPort()) + "\r\n");
    dm = std::make_unique<CVLTDataManager>();
    dm->LoadFileServerFromFile();   // the real connection test
    EXPECT_EQ(dm->GetCurFileServerIndex(), 3);
}

TEST_F(ClientConfigTest, SavesFileServersWithTheCountLast)
{
    WriteFile(Ini(), "[VLTFileServer]\r\nNum=3\r\nEncodeFlag=0\r\n[Link01]\r\nIP=127.0.0.1\r\nPort=1\r\n"
                     "[Link02]\r\nIP=127.0.0.2\r\nPort=2\r\n[Link03]\r\nIP=127.0.0.3\r\nPort=3\r\n");
    CVLTDataManager dm;
    dm.SetFileServerProbe([](const char*, int) { return false; });
    for (int i : {1, 2, 4}) {   // index 3 is missing
        auto* s = new FILE_SERVER_INFO;
        s->index = i;
        vlt::CopyField(s->address, "127.0.0." + std::to_string(10 + i));
        s->port = 8450 + i;
        dm.AddToFileServerMap(s);
    }
    dm.SaveFileServerToFile();
    EXPECT_EQ(Value("VLTFileServer", "Num"), "2");   // what was written, not the map's size
    EXPECT_EQ(Value("VLTFileServer", "EncodeFlag"), "1");
    CVLTDataManager next;
    next.SetFileServerProbe([](const char*, int) { return false; });
    next.LoadFileServerFromFile();
    ASSERT_NE(next.GetFromFileServerMap(2), nullptr);
    EXPECT_STREQ(next.GetFromFileServerMap(2)->address, "127.0.0.12");
    EXPECT_EQ(next.GetFromFileServerMap(2)->port, 8452);
    EXPECT_EQ(next.GetFromFileServerMap(3), nullptr);   // the stale third section is not read
}

TEST_F(ClientConfigTest, TheGatewayListAnswerWritesInTheFilesCoding)
{
    CVLTDataManager dm;
    std::vector<GATEWAY_INFO> list(2);
    vlt::CopyField(list[0].address, "127.0.0.21");
    list[0].port = 8201;
    vlt::CopyField(list[1].address, "127.0.0.22");
    list[1].port = 443;
    dm.SaveGatewayListToConfig(list);   // EncodeFlag 0 (no file yet): plain
    EXPECT_EQ(Value("Gateway1", "IP"), "127.0.0.21");
    EXPECT_EQ(Value("Gateway2", "Port"), "443");
    platform::WritePrivateProfileString("options", "EncodeFlag", "1", Ini());
    dm.SaveGatewayListToConfig(list);
    EXPECT_EQ(Value("Gateway", "Num"), "2");
    EXPECT_EQ(Value("Gateway1", "Port"), "ODIwMQ==");
    EXPECT_EQ(Gateways(*Load())[1], (std::pair<std::string, int>{"127.0.0.22", 443}));
}

// Counts in the file never drive a loop past the sections that are there: a huge, negative or wrapped
// count reads the sections that follow one another from 1 and stops at the first missing one.
TEST_F(ClientConfigTest, CountsStopAtTheFirstMissingSection)
{
    const struct {
        const char* name;
        const char* count;
        int accounts, gateways, servers;
    } cases[] = {
        {"huge", "2000000000", 2, 1, 2},
        {"wrapped", "4294967297", 1, 1, 1},   // 2^32 + 1 wraps to 1 as the profile functions read it
        {"negative", "-2147483648", 0, 0, 0},
        {"past a gap", "9", 2, 1, 2},
    };
    for (const auto& c : cases) {
        WriteFile(Ini(), std::string("[logins]\r\nEncodeFlag=1\r\nNum=") + c.count +
                             "\r\n[User1]\r\nusername=amy\r\n[User2]\r\nusername=bob\r\n[User4]\r\nusername=dan\r\n"
                             "[Gateway]\r\nNum=" + c.count + "\r\n[Gateway1]\r\nIP=MTI3LjAuMC4x\r\nPort=ODIwMQ==\r\n"
                             "[options]\r\nEncodeFlag=1\r\n"
                             "[VLTFileServer]\r\nEncodeFlag=1\r\nNum=" + c.count +
                             "\r\n[Link01]\r\nIP=MTI3LjAuMC4x\r\nPort=ODQ1MA==\r\n[Link02]\r\nIP=MTI3LjAuMC4y\r\nPort=ODQ1MA==\r\n");
        auto dm = Load();
        int accounts = 0;
        dm->ForEachLoginUser([&](const std::string&, const CVLTDataManager::LoginUserPtr&) { return ++accounts, true; });
        EXPECT_EQ(accounts, c.accounts) << c.name;
        EXPECT_EQ(static_cast<int>(dm->GetGatewayList().size()), c.gateways) << c.name;
        dm->SetFileServerProbe([](const char*, int) { return false; });
        dm->LoadFileServerFromFile();
        int servers = 0;
        for (int i = 1; i <= 4; ++i) servers += dm->GetFromFileServerMap(i) != nullptr;
        // With no section read the map gets its default server.
        EXPECT_EQ(servers, c.servers == 0 ? 1 : c.servers) << c.name;
        dm->SetLoginAccount("amy");
        dm->SaveLoginInfoToConfig();
        EXPECT_EQ(Value("logins", "Num"), std::to_string(c.accounts)) << c.name;
    }
}

// A section without an account is not remembered, and an account without a name is never written back.
TEST_F(ClientConfigTest, AnEmptyAccountIsNeverRemembered)
{
    WriteFile(Ini(), "[logins]\r\nEncodeFlag=1\r\nNum=2\r\n[User1]\r\nusername=\r\npassword=c2VjcmV0\r\n"
                     "[User2]\r\nusername=bob\r\n");
    auto dm = Load();
    EXPECT_EQ(dm->GetFromLoginUserMap(""), nullptr);
    auto* empty = new LOGIN_USER_INFO;
    vlt::CopyField(empty->password, "typed");
    empty->rememberPassword = 1;
    dm->AddToLoginUserMap(empty);
    dm->SaveLoginInfoToConfig();
    EXPECT_EQ(Value("logins", "Num"), "1");
    EXPECT_EQ(Value("User1", "username"), "bob");
    EXPECT_EQ(ReadFile(Ini()).find("username=\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile(Ini()).find("dHlwZWQ"), std::string::npos);   // Base64 of "typed"
}

// Every state the file passes through while the accounts are saved: a password in Base64 never stands
// under a coding flag of 0 (a crash there would make the next start read the Base64 text as the password).
std::string g_watchedIni;
std::vector<std::string> g_badStates;

void WatchIni()
{
    const std::string bytes = ReadFile(g_watchedIni);
    const bool encodedPassword = bytes.find("cGxhaW4x") != std::string::npos || bytes.find("cGxhaW4y") != std::string::npos;
    if (encodedPassword && bytes.find("EncodeFlag=1") == std::string::npos) g_badStates.push_back(bytes);
}

TEST_F(ClientConfigTest, TheCodingFlagIsWrittenBeforeThePasswords)
{
    WriteFile(Ini(), "[logins]\r\nEncodeFlag=0\r\nNum=2\r\n[User1]\r\nusername=amy\r\npassword=plain1\r\n"
                     "[User2]\r\nusername=bob\r\npassword=plain2\r\n");
    auto dm = Load();
    ASSERT_EQ(vlt::FieldText(dm->GetFromLoginUserMap("amy")->password), "plain1");
    g_watchedIni = Ini();
    g_badStates.clear();
    platform::SetProfileWriteHookForTest(&WatchIni);
    dm->SaveLoginInfoToConfig();
    platform::SetProfileWriteHookForTest(nullptr);
    EXPECT_TRUE(g_badStates.empty()) << g_badStates.front();
    EXPECT_EQ(Value("User1", "password"), "cGxhaW4x=");
    EXPECT_EQ(vlt::FieldText(Load()->GetFromLoginUserMap("bob")->password), "plain2");
}

// The presence write and a save of the accounts on two threads: the presence always lands in the section of
// its own account (the scan runs under the accounts' lock, so a save cannot renumber the sections between the
// scan and the write). The file is looked at after each save, under the accounts' lock.
std::mutex g_statesLock;
int g_misplaced = 0;

void WatchPresence()
{
    const std::string bytes = ReadFile(g_watchedIni);
    // The section of "b": its onlinestate must stay 1 ("c" alone takes 2 and 3).
    std::size_t at = bytes.find("username=b\r\n");
    if (at == std::string::npos) return;
    const std::size_t next = bytes.find("\r\n[", at);
    const std::string section = bytes.substr(at, next == std::string::npos ? std::string::npos : next - at);
    std::lock_guard<std::mutex> guard(g_statesLock);
    if (section.find("onlinestate=2") != std::string::npos || section.find("onlinestate=3") != std::string::npos)
        ++g_misplaced;
}

TEST_F(ClientConfigTest, ThePresenceWriteAndASaveOfTheAccountsDoNotInterleave)
{
    WriteFile(Ini(), "[logins]\r\nEncodeFlag=1\r\nNum=2\r\n[User1]\r\nusername=b\r\nonlinestate=1\r\n"
                     "[User2]\r\nusername=c\r\nonlinestate=1\r\n");
    auto dm = Load();
    g_watchedIni = Ini();
    g_misplaced = 0;
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        for (int i = 0; i < 40; ++i) {
            // "a" sorts first and moves the others down a section; removing it moves them back.
            if (i % 2 == 0) {
                auto* a = new LOGIN_USER_INFO;
                vlt::CopyField(a->userName, "a");
                a->onlineState = 1;
                dm->AddToLoginUserMap(a);
            } else {
                dm->DelFromLoginUserMap("a");
            }
            dm->SaveLoginInfoToConfig();
            // Under the accounts' lock neither writer is halfway: "b" has its own presence.
            dm->ForEachLoginUser([](const std::string&, const CVLTDataManager::LoginUserPtr&) {
                WatchPresence();
                return false;
            });
        }
        stop = true;
    });
    int state = 2;
    while (!stop) {
        dm->WriteOnlineStateToConfig("c", state);
        state = state == 2 ? 3 : 2;
    }
    saver.join();
    WatchPresence();
    EXPECT_EQ(g_misplaced, 0);
    dm->WriteOnlineStateToConfig("c", 4);
    EXPECT_EQ(Load()->GetFromLoginUserMap("c")->onlineState, 4);
}

}  // namespace
