// The system tool: the fingerprint's adapter choice over fake sysfs trees, the fingerprint's three parts
// from fixture roots, and the text helpers' tables.
#include "dialogs/CVLTSysTool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/Cp936.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The text helpers under test take GBK bytes while the literals here are UTF-8, so the texts pass
// through this first.
std::string Gbk(const char* utf8) { return platform::Utf8StdToGbk(utf8); }

void WriteText(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

// One network card of the fake tree. index becomes its ifindex, which decides the order of the
// search; bus decides which device folders are built.
struct FakeAdapter {
    const char* name;
    int index;
    const char* bus;   // "pci", "virtio" (a virtual card on a PCI device), "usb", "" (no device)
    bool wireless;
    const char* address;
};

// A sysfs tree under root with the adapters' class/net entries and their devices.
void BuildSysfs(const fs::path& root, const std::vector<FakeAdapter>& adapters)
{
    for (const char* bus : {"pci", "usb", "virtio"}) fs::create_directories(root / "bus" / bus);
    // Numbers the device folders, 0000:00:03.0 being the first PCI one; adapters without a device
    // use up no number. The PCI name has room for one digit, so slot must stay below 10.
    int slot = 3;
    for (const FakeAdapter& a : adapters) {
        const fs::path net = root / "class" / "net" / a.name;
        fs::create_directories(net);
        WriteText(net / "ifindex", std::to_string(a.index));
        WriteText(net / "address", a.address);
        if (a.wireless) fs::create_directories(net / "wireless");
        const std::string bus = a.bus;
        if (bus.empty()) continue;
        fs::path device;
        if (bus == "usb") {
            device = root / "devices" / "usb1" / ("1-" + std::to_string(slot));
            fs::create_directories(device);
            fs::create_directory_symlink(root / "bus" / "usb", device / "subsystem");
            WriteText(device / "modalias", "usb:v0BDAp8153");
        } else {
            const fs::path pci = root / "devices" / "pci0000:00" / ("0000:00:0" + std::to_string(slot) + ".0");
            fs::create_directories(pci);
            fs::create_directory_symlink(root / "bus" / "pci", pci / "subsystem");
            WriteText(pci / "modalias", "pci:v00008086d0000100Esv");
            // For a plain PCI card the device link leads to the PCI folder itself. A virtio card
            // gets a child folder whose own subsystem is virtio, so PCI shows up only one level
            // higher.
            device = pci;
            if (bus == "virtio") {
                device = pci / ("virtio" + std::to_string(slot));
                fs::create_directories(device);
                fs::create_directory_symlink(root / "bus" / "virtio", device / "subsystem");
                WriteText(device / "modalias", "virtio:d00000001v00001AF4");
            }
        }
        fs::create_directory_symlink(device, net / "device");
        ++slot;
    }
}

// The buffer starts full of 'z', so characters the tool failed to write would show up in the
// comparison.
std::string MacOf(const CVLTSysTool& tool)
{
    char mac[64];
    std::memset(mac, 'z', sizeof mac);
    tool.GetMacAddress(mac, sizeof mac);
    return mac;
}

}  // namespace

TEST(CVLTSysTool, AdapterChoiceFollowsTheBusAndTheListOrder)
{
    struct Case {
        const char* what;
        std::vector<FakeAdapter> adapters;
        const char* expected;
    };
    // A wired card on PCI comes first, then a wireless one even on USB, then twelve F's. So wlan0
    // gives AABBCCDDEE01 when alone but loses to eth0, although its index 2 is lower than 3. Among
    // PCI cards the lower ifindex wins: eth1 with 2 before eth9 with 5.
    const std::vector<Case> cases = {
        {"no adapter", {}, "FFFFFFFFFFFF"},
        {"loopback only (no device)", {{"lo", 1, "", false, "00:00:00:00:00:00"}}, "FFFFFFFFFFFF"},
        {"a wired PCI adapter after an earlier wireless one wins",
         {{"wlan0", 2, "usb", true, "aa:bb:cc:dd:ee:01"}, {"eth0", 3, "pci", false, "52:54:00:12:34:56"}},
         "525400123456"},
        {"a wireless one alone is used", {{"wlan0", 2, "usb", true, "aa:bb:cc:dd:ee:01"}}, "AABBCCDDEE01"},
        {"a virtio card on PCI counts as physical",
         {{"wlan0", 2, "usb", true, "aa:bb:cc:dd:ee:01"}, {"ens4", 3, "virtio", false, "52:54:00:ab:cd:ef"}},
         "525400ABCDEF"},
        {"a USB adapter does not count", {{"usb0", 2, "usb", false, "02:11:22:33:44:55"}}, "FFFFFFFFFFFF"},
        {"the first physical adapter by index, whatever the names",
         {{"eth9", 5, "pci", false, "00:00:00:00:00:09"}, {"eth1", 2, "pci", false, "00:00:00:00:00:01"}},
         "000000000001"},
        {"an adapter without a usable address is passed over",
         {{"eth0", 2, "pci", false, "00:00:00:00"}, {"eth1", 3, "pci", false, "0a:0b:0c:0d:0e:0f"}},
         "0A0B0C0D0E0F"},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        BuildSysfs(dir.Path(), c.adapters);
        // The roots are, in order, the memory file, the folder whose volume gives the serial, and
        // the sysfs tree; only the last matters for the address.
        CVLTSysTool tool(CVLTSysTool::Roots{dir.Path() + "/mem", dir.Path(), dir.Path()});
        EXPECT_EQ(MacOf(tool), c.expected) << c.what;
    }
}

TEST(CVLTSysTool, IsPhysicalAdapterAsksTheBus)
{
    testing_support::TempDir dir;
    BuildSysfs(dir.Path(), {{"eth0", 2, "pci", false, "52:54:00:00:00:01"},
                            {"ens4", 3, "virtio", false, "52:54:00:00:00:02"},
                            {"usb0", 4, "usb", false, "52:54:00:00:00:03"}});
    CVLTSysTool tool(CVLTSysTool::Roots{"", dir.Path(), dir.Path()});
    // eth0 sits on PCI directly and ens4 through its parent device; a name without an entry gives
    // false, not an error.
    EXPECT_TRUE(tool.IsPhysicalAdapter("eth0"));
    EXPECT_TRUE(tool.IsPhysicalAdapter("ens4"));
    EXPECT_FALSE(tool.IsPhysicalAdapter("usb0"));
    EXPECT_FALSE(tool.IsPhysicalAdapter("absent0"));
}

TEST(CVLTSysTool, FingerprintHasThreePartsAndAnEmptyBiosWhenTheAreaIsRefused)
{
    testing_support::TempDir dir;
    BuildSysfs(dir.Path(), {{"eth0", 2, "pci", false, "52:54:00:12:34:56"}});
    // The serial depends on the machine, so the expected text uses what the platform reports for
    // the same folder. It must not be empty, or the last case, with its unreadable serial, would
    // look no different.
    const std::string serial = platform::VolumeSerial(dir.Path());
    ASSERT_FALSE(serial.empty());

    // No readable memory device (a normal user): the text begins with "|".
    CVLTSysTool refused(CVLTSysTool::Roots{dir.Path() + "/absent-mem", dir.Path(), dir.Path()});
    EXPECT_EQ(refused.GetHardwareNumber(), "|" + serial + "|525400123456");

    // A readable firmware area with a date.
    const std::string mem = dir.Path() + "/mem";
    const int fd = ::open(mem.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Fills the file with zeros up to 1 MiB, so the date written next, ten characters and a
    // closing zero, is the only text in it.
    ASSERT_EQ(::ftruncate(fd, 0x100000), 0);
    ASSERT_EQ(::pwrite(fd, "04/01/2014", 11, 0xFEC71), 11);
    ::close(fd);
    CVLTSysTool readable(CVLTSysTool::Roots{mem, dir.Path(), dir.Path()});
    const std::string whole = "04/01/2014|" + serial + "|525400123456";
    EXPECT_EQ(readable.GetHardwareNumber(), whole);

    // The buffer form cuts at size - 1 and leaves a null buffer alone.
    char small[8];
    // Eight bytes hold seven characters and the zero, which leaves "04/01/2".
    readable.GetHardwareNumber(small, sizeof small);
    EXPECT_EQ(std::string(small), whole.substr(0, 7));
    readable.GetHardwareNumber(nullptr, 10);

    // A serial that cannot be read is empty.
    CVLTSysTool noVolume(CVLTSysTool::Roots{mem, dir.Path() + "/absent", dir.Path()});
    // The missing serial leaves its two separators side by side, so the address stays the third
    // part.
    EXPECT_EQ(noVolume.GetHardwareNumber(), "04/01/2014||525400123456");
}

TEST(CVLTSysTool, TextHelpers)
{
    struct Upper {
        std::string in;
        std::size_t length;
        std::string out;
    };
    // Conversion stops at the length or at a zero byte, whichever comes first: length 2 turns abc
    // into ABc, and length 5 still leaves the cd behind the zero alone. The Chinese character
    // takes two of its text's three bytes and must come through unchanged.
    for (const Upper& c : std::vector<Upper>{{"abcxyz09", 8, "ABCXYZ09"},
                                             {"abc", 2, "ABc"},
                                             {Gbk("中a"), 3, Gbk("中A")},
                                             {std::string("ab\0cd", 5), 5, std::string("AB\0cd", 5)}}) {
        std::string text = c.in;
        CVLTSysTool::ToUpperAscii(text.data(), c.length);
        EXPECT_EQ(text, c.out) << c.in;
    }

    struct Count {
        const char* utf8;
        int expected;
    };
    // Chinese punctuation, the full-width space and ASCII text add nothing, but the full-width
    // letter counts as one.
    for (const Count& c : std::vector<Count>{{"中文abc", 2},
                                             {"。，！", 0},
                                             {"Ａ", 1},
                                             {"五个中文字plus latin words", 5},
                                             {"——￥、　", 0},
                                             {"六个中文字符", 6},
                                             {"", 0}})
        EXPECT_EQ(CVLTSysTool::GetChineseCharCount(Gbk(c.utf8)), c.expected) << c.utf8;

    struct Phone {
        const char* text;
        bool expected;
    };
    // Seven digits are enough and six are not; a plus sign or a space makes the text fail even
    // with seven digits in it.
    for (const Phone& c : std::vector<Phone>{{"1234567", true},
                                             {"123456", false},
                                             {"+1234567", false},
                                             {"123 4567", false},
                                             {"13800138000", true},
                                             {"", false}})
        EXPECT_EQ(CVLTSysTool::IsPhoneNumber(c.text), c.expected) << c.text;

    EXPECT_EQ(CVLTSysTool::AnsiToWide(Gbk("中a")), u"中a");
    EXPECT_EQ(CVLTSysTool::AnsiToUtf8(Gbk("标题")), "标题");
}

TEST(CVLTSysTool, Utf8ConversionNeverWritesPastItsOutput)
{
    const std::string gbk = Gbk("中文");   // 6 bytes of UTF-8
    char out[16];
    std::memset(out, 'z', sizeof out);
    // Six bytes and the zero just fit into 7. The result leaves out the zero, and out[7] is the
    // first byte the call may not touch.
    EXPECT_EQ(CVLTSysTool::AnsiToUtf8(gbk, out, 7), 6);
    EXPECT_STREQ(out, "中文");
    EXPECT_EQ(out[7], 'z');

    // The refill is needed: the call before left its zero in out[6], which is checked for 'z'
    // below.
    std::memset(out, 'z', sizeof out);
    // On failure the output becomes an empty text rather than one cut inside a character.
    EXPECT_EQ(CVLTSysTool::AnsiToUtf8(gbk, out, 6), -1);   // no room for the zero
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[6], 'z');
    EXPECT_EQ(CVLTSysTool::AnsiToUtf8(gbk, nullptr, 6), -1);
}
