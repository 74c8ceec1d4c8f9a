// One copy per user: the lock, forwarding a request, a dead copy's socket, owner-only files,
// hostile requests, and what the command line asks for.
#include "app/LaunchOptions.h"
#include "app/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>

#include <future>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Forwards from another thread, so this thread's event loop can serve the primary.
bool forwardFromThread(const QString& folder, const QString& request, int timeoutMs = 3000) {
    // The second copy is built, claims and forwards entirely on the worker thread. The capture by
    // value gives that thread its own folder and request strings, so it shares no reference with
    // the caller.
    auto done = std::async(std::launch::async, [=] {
        SingleInstance second(folder, QStringLiteral("app"));
        // Without a primary there is nobody to forward to. Returning false makes the calling test
        // fail at its QVERIFY.
        if (second.claim() != SingleInstance::Role::secondary)
            return false;
        return second.forward(request, timeoutMs);
    });
    // Calling get() straight away would block the thread the primary lives in, and the forward
    // could then only run into its timeout. Polling in 5 ms steps gives the primary its turns in
    // between.
    while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents();
    return done.get();
}
}  // namespace

// Tests that expect to win the lock work in a temporary folder of their own, so they can't meet
// the lock or socket of a running program or of another test. The option and platform tables at
// the end touch no files.
class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondCopyForwardsItsRequest_data() {
        QTest::addColumn<QString>("request");
        QTest::newRow("reopen") << QStringLiteral("reopen");
        QTest::newRow("contact") << QStringLiteral("contact");
        // The escape in x%20y has to arrive as sent: a request decoded on the way would hold a
        // space and fail the comparison.
        QTest::newRow("sign-in callback") << QStringLiteral("shuojian://auth?code=abc&state=x%20y");
        QTest::newRow("non-ASCII") << QStringLiteral("shuojian://auth?名=說箋");
    }
    void secondCopyForwardsItsRequest() {
        QFETCH(QString, request);
        QTemporaryDir dir;
        SingleInstance first(dir.path(), QStringLiteral("app"));
        // This claim has to come before the forwarding, because the helper gives up unless its own
        // copy finds the lock taken.
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        // The spy is connected before the request is sent, since the signal can already be emitted
        // while the helper processes events.
        QSignalSpy got(&first, &SingleInstance::requested);
        QVERIFY(forwardFromThread(dir.path(), request));
        // wait() reports only signals that come after it starts. If the request arrived inside the
        // helper, waiting alone would time out, so the count is looked at first.
        QVERIFY(got.count() == 1 || got.wait(2000));
        QCOMPARE(got.count(), 1);
        QCOMPARE(got.at(0).at(0).toString(), request);
    }

    void filesAreOwnerOnly() {
        QTemporaryDir dir;
        SingleInstance first(dir.path(), QStringLiteral("app"));
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        // The mask 077 picks the group and other bits: 0600 & 077 is 0 and passes, while 0644 &
        // 077 is 044 and fails.
        QCOMPARE(TestSupport::fileMode(first.lockPath()) & 077, 0);
        QCOMPARE(TestSupport::fileMode(first.socketPath()) & 077, 0);
    }

    void lockGoesWithTheHolder() {
        QTemporaryDir dir;
        {
            SingleInstance first(dir.path(), QStringLiteral("app"));
            QCOMPARE(first.claim(), SingleInstance::Role::primary);
            // Both copies live in one process and the second is still turned away, so the lock has
            // to belong to the open file and not to the process.
            SingleInstance second(dir.path(), QStringLiteral("app"));
            QCOMPARE(second.claim(), SingleInstance::Role::secondary);
        }
        // Leaving the scope destroyed the second copy, then the first. The third can become
        // primary only if the holder's lock went with it.
        SingleInstance third(dir.path(), QStringLiteral("app"));
        QCOMPARE(third.claim(), SingleInstance::Role::primary);
    }

    void deadCopysSocketIsReplaced() {
        // A killed copy leaves its socket file behind: bound, nobody listening.
        QTemporaryDir dir;
        // This has to be the path SingleInstance derives from the folder and the name "app".
        // Otherwise the stale file would lie beside the real socket and the test would prove
        // nothing.
        const QByteArray path = QFile::encodeName(dir.path() + QStringLiteral("/app.sock"));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // qstrncpy cuts a path that doesn't fit and still ends it with a zero. A cut path would
        // bind another name, which the exists check below would catch.
        qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
        // bind() creates the file, and without listen() a connection to it is refused. Closing the
        // descriptor doesn't remove the file, so it stays as a killed copy would leave it.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(path)));

        SingleInstance first(dir.path(), QStringLiteral("app"));
        // Nobody holds the lock, so the claim is won although the socket file exists: the lock
        // decides the role, not the socket.
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        QVERIFY2(first.error().isEmpty(), qPrintable(first.error()));
        QSignalSpy got(&first, &SingleInstance::requested);
        QVERIFY(forwardFromThread(dir.path(), QStringLiteral("reopen")));
        QVERIFY(got.count() == 1 || got.wait(2000));
    }

    void linkAtTheLockIsRefused() {
        QTemporaryDir dir;
        // The link's target doesn't exist. Opening the lock for creation through the link would
        // make the file "elsewhere", which the last check looks for.
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/elsewhere"), dir.path() + QStringLiteral("/app.lock")));
        SingleInstance first(dir.path(), QStringLiteral("app"));
        QCOMPARE(first.claim(), SingleInstance::Role::failed);
        QVERIFY(!QFileInfo::exists(dir.path() + QStringLiteral("/elsewhere")));
    }

    void noFolderFails() {
        SingleInstance s(QStringLiteral("/nonexistent/folder"), QStringLiteral("app"));
        // Failed is kept apart from secondary: here no other copy is running that could take the
        // request.
        QCOMPARE(s.claim(), SingleInstance::Role::failed);
        QVERIFY(!s.error().isEmpty());
    }

    void oversizedOrUnfinishedRequestIsDropped() {
        QTemporaryDir dir;
        SingleInstance first(dir.path(), QStringLiteral("app"));
        QCOMPARE(first.claim(), SingleInstance::Role::primary);
        QSignalSpy got(&first, &SingleInstance::requested);
        QLocalSocket big;
        big.connectToServer(first.socketPath());
        QVERIFY(big.waitForConnected(1000));
        // The data is 100 bytes over the limit and has no line end, so the size alone must make
        // the server hang up. The closed connection shows as UnconnectedState on this side.
        big.write(QByteArray(SingleInstance::kMaxRequest + 100, 'a'));
        big.flush();
        QVERIFY(TestSupport::waitUntil([&] { return big.state() == QLocalSocket::UnconnectedState; }, 3000));
        QLocalSocket silent;  // connects and never finishes its line
        silent.connectToServer(first.socketPath());
        QVERIFY(silent.waitForConnected(1000));
        // Four bytes are far from the size limit and no line end follows, so only the server's
        // patience can end this connection. The test allows it 4 seconds.
        silent.write("reop");
        silent.flush();
        QVERIFY(TestSupport::waitUntil([&] { return silent.state() == QLocalSocket::UnconnectedState; }, 4000));
        QCOMPARE(got.count(), 0);
        // The server still answers afterwards.
        QVERIFY(forwardFromThread(dir.path(), QStringLiteral("reopen")));
    }

    void forwardWithoutAListenerGivesUp() {
        QTemporaryDir dir;
        // Hold the lock without listening: a copy stuck before its server.
        const QString lock = dir.path() + QStringLiteral("/app.lock");
        QFile f(lock);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // flock() conflicts with a lock taken through another open file, even in the same process,
        // so claim() below finds it held. LOCK_NB returns an error instead of blocking, and f has
        // to stay open to keep the lock.
        QCOMPARE(::flock(f.handle(), LOCK_EX | LOCK_NB), 0);
        SingleInstance second(dir.path(), QStringLiteral("app"));
        QCOMPARE(second.claim(), SingleInstance::Role::secondary);
        QElapsedTimer t;
        t.start();
        QVERIFY(!second.forward(QStringLiteral("reopen"), 400));
        // The limit is well above the 400 ms asked for: the point is that forward() gives up, not
        // that it does so to the millisecond.
        QVERIFY(t.elapsed() < 2000);
        // A request with a line break could smuggle a second one: refused.
        QVERIFY(!second.forward(QStringLiteral("reopen\ncontact"), 100));
    }

    void options_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("autostart");
        QTest::addColumn<QString>("error");
        QTest::newRow("plain") << QStringList{} << QStringLiteral("reopen") << false << QString();
        // An empty request means that a start at login asks nothing of a copy already running.
        QTest::newRow("login") << QStringList{QStringLiteral("--autostart")} << QString() << true << QString();
        QTest::newRow("contact") << QStringList{QStringLiteral("--contact")} << QStringLiteral("contact") << false << QString();
        QTest::newRow("url") << QStringList{QStringLiteral("shuojian://auth?x=1")} << QStringLiteral("shuojian://auth?x=1") << false
                             << QString();
        // Qt's own options with their values are Qt's, in either spelling.
        QTest::newRow("Qt's options") << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("--display"),
                                                     QStringLiteral(":3"), QStringLiteral("-reverse"), QStringLiteral("-style=fusion"),
                                                     QStringLiteral("--contact")}
                                      << QStringLiteral("contact") << false << QString();
        QTest::newRow("other url is no request of ours")
            << QStringList{QStringLiteral("https://x")} << QStringLiteral("reopen") << false
            << QStringLiteral("unexpected argument 'https://x'");
        // An error doesn't undo what was read before it: autostart stays true and the request
        // stays empty.
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--autostart"), QStringLiteral("--verbose")} << QString() << true
                                        << QStringLiteral("unknown option '--verbose'");
        QTest::newRow("the first error counts") << QStringList{QStringLiteral("-q"), QStringLiteral("x")} << QStringLiteral("reopen")
                                                << false << QStringLiteral("unknown option '-q'");
        // The option -name takes the next argument whatever it looks like, so --contact is skipped
        // and the request stays "reopen".
        QTest::newRow("a Qt option's value is not ours to read")
            << QStringList{QStringLiteral("-name"), QStringLiteral("--contact")} << QStringLiteral("reopen") << false << QString();
        QTest::newRow("missing value") << QStringList{QStringLiteral("--autostart"), QStringLiteral("-display")} << QString() << true
                                       << QStringLiteral("option '-display' needs a value");
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(QString, request);
        QFETCH(bool, autostart);
        QFETCH(QString, error);
        const LaunchOptions o = LaunchOptions::parse(args);
        QCOMPARE(o.request(), request);
        QCOMPARE(o.autostart, autostart);
        QCOMPARE(o.error, error);
        // The expected value comes from the arguments themselves: true for the row with -platform,
        // false for the others.
        QCOMPARE(o.qtPlatformGiven, args.contains(QStringLiteral("-platform")));
    }

    // Our windows are X11 clients wherever an X server answers, whatever the session exports;
    // the program's own setting wins; platforms that are not the desktop's stay.
    void qtPlatform_data() {
        QTest::addColumn<QString>("override");
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("xDisplay");
        // An empty platform means that the choice is left as it is, to the session or to Qt.
        QTest::addColumn<QString>("platform");
        const QString xcb = QStringLiteral("xcb");
        QTest::newRow("unset, X") << QString() << QString() << true << xcb;
        QTest::newRow("unset, no X: Qt's choice") << QString() << QString() << false << QString();
        QTest::newRow("wayland, Xwayland") << QString() << QStringLiteral("wayland") << true << xcb;
        QTest::newRow("wayland-egl, Xwayland") << QString() << QStringLiteral("wayland-egl") << true << xcb;
        // The first entry of the list decides: "wayland;xcb" is turned into xcb, while
        // "xcb;wayland" further down is left alone.
        QTest::newRow("wayland first in a list") << QString() << QStringLiteral("wayland;xcb") << true << xcb;
        QTest::newRow("wayland with options") << QString() << QStringLiteral("wayland:option=1") << true << xcb;
        QTest::newRow("wayland, no Xwayland") << QString() << QStringLiteral("wayland") << false << QString();
        QTest::newRow("xcb first in a list stays") << QString() << QStringLiteral("xcb;wayland") << true << QString();
        QTest::newRow("offscreen stays") << QString() << QStringLiteral("offscreen") << true << QString();
        QTest::newRow("the program's own setting") << QStringLiteral("wayland") << QStringLiteral("xcb") << true
                                                   << QStringLiteral("wayland");
    }
    void qtPlatform() {
        QFETCH(QString, override);
        QFETCH(QString, session);
        QFETCH(bool, xDisplay);
        QFETCH(QString, platform);
        QCOMPARE(LaunchOptions::qtPlatform(override, session, xDisplay), platform);
    }
};

SHUOJIAN_TEST_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
