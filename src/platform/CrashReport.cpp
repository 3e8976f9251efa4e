/*
 * Writes a report when a fatal signal arrives, then lets the signal take its course. Install
 * prepares the paths, version and zone offset in g_state, registers Handler and turns g_mode on
 * last; Handler then only reads what is ready. The mode selects a text report appended to one
 * file, or a dump file of its own with the memory map added. Both share WriteReport, which prints
 * through a fixed buffer and resolves addresses from /proc/self/maps. InstallMiniDumpFilter takes
 * effect only after Install, and a later Install switches back to the text report.
 */
#include "platform/CrashReport.h"

#include "platform/FileSystem.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// The order fixes the index into CrashState::previous, which SignalIndex looks up again in the
// handler.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr std::size_t kPathSize = 4096;
constexpr int kMaxFrames = 64;

enum Mode : int { kOff = 0, kText = 1, kDump = 2 };

// Everything the handlers read, prepared outside them.
struct CrashState {
    char reportPath[kPathSize];
    char dumpDir[kPathSize];
    char version[32];
    long zoneOffsetSeconds;
    // The actions found when Handler was first registered; in text mode the signal is handed back
    // to them.
    struct sigaction previous[kSignalCount];
    bool installed;
};

CrashState g_state;
std::mutex g_pathLock;
std::string g_reportPathText;   // the report path as set (program text), outside the handlers' state
std::atomic<int> g_mode{kOff};
// Set by the first thread to enter Handler and not cleared there, so a process writes at most one
// report.
std::atomic<int> g_busy{0};
// A handler on its own stack can still run when the thread's stack has overflowed. It is static,
// so nothing has to be allocated or freed for it.
alignas(16) char g_altStack[128 * 1024];

void CopyBounded(char* to, std::size_t size, const std::string& from)
{
    // One byte is kept for the zero, so size must be at least 1. A longer text is cut: the 32-byte
    // version field holds 31 characters.
    const std::size_t n = from.size() < size - 1 ? from.size() : size - 1;
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// The same for a text that ends with a zero; the handlers use it (it allocates nothing).
void CopyBounded(char* to, std::size_t size, const char* from)
{
    const std::size_t n = ::strnlen(from, size - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Asked in advance because localtime_r may take locks and must not be called from a signal
// handler. Seconds east of UTC, or 0 when the zone cannot be read.
long LocalZoneOffset()
{
    const time_t now = ::time(nullptr);
    struct tm local;
    return ::localtime_r(&now, &local) ? local.tm_gmtoff : 0;
}

// ---- Async-signal-safe output ---------------------------------------------------------------------

// Lines are gathered in one fixed buffer and written whole.
class Out {
public:
    explicit Out(int fd) : m_fd(fd) {}
    // The last partial buffer is written here, so an Out must go out of scope before its
    // descriptor is closed. The writers put it in a block of its own for that.
    ~Out() { Flush(); }

    Out& Text(const char* s)
    {
        while (s && *s) Char(*s++);
        return *this;
    }
    Out& Char(char c)
    {
        if (m_n == sizeof m_buf) Flush();
        m_buf[m_n++] = c;
        return *this;
    }
    // Digits are collected from the low end and sent in reverse. The width is a minimum filled
    // with zeros, at most 16: Hex(0x2F, 4) gives "002F", and a larger value is not cut.
    Out& Hex(uint64_t v, int width)
    {
        char digits[16];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[v & 0xF];
            v >>= 4;
        } while (v && n < 16);
        while (n < width && n < 16) digits[n++] = '0';
        while (n) Char(digits[--n]);
        return *this;
    }
    Out& Dec(uint64_t v, int width = 0)
    {
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 20);
        while (n < width && n < 20) digits[n++] = '0';
        while (n) Char(digits[--n]);
        return *this;
    }
    Out& Line() { return Char('\n'); }
    void Flush()
    {
        std::size_t done = 0;
        while (done < m_n) {
            const ssize_t w = ::write(m_fd, m_buf + done, m_n - done);
            if (w < 0 && errno == EINTR) continue;
            // On an error the rest of the buffer is given up. m_n is reset regardless, so Char
            // always finds room again.
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        m_n = 0;
    }

private:
    int m_fd;
    char m_buf[1024];
    std::size_t m_n = 0;
};

// Reads a file line by line into a fixed buffer; longer lines are cut.
class LineReader {
public:
    explicit LineReader(const char* path) : m_fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~LineReader()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    // True with one line, without its newline. False at the end, on a read error or when the file
    // did not open; a last line without a newline is still delivered.
    bool Next(char* line, std::size_t size)
    {
        if (m_fd < 0) return false;
        std::size_t n = 0;
        for (;;) {
            if (m_pos == m_len) {
                const ssize_t r = ::read(m_fd, m_buf, sizeof m_buf);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) {
                    line[n] = '\0';
                    return n > 0;
                }
                m_len = static_cast<std::size_t>(r);
                m_pos = 0;
            }
            const char c = m_buf[m_pos++];
            if (c == '\n') {
                line[n] = '\0';
                return true;
            }
            // The surplus of a long line is read and dropped up to its newline, so the next call
            // starts at a true line start.
            if (n + 1 < size) line[n++] = c;
        }
    }

private:
    int m_fd;
    char m_buf[4096];
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
};

// Moves p to the first character that is not a hex digit, which is how FindModule walks along a
// line. No digits gives 0 with p unmoved.
uint64_t ParseHex(const char*& p)
{
    uint64_t v = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<uint64_t>(c - 'A' + 10);
        else return v;
    }
}

// Passes the rest of the current field and then all blanks after it, since the path column is
// padded. It stops at the terminator, so a line without a path leaves p at an empty text.
void SkipField(const char*& p)
{
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
}

// The mapping of /proc/self/maps that holds an address: its module path, the offset of the address in
// the module's file, and the mapping's number among the module's mappings (1-based). False when none holds it.
struct ModuleSpot {
    char path[512];
    uint64_t offset;
    int segment;
};

bool FindModule(uint64_t address, ModuleSpot& spot)
{
    LineReader maps("/proc/self/maps");
    char line[1024];
    char lastPath[512] = {};
    int segment = 0;
    while (maps.Next(line, sizeof line)) {
        const char* p = line;
        const uint64_t start = ParseHex(p);
        if (*p == '-') ++p;
        const uint64_t end = ParseHex(p);
        SkipField(p);   // to perms
        SkipField(p);   // to offset
        const uint64_t fileOffset = ParseHex(p);
        SkipField(p);   // to dev
        SkipField(p);   // to inode
        SkipField(p);   // to path
        // Neighbouring lines with the same path are counted together; a different path starts
        // again at 1. The third consecutive mapping of a module thus gets 3.
        if (std::strcmp(p, lastPath) == 0) {
            ++segment;
        } else {
            segment = 1;
            CopyBounded(lastPath, sizeof lastPath, p);
        }
        if (address >= start && address < end) {
            CopyBounded(spot.path, sizeof spot.path, p);
            // With a mapping that starts at 0x7000 and has file offset 0x1000, the address 0x7234
            // gives 0x1234.
            spot.offset = address - start + fileOffset;
            spot.segment = segment;
            return true;
        }
    }
    return false;
}

void WriteSpot(Out& out, uint64_t address)
{
    ModuleSpot spot = {};
    // An address outside every mapping is printed as segment 00 and offset 0 with no path, which
    // keeps the columns of the report in place.
    if (!FindModule(address, spot)) {
        spot.path[0] = '\0';
        spot.offset = 0;
        spot.segment = 0;
    }
    out.Hex(static_cast<uint64_t>(spot.segment), 2).Char(':').Hex(spot.offset, 16).Char(' ').Text(spot.path);
}

// Days since 1970-01-01 to the civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int& year, unsigned& month, unsigned& day)
{
    // Moves day 0 to 1 March of year 0. Years counted from March have the leap day at their end,
    // so month lengths follow one formula. Day 0 becomes 719468: era 4, day 135080 of the era,
    // year 369, day 306 of that year, month index 10, hence 1 January 1970.
    z += 719468;
    // An era is 400 years, 146097 days. The correction for a negative z makes the division round
    // down, so doe stays between 0 and 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so one is added for them.
    year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

// "MMDD_hhmmss.dmp" into out (16 bytes with the terminator).
void FormatDumpName(char* out, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second)
{
    const unsigned parts[] = {month, day, hour, minute, second};
    char* p = out;
    for (int i = 0; i < 5; ++i) {
        if (i == 2) *p++ = '_';
        *p++ = static_cast<char>('0' + parts[i] / 10 % 10);
        *p++ = static_cast<char>('0' + parts[i] % 10);
    }
    // Copies the terminator as well: ten digits, the underscore and these five bytes fill the 16.
    // Month 3, day 7 at 14:05:09 gives "0307_140509.dmp".
    std::memcpy(p, ".dmp", 5);
}

// The report's lines, shared by the text report and the dump.
void WriteReport(Out& out, int sig, const siginfo_t* info, const ucontext_t* uc)
{
    out.Text("//=====================================================").Line();
    out.Text("Version VLTClient ").Text(g_state.version).Line();
    // Without siginfo the code is 0, and SignalName falls back to a general name for the signal.
    out.Text("Exception code: ").Hex(static_cast<uint64_t>(sig), 8).Char(' ')
        .Text(CCrashReport::SignalName(sig, info ? info->si_code : 0)).Line();
    uint64_t ip = 0, sp = 0, bp = 0;
#if defined(__x86_64__)
    const greg_t* r = uc ? uc->uc_mcontext.gregs : nullptr;
    if (r) {
        ip = static_cast<uint64_t>(r[REG_RIP]);
        sp = static_cast<uint64_t>(r[REG_RSP]);
        bp = static_cast<uint64_t>(r[REG_RBP]);
    }
#endif
    out.Text("Fault address:  ").Hex(ip, 16).Char(' ');
    WriteSpot(out, ip);
    out.Line();
    // For these two signals si_addr is the memory address that was touched. SIGFPE and SIGILL put
    // the faulting instruction there, which the line above already shows.
    if (info && (sig == SIGSEGV || sig == SIGBUS))
        out.Text("Access address: ").Hex(reinterpret_cast<uint64_t>(info->si_addr), 16).Line();
    out.Line().Text("Registers:").Line();
#if defined(__x86_64__)
    if (r) {
        const struct {
            const char* name;
            int reg;
        } kGeneral[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
                        {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"R8", REG_R8},   {"R9", REG_R9},
                        {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13},
                        {"R14", REG_R14}, {"R15", REG_R15}};
        for (const auto& g : kGeneral) out.Text(g.name).Char(':').Hex(static_cast<uint64_t>(r[g.reg]), 16).Line();
        // CSGSFS packs cs, gs and fs (16 bits each, from the low end); ss is not saved on this machine.
        const uint64_t segs = static_cast<uint64_t>(r[REG_CSGSFS]);
        out.Text("CS:RIP:").Hex(segs & 0xFFFF, 4).Char(':').Hex(ip, 16).Line();
        out.Text("SS:RSP:").Hex(0, 4).Char(':').Hex(sp, 16).Text("  RBP:").Hex(bp, 16).Line();
        out.Text("DS:").Hex(0, 4).Text("  ES:").Hex(0, 4).Text("  FS:").Hex((segs >> 32) & 0xFFFF, 4)
            .Text("  GS:").Hex((segs >> 16) & 0xFFFF, 4).Line();
        out.Text("Flags:").Hex(static_cast<uint64_t>(r[REG_EFL]), 8).Line();
    }
#else
    (void)uc;
    out.Text("(registers are not recorded on this machine)").Line();
#endif
    out.Line().Text("Call stack:").Line();
    out.Text("Address           Frame             Logical addr          Module").Line();
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i) {
        const uint64_t address = reinterpret_cast<uint64_t>(frames[i]);
        // Only the row of the interrupted instruction has a known frame pointer, taken from the
        // saved registers; the other rows show 0. The first rows belong to the handler itself.
        out.Hex(address, 16).Text("  ").Hex(address == ip ? bp : 0, 16).Text("  ");
        WriteSpot(out, address);
        out.Line();
    }
    out.Line();
}

void WriteTextReport(int sig, siginfo_t* info, ucontext_t* uc)
{
    if (g_state.reportPath[0] == '\0') return;
    // Opened for appending, so reports of earlier runs stay in the file. An empty path, checked
    // above, means no report.
    const int fd = ::open(g_state.reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    {
        Out out(fd);
        WriteReport(out, sig, info, uc);
    }
    ::fsync(fd);
    ::close(fd);
}

void WriteDump(int sig, siginfo_t* info, ucontext_t* uc)
{
    if (g_state.dumpDir[0] == '\0') return;
    ::mkdir(g_state.dumpDir, 0755);   // an existing folder is fine
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Local time is worked out by hand from the offset saved earlier, using plain arithmetic that
    // is allowed inside a handler.
    const int64_t local = static_cast<int64_t>(now.tv_sec) + g_state.zoneOffsetSeconds;
    int64_t days = local / 86400;
    int64_t rest = local % 86400;
    // Division rounds towards zero, so a time before 1970 needs a day borrowed: -1 second becomes
    // day -1 with 86399 seconds left.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    char name[16];
    FormatDumpName(name, month, day, static_cast<unsigned>(rest / 3600), static_cast<unsigned>(rest / 60 % 60),
                   static_cast<unsigned>(rest % 60));
    // A folder of up to 4095 bytes, the slash and the 16-byte name need 4112 bytes, within the
    // 4128 here.
    char path[kPathSize + 32];
    const std::size_t dirLen = ::strnlen(g_state.dumpDir, kPathSize);
    std::memcpy(path, g_state.dumpDir, dirLen);
    path[dirLen] = '/';
    std::memcpy(path + dirLen + 1, name, sizeof name);
    // The name carries no year, so a dump with the same date and time of day replaces the older
    // one.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    {
        Out out(fd);
        WriteReport(out, sig, info, uc);
        out.Text("Memory map:").Line();
        LineReader maps("/proc/self/maps");
        char line[1024];
        while (maps.Next(line, sizeof line)) out.Text(line).Line();
    }
    ::fsync(fd);
    ::close(fd);
}

int SignalIndex(int sig)
{
    for (int i = 0; i < kSignalCount; ++i)
        if (kSignals[i] == sig) return i;
    return -1;
}

void Handler(int sig, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    // Read once, so the kind of report and the action restored below agree even if another thread
    // changes the mode meanwhile.
    const int mode = g_mode.load();
    // The exchange lets exactly one thread through. With the mode off the winner writes nothing
    // but still passes the signal on.
    if (g_busy.exchange(1) == 0) {
        if (mode == kDump) WriteDump(sig, info, static_cast<ucontext_t*>(context));
        else if (mode == kText) WriteTextReport(sig, info, static_cast<ucontext_t*>(context));
    } else {
        // Another thread is writing its report: give it time to finish and end the process.
        struct timespec pause = {0, 50 * 1000 * 1000};
        // One hundred pauses of 50 ms, about five seconds in all, after which this thread goes on
        // to the default or earlier action.
        for (int i = 0; i < 100; ++i) ::nanosleep(&pause, nullptr);
    }
    // The dump ends the process with the default action; the text report hands the signal on to the
    // handler that was there before (the default action when there was none).
    const int index = SignalIndex(sig);
    if (mode == kDump || index < 0) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        ::sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
    } else {
        ::sigaction(sig, &g_state.previous[index], nullptr);
    }
    errno = savedErrno;
    // The signal is blocked while this handler runs, so it is delivered to the restored action as soon as
    // the handler returns; a fault of the program's own code faults again in any case.
    ::raise(sig);
}

}  // namespace

std::string CCrashReport::ReportFileName(const std::string& programPath)
{
    const auto slash = programPath.find_last_of('/');
    std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // An ending of three or more characters is replaced, a shorter one is kept: "client.exe" gives
    // "client.RPT", while "client.so" gives "client.so.RPT" and "client" gives "client.RPT".
    if (dot != std::string::npos && name.size() - dot - 1 >= 3) return name.substr(0, dot + 1) + "RPT";
    return name + ".RPT";
}

std::string CCrashReport::ReportPath(const std::string& programDir, const std::string& programPath)
{
    return programDir + "/" + ReportFileName(programPath);
}

// Uses the same formatter as WriteDump, so for the same local time both give the same name.
std::string CCrashReport::DumpFileName(const LocalTime& time)
{
    char name[16];
    FormatDumpName(name, static_cast<unsigned>(time.month), static_cast<unsigned>(time.day),
                   static_cast<unsigned>(time.hour), static_cast<unsigned>(time.minute),
                   static_cast<unsigned>(time.second));
    return name;
}

const char* CCrashReport::SignalName(int sig, int code)
{
    switch (sig) {
    case SIGSEGV:
        return "ACCESS_VIOLATION";
    case SIGBUS:
        return code == BUS_ADRALN ? "DATATYPE_MISALIGNMENT" : "IN_PAGE_ERROR";
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return "INT_DIVIDE_BY_ZERO";
        case FPE_INTOVF: return "INT_OVERFLOW";
        case FPE_FLTDIV: return "FLT_DIVIDE_BY_ZERO";
        case FPE_FLTOVF: return "FLT_OVERFLOW";
        case FPE_FLTUND: return "FLT_UNDERFLOW";
        case FPE_FLTRES: return "FLT_INEXACT_RESULT";
        case FPE_FLTINV: return "FLT_INVALID_OPERATION";
        case FPE_FLTSUB: return "ARRAY_BOUNDS_EXCEEDED";
        default: break;
        }
        break;
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? "PRIV_INSTRUCTION" : "ILLEGAL_INSTRUCTION";
    case SIGTRAP:
        if (code == TRAP_BRKPT) return "BREAKPOINT";
        if (code == TRAP_TRACE) return "SINGLE_STEP";
        break;
    default:
        break;
    }
    // Reached by signals without a name of their own above, such as SIGABRT, and by codes not
    // listed, for example a SIGFPE sent with raise. The result is null for an unknown signal
    // number.
    const char* text = ::sigdescr_np(sig);
    return text ? text : "Unknown signal";
}

std::string CCrashReport::CurrentReportPath()
{
    // The lock covers only the string copy kept for callers. Handler reads the fixed buffer
    // instead, as it must neither lock nor allocate.
    std::lock_guard<std::mutex> guard(g_pathLock);
    return g_reportPathText;
}

bool CCrashReport::Install(const std::string& reportPath, const std::string& version)
{
    {
        std::lock_guard<std::mutex> guard(g_pathLock);
        g_reportPathText = reportPath;
    }
    CopyBounded(g_state.reportPath, sizeof g_state.reportPath, ToNativePath(reportPath));
    CopyBounded(g_state.version, sizeof g_state.version, version);
    g_state.zoneOffsetSeconds = LocalZoneOffset();
    // A second call must not register again: sigaction would then save Handler as its own
    // predecessor, and the text mode would hand the signal back to itself.
    if (g_state.installed) {
        g_mode.store(kText);
        return true;
    }
    // backtrace() loads its unwinder on first use; do that now, not inside a handler.
    void* warm[4];
    (void)::backtrace(warm, 4);

    stack_t stack = {};
    // sigaltstack applies to the calling thread alone; on other threads SA_ONSTACK has no effect
    // unless they set a stack of their own.
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = &Handler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int i = 0; i < kSignalCount; ++i)
        if (::sigaction(kSignals[i], &action, &g_state.previous[i]) != 0) ok = false;
    g_state.installed = true;
    g_busy.store(0);
    g_mode.store(kText);
    return ok;
}

void CCrashReport::SetReportPath(const std::string& reportPath)
{
    {
        std::lock_guard<std::mutex> guard(g_pathLock);
        g_reportPathText = reportPath;
    }
    // Reports are off while the path is being copied, so a signal arriving then does not start a
    // report with a half-written path. The earlier mode comes back afterwards, including off
    // before Install.
    const int mode = g_mode.exchange(kOff);
    CopyBounded(g_state.reportPath, sizeof g_state.reportPath, ToNativePath(reportPath));
    g_mode.store(mode);
}

void CCrashReport::InstallMiniDumpFilter(const std::string& programDir)
{
    g_mode.store(kOff);
    CopyBounded(g_state.dumpDir, sizeof g_state.dumpDir, ToNativePath(JoinPath(programDir, "dump")));
    g_state.zoneOffsetSeconds = LocalZoneOffset();
    // Without registered handlers the folder is remembered but the mode stays off.
    g_mode.store(g_state.installed ? kDump : kOff);
}

}  // namespace platform
