// The paste look ahead at the finish of a recording, against a target whose every accessibility
// answer comes 200 ms late: the longest time the main thread is held up by it (its event loop
// does not come round), from the finish until the look ahead has decided (median and p95 of 20
// finishes; goal: median at most 20 ms). The target's field looks editable but refuses typing, so
// the look ahead asks every question it has. Headless, against the fakes of the tests:
//   build/bench/bench_paste_look_ahead
#include "BenchSupport.h"
#include "delivery/Inserter.h"
#include "platform/accessibility/FakeAccessibility.h"
#include "platform/foundation/Clock.h"
#include "platform/pasteboard/FakePasteboard.h"
#include "platform/workspace/FakeWorkspace.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <vector>

namespace {

constexpr double kAnswerDelay = 0.2;
constexpr qint64 kTargetPid = 4242;

void BM_LookAheadMainThreadStall(benchmark::State& state) {
    FakeWorkspace ws;
    RunningApp target;
    target.pid = kTargetPid;
    target.bundleId = QStringLiteral("org.example.SlowEditor");
    target.name = target.bundleId;
    ws.front = target;
    FakeAccessibility ax;
    auto field = std::make_shared<FakeAccessibility::Field>();
    field->role = QStringLiteral("AXTextArea");
    field->editable = false;  // looks like a field, refuses typing: every question is asked
    field->text = AxTextState{QStringLiteral("text"), 4, 4};
    ax.apps[kTargetPid].focus = field;
    ax.answerDelay = kAnswerDelay;
    FakePasteboard pb;
    Inserter inserter(ws, ax, pb, Inserter::Hooks{[](const QString&) {}, [](const QString&) {}, {}, {}});

    std::vector<double> stalls;
    for (auto _ : state) {
        inserter.prefetchSnapshot();
        double last = Clock::uptime();
        double worst = 0;
        const bool decided = spinUntil(
            [&] {
                const double now = Clock::uptime();
                worst = std::max(worst, now - last);
                last = now;
                return inserter.prefetchWanted().has_value();
            },
            30000);
        if (!decided || !*inserter.prefetchWanted()) {
            state.SkipWithError(decided ? "the look ahead foresaw no paste" : "the look ahead did not decide");
            break;
        }
        stalls.push_back(worst * 1000);
        inserter.dropPrefetch();
    }
    reportTimes(state, stalls);
}

}  // namespace

BENCHMARK(BM_LookAheadMainThreadStall)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
