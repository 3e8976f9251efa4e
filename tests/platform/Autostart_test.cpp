/*
 * Checks the user's autostart entry, a .desktop file below $XDG_CONFIG_HOME/autostart, and the
 * quoting of its Exec line. The first test writes, repeats, changes and removes one entry, so its
 * steps rely on the file left by the step before. The second compares quoted text only.
 */
#include "platform/Autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/TestSupport.h"

using namespace platform;

namespace {

TEST(Autostart, OnTwiceWritesOnceAndOffRemovesTheEntry)
{
    testing_support::TempDir home;
    // Must come before the first call, so that the entry lands in the temporary folder and not in
    // the user's own.
    setenv("XDG_CONFIG_HOME", home.Path().c_str(), 1);
    const std::string program = "/opt/velinta dir/bin/velinta";
    const std::string entry = AutostartEntryPath("VLTClient");
    EXPECT_EQ(entry, home / "autostart/VLTClient.desktop");
    EXPECT_FALSE(IsAutostartSet("VLTClient", program));

    ASSERT_EQ(SetAutostart("VLTClient", program), AutostartResult::Written);
    struct stat first {};
    ASSERT_EQ(stat(entry.c_str(), &first), 0);
    EXPECT_EQ(SetAutostart("VLTClient", program), AutostartResult::Unchanged);
    struct stat second {};
    ASSERT_EQ(stat(entry.c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);   // not rewritten
    EXPECT_TRUE(IsAutostartSet("VLTClient", program));
    EXPECT_NE(testing_support::ReadFile(entry).find("\nExec=\"/opt/velinta dir/bin/velinta\"\n"), std::string::npos);

    EXPECT_EQ(SetAutostart("VLTClient", "/usr/bin/velinta"), AutostartResult::Written);   // moved program
    EXPECT_FALSE(IsAutostartSet("VLTClient", program));

    EXPECT_TRUE(RemoveAutostart("VLTClient"));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(RemoveAutostart("VLTClient"));   // already gone

    // The configuration folder now names a regular file, so no autostart folder can be made below
    // it.
    setenv("XDG_CONFIG_HOME", (home / "file").c_str(), 1);
    testing_support::WriteFile(home / "file", "x");
    EXPECT_EQ(SetAutostart("VLTClient", program), AutostartResult::NoFolder);
}

TEST(Autostart, QuotesTheProgramPathForTheExecLine)
{
    // A percent sign is doubled, because Exec reads a single one as a field code. Escapes pass two
    // levels, the file's string rules and the Exec quoting: $ gets two backslashes and one
    // backslash becomes four.
    const struct { const char* path; const char* exec; } cases[] = {
        {"/usr/bin/velinta", "\"/usr/bin/velinta\""},
        {"/home/a b/velinta", "\"/home/a b/velinta\""},
        {"/x/100%/v", "\"/x/100%%/v\""},
        {"/x/$HOME/`id`/\"q\"", "\"/x/\\\\$HOME/\\\\`id\\\\`/\\\\\"q\\\\\"\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopExecLine(c.path), c.exec) << c.path;
    // A command: every word quoted the same way, one blank between.
    EXPECT_EQ(DesktopExecLine(std::vector<std::string>{"/usr/bin/velinta", "--home", "/home/a b/100%"}),
              "\"/usr/bin/velinta\" \"--home\" \"/home/a b/100%%\"");
}

}  // namespace
