// The main window: from open() to its first presented frame, one page switch to the next frame,
// and the process's resident memory after the window was opened and closed again compared with
// before it was first opened. The QML engine is made and let go as in the program (a view engine
// made on demand, released 30 s after the last window closed). Runs with the models absent
// (every page shows its defaults), in the desktop session or offscreen:
//   scripts/test-session.sh run -- build/bench/bench_main_window
//   QT_QPA_PLATFORM=offscreen build/bench/bench_main_window
// Goals: first frame at most 300 ms, page switch at most 50 ms, memory back within 10 MB.
// Memory in MB of 10^6 bytes: open_MB with the window open on its last page, after_first_MB
// right after the first closing (the engine still kept), grown_MB once the engine was let go after
// five rounds of opening, visiting every page and closing.
#include "BenchSupport.h"
#include "common/TextLookup.h"
#include "common/Theme.h"
#include "common/ViewEngine.h"
#include "platform/appearance/PortalAppearance.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/foundation/Defaults.h"
#include "platform/loginitem/LoginItem.h"
#include "window/AppWindows.h"
#include "window/main/MainNav.h"
#include "window/main/MainWindow.h"
#include "window/main/WindowActions.h"
#include "window/settings/UserSettings.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <malloc.h>
#include <unistd.h>

namespace {
class NoLogin : public LoginItem {
public:
    State state() const override { return State::notRegistered; }
    Status enable() override { return {}; }
    Status disable() override { return {}; }
};
class NoUrls : public UrlOpener {
public:
    Status open(const QUrl&) override { return {}; }
};

double residentMB() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

struct Setup {
    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("settings.json"))};
    PortalAppearance desktop;
    Theme theme{defaults, desktop};
    TextLookup texts;
    ViewEngine views{theme, texts};
    NoLogin login;
    NoUrls urls;
    UserSettings settings{defaults, [] { return QStringLiteral("zh"); }};
    WindowActions actions{login, urls, {}};
    AppWindows windows{views, defaults, [](const QString& k) { return k; }};
    MainWindow main{windows, settings, actions, {}};

    // Opens the window and waits for its first frame; the elapsed milliseconds, or -1.
    double openToFrame() {
        QElapsedTimer t;
        t.start();
        bool framed = false;
        QQuickWindow* w = main.open();
        if (!w)
            return -1;
        auto c = QObject::connect(w, &QQuickWindow::frameSwapped, w, [&] { framed = true; });
        const bool ok = spinUntil([&] { return framed; }, 5000);
        QObject::disconnect(c);
        return ok ? double(t.nsecsElapsed()) / 1e6 : -1;
    }
    double switchTo(const QString& tab) {
        QQuickWindow* w = windows.find(MainWindow::id);
        bool framed = false;
        auto c = QObject::connect(w, &QQuickWindow::frameSwapped, w, [&] { framed = true; });
        QElapsedTimer t;
        t.start();
        main.nav().setTab(tab);
        const bool ok = spinUntil([&] { return framed; }, 5000);
        QObject::disconnect(c);
        return ok ? double(t.nsecsElapsed()) / 1e6 : -1;
    }
    void close() {
        windows.close(MainWindow::id);
        spinUntil([] { return false; }, 50);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        spinUntil([] { return false; }, 50);
        malloc_trim(0);  // freed memory back to the system, so the figure is what is still held
    }
    // Until the view engine has let the engine go (its delay after the last window).
    bool released() {
        return spinUntil([&] { return !views.exists(); }, ViewEngine::kReleaseDelayMs + 5000);
    }
};

Setup* g_setup = nullptr;
double g_baseline = 0;  // resident memory before the window was ever opened

void BM_OpenToFirstFrame(benchmark::State& state) {
    Setup& s = *g_setup;
    for (auto _ : state) {
        const double ms = s.openToFrame();
        if (ms < 0) {
            state.SkipWithError("the window showed no frame");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        state.PauseTiming();
        s.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PageSwitch(benchmark::State& state) {
    Setup& s = *g_setup;
    if (s.openToFrame() < 0) {
        state.SkipWithError("the window showed no frame");
        return;
    }
    const QStringList tabs = MainNav::entries();
    int i = 0;
    for (auto _ : state) {
        const double ms = s.switchTo(tabs[++i % tabs.size()]);
        if (ms < 0) {
            state.SkipWithError("no frame after the switch");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
    s.close();
}
BENCHMARK(BM_PageSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_MemoryAfterClose(benchmark::State& state) {
    Setup& s = *g_setup;
    for (auto _ : state) {
        const double before = g_baseline;
        for (int round = 0; round < 5; ++round) {
            s.openToFrame();
            for (const QString& tab : MainNav::entries())
                s.switchTo(tab);
            if (round == 0)
                state.counters["open_MB"] = residentMB();
            s.close();
            state.counters["windows_left"] = double(QGuiApplication::topLevelWindows().size());
            if (round == 0)
                state.counters["after_first_MB"] = residentMB();  // one-time caches (types, fonts) now held
        }
        if (!s.released()) {
            state.SkipWithError("the engine was not let go");
            return;
        }
        const double after = residentMB();
        state.counters["before_MB"] = before;
        state.counters["after_MB"] = after;
        state.counters["grown_MB"] = after - before;
    }
}
BENCHMARK(BM_MemoryAfterClose)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    Setup setup;
    g_setup = &setup;
    QCoreApplication::processEvents();
    g_baseline = residentMB();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
