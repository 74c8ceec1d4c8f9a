// The program as started by the user, inside the test session (a panel hosting tray items):
//   scripts/test-session.sh run -- build/bench/bench_launch
// Launch to tray item registered with the panel's watcher (wall time), the resident memory once
// launched with no window open, the CPU time used over 60 idle seconds, and a second launch's
// whole run (forward to the running copy, end). "Login" runs start as the session's autostart
// does, with the guide already done: no window opens. "FirstRun" starts in an empty home, where
// the guide's window opens. Goals: tray item at most 500 ms, idle at most 60 MiB and under 0.1 %.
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

struct Run {
    QTemporaryDir home;
    QProcess p;
    explicit Run(Start start = Start::login) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* k : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            env.insert(QString::fromLatin1(k), home.path() + QLatin1Char('/') + QString::fromLatin1(k));
        QStringList args;
        if (start == Start::login) {
            const QString folder = home.path() + QStringLiteral("/XDG_CONFIG_HOME/ShuojianMac");
            QDir().mkpath(folder);
            QFile settings(folder + QStringLiteral("/settings.json"));
            if (settings.open(QIODevice::WriteOnly))
                settings.write(R"({"values":{"onboarded":{"t":"b","v":true}},"version":1})");
            args << QStringLiteral("--autostart");
        }
        // No service: the launch's status refresh fails at once and changes nothing measured here.
        env.insert(QStringLiteral("SHUOJIAN_API_BASE"), QStringLiteral("http://127.0.0.1:9"));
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

double cpuSeconds(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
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
        const double cpu0 = cpuSeconds(r.p.processId());
        QThread::sleep(60);
        const double cpu1 = cpuSeconds(r.p.processId());
        state.counters["rss_MiB"] = double(rssKiB(r.p.processId())) / 1024.0;
        state.counters["idle_cpu_percent"] = (cpu1 - cpu0) / 60.0 * 100.0;
    }
}
BENCHMARK_CAPTURE(BM_IdleMemoryAndCpu, Login, Start::login)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdleMemoryAndCpu, FirstRun, Start::firstRun)->Unit(benchmark::kSecond)->Iterations(1);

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
