// The start-up command line: the auto-login request's table of outcomes, the account rules, and the
// password wiped from the argument memory (and from standard input's copy with --login-stdin).
#include "shell/StartCommandLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/FixedField.h"
#include "platform/Cp936.h"

namespace {

using K = START_COMMAND_LINE;

std::string G(const char* utf8) { return platform::Utf8StdToGbk(utf8); }

}  // namespace

TEST(StartCommandLine, RequestsAreReadByTheTerminalsRules)
{
    const struct {
        const char* text;
        K::Kind kind;
        const char* account;
        const char* backup;
    } cases[] = {
        {"", K::Ordinary, "", ""},
        {"restart", K::Restart, "", ""},
        {"x...", K::Ordinary, "", ""},
        {"9,a,p,", K::Ordinary, "", ""},
        {"1", K::EndSilently, "", ""},
        {"15", K::EndSilently, "", ""},
        {"1,a,p,", K::EndSilently, "", ""},
        {"12,abc", K::AccountError, "", ""},
        {"12,abc,pw", K::PasswordError, "", ""},
        {"15,abc,pw,", K::Login, "abc", ""},
        {"15,abc,pw,C:\\x,y", K::Login, "abc", "C:\\x,y"},
        {"100,abc,pw,d", K::Login, "abc", "d"},
        {"12,a,b,C:\\bk", K::Login, "a", "C:\\bk"},
        // Accounts that would leave users/ or hide a control character take the account error.
        {"15,,pw,", K::AccountError, "", ""},
        {"15,..,pw,", K::AccountError, "", ""},
        {"15,.,pw,", K::AccountError, "", ""},
        {"15,a/b,pw,", K::AccountError, "", ""},
        {"15,a\\b,pw,", K::AccountError, "", ""},
        {"15,a\tb,pw,", K::AccountError, "", ""},
    };
    for (const auto& c : cases) {
        const START_COMMAND_LINE r = ParseStartCommandLine(c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        if (r.kind == K::Login) {
            EXPECT_EQ(vlt::FieldText(r.user.userName), c.account) << c.text;
            EXPECT_EQ(r.backupFolder, c.backup) << c.text;
            EXPECT_EQ(r.user.rememberPassword, 1);
            EXPECT_EQ(r.user.autoLogin, 1);
            EXPECT_EQ(r.user.lastUsed, 1);
            EXPECT_EQ(r.user.onlineState, 0);
        }
        if (r.kind == K::AccountError) {
            EXPECT_EQ(r.message, G("账号有误，登录失败")) << c.text;
        }
        if (r.kind == K::PasswordError) {
            EXPECT_EQ(r.message, G("密码有误，登录失败")) << c.text;
        }
        if (r.kind == K::AccountError || r.kind == K::PasswordError) {
            EXPECT_EQ(r.title, G("提示"));
        }
    }
}

TEST(StartCommandLine, LongFieldsAreCut)
{
    const std::string account(40, 'a'), password(40, 'p'), backup(300, 'b');
    const START_COMMAND_LINE r = ParseStartCommandLine("15," + account + "," + password + "," + backup);
    ASSERT_EQ(r.kind, K::Login);
    EXPECT_EQ(vlt::FieldText(r.user.userName), std::string(31, 'a'));
    EXPECT_EQ(vlt::FieldText(r.user.password), std::string(31, 'p'));
    EXPECT_EQ(r.backupFolder, std::string(255, 'b'));
}

TEST(StartCommandLine, ThePasswordIsWipedFromTheArgumentsOnceParsed)
{
    // A request split over several arguments (the fourth field holds a blank), with the program's own option.
    char a0[] = "velinta", a1[] = "--home", a2[] = "/tmp/x", a3[] = "15,alice,Sec", a4[] = "ret,/backup", a5[] = "dir";
    char* argv[] = {a0, a1, a2, a3, a4, a5, nullptr};
    EXPECT_EQ(JoinStartCommandLine(6, argv), "15,alice,Sec ret,/backup dir");
    const START_COMMAND_LINE r = ReadStartCommandLine(6, argv, nullptr);
    ASSERT_EQ(r.kind, K::Login);
    EXPECT_EQ(vlt::FieldText(r.user.password), "Sec ret");
    EXPECT_EQ(r.backupFolder, "/backup dir");
    // The bytes of the password are zero in the argument memory; everything else is untouched.
    EXPECT_EQ(std::memcmp(a3, "15,alice,\0\0\0", 13), 0);
    EXPECT_EQ(std::memcmp(a4, "\0\0\0,/backup", 12), 0);
    EXPECT_STREQ(a2, "/tmp/x");
    EXPECT_STREQ(a5, "dir");
    // A password error still has its field wiped.
    char b1[] = "12,abc,secret";
    char* argv2[] = {a0, b1, nullptr};
    EXPECT_EQ(ReadStartCommandLine(2, argv2, nullptr).kind, K::PasswordError);
    EXPECT_EQ(std::memcmp(b1, "12,abc,\0\0\0\0\0\0", 14), 0);
}

TEST(StartCommandLine, LoginStdinReadsTheSameFourFields)
{
    char a0[] = "velinta", a1[] = "--login-stdin";
    char* argv[] = {a0, a1, nullptr};
    const char line[] = "15,alice,Secret1,\n";
    std::FILE* in = fmemopen(const_cast<char*>(line), sizeof line - 1, "r");
    ASSERT_NE(in, nullptr);
    const START_COMMAND_LINE r = ReadStartCommandLine(2, argv, in);
    std::fclose(in);
    ASSERT_EQ(r.kind, K::Login);
    EXPECT_EQ(vlt::FieldText(r.user.userName), "alice");
    EXPECT_EQ(vlt::FieldText(r.user.password), "Secret1");
    EXPECT_EQ(JoinStartCommandLine(2, argv), "");
    // Nothing on standard input is an ordinary start.
    std::FILE* empty = fmemopen(const_cast<char*>(line), 0, "r");
    if (empty) {
        EXPECT_EQ(ReadStartCommandLine(2, argv, empty).kind, K::Ordinary);
        std::fclose(empty);
    }
}
