// Files through the test peer's file server between two transfer managers (two clients' link layers), beside
// what the machine can do at all:
// - 200 MiB with the pacing off: wall time, the rate and the process CPU time per MiB; the received file is
//   checked byte for byte (MD5) or the run fails;
// - the same bytes through a plain loopback connection in 4,096-byte writes (the anchor), and CMD5 over them;
// - with the protocol's pacing on (one 4,096-byte block per 10 ms and part): a few MiB in one part and in five,
//   the rate achieved beside the rate the pacing allows.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "data/CVLTDataManager.h"
#include "data/FixedField.h"
#include "foundation/CMD5.h"
#include "link/CVLTTransFileManager.h"
#include "peer/FileServer.h"
#include "platform/FileSystem.h"

namespace {

constexpr double kMiB = 1048576.0;

// A folder of its own under /tmp, removed at the end.
struct BenchDir {
    BenchDir()
    {
        char name[] = "/tmp/velinta-bench-XXXXXX";
        path = ::mkdtemp(name) ? name : "/tmp";
    }
    ~BenchDir() { platform::RemoveTree(path, "/tmp"); }
    std::string operator/(const std::string& rel) const { return path + "/" + rel; }
    std::string path;
};

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string MakeFile(const std::string& path, std::size_t size)
{
    std::vector<char> bytes(size);
    uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    return CVLTDataManager::GetFileMD5(path);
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

// One transfer between two managers through the file server; false when the file did not arrive whole.
bool Transfer(std::size_t size, TransFileTimings timings, double& seconds)
{
    BenchDir dir;
    peer::FileServer server;
    server.SetPingIntervalMs(1000);
    if (!server.Start()) return false;
    const std::string source = dir / "source.bin", target = dir / "target.bin";
    const std::string md5 = MakeFile(source, size);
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
    const auto start = std::chrono::steady_clock::now();
    if (receiver.StartTransAFile(got) != 0 || sender.StartTransAFile(sent) != 0) return false;
    const std::string key = vlt::FieldText(got->key);
    while (receiver.IsRunning(key) || sender.IsRunning(key)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return CVLTDataManager::GetFileMD5(target) == md5;
}

TransFileTimings Unpaced()
{
    TransFileTimings t;
    t.recvTickMs = 1;
    t.sendTickMs = 1;
    t.blockPaceMs = 0;
    t.checkTickMs = 5;
    t.reaperTickMs = 5;
    return t;
}

void BM_FileServer200MiB(benchmark::State& state)
{
    const std::size_t size = 200u << 20;
    for (auto _ : state) {
        double seconds = 0;
        const double cpu = CpuSeconds();
        if (!Transfer(size, Unpaced(), seconds)) {
            state.SkipWithError("the file did not arrive whole");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["MiB/s"] = size / kMiB / seconds;
        state.counters["cpu_ms_per_MiB"] = (CpuSeconds() - cpu) * 1000 / (size / kMiB);
    }
}

void BM_RawLoopback200MiB(benchmark::State& state)
{
    const std::size_t size = 200u << 20;
    std::vector<char> chunk(4096, 'x');
    for (auto _ : state) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            state.SkipWithError("socketpair");
            return;
        }
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::thread reader([&] {
            std::vector<char> in(65536);
            std::size_t total = 0;
            while (total < size) {
                const ssize_t n = ::recv(fds[1], in.data(), in.size(), 0);
                if (n <= 0) break;
                total += static_cast<std::size_t>(n);
            }
        });
        for (std::size_t sent = 0; sent < size; sent += chunk.size()) ::send(fds[0], chunk.data(), chunk.size(), 0);
        reader.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ::close(fds[0]);
        ::close(fds[1]);
        state.SetIterationTime(seconds);
        state.counters["MiB/s"] = size / kMiB / seconds;
        state.counters["cpu_ms_per_MiB"] = (CpuSeconds() - cpu) * 1000 / (size / kMiB);
    }
}

void BM_Md5Of200MiB(benchmark::State& state)
{
    BenchDir dir;
    const std::string path = dir / "f.bin";
    MakeFile(path, 200u << 20);
    for (auto _ : state) {
        const double cpu = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(CVLTDataManager::GetFileMD5(path));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.counters["cpu_ms_per_MiB"] = (CpuSeconds() - cpu) * 1000 / 200;
    }
}

// The protocol's pacing: state.range(0) parts of a file of range(1) KiB.
void BM_PacedTransfer(benchmark::State& state)
{
    const int parts = static_cast<int>(state.range(0));
    const std::size_t size = static_cast<std::size_t>(state.range(1)) << 10;
    TransFileTimings t = Unpaced();
    t.blockPaceMs = 10;
    // A part unit that cuts this file into the parts asked for (the protocol's is 64 MiB).
    t.partUnit = static_cast<uint32_t>((size + parts - 1) / parts);
    for (auto _ : state) {
        double seconds = 0;
        if (!Transfer(size, t, seconds)) {
            state.SkipWithError("the file did not arrive whole");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["KiB/s"] = size / 1024.0 / seconds;
        state.counters["paced_KiB/s"] = parts * 4096.0 / 1024.0 / 0.010;
    }
}

}  // namespace

BENCHMARK(BM_FileServer200MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawLoopback200MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5Of200MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedTransfer)->Args({1, 2048})->Args({5, 2560})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
