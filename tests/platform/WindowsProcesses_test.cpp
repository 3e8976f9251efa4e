// Processes of Windows programs as the compatibility layer shows them: the program file a command line
// begins with, the prefix of a process's environment, the drive mapping of a prefix (names matched ignoring
// case), and the listing of running processes, which finds a stand-in whose command line begins with a
// Windows path and passes native programs over.
#include "platform/WindowsProcesses.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "platform/Process.h"
#include "support/PeFixture.h"
#include "support/TestSupport.h"

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

TEST(WindowsProcesses, TheProgramFileACommandLineBeginsWith)
{
    const struct {
        std::string commandLine;
        std::string image;
    } cases[] = {
        {"C:\\Program Files\\Quendal\\terminal.exe\0-user\0x\0"s, "C:\\Program Files\\Quendal\\terminal.exe"},
        {"c:\\q.exe\0"s, "c:\\q.exe"},
        {"\"D:\\Apps\\q.exe\"\0"s, "D:\\Apps\\q.exe"},
        {"\\\\?\\C:\\q.exe\0"s, "C:\\q.exe"},
        {"\\??\\C:\\q.exe\0"s, "C:\\q.exe"},
        {"/usr/bin/velinta\0"s, ""},
        {"wine\0C:\\q.exe\0"s, ""},   // only the first word counts
        {"C:q.exe\0"s, ""},
        {"1:\\q.exe\0"s, ""},
        {"C:"s, ""},
        {""s, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::WindowsImageOfCommandLine(c.commandLine), c.image) << c.commandLine;
    EXPECT_EQ(platform::CompatPrefixOfEnvironment("HOME=/home/u\0WINEPREFIX=/p\0"s), "/p");
    EXPECT_EQ(platform::CompatPrefixOfEnvironment("PATH=/bin\0HOME=/home/u\0"s), "/home/u/.wine");
    EXPECT_EQ(platform::CompatPrefixOfEnvironment("WINEPREFIX=\0PATH=/bin"s), "");
}

TEST(WindowsProcesses, APathMapsThroughThePrefixsDriveIgnoringCase)
{
    testing_support::TempDir dir;
    const std::string prefix = testing_support::MakeCompatPrefix(dir.Path());
    ASSERT_TRUE(testing_support::WritePeFile(prefix, "Program Files/Quendal/Terminal.EXE", {}));
    const std::string drive = prefix + "/dosdevices/c:";
    const struct {
        std::string windows;
        std::string path;
    } cases[] = {
        {"C:\\Program Files\\Quendal\\Terminal.EXE", drive + "/Program Files/Quendal/Terminal.EXE"},
        {"c:\\PROGRAM FILES\\quendal\\terminal.exe", drive + "/Program Files/Quendal/Terminal.EXE"},
        {"C:\\Program Files\\Quendal\\new.exe", drive + "/Program Files/Quendal/new.exe"},   // not there (yet)
        {"D:\\q.exe", ""},                                                                 // no such drive
        {"C:\\Program Files\\..\\..\\..\\etc\\passwd", ""},
        {"C:\\.\\q.exe", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::MapWindowsPath(prefix, c.windows), c.path) << c.windows;
    EXPECT_EQ(platform::MapWindowsPath("", "C:\\q.exe"), "");
}

TEST(WindowsProcesses, TheListingFindsAStandInAndPassesNativeProgramsOver)
{
    testing_support::TempDir dir;
    const std::string prefix = testing_support::MakeCompatPrefix(dir.Path());
    // A stand-in: a native program started with the command line the layer gives a Windows program.
    const pid_t standIn = platform::SpawnDetached("/bin/sleep", {"C:\\Quendal\\terminal.exe", "30"}, {"WINEPREFIX=" + prefix});
    const pid_t native = platform::SpawnDetached("/bin/sleep", {"sleep", "30"}, {"WINEPREFIX=" + prefix});
    ASSERT_GT(standIn, 0);
    ASSERT_GT(native, 0);
    bool found = false, nativeFound = false;
    EXPECT_TRUE(testing_support::WaitUntil([&] {
        for (const platform::WindowsProcess& p : platform::ListWindowsProcesses()) {
            if (p.pid == standIn) {
                found = true;
                EXPECT_EQ(p.windowsPath, "C:\\Quendal\\terminal.exe");
                EXPECT_EQ(p.path, prefix + "/dosdevices/c:/Quendal/terminal.exe");
            }
            nativeFound = nativeFound || p.pid == native;
        }
        return found;
    }));
    EXPECT_FALSE(nativeFound);
    for (const pid_t pid : {standIn, native}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace
