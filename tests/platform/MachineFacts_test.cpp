// The machine facts: the firmware text scan over fixture views, the reading of the firmware area from a
// device file, the volume serial, and the adapter list over a fake sysfs tree.
#include "platform/MachineFacts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Copies the text without its terminator, so the zeros already in the view end it. The caller
// keeps offset plus length within the view.
void Put(std::vector<uint8_t>& view, std::size_t offset, const char* text)
{
    std::memcpy(view.data() + offset, text, std::strlen(text));
}

}  // namespace

TEST(MachineFacts, FindBiosTextTakesTheFirstPatternThatHolds)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> fill;
        std::string expected;
    };
    // Each case starts from a zeroed view, so only the texts it puts there can be found. The
    // accepted dates have slashes at positions 2 and 5, and the accepted '.' texts have dots at
    // positions 7 and 11.
    const std::vector<Case> cases = {
        {"empty view", [](auto&) {}, ""},
        {"date at 0xEC71", [](auto& v) { Put(v, 0xEC71, "04/01/2014"); }, "04/01/2014"},
        {"date wins over the later patterns",
         [](auto& v) {
             Put(v, 0xEC71, "12/31/1999");
             Put(v, 0xF478, "AB-CDE");
         },
         "12/31/1999"},
        {"a date without its second slash falls through to '-'",
         [](auto& v) {
             // Position 5 holds '-' instead of '/', so the date is refused although position 2
             // fits, and the text at 0xF478 is taken.
             Put(v, 0xEC71, "12/31-1999");
             Put(v, 0xF478, "AB-CDE");
         },
         "AB-CDE"},
        {"'.' text at 0x7196 when 0x6577 fails",
         [](auto& v) {
             Put(v, 0x6577, "no dots here at all");
             Put(v, 0x7196, "VERSION.1.2.3.4");
         },
         "VERSION.1.2.3.4"},
        {"'.' text at 0x6577 first",
         [](auto& v) {
             Put(v, 0x6577, "ABCDEFG.IJK.M");
             Put(v, 0x7196, "VERSION.1.2.3.4");
         },
         "ABCDEFG.IJK.M"},
        {"a non-printable byte rejects the candidate",
         [](auto& v) {
             // The byte 0x01 after the date is no terminator, so it spoils the whole candidate
             // instead of ending it early.
             Put(v, 0xEC71, "04/01/2014\x01x");
             Put(v, 0x7550, "1234567.901.3");
         },
         "1234567.901.3"},
        {"a candidate stops at 127 bytes",
         [](auto& v) {
             // 206 bytes are stored, 6 of date and 200 of x; the result keeps 127, which leaves
             // 121 of x.
             const std::string text = "01/02/" + std::string(200, 'x');
             Put(v, 0xEC71, text.c_str());
         },
         "01/02/" + std::string(121, 'x')},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> view(platform::kFirmwareAreaSize, 0);
        c.fill(view);
        EXPECT_EQ(platform::FindBiosText(view.data(), view.size()), c.expected) << c.what;
    }
    // A short view: candidates beyond its end are not read.
    std::vector<uint8_t> shortView(0xEC73, 0);
    // The view ends at 0xEC73, so the first slash of a date, at 0xEC71 + 2, would be the first
    // byte past its end.
    Put(shortView, 0xEC71, "0");
    EXPECT_EQ(platform::FindBiosText(shortView.data(), shortView.size()), "");
    EXPECT_EQ(platform::FindBiosText(nullptr, 0), "");
}

TEST(MachineFacts, ReadFirmwareAreaReadsTheWindowAtItsPhysicalStart)
{
    testing_support::TempDir dir;
    const std::string device = dir.Path() + "/mem";
    const int fd = ::open(device.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // A plain file of 1 MiB stands for the device; the part not written reads as zeros.
    ASSERT_EQ(::ftruncate(fd, 0x100000), 0);
    const char date[] = "07/15/2021";
    // Offset 0xFEC71 in the device is found at 0xEC71 in the view, so the window starts at
    // 0xF0000.
    ASSERT_EQ(::pwrite(fd, date, sizeof date, 0xFEC71), static_cast<ssize_t>(sizeof date));
    ::close(fd);

    std::vector<uint8_t> view;
    ASSERT_TRUE(platform::ReadFirmwareArea(view, device));
    ASSERT_EQ(view.size(), platform::kFirmwareAreaSize);
    EXPECT_EQ(platform::FindBiosText(view.data(), view.size()), "07/15/2021");

    // Refused or missing device, or one too short for the whole area: nothing.
    EXPECT_FALSE(platform::ReadFirmwareArea(view, dir.Path() + "/absent"));
    // The view still held the area from the read that succeeded, so a failure has to empty it.
    EXPECT_TRUE(view.empty());
    // Cuts the file 0x8000 bytes after the window's start, so the read begins well but cannot fill
    // the area.
    ASSERT_EQ(::truncate(device.c_str(), 0xF8000), 0);
    EXPECT_FALSE(platform::ReadFirmwareArea(view, device));
}

TEST(MachineFacts, VolumeSerialIsLowerCaseHexOrEmpty)
{
    testing_support::TempDir dir;
    const std::string serial = platform::VolumeSerial(dir.Path());
    ASSERT_FALSE(serial.empty());
    EXPECT_EQ(serial.find_first_not_of("0123456789abcdef"), std::string::npos) << serial;
    // No leading zeros, except that a serial of zero is the single digit 0.
    EXPECT_TRUE(serial == "0" || serial[0] != '0') << serial;
    EXPECT_EQ(platform::VolumeSerial(dir.Path() + "/absent"), "");
}
