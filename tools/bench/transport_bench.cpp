// The transport's two hot paths, beside what this machine can do at all:
// - frames cut per second by the receive ring from a 256 MiB stream of "VLT " frames fed in pieces of
//   random size (as the socket delivers them), beside a plain memcpy of the same pieces;
// - bytes per second of frames sent through CQDSocket to a loopback reader, beside a plain send/recv loop
//   moving the same bytes in the same chunks over a loopback connection (the physical limit here).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CQDBuffer.h"
#include "foundation/CQDSocket.h"
#include "peer/LoopbackFrameServer.h"

namespace {

constexpr size_t kStreamBytes = 256u << 20;

struct Stream {
    std::string bytes;
    std::vector<uint32_t> pieces;   // sizes that add up to bytes.size()
    int64_t frames = 0;
};

const Stream& FrameStream()
{
    static const Stream stream = [] {
        Stream s;
        s.bytes.reserve(kStreamBytes + kFrameBuildSize);
        std::mt19937 rng(42);
        while (s.bytes.size() < kStreamBytes) {
            // Bodies as the builders make them: mostly short, some up to the 8,192-byte build buffer.
            const uint16_t body = static_cast<uint16_t>(rng() % 4 == 0 ? rng() % (kFrameBuildSize - kVltHeadSize)
                                                                        : rng() % 512);
            const uint16_t type = static_cast<uint16_t>(100 + rng() % 200);
            VLT_FRAME_HEAD head{{'V', 'L', 'T', ' '}, type, body};
            s.bytes.append(reinterpret_cast<const char*>(&head), sizeof(head));
            s.bytes.append(body, static_cast<char>('a' + body % 26));
            ++s.frames;
        }
        size_t left = s.bytes.size();
        while (left > 0) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(left, 1 + rng() % 32768));
            s.pieces.push_back(n);
            left -= n;
        }
        return s;
    }();
    return stream;
}

void BM_RingCutsFrames(benchmark::State& state)
{
    const Stream& s = FrameStream();
    auto ring = std::make_unique<CQDBuffer>();
    std::span<const uint8_t> frame;
    for (auto _ : state) {
        ring->Reset();
        int64_t frames = 0;
        size_t pos = 0;
        for (uint32_t n : s.pieces) {
            ring->WriteBuffer(s.bytes.data() + pos, static_cast<int>(n));
            pos += n;
            // As the receive threads take them: each frame in place, its head read by the cutter.
            while (ring->GetAVLTFrameView(frame, kMaxFrame) > 0) ++frames;
        }
        if (frames != s.frames) state.SkipWithError("frames lost");
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(state.iterations() * s.frames);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.bytes.size()));
}
// A repetition is a few tens of milliseconds: fifteen of each, interleaved, keep one busy moment of the
// machine from deciding the median of either side.
constexpr int kCutRepetitions = 15;
BENCHMARK(BM_RingCutsFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kCutRepetitions);

// The yardstick of the ring: the same pieces copied into a block of the ring's size, as they arrive.
void BM_MemcpyPieces(benchmark::State& state)
{
    const Stream& s = FrameStream();
    auto block = std::make_unique<char[]>(CQDBuffer::kSize);
    for (auto _ : state) {
        size_t pos = 0;
        for (uint32_t n : s.pieces) {
            std::memcpy(block.get(), s.bytes.data() + pos, n);
            benchmark::ClobberMemory();
            pos += n;
        }
        benchmark::DoNotOptimize(block.get());
    }
    state.SetItemsProcessed(state.iterations() * s.frames);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.bytes.size()));
}
BENCHMARK(BM_MemcpyPieces)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kCutRepetitions);

constexpr int64_t kSendBytes = 256ll << 20;

// Frames of the given size through CQDSocket to a reader that only counts.
void BM_SocketSendsFrames(benchmark::State& state)
{
    const int frameSize = static_cast<int>(state.range(0));
    peer::LoopbackFrameServer reader(peer::LoopbackFrameServer::SINK);
    if (!reader.Start()) return state.SkipWithError("no reader");
    CQDSocket s;
    s.Init("127.0.0.1", reader.Port());
    if (s.ConnectServer(2) != 0) return state.SkipWithError("no connection");
    std::string frame(static_cast<size_t>(frameSize), 'x');
    std::memcpy(frame.data(), "VLT ", 4);
    const int64_t count = kSendBytes / frameSize;
    for (auto _ : state) {
        const long long start = reader.BytesReceived();
        for (int64_t i = 0; i < count; ++i) {
            if (s.Send(frame.data(), frameSize) != frameSize) return state.SkipWithError("send failed");
        }
        while (reader.BytesReceived() - start < count * frameSize) std::this_thread::yield();
    }
    state.SetBytesProcessed(state.iterations() * count * frameSize);
}
BENCHMARK(BM_SocketSendsFrames)->Arg(512)->Arg(8192)->Arg(32767)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same bytes in the same chunks with plain blocking send/recv on a loopback TCP connection.
void BM_PlainSendRecv(benchmark::State& state)
{
    const size_t chunk = static_cast<size_t>(state.range(0));
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int cfd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (lfd < 0 || cfd < 0 || ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(lfd, 1) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(cfd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        return state.SkipWithError("no connection");
    }
    int sfd = ::accept(lfd, nullptr, nullptr);
    const int64_t count = kSendBytes / static_cast<int64_t>(chunk);
    std::atomic<long long> received{0};
    std::thread readerThread([&] {
        std::vector<char> buf(65536);
        ssize_t n;
        while ((n = ::recv(sfd, buf.data(), buf.size(), 0)) > 0) received += n;
    });
    std::string bytes(chunk, 'x');
    for (auto _ : state) {
        const long long start = received.load();
        for (int64_t i = 0; i < count; ++i) {
            if (::send(cfd, bytes.data(), chunk, MSG_NOSIGNAL) != static_cast<ssize_t>(chunk)) {
                return state.SkipWithError("send failed");
            }
        }
        while (received.load() - start < count * static_cast<long long>(chunk)) std::this_thread::yield();
    }
    ::shutdown(cfd, SHUT_RDWR);
    readerThread.join();
    ::close(cfd);
    ::close(sfd);
    ::close(lfd);
    state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(chunk));
}
BENCHMARK(BM_PlainSendRecv)->Arg(512)->Arg(8192)->Arg(32767)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
