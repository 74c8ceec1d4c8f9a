// Segmenting and AAC-encoding one minute of 16 kHz speech-like audio: the whole pipeline of a
// recording except the network (the transport answers at once). Reports how many times faster
// than real time it runs; the goal is at least 100x on one core.
#include "cloud/SegmentSession.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Syllable-like bursts of a voiced tone with harmonics, 2-4 s phrases, 0.3-0.8 s pauses with
// faint noise between them.
std::vector<float> speechLike(double seconds)
{
    std::vector<float> out;
    out.reserve(std::size_t(seconds * 16000));
    quint32 seed = 7;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24);
    };
    const std::size_t total = std::size_t(seconds * 16000);
    while (out.size() < total) {
        const std::size_t phrase = std::size_t((2.0 + 2.0 * rnd()) * 16000);
        const double f0 = 110 + 80 * rnd();
        for (std::size_t i = 0; i < phrase && out.size() < total; ++i) {
            const double t = double(out.size()) / 16000.0;
            const double syllable = 0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t);
            const double v = std::sin(2 * M_PI * f0 * t) + 0.5 * std::sin(4 * M_PI * f0 * t) +
                             0.25 * std::sin(6 * M_PI * f0 * t);
            out.push_back(float(0.15 * syllable * v + (rnd() - 0.5) * 0.004));
        }
        const std::size_t pause = std::size_t((0.3 + 0.5 * rnd()) * 16000);
        for (std::size_t i = 0; i < pause && out.size() < total; ++i)
            out.push_back(float((rnd() - 0.5) * 0.002));
    }
    return out;
}

void BM_SegmentAndEncodeMinute(benchmark::State& state)
{
    static const std::vector<float> audio = speechLike(60.0);
    int cuts = 0;
    for (auto _ : state) {
        auto uploader = std::make_shared<SegmentUploader>(
            [](const QString& file, std::stop_token) -> Cloud::Outcome<SegResult> {
                removeFileQuietly(file);
                return SegResult{QStringLiteral("t"), QStringLiteral("1"), QStringLiteral("g")};
            },
            &SegmentSession::encode);
        SegmentSession session(true, QStringLiteral("hant"), uploader);
        // Buffers of 100 ms, as the capture tap delivers them.
        for (std::size_t i = 0; i < audio.size(); i += 1600)
            session.feed(audio.data() + i, qsizetype(std::min<std::size_t>(1600, audio.size() - i)));
        session.close();
        session.flush();
        const auto results = uploader->finish(60.0);
        const auto tail = session.tailFile();
        if (!results || !tail)
            state.SkipWithError("segmenting failed");
        else
            removeFileQuietly(tail->file);
        cuts = session.cutCount();
    }
    state.counters["cuts"] = cuts;
    state.counters["x_realtime"] =
        benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SegmentAndEncodeMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves on their own: cutting only (no encoding), and encoding only.
void BM_CutMinute(benchmark::State& state)
{
    static const std::vector<float> audio = speechLike(60.0);
    for (auto _ : state) {
        auto uploader = std::make_shared<SegmentUploader>(
            [](const QString&, std::stop_token) -> Cloud::Outcome<SegResult> { return SegResult{}; },
            [](const std::vector<float>&) -> std::optional<QString> { return QStringLiteral("-"); });
        SegmentSession session(true, QStringLiteral("hant"), uploader);
        for (std::size_t i = 0; i < audio.size(); i += 1600)
            session.feed(audio.data() + i, qsizetype(std::min<std::size_t>(1600, audio.size() - i)));
        session.flush();
        benchmark::DoNotOptimize(uploader->finish(60.0));
    }
    state.counters["x_realtime"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CutMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeMinute(benchmark::State& state)
{
    static const std::vector<float> audio = speechLike(60.0);
    for (auto _ : state) {
        const auto file = SegmentSession::encode(audio);
        if (!file)
            state.SkipWithError("encoding failed");
        else
            removeFileQuietly(*file);
    }
    state.counters["x_realtime"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Keep the temporary files out of the real home.
    QTemporaryDir sandbox;
    qputenv("XDG_DATA_HOME", sandbox.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
