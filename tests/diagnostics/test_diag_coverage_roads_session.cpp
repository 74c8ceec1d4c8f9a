// Fidelity of the diagnostics filter on the program's own roads, in the test session: the built
// program launched (its start, status item, announcement feed and a forwarded sign-in address
// nobody waits for), then in this process the dictation road as the program wires it (a double
// Control, speech, the pause, the service answering; the service failing until the resend card's
// button sends again; a recording left in the queue and sent by the drain), the account roads
// through a fake browser against the stand-in (sign-in, sign-out, deletion, refusals), and the
// announcement feed's failures. Every line written to mic.log must be kept by the filter.
#include "account/AuthModel.h"
#include "account/UnconnectedAuthBackend.h"
#include "common/MicLog.h"
#include "delivery/QueueResend.h"
#include "dictation/Dictation.h"
#include "dictation/Overlay.h"
#include "platform/foundation/Defaults.h"
#include "service/AnnounceFeed.h"
#include "tests/account/AuthTestRig.h"
#include "tests/app/ProgramRun.h"
#include "tests/diagnostics/LogCoverage.h"
#include "tests/dictation/RoadSessionRig.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/MicFeeder.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QTcpServer>

class TestDiagCoverageRoadsSession : public QObject {
    Q_OBJECT

    TestSettings settings;

    std::unique_ptr<CloudTestService> cloud;
    RoadSessionRig rig;

    Dictation& d() { return rig.d(); }
    QString phase() { return rig.phase(); }
    bool dictate(const QByteArray& speech) { return rig.dictate(speech, {}, 20000); }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || qEnvironmentVariableIsEmpty("SHUOJIAN_TEST_FIFO"))
            QSKIP("needs the test session (scripts/test-session.sh)");
        cloud = std::make_unique<CloudTestService>();
        StandIn::Server::installDefaults(cloud->server());
    }

    void cleanupTestCase() {
        rig.stop();
        cloud.reset();
    }

    // The built program: its start, the status item, the launch task with the feed, a forwarded
    // sign-in address nobody waits for, and one that is no sign-in address at all.
    void launch() {
        auto program = ProgramRun::start(cloud->server().baseUrl());
        QVERIFY(program->state() == QProcess::Running);
        QVERIFY(TestSupport::waitUntil([] { return ProgramRun::readLog().contains(QStringLiteral("選單列：")); }, 15000));
        QVERIFY(TestSupport::waitUntil([&] { return cloud->server().count("/announcements") > 0; }, 10000));
        for (const QString& address : {QStringLiteral("shuojian://auth?code=x&state=y"), QStringLiteral("shuojian://elsewhere")}) {
            auto second = ProgramRun::start(cloud->server().baseUrl(), {address});
            QVERIFY(second->waitForFinished(10000));
            QCOMPARE(second->exitCode(), 0);
        }
        QVERIFY(TestSupport::waitUntil(
            [] { return ProgramRun::readLog().count(QStringLiteral("單一執行：轉來的網址沒有等待中的登入接收")) == 2; }, 5000));
        program->terminate();
        if (!program->waitForFinished(5000)) {
            program->kill();
            program->waitForFinished(3000);
        }
    }

    // The dictation road as the program wires it: sent and delivered; failed, then sent again from
    // the resend card; failed and left for the drain. The service fails for as long as it should
    // whatever the requests made (the tail, the early request at the pause).
    void dictationRoads() {
        Defaults& s = settings;
        s.set(QStringLiteral("consent"), true);
        s.set(QStringLiteral("sound"), false);
        s.set(QStringLiteral("pauseSec"), 1.0);
        rig.start(cloud->client(), settings);
        QVERIFY(!QTest::currentTestFailed());
        const QByteArray speech = MicFeeder::speech("coverage", "Hello there, this is a short test.");
        QVERIFY(!speech.isEmpty());
        const QByteArray take = MicFeeder::silence(0.3) + speech + MicFeeder::silence(2.0);
        StandIn::Server& server = cloud->server();

        QVERIFY(dictate(take));
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("idle"); }, 15000), qPrintable(phase()));

        const StandIn::Reply answer = StandIn::Reply::json(200, QStringLiteral("{\"text\":\"好\"}").toUtf8());
        server.setDefault("/transcribe", StandIn::Reply::json(503, "{}"));
        QVERIFY(dictate(take));
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("resend"); }, 15000), qPrintable(phase()));
        server.setDefault("/transcribe", answer);
        d().resendNow();
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("done") || phase() == QLatin1String("idle"); }, 10000),
                 qPrintable(phase()));
        QVERIFY(TestSupport::waitUntil([&] { return phase() == QLatin1String("idle"); }, 8000));

        server.setDefault("/transcribe", StandIn::Reply::json(500, R"({"error":"Internal Error 字"})"));
        QVERIFY(dictate(take));
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("resend"); }, 15000), qPrintable(phase()));
        d().dismissHeld();
        server.setDefault("/transcribe", answer);
        rig.road->dictation().drainQueue();
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("notice"); }, 10000), qPrintable(phase()));
        QVERIFY(rig.queue->files().isEmpty());
        QVERIFY(TestSupport::waitUntil([&] { return !rig.road->resend().draining(); }, 5000));
    }

    // The account's steps and states: sign in, sign out, sign in and delete; a refused
    // re-confirmation; a sign-out the service refuses; a callback the inbox does not take.
    void accountRoads() {
        AuthTestRig a;
        a.alsoLog = [](const QString& line) { MicLog::write(line); };
        UnconnectedAuthBackend unconnected;
        AuthModel model({*a.backend, unconnected, a.service().status, a.lastError, [](const QString& line) { MicLog::write(line); }});
        a.service().refreshStatus({});
        model.applyStatus(a.service().status());
        model.signIn();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedIn"); }, 10000));
        a.server.enqueue("/account/apple/release", StandIn::Reply::json(409, R"({"error":"device_not_linked"})"));
        model.askSignOut();
        model.signOut();
        QVERIFY(TestSupport::waitUntil([&] { return a.server.count("/account/apple/release") == 1; }, 10000));
        QTest::qWait(300);  // the refusal's answer reaches the model
        model.askSignOut();
        model.signOut();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedOut"); }, 10000));
        a.server.enqueue("/auth/apple/redeem", StandIn::Reply::json(429, R"({"error":"rate_limited"})"));
        model.signIn();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("failed"); }, 10000));
        model.signIn();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedIn"); }, 10000));
        model.askDelete();
        model.deleteAccount();
        QVERIFY(TestSupport::waitUntil([&] { return model.stateName() == QLatin1String("signedOut"); }, 10000));
        QVERIFY(!a.inbox.deliver(QStringLiteral("https://example.com/auth?state=1")));
    }

    // The feed's failures: a server error, an oversized reply, a dropped connection, nothing
    // listening.
    void feedRoads() {
        StandIn::Server& server = cloud->server();
        StandIn::Reply dropped = StandIn::Reply::json(200, R"({"items":[]})");
        dropped.closeAfterBytes = 2;
        for (const StandIn::Reply& r : {StandIn::Reply::json(500, "{}"), StandIn::Reply::json(200, QByteArray(600 * 1024, ' ')),
                                        dropped, StandIn::Reply::json(200, R"({"items":[]})")}) {
            server.enqueue("/announcements", r);
            (void)AnnounceFeed::fetch(AnnounceFeed::serviceSource(cloud->client()));
        }
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        AnnounceFeed::Source nowhere = AnnounceFeed::serviceSource(cloud->client());
        nowhere.apiBase = QStringLiteral("http://127.0.0.1:") + QString::number(closed.serverPort());
        closed.close();
        (void)AnnounceFeed::fetch(nowhere, {});
    }

    void wholeLogIsKept() {
        MicLog::sync();
        const LogCoverage::Outcome out = LogCoverage::filterFiles({MicLog::fileURL(), ProgramRun::micLog()});
        QVERIFY(out.lines > 40);
        QVERIFY2(out.dropped.isEmpty(), qPrintable(out.dropped.join(QLatin1Char('\n'))));
    }
};

SHUOJIAN_GUI_TEST_MAIN(TestDiagCoverageRoadsSession)
#include "test_diag_coverage_roads_session.moc"
