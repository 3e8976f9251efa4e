// The test client of a window benchmark program and the program's end. The client is made at its first use and
// torn down by RunGuiBenchmarks before main returns, with the windows still waiting for their deletion: the
// windows reach the data managers, folders and servers of the benchmarks' own statics, which the exit tears down
// in an order of its own. Call from the benchmark's (main) thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>

#include "client/TestClient.h"
#include "toolkit/WindowImplBase.h"

namespace bench {

// Empty until the program makes its client (after its QApplication).
inline std::unique_ptr<testing_support::TestClient>& ClientSlot()
{
    static std::unique_ptr<testing_support::TestClient> client;
    return client;
}

// The client, made at the first call (after the program's QApplication).
inline testing_support::TestClient& MadeClient()
{
    std::unique_ptr<testing_support::TestClient>& client = ClientSlot();
    if (!client) client = std::make_unique<testing_support::TestClient>();
    return *client;
}

// Runs the benchmarks named on the command line, then tears down the client and every closed window.
inline int RunGuiBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WindowImplBase::DeleteClosedWindows();
    ClientSlot().reset();
    WindowImplBase::DeleteClosedWindows();
    return 0;
}

}  // namespace bench

// The main of a benchmark program that opens windows.
#define VELINTA_GUI_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return bench::RunGuiBenchmarks(argc, argv); }
