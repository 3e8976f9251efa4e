// GBK <-> UTF-8 of 1 MiB of mixed text (ASCII, Chinese, punctuation): our conversions beside iconv doing
// the same work with one open descriptor, in MB/s of input (10^6 bytes a second).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "foundation/strCoding.h"
#include "platform/Cp936.h"

namespace {

// An upper bound, not the exact input size: GbkText stops before the piece that would pass it. The
// piece is 35 bytes, so 29,959 copies fit and the text is 1,048,565 bytes.
constexpr size_t kSize = 1u << 20;

const std::string& GbkText()
{
    // "Hello 你好, 中文 text · — （一）" in GBK, repeated to 1 MiB (whole characters only).
    static const std::string text = [] {
        const std::string piece = "Hello \xC4\xE3\xBA\xC3, \xD6\xD0\xCE\xC4 text \xA1\xA4 \xA1\xAA \xA3\xA8\xD2\xBB\xA3\xA9 ";
        std::string s;
        while (s.size() + piece.size() <= kSize) s += piece;
        return s;
    }();
    return text;
}

// Built from GbkText on the first call and kept, so later calls cost only a reference.
const std::string& Utf8Text()
{
    static const std::string text = platform::GbkToUtf8Std(GbkText());
    return text;
}

void SetRate(benchmark::State& state, size_t bytes)
{
    // Input bytes are counted, not output bytes; the MB counter divides by 10^6, then kIsRate
    // divides by the elapsed time.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["MB"] = benchmark::Counter(static_cast<double>(state.iterations()) * bytes / 1e6,
                                                benchmark::Counter::kIsRate);
}

// Converts the whole input in one call. The descriptor belongs to the caller, who reuses it for
// every iteration.
std::string IconvAll(iconv_t cd, const std::string& in)
{
    // Room for growth: one piece goes from 35 bytes of GBK to 43 of UTF-8, well within twice the
    // input.
    std::string out(in.size() * 2 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    // Null buffers put the descriptor back in its initial state, so nothing carries over from the
    // previous iteration.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // iconv has lowered dstLeft by what it wrote, so the difference is the output's length.
    out.resize(out.size() - dstLeft);
    return out;
}

void BM_GbkToUtf8_Cp936(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(platform::GbkToUtf8Std(GbkText()));
    SetRate(state, GbkText().size());
}

void BM_GbkToUtf8_ThreeByteForm(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(strCoding::GbkToUtf8(GbkText()));
    SetRate(state, GbkText().size());
}

void BM_GbkToUtf8_Iconv(benchmark::State& state)
{
    // iconv_open takes the target encoding first. Opening outside the loop keeps its cost out of
    // the time.
    iconv_t cd = iconv_open("UTF-8", "CP936");
    for (auto _ : state) benchmark::DoNotOptimize(IconvAll(cd, GbkText()));
    iconv_close(cd);
    SetRate(state, GbkText().size());
}

void BM_Utf8ToGbk_Cp936(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(platform::Utf8StdToGbk(Utf8Text()));
    SetRate(state, Utf8Text().size());
}

void BM_Utf8ToGbk_ThreeByteForm(benchmark::State& state)
{
    // This case reads back strCoding's own output rather than Utf8Text; it is made before the
    // loop, and the rate uses its size.
    const std::string threeByte = strCoding::GbkToUtf8(GbkText());
    for (auto _ : state) benchmark::DoNotOptimize(strCoding::Utf8ToGbk(threeByte));
    SetRate(state, threeByte.size());
}

void BM_Utf8ToGbk_Iconv(benchmark::State& state)
{
    iconv_t cd = iconv_open("CP936", "UTF-8");
    for (auto _ : state) benchmark::DoNotOptimize(IconvAll(cd, Utf8Text()));
    iconv_close(cd);
    // The rate counts UTF-8 bytes here, so the same text weighs more than in the GBK cases.
    SetRate(state, Utf8Text().size());
}

}  // namespace

BENCHMARK(BM_GbkToUtf8_Cp936)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbkToUtf8_ThreeByteForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GbkToUtf8_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_Cp936)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_ThreeByteForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToGbk_Iconv)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
