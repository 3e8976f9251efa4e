// Helpers shared by every test suite: a temporary folder that goes away with the test, waiting for a
// condition with a short deadline (pumping the GUI queue of the message router while it waits), and the
// folder where tests leave screenshots and other artefacts for a person to look at.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testing_support {

class TempDir {
public:
    TempDir();                               // a fresh folder under $TMPDIR (or /tmp)
    ~TempDir();                              // removed with everything in it (kept on failure: .cpp)
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
};

// Polls pred every millisecond or so until it holds or the time runs out; runs platform::ProcessPending()
// between polls when pumpRouter is true (the calling thread must then be the router's GUI thread).
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5),
               bool pumpRouter = false);

// The threads of this process by their ids, and how many of those running now are not among `before`. A
// thread's end is checked by its id, not by a count: a joined thread stays in /proc/self/task for a moment
// after its join has returned, so a count taken then holds a thread that is about to go.
std::set<int> ThreadIds();
int ThreadsBeyond(const std::set<int>& before);
std::string NamesOfThreadsBeyond(const std::set<int>& before);   // "1234 name, 1240 name" for a failure's text

// The checkout and the build folder the tests were built from: $VELINTA_SOURCE_DIR and $VELINTA_BINARY_DIR
// (ctest sets both), else the build folder that holds the running test program (the nearest folder above it
// with a CMakeCache.txt) and the source folder that cache names. They are looked up at run time, not compiled
// in, so that one test object serves every checkout from the compiler cache.
const std::string& SourceDir();
const std::string& BinaryDir();

// Folder for artefacts (screenshots): $VELINTA_TEST_OUTPUT, else <build>/test-output; created on demand.
std::string OutputDir();

// This process's connection to 127.0.0.1:port (the first one found): the bytes the system has taken for sending
// on it, and of them those the far end has acknowledged. Nothing when there is none.
struct SendCounts {
    uint64_t taken = 0;
    uint64_t acknowledged = 0;
};
std::optional<SendCounts> SendCountsOfConnectionTo(uint16_t port);

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);
std::vector<uint8_t> Bytes(const std::string& hex);   // "56 4C 54 20" or "564c5420" -> bytes

}  // namespace testing_support
