/*
 * Gives tests their scratch folders, condition polling, thread bookkeeping and paths, mostly by
 * asking the running process about itself through /proc and the environment. An environment
 * variable is looked at first, and an empty one counts as unset. The source folder is found
 * through the build folder's cache, so it depends on the build folder unless its own variable is
 * set. Both are looked up once and kept in function statics. File reading is shared by the cache
 * lookup and the thread names, and both rely on a missing file reading as empty text.
 */
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/MessageRouter.h"

namespace testing_support {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velinta-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer ending in a
    // zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    // Errors go into ec because an exception leaving a destructor would end the test program.
    std::error_code ec;
    // The folder of a failed test (a program's home holds its logs) is kept under $VELINTA_KEEP_FAILED, named
    // after the test, when that is set.
    const char* keep = std::getenv("VELINTA_KEEP_FAILED");
    // Null when no test is running, such as for a folder that outlives its test; the folder is
    // then simply removed.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (keep && *keep && test && test->result()->Failed()) {
        // The random folder name at the end, as in Suite.Case-velinta-test-a1B2c3, keeps two
        // folders of one test apart.
        const std::string target = std::string(keep) + "/" + test->test_suite_name() + "." + test->name() + "-" +
                                   m_path.substr(m_path.rfind('/') + 1);
        std::filesystem::create_directories(keep, ec);
        // A rename cannot cross file systems; it then fails, and the folder is copied and the
        // original removed below.
        std::filesystem::rename(m_path, target, ec);
        if (!ec) return;
        std::filesystem::copy(m_path, target, std::filesystem::copy_options::recursive, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

std::set<int> ThreadIds()
{
    std::set<int> ids;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", error))
        ids.insert(std::atoi(e.path().filename().c_str()));
    return ids;
}

namespace {

std::vector<int> IdsBeyond(const std::set<int>& before)
{
    std::vector<int> ids;
    for (int id : ThreadIds())
        if (!before.count(id)) ids.push_back(id);
    return ids;
}

}  // namespace

int ThreadsBeyond(const std::set<int>& before)
{
    return static_cast<int>(IdsBeyond(before).size());
}

std::string NamesOfThreadsBeyond(const std::set<int>& before)
{
    std::string names;
    for (int id : IdsBeyond(before)) {
        // A thread may end between the listing and this read; its name is then empty and only its
        // id is shown.
        std::string name = ReadFile("/proc/self/task/" + std::to_string(id) + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names += (names.empty() ? "" : ", ") + std::to_string(id) + " " + name;
    }
    return names;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout, bool pumpRouter)
{
    // The steady clock keeps the deadline unaffected by changes to the system's time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pumpRouter) platform::ProcessPending();
        // Tested before the deadline, so pred runs at least once even with a timeout of zero, and
        // after the pump, so it sees what the pending messages did.
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

namespace {

std::string FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string();
}

std::string BuildFolderOfThisProgram()
{
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    // For /w/build/bin/tests this tries /w/build/bin, then /w/build, and stops before the root. An
    // unreadable link skips the loop and ends in the throw.
    for (; !ec && !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "CMakeCache.txt")) return dir.string();
    }
    throw std::runtime_error("no build folder above the test program: set VELINTA_BINARY_DIR");
}

std::string SourceFolderNamedByCache(const std::string& binaryDir)
{
    std::istringstream cache(ReadFile(binaryDir + "/CMakeCache.txt"));
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(cache, line);) {
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    }
    throw std::runtime_error("the build folder's cache names no source folder: set VELINTA_SOURCE_DIR");
}

}  // namespace

const std::string& BinaryDir()
{
    // If the lookup throws, the static stays unset and the next call tries again; once set, later
    // changes of the environment have no effect.
    static const std::string dir = [] {
        std::string env = FromEnvironment("VELINTA_BINARY_DIR");
        return env.empty() ? BuildFolderOfThisProgram() : env;
    }();
    return dir;
}

const std::string& SourceDir()
{
    static const std::string dir = [] {
        std::string env = FromEnvironment("VELINTA_SOURCE_DIR");
        return env.empty() ? SourceFolderNamedByCache(BinaryDir()) : env;
    }();
    return dir;
}

std::string OutputDir()
{
    std::string dir = FromEnvironment("VELINTA_TEST_OUTPUT");
    if (dir.empty()) dir = BinaryDir() + "/test-output";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

std::optional<SendCounts> SendCountsOfConnectionTo(uint16_t port)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // Descriptors that are no connected socket fail getpeername and are passed over, the one
        // this listing itself holds open included.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        tcp_info info{};
        socklen_t infoLength = sizeof info;
        int unacknowledged = 0;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) != 0 || ::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0)
            return std::nullopt;
        // SIOCOUTQ counts the bytes still unacknowledged, sent or not: with 1000 acknowledged and
        // 200 queued, 1200 were taken.
        return SendCounts{info.tcpi_bytes_acked + static_cast<uint64_t>(unacknowledged), info.tcpi_bytes_acked};
    }
    return std::nullopt;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<uint8_t> Bytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    // The first digit of a pair waits here, -1 meaning none: "56" stores 5, then pushes 5 * 16 + 6
    // = 0x56. Other characters are skipped even inside a pair, and an unpaired last digit is
    // dropped.
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (high < 0) high = v;
        else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

}  // namespace testing_support
