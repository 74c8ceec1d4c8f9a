// A Wayland session's desktop (run inside the Wayland kind of the test session):
//   scripts/test-session.sh run --kind wayland -- build/bench/bench_wayland
// - the application in front, asked of the accessibility bus as a dictation's start does, with
//   six native Wayland GTK windows on it and the last one in front (median and p95 of 50 asks);
// - probe + insert + read-back into a native Wayland GTK entry (median and p95 of 50 runs).
#include "BenchDelivery.h"
#include "BenchSupport.h"
#include "delivery/Inserter.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/pasteboard/QtPasteboard.h"
#include "platform/workspace/DesktopWorkspace.h"
#include "tests/delivery/TextProbe.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <list>

namespace {

struct Desk {
    AtspiAccessibility ax;
    DesktopWorkspace ws{ax};
    QtPasteboard pb;
    Inserter inserter{ws, ax, pb, Inserter::Hooks{[](const QString&) {}, [](const QString&) {}, {}, {}}};
    std::list<TextProbe> windows;  // the last one in front

    bool open(int n) {
        for (int i = 0; i < n; ++i) {
            windows.emplace_back();
            if (!windows.back().startGtkWayland(QStringLiteral("org.example.Bench%1").arg(i), QStringLiteral("entry"), false))
                return false;
        }
        return TestSupport::waitUntil([&] {
            const auto f = ws.frontmostApplication();
            return f && f->pid == windows.back().pid();
        }, 10000);
    }
};

Desk* desk = nullptr;

void BM_FrontWaylandApp(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const auto f = desk->ws.frontmostApplication();
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (!f || f->pid != desk->windows.back().pid()) {
            state.SkipWithError("another application in front");
            return;
        }
    }
    reportTimes(state, ms);
}
BENCHMARK(BM_FrontWaylandApp)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InsertWaylandGtkEntry(benchmark::State& state) {
    TextProbe& p = desk->windows.back();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        p.send(QStringLiteral("set \"\""));
        TestSupport::waitUntil([&] { return p.value().isEmpty(); }, 3000);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const DeliveryResult r = deliverAndWait(desk->inserter, QStringLiteral("你好"));
        ms.push_back(t.nsecsElapsed() / 1e6);
        if (r.how != DeliveryResult::How::insert) {
            state.SkipWithError(qPrintable(QStringLiteral("not inserted: ") + r.reason));
            return;
        }
    }
    reportTimes(state, ms);
}
BENCHMARK(BM_InsertWaylandGtkEntry)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    Desk d;
    desk = &d;
    if (!d.ws.waylandSession() || !d.open(6)) {
        fprintf(stderr, "bench_wayland: needs the Wayland kind of the test session\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
