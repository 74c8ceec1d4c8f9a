// Taskbar presence under the session's window manager: the skip flags appear on our windows and go
// again, as the window manager publishes them (read back with xprop), also on a window shown after
// the choice; a tool window is left alone.
#include "platform/taskbar/X11Taskbar.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QRasterWindow>

namespace {
QString wmState(QWindow& w) {
    QProcess p;
    p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w.winId()), QStringLiteral("_NET_WM_STATE")});
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
}
bool skips(QWindow& w) {
    const QString s = wmState(w);
    return s.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR")) && s.contains(QLatin1String("_NET_WM_STATE_SKIP_PAGER"));
}
bool listed(QWindow& w) {
    const QString s = wmState(w);
    return s.contains(QLatin1String("_NET_WM_STATE")) && !s.contains(QLatin1String("SKIP_"));
}
}  // namespace

class TestTaskbarSession : public QObject {
    Q_OBJECT

private slots:
    void skipFlagsFollowTheChoice() {
        X11Taskbar taskbar(true);
        QVERIFY(taskbar.active());
        QRasterWindow first;
        first.resize(200, 120);
        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        QVERIFY(TestSupport::waitUntil([&] { return listed(first); }));

        taskbar.setShown(false);
        QVERIFY2(TestSupport::waitUntil([&] { return skips(first); }), qPrintable(wmState(first)));

        // A window shown later follows the choice; a tool window is never touched.
        QRasterWindow second, tool;
        tool.setFlags(Qt::Tool);
        for (QRasterWindow* w : {&second, &tool}) {
            w->resize(160, 100);
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
        }
        QVERIFY2(TestSupport::waitUntil([&] { return skips(second); }), qPrintable(wmState(second)));

        taskbar.setShown(true);
        QVERIFY2(TestSupport::waitUntil([&] { return listed(first) && listed(second); }), qPrintable(wmState(first)));
        QVERIFY(!wmState(tool).contains(QLatin1String("SKIP_PAGER")));
    }
};

SHUOJIAN_GUI_TEST_MAIN(TestTaskbarSession)
#include "test_taskbar_session.moc"
