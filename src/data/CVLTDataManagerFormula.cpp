// formula.ini (the choice lists of the web forms and the service desk's address) and the web key
// (members of CVLTDataManager declared in CVLTDataManager.h).
#include <cstdio>
#include <string>
#include <vector>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CBase64Coding.h"
#include "foundation/CQDLogManager.h"
#include "foundation/CTimeValue.h"
#include "foundation/VLTHttpPostSend.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"

namespace {

constexpr const char* kDefaultApi = "/DUdideDoz/VltAddQuestion";
// Deployment settings shared with the web services: the Host of the form's requests, and the swaps of
// character positions that turn the Base64 text into the web key ("a-b,c-d": swap a and b, then c and d;
// a pair past the end of the text is skipped). formula.ini's WebServer/Host and WebServer/KeySwaps replace
// them.
constexpr const char* kDefaultHost = "service.velinta.example";
constexpr const char* kDefaultKeySwaps = "0-9,1-14,2-6,3-11,4-16,5-13,7-12,8-15";

void ReadList(const char* section, const char* keyPrefix, int first, const std::string& path,
              std::vector<std::string>& list)
{
    list.clear();
    int count = platform::GetPrivateProfileInt(section, "num", 0, path);
    if (count > 1000) count = 1000;
    for (int i = first; i < first + count; ++i) {
        const std::string key = keyPrefix + std::to_string(i);
        std::string value = platform::GetPrivateProfileText(section, key.c_str(), "", 127, path);
        if (!value.empty()) list.push_back(std::move(value));
    }
}

std::vector<std::pair<std::size_t, std::size_t>> ParseSwaps(const std::string& text)
{
    std::vector<std::pair<std::size_t, std::size_t>> swaps;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        unsigned a = 0, b = 0;
        if (std::sscanf(text.substr(pos, end - pos).c_str(), "%u-%u", &a, &b) == 2) swaps.emplace_back(a, b);
        pos = end + 1;
    }
    return swaps;
}

}  // namespace

void CVLTDataManager::LoadFormula()
{
    const std::string path = platform::JoinPath(GetProgramDir(), "formula.ini");
    if (platform::GetPrivateProfileInt("option", "num", 0, path) == 0) return;
    CQDLogManager::WriteLog(0, "CVLTDataManager::LoadFormula begin");
    ReadList("option", "type", 0, path, m_OptionList);
    ReadList("cycle", "type", 1, path, m_CycleList);
    ReadList("version", "type", 0, path, m_VersionList);
    ReadList("softwareversion", "version", 1, path, m_SoftwareVersionList);
    ReadList("problemclassify", "class", 1, path, m_ProblemClassList);
    vlt::CopyField(m_szWebServerIP, platform::GetPrivateProfileText("WebServer", "IP", "", 19, path));
    m_nWebServerPort = platform::GetPrivateProfileInt("WebServer", "Port", 0, path);
    const std::string api = platform::GetPrivateProfileText("WebServer", "API", kDefaultApi, 127, path);
    const std::string host = platform::GetPrivateProfileText("WebServer", "Host", kDefaultHost, 127, path);
    {
        std::lock_guard<std::mutex> guard(m_GatewayLock);
        m_strKeySwaps = platform::GetPrivateProfileText("WebServer", "KeySwaps", kDefaultKeySwaps, 255, path);
    }
    FormPoster().Init(m_szWebServerIP, m_nWebServerPort, api.c_str(), host.c_str());
    CQDLogManager::WriteLog(0, "CVLTDataManager::LoadFormula end");
}

std::string CVLTDataManager::GetQDStockKey(bool withAccount)
{
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetQDStockKey begin");
    // The program's own local time (its fixed bias, as every stored time), not the system's daylight-saving
    // time: the web services compute the same key from the same rule.
    const CTimeValue now = CTimeValue::GetCurrentTime();
    char plain[128];
    if (withAccount) {
        std::snprintf(plain, sizeof plain, "%04d%02d%02d%02d%02d|%s", now.GetYear(), now.GetMonth(), now.GetDay(),
                      now.GetHour(), now.GetMinute(), GetOwnAccount().c_str());
    } else {
        std::snprintf(plain, sizeof plain, "%04d%02d%02d%02d%02d", now.GetYear(), now.GetMonth(), now.GetDay(),
                      now.GetHour(), now.GetMinute());
    }
    std::string key = CBase64Coding::EncodeText(plain);
    std::string swaps;
    {
        std::lock_guard<std::mutex> guard(m_GatewayLock);
        swaps = m_strKeySwaps.empty() ? kDefaultKeySwaps : m_strKeySwaps;
    }
    for (const auto& [a, b] : ParseSwaps(swaps))
        if (a < key.size() && b < key.size()) std::swap(key[a], key[b]);
    CQDLogManager::WriteLog(0, "CVLTDataManager::GetQDStockKey end");   // the key itself is never logged
    return key;
}
