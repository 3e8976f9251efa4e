#include "platform/Process.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace platform;

namespace {

TEST(Process, FindsItsOwnProgramByName)
{
    const std::string self = ExecutablePath();
    ASSERT_FALSE(self.empty());
    const std::string file = self.substr(self.find_last_of('/') + 1);
    ASSERT_GT(file.size(), 15u);   // longer than /proc/<pid>/comm keeps
    const pid_t found = FindProcessByName(file);
    EXPECT_NE(found, 0);
    EXPECT_LE(found, getpid());
    EXPECT_EQ(FindProcessByName(file.substr(0, 15)), 0);
    EXPECT_EQ(FindProcessByName("no-such-program-velinta"), 0);
    EXPECT_EQ(FindProcessByName(""), 0);
}

TEST(Process, BaseNameDropsFolderAndExtension)
{
    const struct { const char* path; const char* base; } cases[] = {
        {"/opt/velinta/VLTClient.bin", "VLTClient"}, {"/usr/bin/velinta", "velinta"},
        {"/a.b/c.d.e", "c.d"}, {"plain", "plain"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExecutableBaseName(c.path), c.base) << c.path;
}

}  // namespace
