// The main window under the session's window manager: it opens and is exposed, every page can be
// reached without a QML warning, and the taskbar choice shows on it (read back with xprop).
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/loginitem/FakeLoginItem.h"
#include "platform/taskbar/X11Taskbar.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "window/AppWindows.h"
#include "window/main/MainNav.h"
#include "window/main/MainWindow.h"
#include "window/main/WindowActions.h"
#include "window/settings/UserSettings.h"

#include <QProcess>
#include <QQuickWindow>

namespace {
// Asks the X server through a fresh xprop process on each call, so the answer is the state the
// window manager sees now and not Qt's own idea of it. Waits at most five seconds for the process.
QString wmState(QWindow* w) {
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("_NET_WM_STATE")});
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
}  // namespace

// One test walks one window through its whole life, in order: open, each page, taskbar off and on,
// close. Nothing is faked on the display side, so it needs a running window manager and xprop.
class TestMainWindowSession : public QObject {
    Q_OBJECT

private slots:
    void opensReachesEveryPageAndFollowsTheTaskbarChoice() {
        QmlHarness qml;
        UserSettings settings(qml.defaults(), [] { return QStringLiteral("zh"); });
        FakeLoginItem login;
        FakeUrlOpener urls;
        WindowActions actions(login, urls, {});
        AppWindows windows(qml.engine(), qml.defaults(), [](const QString& k) { return k; });
        MainWindow main(windows, settings, actions, {});
        X11Taskbar taskbar(true);
        QVERIFY(taskbar.active());

        QQuickWindow* w = main.open();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        for (const QString& tab : {MainNav::home, MainNav::mine, MainNav::settings, MainNav::help, MainNav::contact}) {
            bool framed = false;
            // Connected before the tab changes, so a frame swapped straight after the change is
            // not missed. Disconnected at the end of each turn because the lambda refers to the
            // turn's own flag.
            auto c = connect(w, &QQuickWindow::frameSwapped, this, [&] { framed = true; });
            main.nav().setTab(tab);
            // Home passes even when no new frame comes; each other page must draw one.
            QVERIFY2(TestSupport::waitUntil([&] { return framed; }) || tab == MainNav::home, qPrintable(tab));
            disconnect(c);
        }
        QVERIFY2(qml.takeWarnings().isEmpty(), qPrintable(qml.takeWarnings().join(QLatin1Char('\n'))));

        taskbar.setShown(false);
        QVERIFY2(TestSupport::waitUntil([&] { return wmState(w).contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR")); }),
                 qPrintable(wmState(w)));
        taskbar.setShown(true);
        // The window manager applies the change in its own time, so the state is polled.
        QVERIFY2(TestSupport::waitUntil([&] { return !wmState(w).contains(QLatin1String("SKIP_TASKBAR")); }), qPrintable(wmState(w)));

        windows.close(MainWindow::id);
        QVERIFY(!windows.find(MainWindow::id));
    }
};

SHUOJIAN_QML_TEST_MAIN(TestMainWindowSession)
#include "test_main_window_session.moc"
