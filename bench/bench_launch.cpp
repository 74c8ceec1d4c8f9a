// The program as started by the user, inside the test session (a panel hosting tray items):
//   scripts/test-session.sh run -- build/bench/bench_launch
// Launch to tray item registered with the panel's watcher (wall time), the resident memory once
// launched with no window open, the CPU time used over 60 idle seconds, the same over the minute
// after one dictation, and a second launch's whole run (forward to the running copy, end).
// "Login" runs start as the session's autostart does, with the guide already done: no window
// opens. "FirstRun" starts in an empty home, where the guide's window opens. "AfterDictation" is
// a login start that then takes one dictation the way a user makes it: a double Control from the
// keyboard (XTest), speech on the session's microphone, the text from the local stand-in of the
// service typed into a GTK field; its figures are taken a minute after the text landed.
// CPU time is read from the scheduler's per-thread figures (nanoseconds; the clock ticks of
// /proc/<pid>/stat cannot tell 0.01 % from 0.03 % over a minute).
// Goals: tray item at most 500 ms; at rest after a login start at most 50 MiB and 0.02 % of one
// core; a minute after a dictation at most 60 MiB.
#include "BenchSupport.h"
#include "platform/x11/XTestInput.h"
#include "tests/support/MicFeeder.h"
#include "tools/standin/StandIn.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

namespace {
QString binary() {
    const QString dir = QCoreApplication::applicationDirPath();
    return QDir::cleanPath(dir + QStringLiteral("/../shuojian"));
}

bool registered(qint64 pid) {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
                                                    QStringLiteral("/StatusNotifierWatcher"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    m << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusMessage r = QDBusConnection::sessionBus().call(m);
    if (r.arguments().isEmpty())
        return false;
    for (const QString& e : r.arguments().at(0).value<QDBusVariant>().variant().toStringList()) {
        const QDBusReply<uint> owner = QDBusConnection::sessionBus().interface()->servicePid(e.section(QLatin1Char('/'), 0, 0));
        if (owner.isValid() && owner.value() == pid)
            return true;
    }
    return false;
}

enum class Start { firstRun, login };

QJsonObject flag(bool v) { return {{QStringLiteral("t"), QStringLiteral("b")}, {QStringLiteral("v"), v}}; }
QJsonObject number(double v) { return {{QStringLiteral("t"), QStringLiteral("d")}, {QStringLiteral("v"), v}}; }

struct Run {
    QTemporaryDir home;
    QProcess p;
    // apiBase: none gives an address where no service answers, so that the launch's status
    // refresh fails at once and changes nothing measured here. settings: stored before the start.
    explicit Run(Start start = Start::login, const QString& apiBase = {}, QJsonObject settings = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* k : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(k), home.path() + QLatin1Char('/') + QString::fromLatin1(k));
        QStringList args;
        if (start == Start::login) {
            settings.insert(QStringLiteral("onboarded"), flag(true));
            args << QStringLiteral("--autostart");
        }
        if (!settings.isEmpty()) {
            const QString folder = home.path() + QStringLiteral("/XDG_CONFIG_HOME/ShuojianMac");
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/settings.json"));
            if (file.open(QIODevice::WriteOnly))
                file.write(QJsonDocument(QJsonObject{{QStringLiteral("values"), settings}, {QStringLiteral("version"), 1}}).toJson());
        }
        env.insert(QStringLiteral("SHUOJIAN_API_BASE"), apiBase.isEmpty() ? QStringLiteral("http://127.0.0.1:9") : apiBase);
        p.setProcessEnvironment(env);
        p.start(binary(), args);
        p.waitForStarted();
    }
    ~Run() {
        p.terminate();
        if (!p.waitForFinished(3000))
            p.kill();
        p.waitForFinished(3000);
    }
};

qint64 rssKiB(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Nanoseconds on a CPU of each thread of the process, by thread id.
QMap<QString, qint64> threadCpuNs(qint64 pid) {
    QMap<QString, qint64> out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + tid + QStringLiteral("/schedstat"));
        if (f.open(QIODevice::ReadOnly))
            out.insert(tid, f.readAll().split(' ').value(0).toLongLong());
    }
    return out;
}

// Resident memory at the end and the CPU share over `seconds` of rest. A thread that both
// begins and ends within them is not counted.
void measureRest(benchmark::State& state, qint64 pid, int seconds) {
    const QMap<QString, qint64> before = threadCpuNs(pid);
    QThread::sleep(seconds);
    const QMap<QString, qint64> after = threadCpuNs(pid);
    qint64 ns = 0;
    for (auto it = after.begin(); it != after.end(); ++it)
        ns += it.value() - before.value(it.key(), 0);
    state.counters["rss_MiB"] = double(rssKiB(pid)) / 1024.0;
    state.counters["idle_cpu_percent"] = double(ns) / 1e9 / seconds * 100.0;
}

void waitRegistered(Run& r, benchmark::State& state) {
    for (int i = 0; i < 3000 && !registered(r.p.processId()); ++i)
        QThread::msleep(2);
    if (!registered(r.p.processId()))
        state.SkipWithError("the tray item did not register");
}
}  // namespace

static void BM_LaunchToTrayItem(benchmark::State& state, Start start) {
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        Run r(start);
        waitRegistered(r, state);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK_CAPTURE(BM_LaunchToTrayItem, Login, Start::login)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->DisplayAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_LaunchToTrayItem, FirstRun, Start::firstRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->DisplayAggregatesOnly(true);

static void BM_IdleMemoryAndCpu(benchmark::State& state, Start start) {
    for (auto _ : state) {
        Run r(start);
        waitRegistered(r, state);
        QThread::sleep(3);  // past the launch's delayed steps
        measureRest(state, r.p.processId(), 60);
    }
}
BENCHMARK_CAPTURE(BM_IdleMemoryAndCpu, Login, Start::login)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleMemoryAndCpu, FirstRun, Start::firstRun)->Unit(benchmark::kSecond)->Iterations(1);

static void BM_IdleAfterDictation(benchmark::State& state) {
    constexpr quint32 kControlL = 0xffe3;
    for (auto _ : state) {
        StandIn::Server service;
        StandIn::Server::installDefaults(service);
        // The application the user types in: a GTK window with a focused field.
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(PROBE_SCRIPT)});
        if (!probe.waitForStarted(5000) || !spinUntil([&] { return probe.canReadLine(); }, 10000)) {
            state.SkipWithError("the GTK probe did not start");
            return;
        }
        MicFeeder mic;
        const QByteArray words = MicFeeder::speech(QStringLiteral("launch"), QStringLiteral("Hello there, this is a short test."));
        XTestInput keys;
        if (words.isEmpty() || !keys.open().ok()) {
            state.SkipWithError("no speech (espeak-ng, sox) or no X11 session");
            return;
        }
        Run r(Start::login, service.baseUrl(), QJsonObject{{QStringLiteral("consent"), flag(true)}, {QStringLiteral("pauseSec"), number(1.0)}});
        waitRegistered(r, state);
        // The hotkey starts once the permissions monitor has seen accessibility for a while; a
        // double Control before that goes unheard, so it is tried until a recording reaches the
        // service.
        bool recording = false;
        for (int attempt = 0; attempt < 20 && !recording; ++attempt) {
            spinUntil([] { return false; }, 700);
            if (!keys.tap(kControlL).ok())
                break;
            keys.sync();
            spinUntil([] { return false; }, 60);
            if (!keys.tap(kControlL).ok())
                break;
            keys.sync();
            mic.play(MicFeeder::silence(0.3) + words + MicFeeder::silence(3.0));
            recording = spinUntil([&] { return service.count("/segment") + service.count("/transcribe") > 0; }, 4000);
        }
        QByteArray typed;
        const bool landed = recording && spinUntil([&] {
            while (probe.canReadLine())
                typed = probe.readLine().trimmed();
            return typed.startsWith("text ") && typed.size() > 5;
        }, 20000);
        if (!landed) {
            state.SkipWithError("the dictation did not land in the field");
            return;
        }
        measureRest(state, r.p.processId(), 60);
        probe.terminate();
        probe.waitForFinished(3000);
    }
}
BENCHMARK(BM_IdleAfterDictation)->Name("BM_IdleMemoryAndCpu/AfterDictation")->Unit(benchmark::kSecond)->Iterations(1);

static void BM_SecondLaunch(benchmark::State& state) {
    Run first;
    waitRegistered(first, state);
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QProcess second;
        second.setProcessEnvironment(first.p.processEnvironment());
        second.start(binary(), {});
        second.waitForFinished(10000);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (second.exitCode() != 0)
            state.SkipWithError("the second launch did not end with 0");
    }
}
BENCHMARK(BM_SecondLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
