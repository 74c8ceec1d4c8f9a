// One permissions poll on the desktop session: every reading the permissions monitor takes each
// 1.5 s (the sound server's inputs, the AT-SPI switch, the XInput2 preflight, the two fixed ones).
// The poll runs off the main thread, but its answer is awaited there: goal at most 5 ms.
// Run it inside the test session, which has all three services:
//   scripts/test-session.sh run -- build/bench/bench_permissions
#include "platform/audio/PulseAudioDevices.h"
#include "platform/permissions/LinuxPermissionReader.h"
#include "window/permissions/Permissions.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

static void BM_PermissionsPoll(benchmark::State& state) {
    LinuxPermissionReader reader(std::make_shared<PulseAudioDevices>());
    const Permissions::Readings first = Permissions::read(reader);  // connections made on first use
    if (!first.mic || !first.ax || !first.listenOK)
        state.SkipWithError(("not inside the test session: a grant reads as missing (mic " + std::to_string(first.mic) + ", ax " + std::to_string(first.ax) + ", input " + std::to_string(first.listenOK) + ")").c_str());
    std::vector<double> ms;
    ms.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Permissions::Readings r = Permissions::read(reader);
        benchmark::DoNotOptimize(r);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // The spread of single polls, not of batch means.
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        state.counters["median_ms"] = ms[ms.size() / 2];
        state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(0.95 * double(ms.size())))];
        state.counters["max_ms"] = ms.back();
    }
}
BENCHMARK(BM_PermissionsPoll)->Unit(benchmark::kMillisecond)->Iterations(1000);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
