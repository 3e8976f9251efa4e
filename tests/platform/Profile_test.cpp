/*
 * Pins down how settings files in the Windows INI style are read and written, mostly by comparing
 * whole files byte for byte. Reads go through a section and key with a default for what is
 * missing; writes change one key, and a null value or key deletes. The tests also cover GBK text,
 * which must not be taken apart byte by byte, a process that dies during a write, and several
 * threads writing to one file.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

using namespace platform;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Gives each test a folder of its own and the path of a settings file in it, which does not exist
// until the test writes it.
class ProfileTest : public ::testing::Test {
protected:
    // Must stay declared before ini, whose initializer uses it; members are initialized in the
    // order of their declaration.
    TempDir dir;
    std::string ini = dir / "test.ini";
    // The default "DEF" appears in none of the test files, so getting it back shows that the key
    // was not found, as opposed to found and empty.
    std::string Text(const char* s, const char* k, const char* def = "DEF", std::size_t max = 255)
    {
        return GetPrivateProfileText(s, k, def, max, ini);
    }
};

TEST_F(ProfileTest, MissingFileReadsDefaultsAndFirstWriteCreatesIt)
{
    EXPECT_EQ(Text("options", "VLTServer"), "DEF");
    EXPECT_EQ(GetPrivateProfileInt("options", "VLTPort", 8201, ini), 8201);
    EXPECT_TRUE(WritePrivateProfileString("options", "a", nullptr, ini));   // deleting creates nothing
    EXPECT_FALSE(std::filesystem::exists(ini));

    ASSERT_TRUE(WritePrivateProfileString("options", "EncodeFlag", "1", ini));
    ASSERT_TRUE(WritePrivateProfileString("Proxy", "UseProxy", "0", ini));
    ASSERT_TRUE(WritePrivateProfileString("options", "VLTPort", "ODIwMQ==", ini));
    // VLTPort was written after [Proxy] but stands in [options], ahead of the blank line that
    // parts the sections. Line ends are CRLF.
    EXPECT_EQ(ReadFile(ini), "[options]\r\nEncodeFlag=1\r\nVLTPort=ODIwMQ==\r\n\r\n[Proxy]\r\nUseProxy=0\r\n");
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    // The file holds user settings, so its owner alone may read and write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(WritePrivateProfileString("options", "x", "1", dir / "no-such-folder/a.ini"));
}

TEST_F(ProfileTest, ReadsNamesCaseInsensitivelyAndTheFirstDuplicateWins)
{
    // Both the section and the key occur twice in different case, and the second [OPTIONS] holds a
    // key that the first lacks. A reader that merged the sections would find "other".
    WriteFile(ini,
              "; comment\r\n[Options]\r\nKey=first\r\nkey=second\r\n[OPTIONS]\r\nother=x\r\n"
              "[b]\r\n  spaced  =   padded value  \r\nquoted=\"  in quotes \"\r\nsingle='q'\r\nempty=\r\n"
              "half=\"x\r\n;hidden=1\r\nnoequals\r\n");
    // Blanks around a name and value are dropped, then one matching pair of quotes, which keeps
    // the blanks inside it. A lone quote as in half stays part of the value.
    const struct { const char* s; const char* k; std::string want; } cases[] = {
        {"options", "KEY", "first"},
        {"OPTIONS", "other", "DEF"},          // only the first section of that name is read
        {"b", "spaced", "padded value"},
        {"b", "quoted", "  in quotes "},
        {"b", "single", "q"},
        {"b", "empty", ""},                   // present but empty: not the default
        {"b", "half", "\"x"},
        {"b", ";hidden", "DEF"},
        {"b", "noequals", "DEF"},
        {"missing", "KEY", "DEF"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.s, c.k), c.want) << c.s << "/" << c.k;
}

TEST_F(ProfileTest, CutsToTheBufferWithoutSplittingAGbkCharacter)
{
    WriteFile(ini, "[a]\r\nascii=abcdef\r\ngbk=\xC4\xE3\xBA\xC3\r\n");
    // Room for three characters and the closing zero. Of the two GBK characters, two bytes each,
    // the second would be cut in half at three bytes, so the result is 2 and not 3. The default is
    // cut in the same way.
    char buf[4];
    EXPECT_EQ(GetPrivateProfileString("a", "ascii", "", buf, sizeof buf, ini), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(GetPrivateProfileString("a", "gbk", "", buf, sizeof buf, ini), 2u);
    EXPECT_STREQ(buf, "\xC4\xE3");
    EXPECT_EQ(GetPrivateProfileString("a", "missing", "defaultlong", buf, sizeof buf, ini), 3u);
    EXPECT_STREQ(buf, "def");
}

TEST_F(ProfileTest, ReadsIntegersAsTheSystemDoes)
{
    // Digits are read up to the first other character, so "12abc" is 12 and "abc" is 0, not the
    // default. 4294967295 wraps to -1 in 32 bits. An empty value gives the default, 77, unlike a
    // text read, which returns it as empty.
    const struct { const char* text; int want; } cases[] = {
        {"8201", 8201}, {"-1", -1}, {"  -1200", -1200}, {"+7", 7}, {"12abc", 12}, {"abc", 0},
        {"\"5\"", 5}, {"4294967295", -1}, {"", 77},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WritePrivateProfileString("n", "v", c.text, ini));
        EXPECT_EQ(GetPrivateProfileInt("n", "v", 77, ini), c.want) << c.text;
    }
    EXPECT_EQ(GetPrivateProfileInt("n", "missing", -1, ini), -1);
}

TEST_F(ProfileTest, WritesInPlaceAndKeepsOtherLines)
{
    // The file starts with bare LF line ends, and the expected text has CRLF throughout: a write
    // brings the whole file to one form. The replaced line takes the caller's spelling of the key,
    // so x=1 becomes X=10, while the duplicate X=dup stays.
    WriteFile(ini, "; keep me\n[A]\nx=1\nX=dup\n\n[b]\ny=2\n[a]\nx=3\n");
    ASSERT_TRUE(WritePrivateProfileString("a", "X", "10", ini));       // the first occurrence, in place
    ASSERT_TRUE(WritePrivateProfileString("a", "new", "n", ini));      // appended to the first [A]
    ASSERT_TRUE(WritePrivateProfileString("c", "z", "3", ini));        // a new section at the end
    EXPECT_EQ(ReadFile(ini),
              "; keep me\r\n[A]\r\nX=10\r\nX=dup\r\nnew=n\r\n\r\n[b]\r\ny=2\r\n[a]\r\nx=3\r\n\r\n[c]\r\nz=3\r\n");
}

TEST_F(ProfileTest, DeletesKeysAndSectionsWithEveryDuplicate)
{
    WriteFile(ini, "[User1]\r\nusername=a\r\npassword=c2VjcmV0=\r\n[Other]\r\nk=v\r\n[user1]\r\npassword=b2xk=\r\n");
    ASSERT_TRUE(WritePrivateProfileString("Other", "k", nullptr, ini));
    EXPECT_EQ(Text("Other", "k"), "DEF");
    // The section whose last key went is still listed, and User1 and user1 count as one name.
    EXPECT_EQ(GetPrivateProfileSectionNames(ini), (std::vector<std::string>{"User1", "Other"}));
    // A null key deletes the section. Both spellings must go, or an old password would stay behind
    // in the second one.
    ASSERT_TRUE(WritePrivateProfileString("USER1", nullptr, nullptr, ini));
    EXPECT_EQ(ReadFile(ini), "[Other]\r\n");
    EXPECT_EQ(ReadFile(ini).find("password"), std::string::npos);
}

TEST_F(ProfileTest, KeepsGbkBytesAndRefusesLineBreaksInNames)
{
    // 0xC4 0x61 ("a" as a trail byte) must not match 0xC4 0x41.
    const std::string name = "\xC4\x61";
    ASSERT_TRUE(WritePrivateProfileString("\xB7\xD6\xD7\xE9", name.c_str(), "\xC4\xE3\xBA\xC3", ini));
    EXPECT_EQ(Text("\xB7\xD6\xD7\xE9", "\xC4\x61"), "\xC4\xE3\xBA\xC3");
    EXPECT_EQ(Text("\xB7\xD6\xD7\xE9", "\xC4\x41"), "DEF");

    // A GBK file name is the UTF-8 name on disk.
    ASSERT_TRUE(WritePrivateProfileString("a", "b", "c", dir / "\xC4\xE3.ini"));
    EXPECT_EQ(ReadFile(dir / "\xE4\xBD\xA0.ini"), "[a]\r\nb=c\r\n");
    EXPECT_EQ(GetPrivateProfileText("a", "b", "", 9, dir / "\xC4\xE3.ini"), "c");

    // The value ends at its first line break; written whole, it would add a section and a key of
    // its own.
    ASSERT_TRUE(WritePrivateProfileString("s", "msg", "line1\r\n[evil]\r\nx=1", ini));
    EXPECT_EQ(Text("s", "msg"), "line1");
    EXPECT_EQ(Text("evil", "x"), "DEF");
    // Each of these would change how the file is read back: "]" ends the section name early, "="
    // moves the start of the value, and a line break starts a new line.
    EXPECT_FALSE(WritePrivateProfileString("s]", "k", "v", ini));
    EXPECT_FALSE(WritePrivateProfileString("s", "k=v", "v", ini));
    EXPECT_FALSE(WritePrivateProfileString("s\n", "k", "v", ini));
}

// Ends the process on the spot, without destructors or flushing, as a crash would.
void CrashHook() { _exit(3); }

TEST_F(ProfileTest, ACrashDuringAWriteLeavesTheOldFile)
{
    const std::string before = "[a]\r\nk=old\r\n" + std::string(4000, ';') + "\r\n";
    WriteFile(ini, before);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The hook is set in the child alone, so writes in the test process are not affected. Exit
    // code 0 would mean that the write finished without ever reaching the hook.
    if (pid == 0) {
        SetProfileWriteHookForTest(&CrashHook);
        WritePrivateProfileString("a", "k", "new", ini);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);   // it died in the middle of the write
    EXPECT_EQ(ReadFile(ini), before);
    EXPECT_EQ(Text("a", "k"), "old");
}

TEST_F(ProfileTest, ConcurrentWritersLoseNothing)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                const std::string key = std::string("k").append(std::to_string(t)).append("_").append(std::to_string(i));
                // Threads 0 and 2 share one section, 1 and 3 the other. Should two writers start
                // from the same old content, the later one would wipe out the other's key.
                WritePrivateProfileString(t % 2 ? "odd" : "even", key.c_str(), std::to_string(i).c_str(), ini);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) {
            const std::string key = std::string("k").append(std::to_string(t)).append("_").append(std::to_string(i));
            // The default -1 equals no written value, so a lost key fails here.
            EXPECT_EQ(GetPrivateProfileInt(t % 2 ? "odd" : "even", key.c_str(), -1, ini), i) << key;
        }
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(e.path().filename(), "test.ini");   // no temporary file left behind
}

}  // namespace
