// The main-thread part of one vocabulary synchronisation at the store's full caps: 200 terms and
// 200 tombstones on each side (decode, local snapshot, merge, apply, encode, and the writes of the
// local lists to the settings store). The store's read and write run on a worker queue and are not
// part of it. Goal: at most 10 ms.
//   build/bench/bench_words_sync
#include "platform/foundation/Defaults.h"
#include "vocabulary/ICloudWords.h"
#include "vocabulary/MyTerms.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

constexpr qint64 kNow = 1'800'000'000'000;
Defaults* settings = nullptr;  // main's store

QString term(const char* side, int i) { return QString::fromUtf8(side) + QStringLiteral("詞") + QString::number(i); }

QString remoteText() {
    WordSync::Snapshot s = WordSync::empty();
    for (int i = 0; i < 200; ++i) {
        s.terms[term("遠", i)] = {i % 2 ? WordSync::kManual : WordSync::kLearned, kNow - 1000 - i};
        s.del[term("遠刪", i)] = kNow - 5000 - i;
    }
    return WordSync::encode(s);
}

void fillLocal(Defaults& settings) {
    QStringList manual, learned;
    MyTerms::TimeMap times, del;
    for (int i = 0; i < 200; ++i) {
        (i % 2 ? manual : learned) << term("近", i);
        times[term("近", i)] = kNow - 900 - i;
        del[term("近刪", i)] = kNow - 4000 - i;
    }
    MyTerms::saveList(settings, MyTerms::kManualKey, manual);
    MyTerms::saveList(settings, MyTerms::kTermsKey, learned);
    MyTerms::saveTimes(settings, MyTerms::kTimesKey, times);
    MyTerms::saveTimes(settings, MyTerms::kDeletedKey, del);
}

}  // namespace

// Both sides differ: the local lists are rewritten and a new text is made.
static void BM_SyncMainThreadChanged(benchmark::State& state) {
    const QString remote = remoteText();
    for (auto _ : state) {
        state.PauseTiming();
        fillLocal(*settings);
        state.ResumeTiming();
        auto merged = ICloudWords::mergeWithLocal(*settings, remote, kNow);
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_SyncMainThreadChanged)->Unit(benchmark::kMillisecond);

// Settled: the remote text is what the merge gives, so nothing is written anywhere.
static void BM_SyncMainThreadSettled(benchmark::State& state) {
    fillLocal(*settings);
    const QString settled = *ICloudWords::mergeWithLocal(*settings, remoteText(), kNow)->write;
    (void)ICloudWords::mergeWithLocal(*settings, settled, kNow);
    for (auto _ : state) {
        auto merged = ICloudWords::mergeWithLocal(*settings, settled, kNow);
        if (!merged || merged->write || merged->localChanged)
            state.SkipWithError("not settled");
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_SyncMainThreadSettled)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // A private settings store, never the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    QCoreApplication app(argc, argv);
    Defaults store(Defaults::standardFile());
    settings = &store;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
