// The settings programs for a pane, started for real from a PATH of stand-in programs: one that
// ends with a failure at once (another desktop's program, one missing a part) did not open, so the
// next is tried and, when none is left, the search says so; one that runs on, or ends well (it
// handed the request to a copy already running), opened. The main thread is never held meanwhile.
// Neither the watcher nor the program holds a descriptor of ours (the single-instance lock above
// all), and a watcher still running when the launcher goes is ended and reaped.
#include "platform/desktop/ProcessLauncher.h"
#include "platform/permissions/SettingsPanes.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// The processes whose parent is this one.
QSet<pid_t> childProcesses() {
    QSet<pid_t> out;
    const pid_t self = ::getpid();
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLong() == self)
            out.insert(pid_t(name.toLong()));
    }
    return out;
}

// What a process's descriptors point at.
QStringList openFiles(pid_t pid) {
    QStringList out;
    const QString dir = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(dir).entryList(QDir::Files | QDir::System))
        out << QFile::symLinkTarget(dir + QLatin1Char('/') + fd);
    return out;
}
}  // namespace

class TestSettingsPanes : public QObject {
    Q_OBJECT

    QString bin_;
    QString record_;
    QByteArray path_;
    int n_ = 0;

    // A stand-in program on PATH: it notes its name and arguments (and its pid, for the cleanup),
    // then does `body`.
    void install(const QString& name, const QString& body) {
        QFile f(bin_ + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QStringLiteral("#!/bin/sh\necho \"$$ %1 $*\" >> '%2'\n%3\n").arg(name, record_, body).toUtf8());
        f.close();
        QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    QStringList started() const {
        QFile f(record_);
        QStringList out;
        if (f.open(QIODevice::ReadOnly))
            for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                out << line.section(QLatin1Char(' '), 1);
        return out;
    }
    void stopStarted() const {
        QFile f(record_);
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& line : f.readAll().split('\n'))
                if (const pid_t pid = pid_t(line.split(' ').first().toLong()); pid > 0)
                    ::kill(pid, SIGKILL);
    }

private slots:
    void initTestCase() { path_ = qgetenv("PATH"); }
    void init() {
        bin_ = TestSupport::sandboxRoot() + QStringLiteral("/panes-%1/bin").arg(++n_);
        record_ = TestSupport::sandboxRoot() + QStringLiteral("/panes-%1/started").arg(n_);
        QVERIFY(QDir().mkpath(bin_));
        qputenv("PATH", bin_.toUtf8());
    }
    void cleanup() {
        stopStarted();
        qputenv("PATH", path_);
    }

    void tryNextUntilOneOpens_data() {
        QTest::addColumn<QStringList>("programs");  // name=body, in the order of the candidates
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QStringList>("started");
        // GNOME's microphones: its own program, KDE's, then the mixer.
        const QString gnome = QStringLiteral("gnome-control-center sound");
        const QString kde = QStringLiteral("systemsettings kcm_pulseaudio");
        const QString mixer = QStringLiteral("pavucontrol --tab=4");
        QTest::newRow("runs on") << QStringList{"gnome-control-center=exec /bin/sleep 30", "systemsettings=exit 0"} << true
                                 << QStringList{gnome};
        QTest::newRow("ends well at once") << QStringList{"gnome-control-center=exit 0", "systemsettings=exit 0"} << true
                                           << QStringList{gnome};
        QTest::newRow("fails at once: the next") << QStringList{"gnome-control-center=exit 1", "systemsettings=exec /bin/sleep 30"}
                                                 << true << QStringList{gnome, kde};
        QTest::newRow("crashes: the next") << QStringList{"gnome-control-center=kill -SEGV $$", "pavucontrol=exit 0"} << true
                                           << QStringList{gnome, mixer};
        QTest::newRow("every one fails") << QStringList{"gnome-control-center=exit 1", "systemsettings=exit 2", "pavucontrol=exit 127"}
                                         << false << QStringList{gnome, kde, mixer};
        QTest::newRow("fails after a while: opened")
            << QStringList{"gnome-control-center=/bin/sleep 3; exit 1", "systemsettings=exit 0"} << true << QStringList{gnome};
        QTest::newRow("none installed") << QStringList{} << false << QStringList{};
    }
    void tryNextUntilOneOpens() {
        QFETCH(QStringList, programs);
        QFETCH(bool, opened);
        QFETCH(QStringList, started);
        for (const QString& p : programs)
            install(p.section(QLatin1Char('='), 0, 0), p.section(QLatin1Char('='), 1));

        ProcessLauncher launcher;
        QObject context;
        std::optional<bool> answer;
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
        tick.start(100);
        QElapsedTimer clock;
        clock.start();
        SettingsPanes::open(launcher, QStringLiteral("mic"), {QStringLiteral("GNOME")}, &context,
                            [&answer](bool o) { answer = o; });
        QVERIFY(clock.elapsed() < 500);
        QVERIFY(TestSupport::waitUntil([&] { return answer.has_value(); }, 10000));
        QCOMPARE(*answer, opened);
        QCOMPARE(this->started(), started);
        // A program that ran on was waited for without holding the main thread.
        if (clock.elapsed() >= ProgramLauncher::kWatchMs)
            QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        // Nothing more is started once the answer is given.
        QTest::qWait(100);
        QCOMPARE(this->started(), started);
    }

    // The answer goes nowhere once the one who asked is gone.
    void noAnswerAfterTheContextWent() {
        install(QStringLiteral("gnome-control-center"), QStringLiteral("exit 1"));
        ProcessLauncher launcher;
        auto context = std::make_unique<QObject>();
        bool answered = false;
        SettingsPanes::open(launcher, QStringLiteral("ax"), {QStringLiteral("GNOME")}, context.get(),
                            [&answered](bool) { answered = true; });
        context.reset();
        QTest::qWait(ProgramLauncher::kWatchMs / 2);
        QVERIFY(!answered);
        QCOMPARE(started(), QStringList{QStringLiteral("gnome-control-center universal-access")});
    }

    // A copy that quits while a settings program it started runs on leaves its lock to the next
    // copy: the watcher kept none of its descriptors, nor did the program, and the watcher is ended
    // and reaped with the launcher while the program runs on.
    void theWatcherHoldsNothingOfOurs() {
        install(QStringLiteral("gnome-control-center"), QStringLiteral("exec /bin/sleep 30"));
        const QString lockPath = QFileInfo(bin_ + QStringLiteral("/../instance.lock")).absoluteFilePath();
        const QString plainPath = QFileInfo(bin_ + QStringLiteral("/../inherited")).absoluteFilePath();
        // Taken as the single-instance rule takes its lock; a second file without close-on-exec.
        const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        QCOMPARE(::flock(lock, LOCK_EX | LOCK_NB), 0);
        const int plain = ::open(QFile::encodeName(plainPath).constData(), O_RDWR | O_CREAT, 0600);
        QVERIFY(plain >= 0);

        const QSet<pid_t> before = childProcesses();
        auto launcher = std::make_unique<ProcessLauncher>();
        QObject context;
        bool answered = false;
        SettingsPanes::open(*launcher, QStringLiteral("mic"), {QStringLiteral("GNOME")}, &context,
                            [&answered](bool) { answered = true; });
        // The watcher has started the program once the program noted itself.
        QVERIFY(TestSupport::waitUntil([&] { return !started().isEmpty(); }));
        const QSet<pid_t> watchers = childProcesses() - before;
        QCOMPARE(watchers.size(), 1);
        const pid_t watcher = *watchers.begin();
        QFile record(record_);
        QVERIFY(record.open(QIODevice::ReadOnly));
        const pid_t program = pid_t(record.readAll().split(' ').first().toLong());
        QVERIFY(program > 0);
        for (const pid_t pid : {watcher, program}) {
            const QStringList files = openFiles(pid);
            QVERIFY2(!files.isEmpty(), qPrintable(QString::number(pid)));
            QVERIFY2(!files.contains(lockPath) && !files.contains(plainPath), qPrintable(files.join(QLatin1Char(' '))));
        }
        ::close(plain);
        ::close(lock);
        // The next copy takes the lock at once.
        const int next = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(next >= 0);
        QCOMPARE(::flock(next, LOCK_EX | LOCK_NB), 0);
        ::close(next);

        // Well within the watch: the watcher goes with the launcher, the program runs on.
        launcher.reset();
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(watcher)));
        QCOMPARE(::kill(program, 0), 0);
        QTest::qWait(100);
        QVERIFY(!answered);
    }
};

SHUOJIAN_TEST_MAIN(TestSettingsPanes)
#include "test_settings_panes.moc"
