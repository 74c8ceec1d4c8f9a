// Text delivery on the test session's desktop (run inside scripts/test-session.sh):
//   probe + insert + read-back into a GTK entry and a Qt line edit (median and p95 of 50 runs),
//   the paste road until the target has read the text,
//   a snapshot of the clipboard while a 2560x1440 image is on it.
//   scripts/test-session.sh run -- build/bench/bench_delivery
#include "delivery/Inserter.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/foundation/Clock.h"
#include "platform/pasteboard/QtPasteboard.h"
#include "platform/pasteboard/X11ClipboardReader.h"
#include "platform/workspace/X11Workspace.h"
#include "tests/delivery/TextProbe.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>

namespace {

struct Desk {
    X11Workspace ws;
    AtspiAccessibility ax;
    QtPasteboard pb;
    Inserter inserter{ws, ax, pb, Inserter::Hooks{[](const QString&) {}, [](const QString&) {}, {}}};

    bool front(const TextProbe& p) {
        const auto app = ws.applicationOfWindow(p.xid());
        if (!app || !ws.activate(*app))
            return false;
        return TestSupport::waitUntil([&] {
            const auto f = ws.frontmostApplication();
            return f && f->pid == p.pid();
        }, 5000);
    }
    DeliveryResult deliver(const QString& text) {
        std::optional<DeliveryResult> out;
        inserter.deliver(text, std::nullopt, [&](DeliveryResult r) { out = r; });
        TestSupport::waitUntil([&] { return out.has_value(); }, 10000);
        return out.value_or(DeliveryResult{});
    }
};

Desk* desk = nullptr;

void report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
}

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
        const DeliveryResult r = desk->deliver(QStringLiteral("，說箋"));
        ms.push_back((Clock::uptime() - t0) * 1000);
        if (r.how != DeliveryResult::How::insert) {
            state.SkipWithError("not inserted");
            break;
        }
    }
    report(state, ms);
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
        TestSupport::waitUntil([&] { return term.count(QStringLiteral("clipboard-read")) > reads; }, 5000);
        ms.push_back((Clock::uptime() - t0) * 1000);
        state.PauseTiming();
        TestSupport::waitUntil([] { return false; }, int(Inserter::kRestoreAfterRead * 1000) + 150);  // let it restore
        state.ResumeTiming();
    }
    report(state, ms);
}

void BM_SnapshotLargeImage(benchmark::State& state) {
    TextProbe owner;
    if (!owner.startClipboardOwner(QStringLiteral("bigimage"))) {
        state.SkipWithError("no clipboard owner");
        return;
    }
    std::vector<double> ms;
    qint64 bytes = 0;
    for (auto _ : state) {
        std::stop_source never;
        const PasteboardCopy c = X11ClipboardReader::read(Inserter::kSnapshotLimit, never.get_token());
        ms.push_back(c.seconds * 1000);
        bytes = c.bytes;
    }
    state.counters["bytes"] = double(bytes);
    report(state, ms);
}

}  // namespace

BENCHMARK(BM_InsertGtkEntry)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertQtLineEdit)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteUntilRead)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotLargeImage)->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString apps = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("applications"));
    QDir().mkpath(apps);
    QFile f(apps + QStringLiteral("/org.example.Term.desktop"));
    if (f.open(QIODevice::WriteOnly))
        f.write("[Desktop Entry]\nType=Application\nName=Term\nExec=true\nCategories=System;TerminalEmulator;\n");
    f.close();
    Desk d;
    desk = &d;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
