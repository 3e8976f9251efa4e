// MD5 of a 64 MiB buffer: our CMD5 beside OpenSSL's, in MB/s (10^6 bytes a second).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "foundation/CMD5.h"

namespace {

constexpr size_t kSize = 64u << 20;

const std::vector<uint8_t>& Buffer()
{
    // Filled once, on the first call; both benchmarks call this before their timed loop, so
    // filling isn't measured and both hash the same bytes.
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> v(kSize);
        uint32_t x = 2463534242u;
        for (auto& b : v) {
            // A xorshift step: the state must start non-zero, as zero would stay zero for the
            // whole buffer.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        return v;
    }();
    return data;
}

void SetRate(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
    // kIsRate divides the total by the elapsed time: 10 iterations in one second give 671.08864.
    state.counters["MB"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSize / 1e6,
                                                benchmark::Counter::kIsRate);
}

void BM_Md5_CMD5(benchmark::State& state)
{
    const auto& data = Buffer();
    for (auto _ : state) {
        // A new object each pass, so its construction is timed along with GetDigest.
        CMD5 md5(data.data(), data.size());
        benchmark::DoNotOptimize(md5.GetDigest());
    }
    SetRate(state);
}

void BM_Md5_OpenSSL(benchmark::State& state)
{
    const auto& data = Buffer();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        // The one-shot call sets up and frees its own context, inside the timing too.
        EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    SetRate(state);
}

}  // namespace

BENCHMARK(BM_Md5_CMD5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
