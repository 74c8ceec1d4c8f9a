// The service status: /usage refresh outcomes, the stored record, today's units and their count.
#include "common/L10n.h"
#include "cloud/Cloud.h"
#include "cloud/Usage.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Dispatch.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <thread>

using StandIn::Reply;

// Checks Usage and Cloud::refreshUsage() against one service shared by the whole class. There is
// no reset between tests, so requests pile up: tests read the newest one or count from a starting
// value. Isolation comes from the settings instead, as each test that stores something builds its
// own Defaults on a new path and a Usage on top of it. Refreshes run on another thread while this
// one serves the main queue, where the reply is applied; without that they could not finish.
class UsageTest : public QObject {
    Q_OBJECT

    TestSettings settings;
    std::unique_ptr<CloudTestService> cloud;
    StandIn::Server* server = nullptr;
    int n_ = 0;
    // A new number on each call, so no row sees what another stored. A test that needs the same
    // file twice must keep the returned path.
    QString freshPath() { return TestSupport::sandboxRoot() + QStringLiteral("/usage-%1/settings.json").arg(++n_); }

    // Runs the refresh on a worker, as the callers do, while this thread serves the main queue.
    bool refreshOnWorker(Usage& u) { return refreshOnWorker(cloud->client(), u); }
    // result is -1 while the refresh runs, then 1 or 0 for its return value. The lambda refers to
    // locals of this function, so the function may not return before the task has ended.
    bool refreshOnWorker(CloudClient& client, Usage& u) {
        std::atomic<int> result{-1};
        auto task = Task::run([&](std::stop_token st) { result = Cloud::refreshUsage(client, u, st) ? 1 : 0; });
        // Serves events while it waits. On a timeout it aborts the run, since returning would
        // leave the worker writing to a variable that is gone.
        if (!TestSupport::waitUntil([&] { return result >= 0; }, 15000))
            qFatal("refresh did not finish");
        // result is set shortly before the task itself ends; waiting here covers that gap.
        task->wait();
        return result == 1;
    }

private slots:
    void initTestCase() {
        cloud = std::make_unique<CloudTestService>();
        server = &cloud->server();
        settings.set(QStringLiteral("language"), QStringLiteral("zh"));
        // Dropped after the language is set, so that text cached under an earlier language isn't
        // used.
        L10n::clearCache();
    }
    void cleanupTestCase() {
        server = nullptr;
        cloud.reset();
    }

    // Three kinds of outcome. An object with status 200 is stored and turns the state online.
    // Valid JSON of another type, or another status, returns false and leaves the online flag as
    // it was. A 200 body that doesn't parse, or a dropped connection, turns it offline. In the
    // failing cases the old record stays.
    void refreshOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("closeAfter");  // >= 0: the connection drops mid-reply
        QTest::addColumn<bool>("startOnline");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("onlineAfter");
        QTest::addColumn<bool>("stored");

        const QByteArray obj = R"({"device_code":"NEW","diag_open":true,"seg_asr":true,"tr":{"on":true}})";
        QTest::newRow("object") << 200 << obj << qint64(-1) << false << true << true << true;
        QTest::newRow("empty array") << 200 << QByteArray("[]") << qint64(-1) << true << false << true << false;
        // Pairs with the row above, which starts online: together they show that the flag is kept,
        // not set to a fixed value.
        QTest::newRow("array stays offline") << 200 << QByteArray("[1]") << qint64(-1) << false << false << false
                                             << false;
        QTest::newRow("number") << 200 << QByteArray("5") << qint64(-1) << true << false << true << false;
        QTest::newRow("string") << 200 << QByteArray("\"ok\"") << qint64(-1) << true << false << true << false;
        QTest::newRow("null") << 200 << QByteArray("null") << qint64(-1) << true << false << true << false;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << qint64(-1) << true << false << false
                                  << false;
        QTest::newRow("empty body") << 200 << QByteArray() << qint64(-1) << true << false << false << false;
        // One valid value followed by more text is not valid JSON, so the first object must not be
        // picked out and used.
        QTest::newRow("two values") << 200 << QByteArray("{},{}") << qint64(-1) << true << false << false << false;
        QTest::newRow("bad UTF-8") << 200 << QByteArray("{\"a\":\"\xff\xfe\"}") << qint64(-1) << true << false
                                   << false << false;
        // Opens about ten million nested objects and closes none; the parser has to give up with
        // an error, not run out of stack.
        QTest::newRow("10 MB of garbage") << 200 << QByteArray(10 * 1024 * 1024, '{') << qint64(-1) << true << false
                                          << false << false;
        QTest::newRow("503") << 503 << obj << qint64(-1) << true << false << true << false;
        QTest::newRow("503 while offline") << 503 << obj << qint64(-1) << false << false << false << false;
        // The body is a good record, but just status 200 is accepted, not the whole 2xx range.
        QTest::newRow("201 object") << 201 << obj << qint64(-1) << true << false << true << false;
        QTest::newRow("dropped mid-reply") << 200 << obj << qint64(10) << true << false << false << false;
    }
    void refreshOutcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(qint64, closeAfter);
        QFETCH(bool, startOnline);
        QFETCH(bool, result);
        QFETCH(bool, onlineAfter);
        QFETCH(bool, stored);

        Defaults d(freshPath());
        Usage u(d);
        // A recognisable old record, so that a failed refresh can be seen to leave it in place.
        const QVariantMap before{{"device_code", "OLD"}};
        u.setRaw(before);
        u.setOnline(startOnline);
        Reply reply = Reply::json(status, body);
        reply.closeAfterBytes = closeAfter;
        server->enqueue("/usage", reply);

        QCOMPARE(refreshOnWorker(u), result);
        QCOMPARE(u.online(), onlineAfter);
        // Requests of earlier rows are still listed, so the last one belongs to this row.
        const auto req = server->requests("/usage").back();
        QCOMPARE(req.method, QByteArray("GET"));
        QVERIFY(req.header("X-Device-Id").has_value());
        if (stored) {
            QCOMPARE(u.raw().value("device_code").toString(), QStringLiteral("NEW"));
            QCOMPARE(u.raw().value("tr").toMap().value("on"), QVariant(true));
            const QJsonDocument saved = QJsonDocument::fromJson(d.getData(QStringLiteral("usage.json")).value_or(""));
            QCOMPARE(saved.object().value(QStringLiteral("device_code")).toString(), QStringLiteral("NEW"));
            QCOMPARE(d.getBool(QStringLiteral("diag.open")), std::optional<bool>(true));
            // The time is stored in seconds since the epoch while Qt gives milliseconds; ten
            // seconds of slack cover a slow run.
            const double at = d.getDouble(QStringLiteral("diag.openAt")).value_or(0);
            QVERIFY(qAbs(at - double(QDateTime::currentMSecsSinceEpoch()) / 1000.0) < 10);
            QVERIFY(Cloud::diagOpenState(d).has_value());
        } else {
            QCOMPARE(u.raw(), before);
            // Also relies on setRaw() writing nothing to the settings, as the old record was set
            // through it.
            QVERIFY(!d.contains(QStringLiteral("usage.json")));
            QVERIFY(!d.contains(QStringLiteral("diag.open")));
            QVERIFY(!Cloud::diagOpenState(d).has_value());
        }
    }

    // Just a JSON true opens the flag. Text and the number 1 are not converted, so a wrongly typed
    // reply reads as closed.
    void diagFlagFollowsTheRecord_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("open");
        QTest::newRow("absent") << QByteArray("{}") << false;
        QTest::newRow("text") << QByteArray(R"({"diag_open":"yes"})") << false;
        QTest::newRow("number") << QByteArray(R"({"diag_open":1})") << false;
        QTest::newRow("false") << QByteArray(R"({"diag_open":false})") << false;
        QTest::newRow("true") << QByteArray(R"({"diag_open":true})") << true;
    }
    void diagFlagFollowsTheRecord() {
        QFETCH(QByteArray, body);
        QFETCH(bool, open);
        Defaults d(freshPath());
        Usage u(d);
        server->enqueue("/usage", Reply::json(200, body));
        QVERIFY(refreshOnWorker(u));
        const auto state = Cloud::diagOpenState(d);
        // After a stored reply the state is known even when the field was absent: a value of
        // false, unlike the empty optional that a failed refresh leaves in refreshOutcomes().
        QVERIFY(state.has_value());
        QCOMPARE(state->first, open);
    }

    void transportFailureTurnsOffline() {
        Defaults d(freshPath());
        Usage u(d);
        // A port that was just closed: the connection is refused.
        auto gone = std::make_unique<StandIn::Server>();
        // Read before the server is destroyed, since the address is needed after the port has
        // closed.
        const int port = gone->port();
        gone.reset();
        const auto other = cloud->clientAt(QStringLiteral("http://127.0.0.1:%1").arg(port));
        // A new Usage starts online, so one failed refresh must give exactly one change signal.
        QSignalSpy spy(&u, &Usage::onlineChanged);
        QVERIFY(!refreshOnWorker(*other, u));
        QCOMPARE(u.online(), false);
        QCOMPARE(spy.size(), 1);
        QVERIFY(u.raw().isEmpty());
    }

    // The program ends while a refresh waits to apply its reply: the main thread runs no posted
    // work any more and joins the task, which then gives up instead of waiting for ever; the
    // reply is not applied afterwards.
    void cancelledRefreshStopsWaitingForTheMainThread() {
        Defaults d(freshPath());
        Usage u(d);
        // The server still counts the requests of earlier tests, so the wait below is for one more
        // than this.
        const int before = server->count("/usage");
        server->enqueue("/usage", Reply::json(200, R"({"device_code":"NEW"})"));
        std::stop_source stop;
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            Cloud::refreshUsage(cloud->client(), u, stop.get_token());
            finished = true;
        });
        // This thread serves no posted work meanwhile, as a main thread that is ending.
        QVERIFY(server->waitForRequests("/usage", before + 1, 5000));
        // Gives the worker time to receive the reply and start waiting for this thread, so that
        // the stop reaches it in that state and not during the request.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
        // Polls for up to 300 × 10 ms, about 3 seconds, without serving events.
        for (int i = 0; i < 300 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Noted before events are processed: doing that could release a worker that was still
        // waiting, which would then look as if it had given up by itself.
        const bool gaveUp = finished;
        QCoreApplication::processEvents();  // what a worker still waiting would need
        worker.join();
        QVERIFY(gaveUp);
        // Events have been processed by now, so an empty record shows that the cancelled reply was
        // dropped and not merely delayed.
        QVERIFY(u.raw().isEmpty());
    }

    // The record is accepted just as byte data holding a JSON object. The same JSON stored as a
    // string is ignored, and damaged data gives an empty record instead of an error.
    void storedRecordAtStart_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("code");  // device_code of raw, "<empty>" for an empty raw
        QTest::newRow("object") << QVariant(QByteArray(R"({"device_code":"K1"})")) << "K1";
        QTest::newRow("damaged") << QVariant(QByteArray(R"({"device_code":)")) << "<empty>";
        QTest::newRow("array") << QVariant(QByteArray("[1,2]")) << "<empty>";
        QTest::newRow("string, not data") << QVariant(QStringLiteral(R"({"device_code":"K1"})")) << "<empty>";
        QTest::newRow("absent") << QVariant() << "<empty>";
    }
    void storedRecordAtStart() {
        QFETCH(QVariant, stored);
        QFETCH(QString, code);
        Defaults d(freshPath());
        if (stored.isValid())
            d.set(QStringLiteral("usage.json"), stored);
        Usage u(d);
        // The marker keeps an empty record apart from one that merely lacks device_code, which
        // would read as an empty string.
        QCOMPARE(u.raw().isEmpty() ? QStringLiteral("<empty>") : u.raw().value("device_code").toString(), code);
        // Online is the starting state whatever was stored, until a refresh says otherwise.
        QVERIFY(u.online());
    }

    void todayCounterAcrossADayChange() {
        const QTimeZone tz = QTimeZone::systemTimeZone();
        QDateTime now(QDate(2026, 3, 9), QTime(23, 59, 30), tz);
        // Refers to now instead of copying it, so moving now below moves the time that Usage sees.
        auto clock = [&now] { return now; };
        const QString path = freshPath();
        // Days are stored as local midnight in seconds since the epoch, so the expected values are
        // built in the system time zone.
        const double day1 = double(QDateTime(QDate(2026, 3, 9), QTime(0, 0), tz).toMSecsSinceEpoch()) / 1000.0;
        const double day2 = double(QDateTime(QDate(2026, 3, 10), QTime(0, 0), tz).toMSecsSinceEpoch()) / 1000.0;
        {
            Defaults d(path);
            d.set(QStringLiteral("today.units"), qint64(40));
            d.set(QStringLiteral("today.day"), day1);
            Usage u(d, clock);
            QCOMPARE(u.todayUnits(), qint64(40));
            u.addToday(5);
            QCOMPARE(u.todayUnits(), qint64(45));
            QCOMPARE(d.getInt(QStringLiteral("today.units")), std::optional<qint64>(45));
            now = now.addSecs(60);  // past midnight while running: the next add starts a new day
            // Reading alone doesn't start the new day: at 00:00:30 the count is still 45 until
            // something is added.
            QCOMPARE(u.todayUnits(), qint64(45));
            QSignalSpy spy(&u, &Usage::todayUnitsChanged);
            u.addToday(3);
            // The add starts over from 0 and gives 3, not 45 + 3 = 48.
            QCOMPARE(u.todayUnits(), qint64(3));
            QCOMPARE(d.getDouble(QStringLiteral("today.day")), std::optional<double>(day2));
            QVERIFY(spy.size() >= 1);
        }
        {
            // A launch on a later day starts from 0.
            now = QDateTime(QDate(2026, 3, 12), QTime(8, 0), tz);
            // Opens the same file again after the first pair is gone, as a new launch would; it
            // holds 3 units for 10 March.
            Defaults d(path);
            Usage u(d, clock);
            QCOMPARE(u.todayUnits(), qint64(0));
            // The reset is written at construction, not left for the first add.
            QCOMPARE(d.getInt(QStringLiteral("today.units")), std::optional<qint64>(0));
            QVERIFY(d.getDouble(QStringLiteral("today.day")).value_or(0) > day2);
        }
    }

    // Characters are letters and digits; blanks, punctuation and emoji count for nothing. For
    // words, a run of ASCII letters and digits is one, and any other letter or digit is one by
    // itself. "GPT4 是 AI" gives 4 + 1 + 2 = 7 characters and 1 + 1 + 1 = 3 words.
    void units_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("chars");
        QTest::addColumn<qint64>("words");
        QTest::newRow("empty") << QString() << qint64(0) << qint64(0);
        QTest::newRow("two words") << "hello world" << qint64(10) << qint64(2);
        QTest::newRow("Chinese and a word") << "你好 abc" << qint64(5) << qint64(3);
        QTest::newRow("digits and letters") << "123 abc" << qint64(6) << qint64(2);
        QTest::newRow("punctuation splits") << "a-b, c." << qint64(3) << qint64(3);
        // The e and its combining mark count as one character, giving 4 + 2 = 6. As it is not
        // plain ASCII it is a word of its own: "caf", the accented e and "au" make 3, in line with
        // the precomposed row below.
        QTest::newRow("combining mark") << QStringLiteral("cafe\u0301 au") << qint64(6) << qint64(3);
        QTest::newRow("precomposed accent") << QStringLiteral("caf\u00e9") << qint64(4) << qint64(2);
        QTest::newRow("full-width digits") << QStringLiteral("\uff11\uff12") << qint64(2) << qint64(2);
        QTest::newRow("Chinese run") << "說箋很好" << qint64(4) << qint64(4);
        QTest::newRow("emoji and blanks") << QString::fromUtf8("\xf0\x9f\x98\x80  \n") << qint64(0) << qint64(0);
        QTest::newRow("mixed") << "GPT4 是 AI" << qint64(7) << qint64(3);
    }
    void units() {
        QFETCH(QString, text);
        QFETCH(qint64, chars);
        QFETCH(qint64, words);
        QCOMPARE(Usage::units(text, false), chars);
        QCOMPARE(Usage::units(text, true), words);
    }

    // Covers a number with two separators and zero, which must show a digit and not an empty
    // string.
    void formatUnitsGroupsDigits() {
        QCOMPARE(Usage::formatUnits(1234567), QStringLiteral("1,234,567"));
        QCOMPARE(Usage::formatUnits(0), QStringLiteral("0"));
    }
};

SHUOJIAN_TEST_MAIN(UsageTest)
#include "test_usage.moc"
