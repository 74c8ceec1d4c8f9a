// The program resting in the tray after a login start holds no views: no QML engine (its type
// loader's thread) and no window of its own. The first double Control from the keyboard makes the
// floating bar there and then, and the bar shows.
#include "E2eProgram.h"
#include "platform/x11/XTestInput.h"
#include "tests/support/MicFeeder.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDir>
#include <QTest>

namespace {
constexpr quint32 kControlL = 0xffe3, kEscape = 0xff1b;

// Threads of the process by name.
QStringList threadNames(qint64 pid) {
    QStringList out;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
        if (f.open(QIODevice::ReadOnly))
            out << QString::fromUtf8(f.readAll()).trimmed();
    }
    return out;
}

// The process's X windows (by _NET_WM_PID), mapped or not; only mapped ones when visible.
int windowsOf(qint64 pid, bool visible) {
    QStringList args{QStringLiteral("search")};
    if (visible)
        args << QStringLiteral("--onlyvisible");
    args << QStringLiteral("--pid") << QString::number(pid);
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(5000);
    return int(QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}
}  // namespace

class TestRestSession : public QObject {
    Q_OBJECT
private slots:
    void restsWithoutViewsUntilTheBarIsNeeded() {
        StandIn::Server service;
        StandIn::Server::installDefaults(service);
        MicFeeder mic;
        XTestInput keys;
        QVERIFY(keys.open().ok());
        E2eProgram program(QStringLiteral("rest"));
        program.writeReadySettings();
        QVERIFY(program.start(service.baseUrl(), {QStringLiteral("--autostart")}));
        QVERIFY(TestSupport::waitUntil([&] { return program.log().contains(QStringLiteral("選單列：自建圖示已建立")); }, 15000));
        QVERIFY(service.waitForRequests("/usage", 1, 10000));
        QTest::qWait(2000);  // the launch's delayed steps

        const qint64 pid = program.pid();
        QVERIFY2(!threadNames(pid).contains(QStringLiteral("QQmlThread")), qPrintable(threadNames(pid).join(' ')));
        QCOMPARE(windowsOf(pid, false), 0);

        // The hotkey listens once the permissions monitor has seen accessibility for a while.
        bool shown = false;
        for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
            QVERIFY(keys.tap(kControlL).ok());
            keys.sync();
            QTest::qWait(80);
            QVERIFY(keys.tap(kControlL).ok());
            keys.sync();
            shown = TestSupport::waitUntil([&] { return windowsOf(pid, true) == 1; }, 1500);
        }
        QVERIFY(shown);
        QVERIFY(threadNames(pid).contains(QStringLiteral("QQmlThread")));
        QVERIFY(keys.tap(kEscape).ok());
        keys.sync();
        QVERIFY(TestSupport::waitUntil([&] { return windowsOf(pid, true) == 0; }, 5000));
    }
};

SHUOJIAN_TEST_MAIN(TestRestSession)
#include "test_rest_session.moc"
