// Cost of the capture core per second of 48 kHz stereo microphone input: conversion to 16 kHz
// mono, level meter, sinks, AAC encoding of the take and the CAF backup write. The writes run on
// the core's write queue; every iteration waits for them, so the figure is the whole pipeline.
// "realtime" is seconds of audio handled per second of wall time.
#include "audio/CaptureCore.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

static void BM_CaptureCore48kStereo(benchmark::State& state) {
    QTemporaryDir dir;
    auto made = CaptureCore::create(dir.filePath("take.m4a"), dir.filePath("backup/take.caf"), {}, 1e9);
    if (!made) {
        state.SkipWithError("cannot create the take");
        return;
    }
    auto core = made.value();
    qint64 sunk = 0;
    core->addSink([&](const float*, qint64 n) { sunk += n; });
    constexpr int kFrames = 1024;
    constexpr double kRate = 48000;
    // One second of speech-like input: two tones with a slow envelope, slightly different per side.
    std::vector<float> second(size_t(kRate) * 2);
    for (int i = 0; i < int(kRate); ++i) {
        const double t = i / kRate;
        const float env = float(0.5 + 0.5 * std::sin(2 * M_PI * 3 * t));
        const float v = env * float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 1800 * t));
        second[size_t(2 * i)] = v;
        second[size_t(2 * i + 1)] = 0.9f * v;
    }
    for (auto _ : state) {
        for (int at = 0; at < int(kRate); at += kFrames) {
            const int n = std::min(kFrames, int(kRate) - at);
            core->ingest(AudioBuffer{second.data() + size_t(2 * at), n, AudioFormat{kRate, 2}});
        }
        core->syncWrites();
    }
    core->close();
    benchmark::DoNotOptimize(sunk);
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CaptureCore48kStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
