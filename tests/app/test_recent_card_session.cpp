// The recent-dictations card over the program's real queue and history, in the desktop session,
// against the stand-in service: a queued recording resent from the card comes back as a text row
// after a failed first attempt (and is in the history, out of the queue), and clear-all empties the history, the queue and the
// network timing records.
#include "app/QueueRecentSource.h"
#include "cloud/CloudClient.h"
#include "cloud/NetTiming.h"
#include "delivery/DictHistory.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueResend.h"
#include "delivery/QueueStore.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/loginitem/FakeLoginItem.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"
#include "window/AppWindows.h"
#include "window/main/MainNav.h"
#include "window/main/MainWindow.h"
#include "window/main/WindowActions.h"
#include "window/settings/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>

namespace {
constexpr auto findItem = &QmlHarness::findItem;

void writeRecording(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'a'));
}

int timingLines(NetTiming& timing) {
    timing.sync();
    QFile f(timing.file());
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return int(f.readAll().count('\n'));
}
}  // namespace

class TestRecentCardSession : public QObject {
    Q_OBJECT

private slots:
    void resendBecomesARowAndClearAllEmptiesEverything() {
        CloudTestService cloud;
        cloud.reset();
        cloud.server().setDefault("/transcribe", StandIn::Reply::json(200, "{\"text\":\"會議改到下午三點\"}"));
        // The first attempt fails: its timing record goes to the file at once (a success's waits
        // for the next insertion).
        cloud.server().enqueue("/transcribe", StandIn::Reply::json(500, "{}"));

        const QString root = TestSupport::sandboxRoot();
        QueueStore queue(root + QStringLiteral("/queue"));
        QueueInFlight inFlight;
        DictHistory history(root + QStringLiteral("/history/history.json"));
        TestSettings resendSettings;  // style, script and vocabulary of the resend; the texts' language
        QueueResend::Env env;
        env.settings = &resendSettings;
        env.cloud = &cloud.client();
        env.queue = &queue;
        env.inFlight = &inFlight;
        env.history = &history;
        QueueResend resend(std::move(env));
        NetTiming& timing = cloud.client().timing();
        QueueRecentSource source(resend, nullptr, [&timing] { timing.clearAll(); });

        QmlHarness qml;
        UserSettings settings(qml.defaults(), [] { return QStringLiteral("zh"); });
        FakeLoginItem login;
        FakeUrlOpener urls;
        WindowActions actions(login, urls, {});
        AppWindows windows(qml.engine(), qml.defaults(), [](const QString& k) { return k; });
        MainWindow::Models models;
        models.recent = &source;
        MainWindow main(windows, settings, actions, models);

        writeRecording(queue.dir() + QStringLiteral("/first.m4a"));
        main.nav().setTab(MainNav::mine);
        QQuickWindow* w = main.open();
        QVERIFY(w);
        w->resize(860, 1200);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        qml.settle();
        auto item = [&](const QString& name) { return findItem(w->contentItem(), name); };
        auto click = [&](QQuickItem* i) {
            QVERIFY2(i && i->isVisible(), "not shown");
            QTest::mouseClick(w, Qt::LeftButton, {}, i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint());
        };

        // The queued recording is an undelivered row; its resend goes through the stand-in and the
        // row turns into the text, which the history now holds and the queue no longer.
        QQuickItem* row = item(QStringLiteral("row0"));
        QVERIFY(row);
        QCOMPARE(findItem(row, QStringLiteral("rowStatus"))->property("text").toString(), QStringLiteral("未送達"));
        click(findItem(row, QStringLiteral("resend")));
        QVERIFY2(TestSupport::waitUntil(
                     [&] {
                         QQuickItem* r = item(QStringLiteral("row0"));
                         return r && findItem(r, QStringLiteral("rowText"))->property("text").toString() ==
                                         QStringLiteral("會議改到下午三點");
                     },
                     15000),
                 "the resent recording never became a text row");
        QCOMPARE(cloud.server().requests("/transcribe").size(), size_t(2));
        QCOMPARE(history.load(QDateTime::currentDateTimeUtc()).size(), size_t(1));
        QVERIFY(queue.files().isEmpty());
        QVERIFY(timingLines(timing) >= 1);

        // Another recording waits in the queue; clear-all, confirmed, takes everything.
        writeRecording(queue.dir() + QStringLiteral("/second.m4a"));
        main.nav().setTab(MainNav::home);
        qml.settle();
        main.nav().setTab(MainNav::mine);
        qml.settle();
        QVERIFY(item(QStringLiteral("row1")));
        click(item(QStringLiteral("clearAll")));
        qml.settle();
        click(item(QStringLiteral("confirmClear")));
        qml.settle();
        QVERIFY(TestSupport::waitUntil([&] { return item(QStringLiteral("empty")) && item(QStringLiteral("empty"))->isVisible(); }));
        QVERIFY(!item(QStringLiteral("row0")));
        QVERIFY(history.load(QDateTime::currentDateTimeUtc()).empty());
        QVERIFY(queue.files().isEmpty());
        QVERIFY(!QFileInfo::exists(timing.file()));
        timing.flushPending();  // the success's record was dropped too, not only the file
        QCOMPARE(timingLines(timing), 0);
        QVERIFY2(qml.takeWarnings().isEmpty(), qPrintable(qml.takeWarnings().join(QLatin1Char('\n'))));
        windows.close(MainWindow::id);
    }
};

SHUOJIAN_QML_TEST_MAIN(TestRecentCardSession)
#include "test_recent_card_session.moc"
