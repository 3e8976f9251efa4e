#include "platform/CrashReport.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TestSupport.h"

using platform::CCrashReport;

namespace {

std::vector<std::string> List(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A fault of the program's own code: a write to a page that may not be written (no sanitizer check sees it).
void WriteToProtectedPage()
{
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
}

// Runs `crash` in a child process with the handlers installed as `prepare` says; returns the wait status.
int CrashInChild(const std::function<void()>& prepare, const std::function<void()>& crash)
{
    const pid_t pid = fork();
    if (pid == 0) {
        prepare();
        crash();
        _exit(0);   // not reached when the crash ends the process
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

bool EndedByCrash(int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); }

TEST(CrashReport, ReportFileNameReplacesOnlyTheFileNamesExtension)
{
    const struct {
        const char* program;
        const char* report;
    } cases[] = {
        {"/opt/velinta/VLTClient.exe", "VLTClient.RPT"},
        {"/opt/velinta/velinta", "velinta.RPT"},           // no extension: never the program file itself
        {"/opt/app.v2/VLTClient", "VLTClient.RPT"},        // a dot in a folder changes nothing
        {"/opt/velinta/client.v2", "client.v2.RPT"},       // a short extension is kept
        {"/opt/velinta/client.binary", "client.RPT"},
        {"velinta", "velinta.RPT"},
    };
    for (const auto& c : cases) EXPECT_EQ(CCrashReport::ReportFileName(c.program), c.report) << c.program;
    EXPECT_EQ(CCrashReport::ReportPath("/home/u/.local/share/velinta", "/usr/bin/velinta"),
              "/home/u/.local/share/velinta/velinta.RPT");
}

TEST(CrashReport, DumpNamesAndSignalNames)
{
    platform::LocalTime t;
    t.month = 3;
    t.day = 7;
    t.hour = 9;
    t.minute = 5;
    t.second = 2;
    EXPECT_EQ(CCrashReport::DumpFileName(t), "0307_090502.dmp");
    EXPECT_STREQ(CCrashReport::SignalName(SIGSEGV, SEGV_MAPERR), "ACCESS_VIOLATION");
    EXPECT_STREQ(CCrashReport::SignalName(SIGFPE, FPE_INTDIV), "INT_DIVIDE_BY_ZERO");
    EXPECT_STREQ(CCrashReport::SignalName(SIGBUS, BUS_ADRALN), "DATATYPE_MISALIGNMENT");
    EXPECT_STREQ(CCrashReport::SignalName(SIGILL, ILL_PRVOPC), "PRIV_INSTRUCTION");
    EXPECT_STREQ(CCrashReport::SignalName(SIGTRAP, TRAP_BRKPT), "BREAKPOINT");
    // A signal outside the table is named by the system's text.
    EXPECT_STREQ(CCrashReport::SignalName(SIGABRT, SI_TKILL), sigdescr_np(SIGABRT));
}

TEST(CrashReport, ACrashBeforeTheDumpStepAppendsTheTextReport)
{
    testing_support::TempDir dir;
    const std::string report = CCrashReport::ReportPath(dir.Path(), "/opt/velinta/velinta");
    for (int round = 0; round < 2; ++round) {
        const int status = CrashInChild([&] { CCrashReport::Install(report, "3.6.5"); }, &WriteToProtectedPage);
        EXPECT_TRUE(EndedByCrash(status)) << status;
    }
    const std::string text = testing_support::ReadFile(report);
    // Two crashes, two reports appended one after the other.
    std::size_t reports = 0;
    for (std::size_t at = text.find("//====="); at != std::string::npos; at = text.find("//=====", at + 1)) ++reports;
    EXPECT_EQ(reports, 2u) << text;
    for (const char* kind : {"Version VLTClient 3.6.5\n", "Exception code: 0000000B ACCESS_VIOLATION\n",
                             "Fault address:  ", "Access address: ", "\nRegisters:\n", "RAX:", "R15:", "CS:RIP:",
                             "SS:RSP:", "  RBP:", "DS:", "Flags:", "\nCall stack:\n", "Address           Frame"})
        EXPECT_NE(text.find(kind), std::string::npos) << kind;
    // The fault lies in this test program, and its frames are named by module.
    EXPECT_NE(text.find("velinta_platform_tests"), std::string::npos);
    EXPECT_TRUE(List(dir / "dump").empty());
}

TEST(CrashReport, ACrashAfterTheDumpStepWritesOnlyTheDump)
{
    testing_support::TempDir dir;
    const std::string report = CCrashReport::ReportPath(dir.Path(), "/opt/velinta/velinta");
    const int status = CrashInChild(
        [&] {
            CCrashReport::Install(report, "3.6.5");
            CCrashReport::InstallMiniDumpFilter(dir.Path());
        },
        [] { raise(SIGFPE); });
    // The default action ends the process by the same signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGFPE);
    EXPECT_FALSE(platform::FileExists(report));
    const std::vector<std::string> dumps = List(dir / "dump");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0], std::regex(R"(\d{4}_\d{6}\.dmp)"))) << dumps[0];
    const std::string text = testing_support::ReadFile(dir / "dump" + "/" + dumps[0]);
    EXPECT_NE(text.find("Exception code: 00000008 "), std::string::npos) << text.substr(0, 300);
    EXPECT_NE(text.find("\nMemory map:\n"), std::string::npos);
    EXPECT_NE(text.find("[stack]"), std::string::npos);
}

}  // namespace
