// The whole dictation road as the program wires it (DictationRoad), on the test session's desktop:
// a GTK application's text field has the focus, an XTest double Control starts a recording,
// espeak-ng speech plays through the pipe microphone, the pause ends it, the stand-in service
// answers, and the text lands in the field. Then: a service failing three times leaves the resend
// card, whose button delivers the text; and a recording made while the service is away is sent by
// the background drain once it is back.
//
// With SHUOJIAN_SCREENSHOT_DIR set, the screen is saved there as PNG at each bar state, in the
// light appearance on the first road and the dark one on the second.
#include "common/L10n.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueResend.h"
#include "dictation/Dictation.h"
#include "dictation/Overlay.h"
#include "dictation/OverlayOnDemand.h"
#include "platform/foundation/Defaults.h"
#include "tests/dictation/RoadSessionRig.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>


namespace {

bool xdotool(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }

}  // namespace

class DictationRoadSessionTest : public QObject {
    Q_OBJECT

    TestSettings settings;

    std::unique_ptr<CloudTestService> cloud;  // the stand-in, whose port stays the same, and its client
    RoadSessionRig rig;
    QString shotPrefix;

    Dictation& d() { return rig.d(); }
    QString phase() { return rig.phase(); }
    QStringList historyTexts() const {
        QStringList out;
        for (const auto& e : rig.history->load(QDateTime::currentDateTimeUtc()))
            out << e.text;
        return out;
    }

    StandIn::Server& server() { return cloud->server(); }

    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("SHUOJIAN_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(150);  // the bar's next frame reaches the screen
        QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/road-") + shotPrefix + name +
                                                             QStringLiteral(".png"));
    }

    // A double Control into the focused probe, speech, then the pause; returns once the recording
    // has ended. Screenshots of the level and of the thinking bar are taken on the way.
    bool dictate(const QByteArray& speech) {
        return rig.dictate(speech, [&] {
            TestSupport::waitUntil([&] { return d().level() > 0.5f; }, 5000);
            shot(QStringLiteral("1-recording"));
        });
    }

private slots:
    void initTestCase() {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs the test session");
        QVERIFY(!qEnvironmentVariableIsEmpty("SHUOJIAN_TEST_FIFO"));
        cloud = std::make_unique<CloudTestService>();
        QVERIFY(server().isListening());
        RoadSessionRig::prepareService(server());
        RoadSessionRig::prepareSettings(settings, 3.0);

        rig.start(cloud->client(), settings);
        QVERIFY(!QTest::currentTestFailed());
    }

    void cleanupTestCase() {
        const QStringList w = rig.stop();
        cloud.reset();
        QVERIFY2(w.isEmpty(), qPrintable(w.join(QLatin1Char('\n'))));
    }

    // Double Control to the text in the field, segments on: the take waits in the queue, claimed,
    // while the reply is held back; the tail carries the segments' results and the take's record
    // id; the exact text lands in the field; one history entry; an empty queue; mic.log in order.
    void wholeRoad() {
        shotPrefix = QStringLiteral("light-");
        rig.usage->setRaw({{"seg_asr", true}});
        for (int i = 1; i <= 12; ++i)
            server().enqueue("/segment", StandIn::Reply::json(200, QStringLiteral("{\"t\":\"第%1段\",\"s\":%1.5,\"g\":\"g/%1\"}").arg(i).toUtf8()));
        StandIn::Reply held = StandIn::Reply::json(200, QStringLiteral("{\"text\":\"全文\"}").toUtf8());
        held.delayBeforeHeaders = 1.5;  // held back, so the claim can be seen
        server().setDefault("/transcribe", held);
        const QByteArray s1 = MicFeeder::speech("one", "The quick brown fox jumps over the lazy dog near the river bank today.");
        const QByteArray s2 = MicFeeder::speech("two", "Seven bright green parrots were singing loudly in the morning sun.");
        QVERIFY(!s1.isEmpty() && !s2.isEmpty());
        LogTail log;
        log.take();
        rig.phases.clear();
        const QString before = rig.probe.text();

        QVERIFY(dictate(MicFeeder::silence(0.3) + s1 + MicFeeder::silence(0.9) + s2 + MicFeeder::silence(4.5)));
        QVERIFY2(phase() == QLatin1String("thinking"), qPrintable(phase()));
        shot(QStringLiteral("2-thinking"));
        // An update wants to relaunch while the text is awaited: held until the dictation is done.
        int relaunches = 0;
        QVERIFY(rig.updater->delegate->updaterShouldPostponeRelaunch([&relaunches] { ++relaunches; }));
        QVERIFY(rig.updates->postponedForRecording());
        const QStringList queued = rig.queue->files();
        QCOMPARE(queued.size(), 1);
        const QString name = QFileInfo(queued[0]).fileName();
        QVERIFY(rig.road->inFlight().contains(name));
        const std::optional<QString> rid = QueueStore::recordId(queued[0]);
        QVERIFY(rid.has_value());

        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("done"); }, 15000), qPrintable(rig.phases.join(' ')));
        shot(QStringLiteral("3-done"));
        QCOMPARE(d().doneLabel(), QStringLiteral("已送出"));
        QCOMPARE(relaunches, 1);
        QVERIFY(!rig.updates->postponedForRecording());
        QVERIFY2(TestSupport::waitUntil([&] { return rig.probe.text() == before + QStringLiteral("全文"); }, TestSupport::kEventLimitMs),
                 qPrintable(rig.probe.text()));
        QCOMPARE(d().lastHow(), QStringLiteral("直接插入"));
        QCOMPARE(historyTexts(), QStringList{QStringLiteral("全文")});
        QVERIFY(rig.queue->files().isEmpty());
        QVERIFY(rig.road->inFlight().snapshot().isEmpty());
        QVERIFY(rig.probe.focused());
        QVERIFY(TestSupport::waitUntil([&] { return phase() == QLatin1String("idle"); }, TestSupport::kEventLimitMs));
        QVERIFY(!rig.road->bar().isVisible());
        QCOMPARE(rig.phases, (QStringList{"recording", "thinking", "done", "idle"}));

        std::vector<StandIn::RecordedRequest> tails;
        for (const auto& r : server().requests("/transcribe"))
            if (!r.header("X-Spec").has_value())
                tails.push_back(r);
        QCOMPARE(tails.size(), std::size_t(1));
        const int segments = server().count("/segment");
        QVERIFY2(segments >= 1, qPrintable(QString::number(segments)));
        const QJsonArray listed =
            QJsonDocument::fromJson(QByteArray::fromBase64(tails[0].header("X-Segs").value_or(""))).array();
        QCOMPARE(listed.size(), segments);
        for (int i = 0; i < listed.size(); ++i)
            QCOMPARE(listed[i].toObject().value("t").toString(), QStringLiteral("第%1段").arg(i + 1));
        QCOMPARE(tails[0].header("X-Rec-Id").value_or(""), rid->toUtf8());

        const QStringList lines = log.take();
        const QStringList steps = {"熱鍵收到（按兩下 Control）", "浮條顯示（熱鍵後 ", "分段：啟用", "麥克風開好（",
                                   "第一筆有聲音（", "結束摘要：原因=停頓 送出=是", "分段：結束 切點=",
                                   "灰字上傳：請求=尾巴", "出字計時：路徑=分段 ", "最近紀錄：已存（2 字）"};
        int at = 0;
        for (const QString& step : steps) {
            while (at < lines.size() && !lines[at].startsWith(step))
                ++at;
            QVERIFY2(at < lines.size(), qPrintable(step + "\n" + lines.join("\n")));
        }
        const qsizetype postponed = lines.indexOf(QStringLiteral("更新：正在錄音／辨識，延後重開換版"));
        QVERIFY(postponed >= 0);
        QVERIFY(lines.indexOf(QStringLiteral("更新：錄音結束，放行重開換版"), postponed) > postponed);
        rig.usage->setRaw({});
        server().clearQueues();
        server().clearRequests();
    }

    // The service fails three times: the resend card; a click on its resend button sends the
    // recording again and the text lands in the field.
    void resendCardDelivers() {
        shotPrefix = QStringLiteral("dark-");
        rig.h->desktop().setScheme(SystemAppearance::Scheme::dark);
        settings.set(QStringLiteral("pauseSec"), 1.0);
        for (int i = 0; i < 3; ++i)
            server().enqueue("/transcribe", StandIn::Reply::json(503, "{}"));
        server().setDefault("/transcribe", StandIn::Reply::json(200, QStringLiteral("{\"text\":\"重送的字\"}").toUtf8()));
        const QByteArray s = MicFeeder::speech("three", "Hello there, this is a short test.");
        QVERIFY(!s.isEmpty());
        const QString before = rig.probe.text();
        rig.phases.clear();
        QVERIFY(dictate(MicFeeder::silence(0.3) + s + MicFeeder::silence(3.0)));
        shot(QStringLiteral("2-thinking"));
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("resend"); }, 15000), qPrintable(rig.phases.join(' ')));
        QCOMPARE(server().count("/transcribe"), 3);
        QCOMPARE(rig.queue->files().size(), 1);
        QVERIFY(TestSupport::waitUntil([&] { return rig.road->bar().overlay() && rig.road->bar().overlay()->cardFrame().has_value(); }, TestSupport::kEventLimitMs));
        QTest::qWait(200);
        shot(QStringLiteral("4-resend-card"));

        auto* button = rig.road->bar().overlay()->view()->findChild<QQuickItem*>(QStringLiteral("resendButton"));
        QVERIFY(button);
        const QPoint onButton = rig.road->bar().overlay()->panel()->position() +
                                button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(onButton.x()), QString::number(onButton.y())}));
        QVERIFY(TestSupport::waitUntil([&] { return !rig.road->bar().overlay()->ignoresMouseEvents(); }, TestSupport::kEventLimitMs));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("done"); }, 10000), qPrintable(rig.phases.join(' ')));
        shot(QStringLiteral("3-done"));
        QCOMPARE(d().doneLabel(), QStringLiteral("重送成功，已貼上"));
        QVERIFY2(TestSupport::waitUntil([&] { return rig.probe.text() == before + QStringLiteral("重送的字"); }, TestSupport::kEventLimitMs),
                 qPrintable(rig.probe.text()));
        QVERIFY(rig.queue->files().isEmpty());
        QCOMPARE(historyTexts().first(), QStringLiteral("重送的字"));
        QVERIFY(rig.probe.focused());
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("700")}));
        QVERIFY(TestSupport::waitUntil([&] { return phase() == QLatin1String("idle"); }, 5000));
    }

    // Made while the service is away, the recording waits in the queue; once the service is back,
    // the drain sends it: the text goes into the history only, and the bar says where it is.
    void drainSendsWhatWasQueuedOffline() {
        shotPrefix = QStringLiteral("dark-");
        cloud->stopServer();  // nobody listens on the service's port now
        const QByteArray s = MicFeeder::speech("four", "Good morning, the weather is fine.");
        QVERIFY(!s.isEmpty());
        const QString before = rig.probe.text();
        rig.phases.clear();
        QVERIFY(dictate(MicFeeder::silence(0.3) + s + MicFeeder::silence(3.0)));
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("resend"); }, 15000), qPrintable(rig.phases.join(' ')));
        QCOMPARE(rig.queue->files().size(), 1);
        d().dismissHeld();
        QCOMPARE(phase(), QStringLiteral("idle"));

        QVERIFY(cloud->restartServer());
        RoadSessionRig::prepareService(server());
        server().setDefault("/transcribe", StandIn::Reply::json(200, QStringLiteral("{\"text\":\"補回來的字\"}").toUtf8()));
        const int rev = d().historyRev();
        rig.road->dictation().drainQueue();
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("notice"); }, 10000), qPrintable(rig.phases.join(' ')));
        shot(QStringLiteral("5-drain-notice"));
        QCOMPARE(server().count("/transcribe"), 1);
        QVERIFY(rig.queue->files().isEmpty());
        QCOMPARE(historyTexts().first(), QStringLiteral("補回來的字"));
        QCOMPARE(d().historyRev(), rev + 1);
        QCOMPARE(rig.probe.text(), before);  // the drain never types
        QVERIFY(TestSupport::waitUntil([&] { return phase() == QLatin1String("idle"); }, 8000));
        QVERIFY(!rig.road->resend().draining());
    }
};

SHUOJIAN_GUI_TEST_MAIN(DictationRoadSessionTest)
#include "test_dictation_road_session.moc"
