// VLTClient.ini: the client's options, the proxy, the window places, the gateways, the remembered accounts
// and the file servers (members of CVLTDataManager declared in CVLTDataManager.h).
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CBase64Coding.h"
#include "foundation/CQDLogManager.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/TcpSocket.h"

namespace {

// Deployment settings: the defaults when the file names no server.
constexpr const char* kDefaultServerHost = "127.0.0.1";
constexpr int kDefaultServerPort = 8201;
constexpr const char* kDefaultFileServer = "127.0.0.1";
constexpr int kDefaultFileServerPort = 8450;
constexpr const char* kVersionManagerUrl1 = "http://127.0.0.1:8181/VLT_Version_Manager";
constexpr const char* kVersionManagerUrl2 = "http://localhost:8181/VLT_Version_Manager";
constexpr const char* kDefaultVersion = "3.6.5";
constexpr int kProbeTimeoutMs = 2000;
// A count read from the file bounds a loop of file reads; a damaged file must not make it endless.
constexpr int kMaxSections = 1000;

// "Gateway3", "User12"; with width 2 "Link01" (the file's own "%02d" numbering).
std::string SectionName(const char* prefix, int i, int width = 0)
{
    std::string number = std::to_string(i);
    if (static_cast<int>(number.size()) < width) number.insert(0, static_cast<std::size_t>(width) - number.size(), '0');
    return prefix + number;
}

// The count that section/key gives, cut to the numbered sections prefix1, prefix2, ... that follow one another
// in the file (and to kMaxSections).
int SectionCount(const char* section, const char* key, const char* prefix, int width, const std::string& path)
{
    const int declared = platform::GetPrivateProfileInt(section, key, 0, path);
    const int count = platform::CountNumberedSections(path, declared, kMaxSections,
                                                      [&](int i) { return SectionName(prefix, i, width); });
    if (count != declared)
        CQDLogManager::WriteLog(1, "CVLTDataManager [%s] %s %d, %d sections read", section, key, declared, count);
    return count;
}

std::string Encode(const std::string& text)
{
    // The flavour's line break would end the INI value; the decoder skips it, so leaving it out reads the same.
    CBase64Coding coder;
    std::vector<uint8_t> out;
    coder.Encode(std::vector<uint8_t>(text.begin(), text.end()), out);
    return std::string(out.begin(), out.end());
}

std::string Decode(const std::string& text) { return CBase64Coding::DecodeText(text); }

// A port value: Base64 of its decimal text when encoded, else the decimal text. A value that is no port
// (outside 1-65535, however many digits it has) is taken as missing, so that it never wraps to another port
// when it becomes 16 bits.
int ReadPort(const char* section, const char* key, bool encoded, int def, const std::string& path)
{
    std::string text = platform::GetPrivateProfileText(section, key, "", 127, path);
    if (encoded) text = Decode(text);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) return def;   // absent or empty
    if (text[i] == '+') ++i;
    long value = 0;
    bool digits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        value = std::min(value * 10 + (text[i] - '0'), 100000L);
    }
    if (digits && value >= 1 && value <= 65535) return static_cast<int>(value);
    CQDLogManager::WriteLog(1, "CVLTDataManager::ReadPort [%s] %s is no port, taken as missing", section, key);
    return def;
}

void WriteText(const char* section, const char* key, const std::string& value, const std::string& path)
{
    if (!platform::WritePrivateProfileString(section, key, value.c_str(), path))
        CQDLogManager::WriteLog(1, "CVLTDataManager::WriteText [%s] %s not written to %s", section, key, path.c_str());
}

bool TcpProbe(const char* ip, int port)
{
    if (port <= 0 || port > 65535) return false;
    platform::TcpSocket socket;
    return socket.Create() && socket.ConnectTimeout(ip, static_cast<uint16_t>(port), kProbeTimeoutMs) == 0;
}

}  // namespace

std::string CVLTDataManager::GetClientConfigPath() const { return platform::JoinPath(GetProgramDir(), "VLTClient.ini"); }

void CVLTDataManager::WriteProfileInt(const char* section, const char* key, int value, const std::string& path)
{
    WriteText(section, key, std::to_string(value), path);
}

void CVLTDataManager::LoadClientConfig()
{
    const std::string path = GetClientConfigPath();
    CLIENT_OPTIONS& o = m_ClientOptions;
    const std::string program = platform::ExecutablePath();
    vlt::CopyField(o.ProgramFileName, program.substr(program.find_last_of('/') + 1));
    const bool encoded = platform::GetPrivateProfileInt("options", "EncodeFlag", 0, path) != 0;
    const int gatewayCount = SectionCount("Gateway", "Num", "Gateway", 0, path);

    std::string host;
    if (encoded) {
        host = Decode(platform::GetPrivateProfileText("options", "VLTServer", Encode(kDefaultServerHost).c_str(), 63, path));
    } else {
        host = platform::GetPrivateProfileText("options", "VLTServer", kDefaultServerHost, 63, path);
    }
    vlt::CopyField(o.VLTServer, host);
    o.VLTPort = ReadPort("options", "VLTPort", encoded, kDefaultServerPort, path);

    std::vector<GATEWAY_INFO> gateways;
    for (int i = 1; i <= gatewayCount; ++i) {
        const std::string section = SectionName("Gateway", i);
        GATEWAY_INFO gw;
        const std::string ip = platform::GetPrivateProfileText(section.c_str(), "IP", "", 63, path);
        vlt::CopyField(gw.address, encoded ? Decode(ip) : ip);   // cut to the 20-byte field
        gw.port = ReadPort(section.c_str(), "Port", encoded, 0, path);
        gateways.push_back(gw);
    }
    {
        std::lock_guard<std::mutex> guard(m_GatewayLock);
        m_GatewayList = std::move(gateways);
    }

    vlt::CopyField(o.VLTVersion, platform::GetPrivateProfileText("options", "VLTVersion", kDefaultVersion, 19, path));
    // The version server's two base addresses: settings whose defaults are the built-in ones.
    vlt::CopyField(o.VersionManagerUrl1,
                   platform::GetPrivateProfileText("options", "VersionManagerUrl1", kVersionManagerUrl1, 127, path));
    vlt::CopyField(o.VersionManagerUrl2,
                   platform::GetPrivateProfileText("options", "VersionManagerUrl2", kVersionManagerUrl2, 191, path));

    const auto opt = [&](const char* key, int def) { return platform::GetPrivateProfileInt("options", key, def, path); };
    o.TrayHintShown = opt("TrayHintShown", 1);
    o.AutoRun = opt("AutoRun", 0);
    o.AutoMainWindow = opt("AutoMainWindow", 1);
    o.MultiInstance = opt("MultiInstance", 1);
    o.CloseToTray = opt("CloseToTray", 1);
    o.UnShowNextTime = opt("UnShowNextTime", 0);
    o.IEOnly = opt("IEOnly", 0);
    o.DPI = opt("DPI", 100);
    o.SetFontSong = opt("SetFontSong", 0);

    o.UseProxy = platform::GetPrivateProfileInt("Proxy", "UseProxy", 0, path);
    vlt::CopyField(o.ProxyHost, platform::GetPrivateProfileText("Proxy", "ProxyHost", "", 63, path));
    o.ProxyPort = ReadPort("Proxy", "ProxyPort", false, 0, path);
    o.ProxyNeedAuth = platform::GetPrivateProfileInt("Proxy", "ProxyNeedAuth", 0, path);
    o.ProxyType = platform::GetPrivateProfileInt("Proxy", "ProxyType", 3, path);
    vlt::CopyField(o.ProxyAuthUsername, platform::GetPrivateProfileText("Proxy", "ProxyAuthUsername", "", 31, path));
    vlt::CopyField(o.ProxyAuthPassword, platform::GetPrivateProfileText("Proxy", "ProxyAuthPassword", "", 31, path));

    const auto gui = [&](const char* key, int def) { return platform::GetPrivateProfileInt("GUI", key, def, path); };
    o.WinPosX = gui("WinPosX", -1);
    o.WinPosY = gui("WinPosY", -1);
    o.WinWidth = gui("WinWidth", -1);
    o.WinHeight = gui("WinHeight", -1);
    o.SizeChanged = gui("SizeChanged", -1) == 1 ? 1 : 0;
    o.OldWndHeight = gui("OldWndHeight", -1);
    o.HideMode = gui("HideMode", 0);
    o.ChatWidth = gui("ChatWidth", 600);
    o.ChatHeight = gui("ChatHeight", 480);

    LoadLoginInfoFromConfig();
    LoadFormula();
}

int CVLTDataManager::SaveClientConfig()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::SaveClientConfig begin");
    const std::string path = GetClientConfigPath();
    const CLIENT_OPTIONS& o = m_ClientOptions;
    // A file whose gateways are still plain gets them in Base64 together with the flag, so that the next
    // start does not decode plain addresses as Base64.
    const bool wasPlain = platform::GetPrivateProfileInt("options", "EncodeFlag", 0, path) == 0;
    if (wasPlain) {
        std::vector<GATEWAY_INFO> plain;
        const int count = SectionCount("Gateway", "Num", "Gateway", 0, path);
        for (int i = 1; i <= count; ++i) {
            const std::string section = SectionName("Gateway", i);
            GATEWAY_INFO gw;
            vlt::CopyField(gw.address, platform::GetPrivateProfileText(section.c_str(), "IP", "", 63, path));
            gw.port = platform::GetPrivateProfileInt(section.c_str(), "Port", 0, path);
            plain.push_back(gw);
        }
        if (count > 0) WriteGatewaySections(plain, true, path);
    }

    WriteText("options", "VLTServer", Encode(vlt::FieldText(o.VLTServer)), path);
    WriteText("options", "VLTPort", Encode(std::to_string(o.VLTPort)), path);
    WriteProfileInt("options", "EncodeFlag", 1, path);
    WriteText("options", "VLTVersion", vlt::FieldText(o.VLTVersion), path);
    WriteProfileInt("options", "TrayHintShown", o.TrayHintShown, path);
    WriteProfileInt("options", "AutoRun", o.AutoRun, path);
    WriteProfileInt("options", "AutoMainWindow", o.AutoMainWindow, path);
    WriteProfileInt("options", "MultiInstance", o.MultiInstance, path);
    WriteProfileInt("options", "CloseToTray", o.CloseToTray, path);
    WriteProfileInt("options", "UnShowNextTime", o.UnShowNextTime, path);
    WriteProfileInt("options", "IEOnly", o.IEOnly, path);

    WriteProfileInt("Proxy", "UseProxy", o.UseProxy, path);
    WriteText("Proxy", "ProxyHost", vlt::FieldText(o.ProxyHost), path);
    WriteProfileInt("Proxy", "ProxyPort", o.ProxyPort, path);
    WriteProfileInt("Proxy", "ProxyNeedAuth", o.ProxyNeedAuth, path);
    WriteProfileInt("Proxy", "ProxyType", o.ProxyType, path);
    WriteText("Proxy", "ProxyAuthUsername", vlt::FieldText(o.ProxyAuthUsername), path);
    WriteText("Proxy", "ProxyAuthPassword", vlt::FieldText(o.ProxyAuthPassword), path);

    // -1 is "unset", except that a window docked at an edge reaches one pixel beyond it (y -1), which the
    // loading takes as such with the dock side.
    const bool placed = o.WinPosY != -1 || o.HideMode != 0;
    if (o.WinPosX != -1 && placed && o.WinWidth != -1 && o.WinHeight != -1) {
        WriteProfileInt("GUI", "WinPosX", o.WinPosX, path);
        WriteProfileInt("GUI", "WinPosY", o.WinPosY, path);
        WriteProfileInt("GUI", "WinWidth", o.WinWidth, path);
        WriteProfileInt("GUI", "WinHeight", o.WinHeight, path);
        WriteProfileInt("GUI", "SizeChanged", o.SizeChanged == 1 ? 1 : 0, path);
        WriteProfileInt("GUI", "OldWndHeight", o.OldWndHeight, path);
        WriteProfileInt("GUI", "HideMode", o.HideMode, path);
    }
    if (o.ChatWidth != 600 || o.ChatHeight != 480) {
        WriteProfileInt("GUI", "ChatWidth", o.ChatWidth, path);
        WriteProfileInt("GUI", "ChatHeight", o.ChatHeight, path);
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::SaveClientConfig end");
    return 0;
}

// ---- Gateways -----------------------------------------------------------------------------------

std::vector<GATEWAY_INFO> CVLTDataManager::GetGatewayList() const
{
    std::lock_guard<std::mutex> guard(m_GatewayLock);
    return m_GatewayList;
}

void CVLTDataManager::WriteGatewaySections(const std::vector<GATEWAY_INFO>& gateways, bool encoded,
                                           const std::string& path)
{
    for (std::size_t i = 0; i < gateways.size(); ++i) {
        const std::string section = SectionName("Gateway", static_cast<int>(i + 1));
        const std::string ip = vlt::FieldText(gateways[i].address);
        const std::string port = std::to_string(gateways[i].port);
        WriteText(section.c_str(), "IP", encoded ? Encode(ip) : ip, path);
        WriteText(section.c_str(), "Port", encoded ? Encode(port) : port, path);
    }
    WriteProfileInt("Gateway", "Num", static_cast<int>(gateways.size()), path);
}

void CVLTDataManager::SaveGatewayListToConfig(const std::vector<GATEWAY_INFO>& gateways)
{
    const std::string path = GetClientConfigPath();
    const bool encoded = platform::GetPrivateProfileInt("options", "EncodeFlag", 0, path) != 0;
    WriteGatewaySections(gateways, encoded, path);
}

// ---- Remembered accounts ------------------------------------------------------------------------

void CVLTDataManager::LoadLoginInfoFromConfig()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::LoadLoginInfoFromConfig begin");
    const std::string path = GetClientConfigPath();
    const bool encoded = platform::GetPrivateProfileInt("logins", "EncodeFlag", 0, path) != 0;
    const int count = SectionCount("logins", "Num", "User", 0, path);
    for (int i = 1; i <= count; ++i) {
        const std::string section = SectionName("User", i);
        const std::string name = platform::GetPrivateProfileText(section.c_str(), "username", "", 31, path);
        if (name.empty()) continue;   // a section without an account remembers nothing
        auto* user = new LOGIN_USER_INFO;
        vlt::CopyField(user->userName, name);
        const std::string stored = platform::GetPrivateProfileText(section.c_str(), "password", "", 127, path);
        vlt::CopyField(user->password, encoded ? Decode(stored) : stored);   // cut to the 32-byte field
        user->rememberPassword = user->password[0] != '\0' ? 1 : 0;
        user->autoLogin = platform::GetPrivateProfileInt(section.c_str(), "autologin", 0, path);
        user->lastUsed = platform::GetPrivateProfileInt(section.c_str(), "lastlogin", 1, path);
        if (user->lastUsed != 1) user->autoLogin = 0;   // only the last used account logs in by itself
        user->onlineState = static_cast<uint8_t>(platform::GetPrivateProfileInt(section.c_str(), "onlinestate", 1, path));
        AddToLoginUserMap(user);   // a second section of the same name is dropped by the map
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::LoadLoginInfoFromConfig end");
}

void CVLTDataManager::SaveLoginInfoToConfig()
{
    const std::string path = GetClientConfigPath();
    const std::string last = GetLoginAccount();
    // Under the accounts' lock throughout: the presence write scans the same sections (below).
    std::lock_guard<std::recursive_mutex> guard(m_LoginUserMap.Lock());
    // The coding flag goes first: a save cut short (a crash, a full disk) never leaves Base64 passwords
    // under a flag that says they are plain.
    WriteProfileInt("logins", "EncodeFlag", 1, path);
    int written = 0;
    ForEachLoginUser([&](const std::string&, const LoginUserPtr& user) {
        const std::string name = vlt::FieldText(user->userName);
        if (name.empty()) return true;   // an empty account is never written back
        ++written;
        const std::string section = SectionName("User", written);
        WriteText(section.c_str(), "username", name, path);
        WriteText(section.c_str(), "password", user->rememberPassword == 1 ? Encode(vlt::FieldText(user->password)) : "",
                  path);
        WriteProfileInt(section.c_str(), "autologin", user->autoLogin, path);
        WriteProfileInt(section.c_str(), "lastlogin", name == last ? 1 : 0, path);
        // The presence choice moves with its account when the sections are renumbered.
        WriteProfileInt(section.c_str(), "onlinestate", user->onlineState, path);
        return true;
    });
    WriteProfileInt("logins", "Num", written, path);
    // A removed account's section (and any stale one beyond Num) goes, with its password.
    for (const std::string& section : platform::GetPrivateProfileSectionNames(path)) {
        if (section.size() < 5 || strncasecmp(section.c_str(), "User", 4) != 0) continue;
        const std::string digits = section.substr(4);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 6) continue;
        if (std::atoi(digits.c_str()) > written)
            platform::WritePrivateProfileString(section.c_str(), nullptr, nullptr, path);
    }
}

void CVLTDataManager::WriteOnlineStateToConfig(const char* account, int state)
{
    if (account == nullptr || *account == '\0') return;
    const std::string path = GetClientConfigPath();
    // The accounts' lock is held over the scan and the write, so a save of the accounts on another thread
    // cannot renumber the sections in between.
    std::lock_guard<std::recursive_mutex> guard(m_LoginUserMap.Lock());
    UpdateLoginUser(account, [&](LOGIN_USER_INFO& user) { user.onlineState = static_cast<uint8_t>(state); });
    const int count = SectionCount("logins", "Num", "User", 0, path);
    for (int i = 1; i <= count; ++i) {
        const std::string section = SectionName("User", i);
        if (platform::GetPrivateProfileText(section.c_str(), "username", "", 31, path) == account) {
            WriteProfileInt(section.c_str(), "onlinestate", state, path);
            return;
        }
    }
}

// ---- File servers -------------------------------------------------------------------------------

void CVLTDataManager::SetFileServerProbe(ServerProbe probe)
{
    std::lock_guard<std::mutex> guard(m_GatewayLock);
    m_FileServerProbe = std::move(probe);
}

void CVLTDataManager::LoadFileServerFromFile()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::LoadFileServerFromFile begin");
    const std::string path = GetClientConfigPath();
    const int count = SectionCount("VLTFileServer", "Num", "Link", 2, path);
    const bool encoded = platform::GetPrivateProfileInt("VLTFileServer", "EncodeFlag", 0, path) != 0;
    for (int i = 1; i <= count; ++i) {
        const std::string section = SectionName("Link", i, 2);
        auto* server = new FILE_SERVER_INFO;
        server->index = i;
        const std::string ip = platform::GetPrivateProfileText(section.c_str(), "IP", "", encoded ? 127 : 19, path);
        vlt::CopyField(server->address, encoded ? Decode(ip) : ip);   // cut to the 20-byte field
        server->port = ReadPort(section.c_str(), "Port", encoded, 0, path);
        AddToFileServerMap(server);
    }
    StartCheckTransFileLink();
    // The version check goes to the file server the probe chose.
    ConnectTransFileLink();
    CQDLogManager::WriteLog(0, "CVLTDataManager::LoadFileServerFromFile end");
}

void CVLTDataManager::SaveFileServerToFile()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::SaveFileServerToFile begin");
    const std::string path = GetClientConfigPath();
    std::vector<FileServerPtr> servers;
    ForEachFileServer([&](const int&, const FileServerPtr& server) {
        servers.push_back(server);
        return true;
    });
    // Sections 1..n in index order, stopping at the first gap; Num is written last and counts only what
    // was written, so a stale section from an older list is never read as current.
    int written = 0;
    for (const auto& server : servers) {
        if (server->index != written + 1) break;
        ++written;
        const std::string section = SectionName("Link", written, 2);
        WriteText(section.c_str(), "IP", Encode(vlt::FieldText(server->address)), path);
        WriteText(section.c_str(), "Port", Encode(std::to_string(server->port)), path);
    }
    if (written > 0) {
        WriteProfileInt("VLTFileServer", "EncodeFlag", 1, path);
        WriteProfileInt("VLTFileServer", "Num", written, path);
    }
    if (written == static_cast<int>(servers.size())) {
        StartCheckTransFileLink();
        AskUploadErrorLog();
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::SaveFileServerToFile end");
}

void CVLTDataManager::SetVersionLinkFactory(VersionLinkFactory factory)
{
    std::lock_guard<std::mutex> guard(m_VersionLinkLock);
    m_VersionLinkFactory = std::move(factory);
}

int CVLTDataManager::ConnectTransFileLink()
{
    const FileServerPtr server = GetFromFileServerMap(GetCurFileServerIndex());
    if (!server) {
        CQDLogManager::WriteLog(0, "CVLTDataManager::ConnectTransFileLink no file server %d", GetCurFileServerIndex());
        return 0;
    }
    VersionLinkFactory factory;
    {
        std::lock_guard<std::mutex> guard(m_VersionLinkLock);
        factory = m_VersionLinkFactory;
    }
    std::unique_ptr<IVLTTransFileLink> link(factory ? factory() : nullptr);
    if (!link) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::ConnectTransFileLink no version link can be made");
        return -1;
    }
    // An earlier check's link goes first (on a worker: it may be showing its question).
    RetireTransFileLink();
    if (link->InitSocket(-1, 0, 0, 1) == -1) return -1;
    const std::string ip = vlt::FieldText(server->address);
    const int result = link->ConnectServer(ip, server->port);
    if (result == -1) {
        CQDLogManager::WriteLog(1, "CVLTDataManager::ConnectTransFileLink [%s:%d] failed", ip.c_str(), server->port);
        return -1;
    }
    SetTransFileLink(link.release());
    return result;
}

void CVLTDataManager::StartCheckTransFileLink()
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::StartCheckTransFileLink begin");
    std::vector<FileServerPtr> servers;
    ForEachFileServer([&](const int&, const FileServerPtr& server) {
        servers.push_back(server);
        return true;
    });
    if (servers.empty()) {
        auto* server = new FILE_SERVER_INFO;
        server->index = 1;
        vlt::CopyField(server->address, kDefaultFileServer);
        server->port = kDefaultFileServerPort;
        AddToFileServerMap(server);
    } else if (servers.size() >= 2) {
        ServerProbe probe;
        {
            std::lock_guard<std::mutex> guard(m_GatewayLock);
            probe = m_FileServerProbe;
        }
        if (!probe) probe = &TcpProbe;
        for (const auto& server : servers) {
            if (server->index == 1) continue;
            const std::string ip = vlt::FieldText(server->address);
            if (probe(ip.c_str(), server->port)) {
                SetCurFileServerIndex(server->index);
                CQDLogManager::WriteLog(0, "CVLTDataManager::StartCheckTransFileLink file server %d [%s:%d]",
                                        server->index, ip.c_str(), server->port);
                break;
            }
        }
    }
    CQDLogManager::WriteLog(0, "CVLTDataManager::StartCheckTransFileLink end");
}
