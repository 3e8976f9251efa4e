/*
 * Reads three machine facts and joins them into one fingerprint text, and offers static helpers
 * for GBK text. The readers fill caller buffers through CopyOut, which cuts and terminates. A fact
 * that cannot be read does not stop the fingerprint: its part stays empty, or holds twelve F for
 * the adapter. The methods need no order of calls, as the roots they read from are the object's
 * only state.
 */
#include "dialogs/CVLTSysTool.h"

#include <QChar>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/CQDLogManager.h"
#include "platform/Cp936.h"

namespace {

// Copies at most size - 1 bytes and always terminates: "abcdef" into 4 bytes becomes "abc". A null
// buffer or size 0 is left alone.
void CopyOut(const std::string& text, char* buffer, std::size_t size)
{
    if (!buffer || size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace

const CVLTSysTool& GetSysTool()
{
    static const CVLTSysTool tool;
    return tool;
}

bool CVLTSysTool::ReadBiosText(char output[128]) const
{
    // Emptied first because GetHardwareNumber ignores the result and uses the buffer even after a
    // failure.
    output[0] = '\0';
    std::vector<uint8_t> view;
    const std::string text = platform::ReadFirmwareArea(view, m_roots.memoryDevice)
                                 ? platform::FindBiosText(view.data(), view.size())
                                 : std::string();
    if (text.empty()) {
        std::fputs("BIOS: not support!\n", stdout);
        return false;
    }
    CopyOut(text, output, 128);
    return true;
}

void CVLTSysTool::GetVolumeSerial(char* buffer, std::size_t size) const
{
    CopyOut(platform::VolumeSerial(m_roots.volumePath), buffer, size);
}

std::string CVLTSysTool::ChooseAdapterAddress(const std::vector<platform::NetAdapter>& adapters)
{
    static const std::string kAdapterLog = platform::Utf8StdToGbk("注册账号网卡信息");
    std::string chosen;
    for (const platform::NetAdapter& a : adapters) {
        if (a.address.empty()) continue;
        // A PCI adapter wins at once, even after a weaker candidate was kept. For a wireless USB
        // adapter followed by a PCI one, the second address is returned; without the PCI one, the
        // first.
        if (a.bus == "pci") {
            CQDLogManager::WriteLog(0, "%s[1]Desc:%s Type:%d MAC:%s", kAdapterLog.c_str(), a.name.c_str(), a.wireless ? 71 : 6,
                                    a.address.c_str());
            return a.address;
        }
        // Only the first weaker candidate is kept. The rfind at position 0 tests whether the
        // modalias starts with "pci:".
        if (chosen.empty() && (a.wireless || a.modalias.rfind("pci:", 0) == 0)) {
            CQDLogManager::WriteLog(0, "%s[2]Desc:%s Type:%d MAC:%s", kAdapterLog.c_str(), a.name.c_str(), a.wireless ? 71 : 6,
                                    a.address.c_str());
            chosen = a.address;
        }
    }
    return chosen;
}

bool CVLTSysTool::IsPhysicalAdapter(const std::string& name) const
{
    for (const platform::NetAdapter& a : platform::ListNetAdapters(m_roots.sysRoot))
        if (a.name == name) {
            CQDLogManager::WriteLog(0, "%s:%s", platform::Utf8StdToGbk("网卡总线").c_str(), a.bus.c_str());
            // Stricter than ChooseAdapterAddress: a wireless adapter on another bus gives false
            // here, though its address may be chosen there.
            return a.bus == "pci";
        }
    return false;
}

void CVLTSysTool::GetMacAddress(char* buffer, std::size_t size) const
{
    if (!buffer || size == 0) return;
    std::string address = ChooseAdapterAddress(platform::ListNetAdapters(m_roots.sysRoot));
    // Lower case like the listed addresses; ToUpperAscii below raises both.
    if (address.empty()) address = "ffffffffffff";
    CopyOut(address, buffer, size);
    buffer[size - 1] = '\0';
    ToUpperAscii(buffer, size);
}

std::string CVLTSysTool::GetHardwareNumber() const
{
    char bios[256] = {};
    char serial[256] = {};
    char mac[64] = {};
    ReadBiosText(bios);
    GetVolumeSerial(serial, sizeof serial);
    GetMacAddress(mac, sizeof mac);
    // The bars stay when parts are empty, so a machine with no readable fact gives
    // "||FFFFFFFFFFFF".
    return std::string(bios) + "|" + serial + "|" + mac;
}

void CVLTSysTool::GetHardwareNumber(char* buffer, std::size_t size) const
{
    if (!buffer || size == 0) return;
    CopyOut(GetHardwareNumber(), buffer, size);
}

void CVLTSysTool::ToUpperAscii(char* buffer, std::size_t length)
{
    if (!buffer) return;
    for (std::size_t i = 0; i < length && buffer[i] != '\0'; ++i)
        if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = static_cast<char>(buffer[i] - 'a' + 'A');
}

int CVLTSysTool::GetChineseCharCount(std::string_view gbk)
{
    int count = 0;
    for (char16_t unit : AnsiToWide(gbk)) {
        // Drops ASCII, so "你好，ab" counts 2: the letters end here and the full-width comma at the
        // punctuation test. Letters of other scripts above 128 are counted too.
        if (unit <= 128) continue;
        const QChar c(unit);
        if (c.isPunct() || c.isSymbol() || c.isSpace()) continue;
        ++count;
    }
    return count;
}

std::u16string CVLTSysTool::AnsiToWide(std::string_view gbk) { return platform::GbkToUtf16(gbk); }

std::string CVLTSysTool::AnsiToUtf8(std::string_view gbk) { return platform::GbkToUtf8Std(gbk); }

int CVLTSysTool::AnsiToUtf8(std::string_view gbk, char* output, std::size_t size)
{
    if (!output || size == 0) return -1;
    const std::string utf8 = AnsiToUtf8(gbk);
    // The zero needs a byte of its own: two Chinese characters take 6 bytes in UTF-8, so size 7
    // succeeds and size 6 gives -1.
    if (utf8.size() + 1 > size) {
        output[0] = '\0';
        return -1;
    }
    std::memcpy(output, utf8.c_str(), utf8.size() + 1);
    return static_cast<int>(utf8.size());
}

bool CVLTSysTool::IsPhoneNumber(std::string_view text)
{
    // Six digits are refused and seven accepted; a plus sign, space or hyphen fails the loop
    // below.
    if (text.size() <= 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}
