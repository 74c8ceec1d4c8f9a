// One settings change (the store's write, synced to the disk) with the announcement feed's cached
// reply at its largest (511,999 bytes) against one with none cached, alternately, in a folder on
// the build's disk. Goal: the same cost whatever the feed's size (full_vs_empty at most 1.2).
//   build/bench/bench_settings
#include "BenchSupport.h"
#include "platform/foundation/Defaults.h"
#include "service/AnnounceModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace {

QString folder() { return QCoreApplication::applicationDirPath() + QStringLiteral("/settings-XXXXXX"); }

void BM_SettingChange(benchmark::State& state) {
    QTemporaryDir emptyDir(folder()), fullDir(folder());
    Defaults empty(emptyDir.filePath(QStringLiteral("settings.json")));
    Defaults full(fullDir.filePath(QStringLiteral("settings.json")));
    QByteArray feed = "{\"announcements\":[";
    for (int i = 0; feed.size() < 511000; ++i)
        feed += "{\"id\":\"" + QByteArray::number(i) + "\",\"title\":\"公告 " + QByteArray::number(i) + "\"},";
    feed = feed.left(511997) + "]}";
    // As the program's store: the model keeps its cache where it wants it, then the feed arrives.
    for (Defaults* d : {&empty, &full}) {
        d->keepApart(AnnounceModel::cacheKey);
        for (int i = 0; i < 30; ++i)  // a user's settings
            d->set(QStringLiteral("setting.%1").arg(i), QStringLiteral("value %1").arg(i));
    }
    full.set(AnnounceModel::cacheKey, feed);
    std::vector<double> emptyMs, fullMs;
    qint64 i = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        empty.set(QStringLiteral("pauseSec"), double(++i % 3 + 1));
        emptyMs.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        full.set(QStringLiteral("pauseSec"), double(i % 3 + 1));
        const double ms = double(t.nsecsElapsed()) / 1e6;
        fullMs.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    if (!full.lastWriteError().isEmpty())
        state.SkipWithError(qPrintable(full.lastWriteError()));
    state.counters["empty_ms"] = median(emptyMs);
    state.counters["full_ms"] = median(fullMs);
    state.counters["full_vs_empty"] = median(fullMs) / median(emptyMs);
    state.counters["file_KiB"] = double(QFileInfo(full.filePath()).size()) / 1024.0;
}
BENCHMARK(BM_SettingChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
