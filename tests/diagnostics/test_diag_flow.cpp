#include "cloud/Cloud.h"
#include "cloud/Usage.h"
#include "common/L10n.h"
#include "diagnostics/ContactPage.h"
#include "diagnostics/DiagCollector.h"
#include "diagnostics/DiagFlow.h"
#include "diagnostics/DiagUploader.h"
#include "platform/foundation/Defaults.h"
#include "platform/http/Http.h"
#include "tests/diagnostics/SendGate.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

// Lets a result travel inside a QVariant, which addColumn and QFETCH need for the result column of
// failuresAndRetry.
Q_DECLARE_METATYPE(DiagSendResult)

namespace {

// The values are constant because stepRules compares the flow's upload text with the JSON of a
// second report built here. A value that differed between calls would break that comparison.
DiagReport smallReport() {
    DiagReport r;
    r.appVersion = QStringLiteral("1.0");
    r.build = QStringLiteral("57");
    r.model = QStringLiteral("X1");
    r.os = QStringLiteral("Debian 12");
    r.lang = QStringLiteral("en");
    r.deviceCode = QStringLiteral("ab12");
    r.mic << QStringLiteral("09-14T08:05:31.042 I mic ev=hotkey_double");
    r.net << QStringLiteral("I net ev=net kind=t http=200");
    return r;
}


}  // namespace

class TestDiagFlow : public QObject {
    Q_OBJECT

    TestSettings settings;

    // Dropping the cache after the write keeps texts of the former language from being served. The
    // setting outlives a single test function, so a test that compares translated text has to
    // choose its language first.
    void setLanguage(const QString& code) {
        settings.set(QStringLiteral("language"), code);
        L10n::clearCache();
    }

    // The hooks capture `this`, so a fixture has to stay where it was built. `flow` is declared
    // last: the gate, counter and list its hooks use exist before it and are destroyed after it.
    struct Fixture {
        SendGate gate;
        int collects = 0;
        // Receives failures as well as successes, in the order the flow reports them.
        QList<DiagSendResult> remembered;
        DiagFlow flow;
        explicit Fixture()
            : flow(DiagFlow::Hooks{[this] {
                                       ++collects;
                                       return smallReport();
                                   },
                                   [this](const DiagReport&, std::stop_token st) { return gate.wait(st); },
                                   [this](const DiagSendResult& r, const QString&) { remembered << r; },
                                   QGuiApplication::clipboard()}) {}
    };

private slots:
    void stepRules() {
        Fixture f;
        // From Idle all three calls must do nothing, and the gate's count of 0 shows that no send
        // was started.
        f.flow.send();  // no report, idle
        f.flow.reset();
        f.flow.cancel();
        QCOMPARE(f.flow.phase(), DiagFlow::Idle);
        QCOMPARE(f.gate.calls, 0);

        f.flow.preview();
        QCOMPARE(f.flow.phase(), DiagFlow::Preview);
        QCOMPARE(f.collects, 1);
        f.flow.preview();  // only from idle
        QCOMPARE(f.collects, 1);
        f.flow.reset();  // keeps a preview
        QCOMPARE(f.flow.phase(), DiagFlow::Preview);
        QVERIFY(f.flow.hasReport());
        QCOMPARE(f.flow.uploadText(), smallReport().jsonWithId());

        f.flow.send();
        QCOMPARE(f.flow.phase(), DiagFlow::Sending);
        f.flow.send();  // one at a time
        f.flow.preview();
        f.flow.cancel();  // a send in flight is not cancelled
        QCOMPARE(f.flow.phase(), DiagFlow::Sending);
        // The phase is Sending at once, but the hook may be entered a little later. Waiting for
        // the first call lets the later count of 1 prove that the second send() was ignored.
        QVERIFY(TestSupport::waitUntil([&] { return f.gate.calls == 1; }));
        f.gate.release(DiagSendResult::ok(QStringLiteral("ab12-cd34"), true));
        QVERIFY(TestSupport::waitUntil([&] { return f.flow.phase() == DiagFlow::Done; }));
        QCOMPARE(f.gate.calls, 1);
        QCOMPARE(f.collects, 1);
        // The hook answered in lower case; the flow gives the code out in capitals.
        QCOMPARE(f.flow.code(), QStringLiteral("AB12-CD34"));
        QCOMPARE(f.remembered.size(), 1);

        f.flow.send();  // not from done
        f.flow.preview();
        QCOMPARE(f.flow.phase(), DiagFlow::Done);
        // From Done, reset() drops the report, while from Preview it kept it.
        f.flow.reset();
        QCOMPARE(f.flow.phase(), DiagFlow::Idle);
        QVERIFY(!f.flow.hasReport());
    }

    // Four results share three texts: diagnostics being off has no wording of its own and reads
    // like any other failure. The 120 given with tooMany does not show in the text.
    void failuresAndRetry_data() {
        QTest::addColumn<DiagSendResult>("result");
        QTest::addColumn<QString>("text");
        QTest::newRow("too many") << DiagSendResult::failed(DiagFail::tooMany, 120) << QStringLiteral("嘗試太多次了，請稍後再試。");
        QTest::newRow("network") << DiagSendResult::failed(DiagFail::network) << QStringLiteral("請檢查網路後，再試一次。");
        QTest::newRow("other") << DiagSendResult::failed(DiagFail::other) << QStringLiteral("傳送失敗，請稍後再試");
        QTest::newRow("diagnostics off") << DiagSendResult::diagOff() << QStringLiteral("傳送失敗，請稍後再試");
    }
    void failuresAndRetry() {
        QFETCH(DiagSendResult, result);
        QFETCH(QString, text);
        setLanguage(QStringLiteral("zh"));
        Fixture f;
        QSignalSpy status(&f.flow, &DiagFlow::statusChanged);
        f.flow.preview();
        f.flow.send();
        // The release may come before the send hook is waiting, so the gate has to hold the result
        // until then.
        f.gate.release(result);
        QVERIFY(TestSupport::waitUntil([&] { return f.flow.phase() == DiagFlow::Failed; }));
        QCOMPARE(f.flow.failText(), text);
        // Preview, send and failure together give a single statusChanged.
        QCOMPARE(status.count(), 1);
        QVERIFY(f.remembered.last() == result);
        // Retry with the same report.
        f.flow.send();
        QCOMPARE(f.flow.phase(), DiagFlow::Sending);
        f.gate.release(DiagSendResult::ok(QStringLiteral("AB12-CD34"), false));
        QVERIFY(TestSupport::waitUntil([&] { return f.flow.phase() == DiagFlow::Done; }));
        // Still one collection after two sends: the retry used the report already held. The
        // cancel() that follows works from Done, though it is ignored while Sending.
        QCOMPARE(f.collects, 1);
        f.flow.cancel();
        QCOMPARE(f.flow.phase(), DiagFlow::Idle);
    }

    void rowLines() {
        Fixture f;
        f.flow.preview();
        // The language is set after the preview and changed again below, so the rows must be
        // worded when asked for and not when the report was collected.
        setLanguage(QStringLiteral("en"));
        QStringList lines = f.flow.rowLines();
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[1].endsWith(QStringLiteral(": Debian 12, en")), qPrintable(lines[1]));
        // Both sample log lines contain a 2 (31.042 and http=200), so its absence shows that this
        // row does not quote them.
        QVERIFY(!lines[3].contains(QLatin1Char('2')));
        setLanguage(QStringLiteral("zh"));
        lines = f.flow.rowLines();
        QCOMPARE(lines[0], QStringLiteral("版本、電腦型號：1.0 (57), X1"));
        QCOMPARE(lines[2], QStringLiteral("裝置代碼：ab12"));
        QCOMPARE(lines[3], QStringLiteral("收音與連線的技術紀錄"));
    }

    void copyCode() {
        Fixture f;
        f.flow.preview();
        f.flow.send();
        f.gate.release(DiagSendResult::ok(QStringLiteral("ab12-cd34"), false));
        QVERIFY(TestSupport::waitUntil([&] { return f.flow.phase() == DiagFlow::Done; }));
        // A known text goes in first, so the comparison below can pass only if copyCode() wrote to
        // the clipboard.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        f.flow.copyCode();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AB12-CD34"));
        QVERIFY(f.flow.copied());
        QTest::qWait(500);
        f.flow.copyCode();
        QVERIFY(TestSupport::waitUntil([&] { return !f.flow.copied(); }, 1400));
    }

    void contactPageWindow() {
        QTemporaryDir d;
        Defaults defaults(d.filePath(QStringLiteral("s.json")));
        Fixture f;
        double now = 1000000;
        ContactPage page(defaults, f.flow, [&] { return now; }, {});
        QVERIFY(!page.diagOpen());  // no record
        QVERIFY(page.codeLine().isEmpty());
        defaults.set(QStringLiteral("diag.open"), true);
        // The window includes its last second: opened at 913600 and read at 1000000, the age is
        // exactly 86400 and still counts. One second later it does not.
        defaults.set(QStringLiteral("diag.openAt"), now - 86400);
        QVERIFY(page.diagOpen());
        now += 1;
        QVERIFY(!page.diagOpen());
        defaults.set(QStringLiteral("diag.openAt"), now + 5);
        QVERIFY(!page.diagOpen());  // a time in the future does not count
        // A code from 3 days ago: shown only while diagnostics are open.
        defaults.set(QStringLiteral("diag.lastCode"), QStringLiteral("AB12-CD34"));
        defaults.set(QStringLiteral("diag.lastTime"), now - 3 * 86400);
        QVERIFY(page.codeLine().isEmpty());
        // Only the opening time changes here, and the stored code appears again: it had been
        // hidden, not deleted.
        defaults.set(QStringLiteral("diag.openAt"), now - 10);
        setLanguage(QStringLiteral("en"));
        QCOMPARE(page.codeLine(), L10n::text(QStringLiteral("診斷代碼")) + QStringLiteral(": AB12-CD34"));
        defaults.set(QStringLiteral("diag.open"), false);
        QVERIFY(!page.diagOpen());
        QVERIFY(page.codeLine().isEmpty());
    }

    // Done when: a report posted to the stand-in returns a code that the contact page shows, and the
    // body the stand-in received equals the previewed text. A later diag_off closes the window.
    void reportToStandIn() {
        setLanguage(QStringLiteral("zh"));
        StandIn::Server server;
        QTemporaryDir d;
        Defaults defaults(d.filePath(QStringLiteral("s.json")));
        QFile mic(d.filePath(QStringLiteral("mic.log")));
        QVERIFY(mic.open(QIODevice::WriteOnly));
        // The first line is one the filter knows and the second is not, so "private" must be
        // missing from the preview below.
        mic.write("09-14 08:05:31.042 熱鍵收到（按兩下 Control）\n09-14 08:05:32.000 something private\n");
        mic.close();
        DiagCollector::Sources sources;
        sources.micLog = mic.fileName();
        // This file is never created, so the collector also has to cope with a missing source.
        sources.netTiming = d.filePath(QStringLiteral("none.jsonl"));
        sources.shortVersion = QStringLiteral("1.0");
        sources.buildVersion = QStringLiteral("57");
        sources.language = [] { return QStringLiteral("zh"); };
        sources.deviceCode = [] { return QStringLiteral("ab12cd34ef56"); };
        const auto session = Cloud::makeSession(15, 40);
        const DiagUploader uploader({session.get(), QUrl(server.baseUrl() + QStringLiteral("/diag")), [] { return QStringLiteral("0123456789abcdef"); }},
                                    defaults);
        double now = 2000000;
        const DiagCollector collector(sources);
        // The hooks hold references to the collector, the uploader and `now`, so those are
        // declared before the flow. The clipboard is null because nothing is copied in this test.
        DiagFlow flow({[&] { return collector.collect(); },
                       [&](const DiagReport& r, std::stop_token st) { return uploader.send(r, st); },
                       [&](const DiagSendResult& r, const QString& id) { uploader.remember(r, id, now); }, nullptr});
        ContactPage page(defaults, flow, [&] { return now; }, {});
        defaults.set(QStringLiteral("diag.open"), true);
        defaults.set(QStringLiteral("diag.openAt"), now - 60);
        QSignalSpy changed(&page, &ContactPage::changed);

        server.enqueue("/diag", StandIn::Reply::json(200, R"({"code":"k9x2-77ab"})"));
        // sendReport() stops at the preview; the request goes out only with flow.send().
        page.sendReport();
        QCOMPARE(flow.phase(), DiagFlow::Preview);
        const QString previewed = flow.uploadText();
        QVERIFY(!previewed.contains(QStringLiteral("private")));
        flow.send();
        QVERIFY(TestSupport::waitUntil([&] { return flow.phase() == DiagFlow::Done; }, 10000));
        QCOMPARE(flow.code(), QStringLiteral("K9X2-77AB"));
        QCOMPARE(QString::fromUtf8(server.requests("/diag").at(0).body), previewed);
        QVERIFY(changed.count() >= 1);
        QCOMPARE(page.codeLine(), QStringLiteral("診斷代碼：K9X2-77AB"));
        // Back to Idle, since a preview starts only from there and the second sendReport() would
        // otherwise do nothing.
        flow.reset();

        server.enqueue("/diag", StandIn::Reply::json(403, R"({"error":"diag_off"})"));
        page.sendReport();
        flow.send();
        QVERIFY(TestSupport::waitUntil([&] { return flow.phase() == DiagFlow::Failed; }, 10000));
        // The refusal reaches uploader.remember(), which works on the same defaults as the page.
        // The window was opened only 60 seconds ago, so its age cannot be what closes it.
        QVERIFY(!page.diagOpen());
        QVERIFY(page.codeLine().isEmpty());
    }
};

SHUOJIAN_GUI_TEST_MAIN(TestDiagFlow)
#include "test_diag_flow.moc"
