// From a double Control to the bar on screen, in the desktop test session: two Control taps go
// in through XTest, the real hotkey listener recognises them, the bar is shown, and the time ends
// when its first frame has been presented. The bar is made as the program makes it: on demand,
// from the first tap of the pair (OverlayOnDemand over a view engine made on demand). Run inside
// the session:
//   scripts/test-session.sh run -- build/bench/bench_bar_show
// - Warm: the bar's window was made by an earlier double tap and is still there.
// - Cold: the bar and the QML engine were let go before each double tap (as after some time at
//   rest), so the first tap makes them while the second is on its way (60 ms later here, which
//   is quicker than people tap).
// Median and p95 of 20 runs each; goals at most 40 ms and 60 ms.
#include "BenchSupport.h"
#include "common/TextLookup.h"
#include "common/Theme.h"
#include "common/ViewEngine.h"
#include "dictation/Hotkey.h"
#include "dictation/OverlayOnDemand.h"
#include "platform/appearance/PortalAppearance.h"
#include "platform/foundation/Defaults.h"
#include "platform/x11/XTestInput.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
constexpr quint32 kControlL = 0xffe3;

// Published fields enough for the recording bar.
class BarModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap phase MEMBER phase CONSTANT)
    Q_PROPERTY(float level MEMBER level CONSTANT)
    Q_PROPERTY(double elapsed MEMBER elapsed CONSTANT)
    Q_PROPERTY(QString caption MEMBER caption CONSTANT)
    Q_PROPERTY(bool warming MEMBER warming CONSTANT)
public:
    QVariantMap phase{{QStringLiteral("name"), QStringLiteral("recording")}};
    float level = 0;
    double elapsed = 0;
    QString caption;
    bool warming = true;
};

// The smallest value with at least 95 % of the values at or below it.
double p95(const std::vector<double>& v) {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s[size_t(std::max(0.0, std::ceil(0.95 * double(s.size())) - 1))];
}

void doubleControlToBar(benchmark::State& state, bool cold) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("settings.json")));
    PortalAppearance desktop;
    Theme theme(defaults, desktop);
    TextLookup texts;
    ViewEngine views(theme, texts);
    BarModel model;
    OverlayOnDemand bar(views, &model);
    if (cold) {
        // Let go soon after each hide, but not between the two taps of a pair (at most 0.45 s
        // apart): with no delay at all the bar made at the first tap was gone before the second,
        // and every run made it anew after the second tap.
        views.setReleaseDelay(0);
        bar.setIdleRelease(1000);
    }
    Hotkey hotkey;
    bool shown = false;
    hotkey.onFirstTap = [&] { bar.prepare(); };
    hotkey.onDouble = [&](double) { bar.show(false); };
    QObject::connect(&bar, &OverlayOnDemand::presented, [&] { shown = true; });
    hotkey.start();
    XTestInput keys;
    if (!keys.open().ok() || !spinUntil([&] { return hotkey.tapOK(); }, 5000)) {
        state.SkipWithError("no X11 session (run inside scripts/test-session.sh)");
        return;
    }
    spinUntil([] { return false; }, 300);

    for (auto _ : state) {
        shown = false;
        if (cold && !spinUntil([&] { return !views.exists(); }, 3000)) {
            state.SkipWithError("the engine was not let go");
            return;
        }
        if (!keys.tap(kControlL).ok()) {
            state.SkipWithError("XTest refused the key");
            return;
        }
        keys.sync();
        spinUntil([] { return false; }, 60);
        const auto t0 = std::chrono::steady_clock::now();
        if (!keys.tap(kControlL).ok()) {
            state.SkipWithError("XTest refused the key");
            return;
        }
        keys.sync();
        if (!spinUntil([&] { return shown; }, 3000)) {
            state.SkipWithError("the bar did not show");
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        bar.hide();
        spinUntil([] { return false; }, 700);  // past the double-tap window
    }
}

void BM_DoubleControlToBar(benchmark::State& state) { doubleControlToBar(state, false); }
void BM_DoubleControlToBarCold(benchmark::State& state) { doubleControlToBar(state, true); }
BENCHMARK(BM_DoubleControlToBar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ComputeStatistics("p95", p95)->DisplayAggregatesOnly(true);
BENCHMARK(BM_DoubleControlToBarCold)->Name("BM_DoubleControlToBar/Cold")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ComputeStatistics("p95", p95)->DisplayAggregatesOnly(true);
}  // namespace

int main(int argc, char** argv) {
    // As the program: software scene graph (no desktop GL driver loaded for the bar).
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_bar_show.moc"
