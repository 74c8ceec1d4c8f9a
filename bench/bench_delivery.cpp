// Text delivery on the test session's desktop (run inside scripts/test-session.sh):
//   probe + insert + read-back into a GTK entry and a Qt line edit (median and p95 of 50 runs;
//   goal: median at most 30 ms),
//   the paste road until the target has read the text (at most 150 ms),
//   a snapshot of the clipboard while a 2560x1440 image is on it (most of it is the owner
//   encoding its PNG),
//   the paste road with that image on the clipboard, from delivery's decision to paste until the
//   target has read the text, the snapshot read ahead as the program does (at most 150 ms), and
//   the same without reading ahead.
//   scripts/test-session.sh run -- build/bench/bench_delivery
#include "BenchDelivery.h"
#include "BenchSupport.h"
#include "delivery/Inserter.h"
#include "delivery/InserterLiveEnv.h"
#include "delivery/SnapshotPrefetch.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/foundation/Clock.h"
#include "platform/pasteboard/QtPasteboard.h"
#include "platform/pasteboard/X11ClipboardReader.h"
#include "platform/workspace/X11Workspace.h"
#include "tests/delivery/TextProbe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>

#include <algorithm>

namespace {

struct Desk {
    X11Workspace ws;
    AtspiAccessibility ax;
    QtPasteboard pb;
    Inserter inserter{ws, ax, pb, Inserter::Hooks{[](const QString&) {}, [](const QString&) {}, {}, {}}};

    bool front(const TextProbe& p) { return p.bringToFront(ws); }
};

Desk* desk = nullptr;

void insertInto(benchmark::State& state, bool qt) {
    TextProbe p;
    if (!(qt ? p.startQt(QStringLiteral("lineedit")) : p.startGtk(QStringLiteral("org.example.Bench"), QStringLiteral("entry"))) ||
        !desk->front(p)) {
        state.SkipWithError("no probe window");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        p.prepare(QStringLiteral("hello world"), 5, 5);
        state.ResumeTiming();
        const double t0 = Clock::uptime();
        const DeliveryResult r = deliverAndWait(desk->inserter, QStringLiteral("，說箋"));
        ms.push_back((Clock::uptime() - t0) * 1000);
        if (r.how != DeliveryResult::How::insert) {
            state.SkipWithError("not inserted");
            break;
        }
    }
    reportTimes(state, ms);
}

void BM_InsertGtkEntry(benchmark::State& state) { insertInto(state, false); }
void BM_InsertQtLineEdit(benchmark::State& state) { insertInto(state, true); }

// From the delivery's start until the terminal-like window has read the text from the clipboard.
void BM_PasteUntilRead(benchmark::State& state) {
    TextProbe owner;
    TextProbe term;
    if (!owner.startClipboardOwner(QStringLiteral("multi")) ||
        !term.startGtk(QStringLiteral("org.example.Term"), QStringLiteral("terminal")) || !desk->front(term)) {
        state.SkipWithError("no probe window");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const int reads = term.count(QStringLiteral("clipboard-read"));
        const double t0 = Clock::uptime();
        desk->inserter.deliver(QStringLiteral("x"), std::nullopt, [](DeliveryResult) {});
        spinUntil([&] { return term.count(QStringLiteral("clipboard-read")) > reads; }, 5000);
        ms.push_back((Clock::uptime() - t0) * 1000);
        state.PauseTiming();
        TestSupport::waitUntil([] { return false; }, int(Inserter::kRestoreAfterRead * 1000) + 150);  // let it restore
        state.ResumeTiming();
    }
    reportTimes(state, ms);
}

// A process's time on a CPU and waiting for one, in ms (/proc/<pid>/schedstat).
std::pair<double, double> schedMs(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {0, 0};
    const QList<QByteArray> v = f.readAll().split(' ');
    return {v.value(0).toDouble() / 1e6, v.value(1).toDouble() / 1e6};
}

// Most of a snapshot is the owner's work (a Qt program encodes the PNG on every request, 130 to
// 250 ms of CPU time on the machine these figures come from, depending on the core): its time on
// a CPU, its wait for one (the machine's load) and the rest are reported beside the total.
void BM_SnapshotLargeImage(benchmark::State& state) {
    TextProbe owner;
    if (!owner.startClipboardOwner(QStringLiteral("bigimage"))) {
        state.SkipWithError("no clipboard owner");
        return;
    }
    std::vector<double> ms, ownerCpu, ownerWait, rest;
    qint64 bytes = 0;
    for (auto _ : state) {
        std::stop_source never;
        const auto [cpu0, wait0] = schedMs(owner.pid());
        const PasteboardCopy c = X11ClipboardReader::read(Inserter::kSnapshotLimit, never.get_token());
        const auto [cpu1, wait1] = schedMs(owner.pid());
        ms.push_back(c.seconds * 1000);
        ownerCpu.push_back(cpu1 - cpu0);
        ownerWait.push_back(wait1 - wait0);
        rest.push_back(c.seconds * 1000 - (cpu1 - cpu0));
        bytes = c.bytes;
    }
    state.counters["bytes"] = double(bytes);
    state.counters["owner_cpu_ms"] = median(ownerCpu);
    state.counters["owner_wait_ms"] = median(ownerWait);
    state.counters["rest_ms"] = median(rest);  // ours, the X server's and the transfers
    reportTimes(state, ms);
}

// The paste road with a 2560x1440 image on the clipboard that a Qt program owns, from the moment
// delivery decides to paste (the paste step of the sequence) until the target has read the text.
// The program reads the snapshot ahead when the recording ends, and decides to paste once the
// service's reply and the focus probe are in, some hundreds of ms later: kTextOnItsWay here.
// Without the read ahead the paste waits for the owner to encode its PNG.
constexpr double kTextOnItsWay = 0.3;

void BM_PasteRoadLargeImage(benchmark::State& state, bool readAhead) {
    TextProbe owner;
    TextProbe term;
    if (!owner.startClipboardOwner(QStringLiteral("bigimage")) ||
        !term.startGtk(QStringLiteral("org.example.Term"), QStringLiteral("terminal")) || !desk->front(term)) {
        state.SkipWithError("no probe window");
        return;
    }
    const std::optional<RunningApp> target = desk->ws.frontmostApplication();
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        // The owner copies its image anew: the last round left our text on the clipboard.
        const int copies = owner.count(QStringLiteral("copied"));
        owner.send(QStringLiteral("recopy"));
        spinUntil([&] { return owner.count(QStringLiteral("copied")) > copies; }, 5000);
        Inserter::LiveEnv env(desk->inserter, target);
        if (readAhead)
            env.prefetch = std::make_shared<SnapshotPrefetch>(desk->pb, Inserter::kSnapshotLimit);
        TestSupport::waitUntil([] { return false; }, int(kTextOnItsWay * 1000));
        const int reads = term.count(QStringLiteral("clipboard-read"));
        state.ResumeTiming();
        const double t0 = Clock::uptime();
        std::optional<PasteError> error;
        auto paste =
            Task::run([&](std::stop_token) { error = desk->inserter.pasteViaPasteboard(QStringLiteral("x"), env); });
        const bool read = spinUntil([&] { return term.count(QStringLiteral("clipboard-read")) > reads; }, 5000);
        ms.push_back((Clock::uptime() - t0) * 1000);
        state.PauseTiming();
        paste->wait();
        state.ResumeTiming();
        if (!read || error) {
            state.SkipWithError("the target did not read the text");
            break;
        }
    }
    state.counters["read_ahead_ms_before"] = readAhead ? kTextOnItsWay * 1000 : 0;
    reportTimes(state, ms);
}

}  // namespace

BENCHMARK_CAPTURE(BM_PasteRoadLargeImage, prefetch, true)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PasteRoadLargeImage, no_prefetch, false)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertGtkEntry)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertQtLineEdit)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteUntilRead)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotLargeImage)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TextProbe::installTerminalEntry();
    Desk d;
    desk = &d;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
