// From `finish` (the end of a recording, segmenting on) to the first byte of the tail's /transcribe
// at the stand-in service, for tails of 1, 3 and 9 s of speech after the last cut. Headless:
//   build/bench/bench_finish_first_byte
// The controller runs as the program runs it (real recorder and encoder, segment session and
// uploads, final transcription over HTTP); only the audio engine is scripted: 4 s of tone, 0.8 s
// of quiet (the one cut), then the tail of tone, pushed in 1024-frame buffers. The segment's upload
// is answered before the finish, as it is in use (it was cut at least a tail's length earlier).
// A 10 s tail cannot happen: a segment is cut by force at 312 frames (9.98 s), and the tail also
// holds the 0.6 s of quiet after the cut, so 9 s of speech stands for the longest.
// Goal: at most 20 ms for a 3 s tail (median of 10).
#include "BenchSupport.h"
#include "tests/dictation/DictationRig.h"
#include "tests/support/CloudTestService.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cmath>

namespace {

CloudTestService* cloud = nullptr;
Defaults* settings = nullptr;  // main's store

double steadyNow() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Pushes `seconds` of a 0.3-amplitude 220 Hz tone (or faint noise) through the live tap.
bool push(DictationRig& rig, double seconds, bool speech, qint64& at) {
    constexpr int kRate = 48000, kFrames = 1024;
    const AudioFormat f{kRate, 1};
    std::vector<float> buf(kFrames);
    quint32 seed = 7;
    for (qint64 left = qint64(seconds * kRate); left > 0; left -= kFrames) {
        for (int i = 0; i < kFrames; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = (float(seed >> 8) / float(1 << 24) - 0.5f) * 0.002f;
            buf[std::size_t(i)] = speech ? float(0.3 * std::sin(2 * M_PI * 220 * double(at + i) / kRate)) + noise : noise;
        }
        if (!rig.audio->inject(buf.data(), kFrames, f))
            return false;
        at += kFrames;
    }
    return true;
}

void BM_FinishToFirstByte(benchmark::State& state) {
    const double tail = double(state.range(0)) / 10.0;
    StandIn::Server& server = cloud->server();
    for (auto _ : state) {
        cloud->reset();
        server.setDefault("/segment", StandIn::Reply::json(200, R"({"t":"前段","s":1.5,"g":"g/1"})"));
        server.setDefault("/transcribe", StandIn::Reply::json(200, R"({"text":"好"})"));
        DictationRig::resetSettings(*settings);
        // The service's own calls, not the rig's scripted ones.
        DictationRig rig(*settings, [](Dictation::Env& e) {
            e.requests = {};
            e.cloud = &cloud->client();
        });
        rig.usage.setRaw({{QStringLiteral("seg_asr"), true}});
        if (!rig.startRecording()) {
            state.SkipWithError("the recording did not start");
            return;
        }
        rig.firstAudio();
        qint64 at = 0;
        if (!push(rig, 4.0, true, at) || !push(rig, 0.8, false, at) || !push(rig, tail, true, at)) {
            state.SkipWithError("no live tap");
            return;
        }
        // As many ticks as the audio lasted: a quiet room, then a speaking level to the end, so the
        // end is ours and no speculative request is pending.
        rig.run(1.0, -70);
        rig.run(3.8 + tail, -20);
        if (!rig.phaseIs(DictationPhase::recording)) {
            state.SkipWithError("the recording ended early");
            return;
        }
        rig.recorder(0)->queue()->sync([] {});
        if (!spinUntil([&] { return rig.log.count(QStringLiteral("分段上傳：第 1 段")) > 0; }, 10000)) {
            state.SkipWithError("no segment upload");
            return;
        }

        // The audio went in faster than it is spoken: let the encoders catch up, as they have in
        // use by the time someone stops speaking.
        rig.d->segmentSession()->flush();
        spinUntil([] { return false; }, 500);

        const double t0 = steadyNow();
        rig.d->toggle(QStringLiteral("雙擊 Control"), rig.now());
        if (!spinUntil([&] { return server.count("/transcribe") > 0; }, 10000)) {
            state.SkipWithError("no /transcribe");
            return;
        }
        const StandIn::RecordedRequest req = server.requests("/transcribe").front();
        state.SetIterationTime(req.arrivedAt - t0);
        const QString cuts = rig.log.find(QStringLiteral("分段：結束"));
        if (!req.header("X-Segs") || !cuts.contains(QStringLiteral("切點=1 個"))) {
            state.SkipWithError(qPrintable(QStringLiteral("not the tail road: ") + cuts));
            return;
        }
        if (!spinUntil([&] { return !rig.handoff.runs.empty(); }, 10000)) {
            state.SkipWithError("no outcome");
            return;
        }
        state.counters["tail_KiB"] = double(req.body.size()) / 1024.0;
    }
}
BENCHMARK(BM_FinishToFirstByte)
    ->Arg(10)
    ->Arg(30)
    ->Arg(90)
    ->ArgName("tail_ds")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    TestSupport::sandbox();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    CloudTestService service;
    cloud = &service;
    Defaults store(Defaults::standardFile());
    settings = &store;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    cloud = nullptr;
    return 0;
}
