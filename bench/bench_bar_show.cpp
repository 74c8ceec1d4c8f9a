// From a double Control to the bar on screen, in the desktop test session: two Control taps go
// in through XTest, the real hotkey listener recognises them, the bar window is shown, and the
// time ends when its first frame has been presented. Run inside the session:
//   scripts/test-session.sh run -- build/bench/bench_bar_show
// The figure is the median of 20 runs; the goal is at most 50 ms.
#include "BenchSupport.h"
#include "common/CommonQml.h"
#include "common/TextLookup.h"
#include "common/Theme.h"
#include "dictation/Hotkey.h"
#include "dictation/Overlay.h"
#include "platform/appearance/PortalAppearance.h"
#include "platform/foundation/Defaults.h"
#include "platform/x11/XTestInput.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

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

void BM_DoubleControlToBar(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath(QStringLiteral("settings.json")));
    PortalAppearance desktop;
    Theme theme(defaults, desktop);
    TextLookup texts;
    QQmlEngine engine;
    CommonQml::prepare(engine, theme, texts);
    BarModel model;
    Overlay overlay(engine, &model);
    Hotkey hotkey;
    bool shown = false;
    hotkey.onDouble = [&](double) { overlay.show(false); };
    QObject::connect(&overlay, &Overlay::presented, [&] { shown = true; });
    hotkey.start();
    XTestInput keys;
    if (!keys.open().ok() || !spinUntil([&] { return hotkey.tapOK(); }, 5000)) {
        state.SkipWithError("no X11 session (run inside scripts/test-session.sh)");
        return;
    }
    spinUntil([] { return false; }, 300);

    for (auto _ : state) {
        shown = false;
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
        overlay.hide();
        spinUntil([] { return false; }, 700);  // past the double-tap window
    }
}
BENCHMARK(BM_DoubleControlToBar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->DisplayAggregatesOnly(true);
}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#include "bench_bar_show.moc"
