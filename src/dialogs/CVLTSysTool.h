// CVLTSysTool — the program's system tool: the machine fingerprint that goes into the online-service token
// ("BIOS text|volume serial|adapter address"), and the small text operations of the service forms (capitals,
// the count of Chinese characters in a title, the phone test, GBK to UTF-16 and UTF-8).
//
// The machine facts come from the platform layer (platform/MachineFacts.h). The adapter address is that of
// the first physical adapter: one on the PCI bus (a virtual card counts by the bus it sits on), else, while
// none has been found, a wireless one or one whose device is a PCI device by its modalias; twelve capital F
// when there is none.
//
// GetSysTool() is the process's one object, reading the real machine; tests make their own with fixture roots.
// Threads: any; the object holds only its roots.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MachineFacts.h"

class CVLTSysTool {
public:
    struct Roots {
        std::string memoryDevice = "/dev/mem";
        std::string volumePath = "/";
        std::string sysRoot = "/sys";
    };
    CVLTSysTool() = default;
    explicit CVLTSysTool(Roots roots) : m_roots(std::move(roots)) {}

    // "%s|%s|%s" of the BIOS text, the volume serial and the adapter address, cut to size - 1 bytes and
    // zero-terminated; nothing for a null buffer or size 0.
    void GetHardwareNumber(char* buffer, std::size_t size) const;
    std::string GetHardwareNumber() const;
    // The BIOS text (at most 127 characters); false and "BIOS: not support!" on standard output without one.
    bool ReadBiosText(char output[128]) const;
    // The root file system's serial ("%x"); "" when it cannot be read.
    void GetVolumeSerial(char* buffer, std::size_t size) const;
    // The adapter address: 12 upper-case hex digits, "FFFFFFFFFFFF" without an adapter.
    void GetMacAddress(char* buffer, std::size_t size) const;
    // Whether the named interface sits on the PCI bus.
    bool IsPhysicalAdapter(const std::string& name) const;
    // The address that the adapter list gives (the choice above), lower-case, or "".
    static std::string ChooseAdapterAddress(const std::vector<platform::NetAdapter>& adapters);

    // Capitals for a..z, up to length bytes or the first zero.
    static void ToUpperAscii(char* buffer, std::size_t length);
    // UTF-16 units above 128 of the GBK text that are neither punctuation, symbols nor white space (the
    // same answer in every process locale).
    static int GetChineseCharCount(std::string_view gbk);
    static std::u16string AnsiToWide(std::string_view gbk);
    // GBK to standard UTF-8.
    static std::string AnsiToUtf8(std::string_view gbk);
    // The same into a caller's buffer with its terminating zero: the UTF-8 byte count, or -1 (and an empty
    // output) when the buffer cannot hold the whole text; never writes past size bytes.
    static int AnsiToUtf8(std::string_view gbk, char* output, std::size_t size);
    // More than 6 characters, all decimal digits.
    static bool IsPhoneNumber(std::string_view text);

private:
    Roots m_roots;
};

// The process's one system tool.
const CVLTSysTool& GetSysTool();
