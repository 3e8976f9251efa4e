// Files of the newer protocol through the test peer's file server between two transfer managers (two
// clients' link layers), beside what the machine does without them. Every transfer runs in a fresh folder
// of its own (BenchDir) and the received file is checked byte for byte (MD5) or the run fails.
// - BM_FileServer200MiB: 200 MiB in five parts with the pacing off (the transfer machinery alone): wall time
//   from the start of both sides to both ended, the rate, and the process CPU time per MiB;
// - BM_TcpLoopbackFileCopy200MiB, its anchor: the same file copied file to file through a plain TCP
//   connection on 127.0.0.1, read and sent in the protocol's 4,096-byte blocks, written as it arrives;
// - BM_PacedTransfer: with the protocol's pacing on (a part sends at most one 4,096-byte block per 10 ms),
//   in one part and in five: paced_share is the time the pacing allows (the blocks of the longest part
//   times 10 ms) over the time taken, 1 being all the pacing allows;
// - BM_Md5Of200MiB: the receiver's digest check of the whole file alone, for reference.
// Both managers run with the program's own timings; only the part size (cut so a small file has the parts
// asked for) and the watcher's and reaper's ticks (the end of a transfer seen within 5 ms, not a second)
// differ, so a run measures the transfer and not the wait for its end.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "BenchDir.h"
#include "TransferFiles.h"
#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "link/CVLTTransFileManager.h"
#include "link/VLTFileFrames.h"
#include "peer/FileServer.h"

namespace {

constexpr double kMiB = 1048576.0;
constexpr std::size_t kBigFile = 200u << 20;
constexpr int kBigFileParts = 5;

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::shared_ptr<TRANS_FILE_TASK> Task(const std::string& path, const std::string& md5, uint32_t size, int direction)
{
    auto t = std::make_shared<TRANS_FILE_TASK>();
    vlt::CopyField(t->sender, "alice");
    vlt::CopyField(t->receiver, "bob");
    t->localPath = path;
    vlt::CopyField(t->fileName, "bench.bin");
    vlt::CopyField(t->md5, md5);
    vlt::CopyField(t->key, "alice-bob-" + md5);
    t->fileSize = size;
    t->direction = direction;
    t->state = direction == 1 ? 3 : 2;
    return t;
}

// The program's timings, with parts of the size that cuts `size` into `parts` and the end seen at once.
TransFileTimings Timings(std::size_t size, int parts, int blockPaceMs)
{
    TransFileTimings t;
    t.blockPaceMs = blockPaceMs;
    t.partUnit = static_cast<uint32_t>((size + parts - 1) / parts);
    t.checkTickMs = 5;
    t.reaperTickMs = 5;
    return t;
}

// One transfer between two managers through the file server: its wall time and the process's CPU time
// meanwhile (both sides and the server); false when the file did not arrive whole.
bool Transfer(std::size_t size, TransFileTimings timings, double& seconds, double& cpuSeconds)
{
    bench::BenchDir dir("filetransfer");
    peer::FileServer server;
    server.SetPingIntervalMs(1000);
    if (dir.path().empty() || !server.Start()) return false;
    const std::string source = dir / "source.bin", target = dir / "target.bin";
    const std::string md5 = bench::MakeTransferFile(source, size);
    CVLTDataManager a, b;
    for (CVLTDataManager* d : {&a, &b}) {
        auto* s = new FILE_SERVER_INFO();
        s->index = 1;
        vlt::CopyField(s->address, "127.0.0.1");
        s->port = server.Port();
        d->AddToFileServerMap(s);
    }
    CVLTTransFileManager sender(a, timings), receiver(b, timings);
    auto sent = Task(source, md5, static_cast<uint32_t>(size), 0);
    auto got = Task(target, md5, static_cast<uint32_t>(size), 1);
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (receiver.StartTransAFile(got) != 0 || sender.StartTransAFile(sent) != 0) return false;
    const std::string key = vlt::FieldText(got->key);
    while (receiver.IsRunning(key) || sender.IsRunning(key)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpuSeconds = CpuSeconds() - cpu;
    return CVLTDataManager::GetFileMD5(target) == md5;
}

void BM_FileServer200MiB(benchmark::State& state)
{
    for (auto _ : state) {
        double seconds = 0, cpu = 0;
        if (!Transfer(kBigFile, Timings(kBigFile, kBigFileParts, 0), seconds, cpu)) {
            state.SkipWithError("the file did not arrive whole");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["MiB/s"] = kBigFile / kMiB / seconds;
        state.counters["cpu_ms_per_MiB"] = cpu * 1000 / (kBigFile / kMiB);
    }
}

// A plain copy of `source` into `target` through a TCP connection on 127.0.0.1: read and sent in 4,096-byte
// blocks, received into a 64 KiB buffer and written as it comes. False when the copy is not whole.
bool CopyOverLoopback(const std::string& source, const std::string& target, std::size_t size)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        if (listener >= 0) ::close(listener);
        return false;
    }
    std::size_t received = 0;
    std::thread reader([&] {
        const int conn = ::accept(listener, nullptr, nullptr);
        std::FILE* out = std::fopen(target.c_str(), "wb");
        std::vector<char> in(65536);
        ssize_t n = 0;
        while (conn >= 0 && out && (n = ::recv(conn, in.data(), in.size(), 0)) > 0) {
            std::fwrite(in.data(), 1, static_cast<std::size_t>(n), out);
            received += static_cast<std::size_t>(n);
        }
        if (out) std::fclose(out);
        if (conn >= 0) ::close(conn);
    });
    const int conn = ::socket(AF_INET, SOCK_STREAM, 0);
    std::FILE* in = std::fopen(source.c_str(), "rb");
    const bool connected = conn >= 0 && ::connect(conn, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (connected && in) {
        std::vector<char> block(4096);
        std::size_t got;
        while ((got = std::fread(block.data(), 1, block.size(), in)) > 0)
            for (std::size_t sent = 0; sent < got;) {
                const ssize_t n = ::send(conn, block.data() + sent, got - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
    }
    if (in) std::fclose(in);
    if (conn >= 0) ::close(conn);
    if (!connected) ::shutdown(listener, SHUT_RDWR);   // the reader's accept ends
    reader.join();
    ::close(listener);
    return received == size;
}

void BM_TcpLoopbackFileCopy200MiB(benchmark::State& state)
{
    for (auto _ : state) {
        bench::BenchDir dir("tcpcopy");
        const std::string source = dir / "source.bin", target = dir / "target.bin";
        const std::string md5 = bench::MakeTransferFile(source, kBigFile);
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const bool whole = CopyOverLoopback(source, target, kBigFile);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpuSeconds = CpuSeconds() - cpu;
        if (!whole || CVLTDataManager::GetFileMD5(target) != md5) {
            state.SkipWithError("the copy is not whole");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["MiB/s"] = kBigFile / kMiB / seconds;
        state.counters["cpu_ms_per_MiB"] = cpuSeconds * 1000 / (kBigFile / kMiB);
    }
}

void BM_Md5Of200MiB(benchmark::State& state)
{
    bench::BenchDir dir("md5");
    const std::string path = dir / "f.bin";
    bench::MakeTransferFile(path, kBigFile);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(CVLTDataManager::GetFileMD5(path));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// The protocol's pacing: state.range(0) parts of a file of range(0) x range(1) blocks.
void BM_PacedTransfer(benchmark::State& state)
{
    constexpr int kPaceMs = 10;
    const int parts = static_cast<int>(state.range(0));
    const std::size_t size = parts * static_cast<std::size_t>(state.range(1)) * 4096;
    const TransFileTimings timings = Timings(size, parts, kPaceMs);
    const std::size_t blocks = bench::LongestPartBlocks(size, timings);
    for (auto _ : state) {
        double seconds = 0, cpu = 0;
        if (!Transfer(size, timings, seconds, cpu)) {
            state.SkipWithError("the file did not arrive whole");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["KiB/s"] = size / 1024.0 / seconds;
        state.counters["paced_KiB/s"] = parts * 4096.0 / 1024.0 / (kPaceMs / 1000.0);
        state.counters["paced_share"] = blocks * (kPaceMs / 1000.0) / seconds;
    }
}

}  // namespace

BENCHMARK(BM_FileServer200MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpLoopbackFileCopy200MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5Of200MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedTransfer)->Args({1, 256})->Args({5, 256})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
