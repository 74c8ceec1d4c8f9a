// Service errors: their texts, which ones are retried, and the retry convention end to end.
#include "common/L10n.h"
#include "cloud/CloudError.h"
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"

using Cloud::CloudError;
using Cloud::ServiceError;

// Lets the table column with the expected waits be stored and fetched.
Q_DECLARE_METATYPE(std::vector<double>)

namespace {
Error url(qint64 code) { return Error(ErrorDomain::url, code); }

// "url:-1001", "http:503", "bad", "seg", "cancel", "other", "ok"
Cloud::Outcome<QString> outcomeOf(const QString& step) {
    if (step == QLatin1String("ok"))
        return QStringLiteral("text");
    // The prefix "url:" is 4 characters, so mid(4) leaves the signed code: "url:-1001" gives
    // -1001.
    if (step.startsWith(QLatin1String("url:")))
        return url(step.mid(4).toLongLong());
    if (step.startsWith(QLatin1String("http:")))
        return CloudError::http(step.mid(5).toInt());
    if (step == QLatin1String("bad"))
        return CloudError::badReply();
    if (step == QLatin1String("seg"))
        return CloudError::segmentsRetry();
    if (step == QLatin1String("cancel"))
        return Cloud::cancellationError();
    // Reached by "other" and by any word not handled above, so a misspelt step shows up as a POSIX
    // error and not as a success.
    return Error(ErrorDomain::posix, 5);
}

// Turns an outcome back into the short words of the tables, so a failed comparison prints
// something readable. Success is tested first, because the error is read only when there is one.
QString describeOutcome(const Cloud::Outcome<QString>& r) {
    if (r.ok())
        return QStringLiteral("ok");
    const ServiceError& e = r.error();
    // Cancellation is asked before the other kinds so that it gets its own word whatever form the
    // error has inside.
    if (e.isCancellation())
        return QStringLiteral("cancel");
    // The pointer is null when the error did not come from the service layer. The last line then
    // reads the platform error, giving for example "NSPOSIXErrorDomain:5".
    if (const CloudError* c = e.cloud()) {
        switch (c->kind()) {
        case CloudError::Kind::http:
            return QStringLiteral("http:%1").arg(c->status());
        case CloudError::Kind::net:
            return QStringLiteral("net:") + c->netText();
        case CloudError::Kind::badReply:
            return QStringLiteral("bad");
        case CloudError::Kind::offline:
            return QStringLiteral("offline");
        case CloudError::Kind::segmentsRetry:
            return QStringLiteral("seg");
        }
    }
    return QStringLiteral("%1:%2").arg(e.platform()->domain).arg(e.platform()->code);
}
}  // namespace

class CloudErrorsTest : public QObject {
    Q_OBJECT

    TestSettings settings;

private slots:
    void initTestCase() {
        // The expected texts are the Chinese ones, so the language is fixed before the first test.
        // The cache is cleared afterwards, as a language looked up earlier could otherwise stay in
        // use.
        settings.set(QStringLiteral("language"), QStringLiteral("zh"));
        L10n::clearCache();
    }

    // Known statuses have their own text. The rest fall into two groups: unlisted codes from 500
    // up, such as 501 and 599, are a cloud error, while 418, 201 and -7 count as a refused
    // request.
    void statusTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        // 0 stands for no HTTP status at all and must not fall into the refused group.
        QTest::newRow("0") << 0 << "沒有回應";
        QTest::newRow("400") << 400 << "請求格式不對";
        QTest::newRow("401") << 401 << "沒有權限";
        QTest::newRow("403") << 403 << "沒有權限";
        QTest::newRow("404") << 404 << "找不到服務";
        QTest::newRow("413") << 413 << "錄音檔太大";
        QTest::newRow("429") << 429 << "太多人在用，稍後再試";
        QTest::newRow("500") << 500 << "雲端內部錯誤";
        QTest::newRow("502") << 502 << "雲端忙碌，稍後再試";
        QTest::newRow("503") << 503 << "雲端忙碌，稍後再試";
        QTest::newRow("504") << 504 << "雲端逾時";
        QTest::newRow("418") << 418 << "請求被拒";
        QTest::newRow("201") << 201 << "請求被拒";
        QTest::newRow("negative") << -7 << "請求被拒";
        QTest::newRow("599") << 599 << "雲端出錯";
        QTest::newRow("501") << 501 << "雲端出錯";
    }
    void statusTexts() {
        QFETCH(int, status);
        QFETCH(QString, text);
        QCOMPARE(Cloud::statusText(status), text);
    }

    void descriptions_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("text");
        // The description wraps the code and the text from statusText: 503 gives "503 雲端忙碌，稍後再試"
        // inside the brackets.
        QTest::newRow("http 503") << "http:503" << "雲端暫時出錯（503 雲端忙碌，稍後再試）";
        QTest::newRow("http 0") << "http:0" << "雲端暫時出錯（0 沒有回應）";
        QTest::newRow("bad reply") << "bad" << "雲端回應看不懂";
        // This kind carries no status of its own in the test, yet its text names 409.
        QTest::newRow("segments") << "seg" << "雲端暫時出錯（409）";
    }
    void descriptions() {
        QFETCH(QString, step);
        QFETCH(QString, text);
        // cloud() is dereferenced without a test, so the rows may use only steps that build a
        // CloudError; "other" or a url step would not do.
        QCOMPARE(outcomeOf(step).error().cloud()->errorDescription(), text);
        // outcomeOf has no word for these two kinds, so they are checked directly, once with each
        // row.
        QCOMPARE(CloudError::net(QStringLiteral("逾時 -1001")).errorDescription(), QStringLiteral("連不上雲端（逾時 -1001）"));
        QCOMPARE(CloudError::offline().errorDescription(), QStringLiteral("沒有網路"));
    }

    void netErrorTexts_data() {
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("text");
        // The code stays behind the text, so several codes can share one wording and still be told
        // apart, as -1003, -1004 and -1006 do.
        QTest::newRow("timed out") << qint64(-1001) << "逾時 -1001";
        QTest::newRow("cannot connect") << qint64(-1004) << "連不到主機 -1004";
        QTest::newRow("cannot find host") << qint64(-1003) << "連不到主機 -1003";
        QTest::newRow("dns") << qint64(-1006) << "連不到主機 -1006";
        QTest::newRow("lost") << qint64(-1005) << "連線中斷 -1005";
        QTest::newRow("tls") << qint64(-1200) << "安全連線失敗 -1200";
        QTest::newRow("untrusted") << qint64(-1202) << "安全連線失敗 -1202";
        QTest::newRow("bad server response") << qint64(-1011) << "網路錯誤 -1011";
        // Here -1009 gets just the general wording. Turning it into the offline error is the work
        // of withRetry, tested in retryConvention.
        QTest::newRow("offline") << qint64(-1009) << "網路錯誤 -1009";
    }
    void netErrorTexts() {
        QFETCH(qint64, code);
        QFETCH(QString, text);
        QCOMPARE(Cloud::netErrorText(url(code)), text);
    }

    // A code is accepted only from a JSON object whose "error" is a string. Other types, other
    // shapes and bodies that are not JSON give none, without failing.
    void errorCodeOfBodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");  // "<none>" for none
        QTest::newRow("string") << QByteArray(R"({"error":"quota"})") << "quota";
        QTest::newRow("number") << QByteArray(R"({"error":5})") << "<none>";
        QTest::newRow("null") << QByteArray(R"({"error":null})") << "<none>";
        QTest::newRow("missing") << QByteArray(R"({"text":"x"})") << "<none>";
        QTest::newRow("array") << QByteArray(R"(["error"])") << "<none>";
        QTest::newRow("not json") << QByteArray("<html>502</html>") << "<none>";
        QTest::newRow("empty") << QByteArray() << "<none>";
        // The code ends up in log lines, so it must not be able to start a new one. The line feed,
        // the carriage return and U+2028 each become one "?": one before the date and two at the
        // end.
        QTest::newRow("forged log line") << QByteArray("{\"error\":\"x\\n01-01 00:00:00.000 fake\\r\\u2028\"}")
                                         << "x?01-01 00:00:00.000 fake??";
        // Codes are cut after 60 characters, so 100 letters come back as 60.
        QTest::newRow("100 chars") << (QByteArray("{\"error\":\"") + QByteArray(100, 'e') + "\"}")
                                   << QString(60, QLatin1Char('e'));
        // Characters, not UTF-16 units or bytes: 70 emoji give 60 emoji.
        const char32_t grin = 0x1F600;
        // Each of these emoji takes two UTF-16 units. Cutting at 60 units would leave 30 of them,
        // and an odd limit could split one in half.
        QString emoji;
        for (int i = 0; i < 70; ++i)
            emoji += QString::fromUcs4(&grin, 1);
        // left() counts UTF-16 units, so 120 units are the 60 emoji expected.
        QTest::newRow("emoji") << (QByteArray("{\"error\":\"") + emoji.toUtf8() + "\"}") << emoji.left(120);
    }
    void errorCodeOfBodies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QCOMPARE(Cloud::errorCode(body).value_or(QStringLiteral("<none>")), code);
    }

    void retryable_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("retry");
        // Connection failures that may pass by themselves. The row names double as the codes.
        for (const char* c : {"-1001", "-1005", "-1004", "-1003", "-1006", "-1200", "-1008"})
            QTest::newRow(c) << QStringLiteral("url:") + QLatin1String(c) << true;
        // A second try is not expected to help with these. Sharing a wording says nothing about
        // retrying: -1200 and -1202 both read "安全連線失敗", but only -1200 is retried.
        for (const char* c : {"-1009", "-1020", "-999", "-1011", "-1202", "-1", "-1103"})
            QTest::newRow(c) << QStringLiteral("url:") + QLatin1String(c) << false;
        QTest::newRow("http 500") << "http:500" << true;
        QTest::newRow("http 503") << "http:503" << true;
        // 408 is the one retried status below 500 in this table; 404, 413 and 499 are final.
        QTest::newRow("http 408") << "http:408" << true;
        QTest::newRow("http 404") << "http:404" << false;
        QTest::newRow("http 413") << "http:413" << false;
        QTest::newRow("http 499") << "http:499" << false;
        QTest::newRow("bad reply") << "bad" << false;
        QTest::newRow("segments") << "seg" << false;
        QTest::newRow("cancellation") << "cancel" << false;
        QTest::newRow("posix") << "other" << false;
    }
    void retryable() {
        QFETCH(QString, step);
        QFETCH(bool, retry);
        QCOMPARE(Cloud::isRetryable(outcomeOf(step).error(), Cloud::noRetryCodes), retry);
    }
    // The caller's list takes away codes that would otherwise be retried and leaves the others
    // alone: with {-1001}, the time-out is final while -1004 is still retried.
    void callerNoRetryListWins() {
        QVERIFY(!Cloud::isRetryable(ServiceError(url(-1001)), {-1001}));
        QVERIFY(Cloud::isRetryable(ServiceError(url(-1004)), {-1001}));
    }

    // Each row scripts the answers of a whole exchange and states the waits, the previous error
    // handed to each attempt and the final outcome. There are at most three attempts, with waits
    // of 1 and 2 seconds between them.
    void retryConvention_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("cancelAfter");  // stop the task after this attempt; 0 never
        QTest::addColumn<bool>("cancelSleep");  // the wait itself is cut short
        QTest::addColumn<std::vector<double>>("waits");
        QTest::addColumn<QStringList>("prevErrs");  // what each attempt was given ("-" for none)
        QTest::addColumn<QString>("result");

        // After the last attempt the URL error is turned into a net error with its readable text,
        // so the caller never sees the raw -1001.
        QTest::newRow("three time-outs") << QStringList{"url:-1001", "url:-1001", "url:-1001"} << 0 << false
                                         << std::vector<double>{1.0, 2.0}
                                         << QStringList{"-", "URLError-1001", "URLError-1001"} << "net:逾時 -1001";
        QTest::newRow("503 twice then text") << QStringList{"http:503", "http:503", "ok"} << 0 << false
                                             << std::vector<double>{1.0, 2.0}
                                             << QStringList{"-", "http503", "http503"} << "ok";
        QTest::newRow("time-out, 408, bad reply") << QStringList{"url:-1001", "http:408", "bad"} << 0 << false
                                                  << std::vector<double>{1.0, 2.0}
                                                  << QStringList{"-", "URLError-1001", "http408"} << "bad";
        QTest::newRow("not connected") << QStringList{"url:-1009"} << 0 << false << std::vector<double>{}
                                       << QStringList{"-"} << "offline";
        // The code -999 says that the request was cancelled, not by whom. If the task is still
        // running it is reported as offline; the next row requests a stop during the attempt and
        // gets a cancellation.
        QTest::newRow("url cancelled, task running") << QStringList{"url:-999"} << 0 << false
                                                     << std::vector<double>{} << QStringList{"-"} << "offline";
        QTest::newRow("url cancelled, task cancelled") << QStringList{"url:-999"} << 1 << false
                                                       << std::vector<double>{} << QStringList{"-"} << "cancel";
        QTest::newRow("bad server response") << QStringList{"url:-1011"} << 0 << false << std::vector<double>{}
                                             << QStringList{"-"} << "net:網路錯誤 -1011";
        QTest::newRow("404 kept") << QStringList{"http:404"} << 0 << false << std::vector<double>{}
                                  << QStringList{"-"} << "http:404";
        QTest::newRow("413 kept") << QStringList{"http:413"} << 0 << false << std::vector<double>{}
                                  << QStringList{"-"} << "http:413";
        QTest::newRow("409 kept") << QStringList{"seg"} << 0 << false << std::vector<double>{} << QStringList{"-"}
                                  << "seg";
        QTest::newRow("cancellation passes through") << QStringList{"url:-1001", "cancel"} << 0 << false
                                                     << std::vector<double>{1.0}
                                                     << QStringList{"-", "URLError-1001"} << "cancel";
        // The time-out would be worth a retry, but the stop is noticed before the wait begins, so
        // no wait is recorded.
        QTest::newRow("task cancelled after a time-out") << QStringList{"url:-1001"} << 1 << false
                                                         << std::vector<double>{} << QStringList{"-"} << "cancel";
        // Here the wait does begin, so it is recorded, but it ends early and no second attempt
        // follows.
        QTest::newRow("wait cut short") << QStringList{"url:-1004"} << 0 << true << std::vector<double>{1.0}
                                        << QStringList{"-"} << "cancel";
        // An error from another domain is passed on unwrapped, unlike the URL errors above, which
        // become net or offline.
        QTest::newRow("other error kept") << QStringList{"other"} << 0 << false << std::vector<double>{}
                                          << QStringList{"-"} << "NSPOSIXErrorDomain:5";
    }
    void retryConvention() {
        QFETCH(QStringList, script);
        QFETCH(int, cancelAfter);
        QFETCH(bool, cancelSleep);
        QFETCH(std::vector<double>, waits);
        QFETCH(QStringList, prevErrs);
        QFETCH(QString, result);

        std::stop_source stop;
        QStringList seenPrev;
        std::vector<double> seenWaits;
        int attempts = 0;
        const std::function<Cloud::Outcome<QString>(int, const std::optional<QString>&)> request =
            [&](int attempt, const std::optional<QString>& prev) {
                ++attempts;
                // The attempt number must run 1, 2, 3 in step with the calls. A mismatch returns
                // an error from the domain "test", which no row expects, so the row fails.
                if (attempt != attempts)
                    return Cloud::Outcome<QString>(Error(QStringLiteral("test"), attempt));
                seenPrev << prev.value_or(QStringLiteral("-"));
                // An attempt beyond the script answers "ok". One retry too many then shows as a
                // wrong result and not as an index error.
                const auto r = outcomeOf(script.value(attempt - 1, QStringLiteral("ok")));
                // The stop arrives while the request is under way, and the scripted answer is
                // still returned, so withRetry has to look at the token itself.
                if (attempt == cancelAfter)
                    stop.request_stop();
                return r;
            };
        // The injected wait records its length and returns at once. True means it ran to its end,
        // false that it was cut short.
        const auto r = Cloud::withRetry<QString>(stop.get_token(), request, [&](std::stop_token, double s) {
            seenWaits.push_back(s);
            return !cancelSleep;
        });
        QCOMPARE(describeOutcome(r), result);
        QCOMPARE(seenWaits, waits);
        QCOMPARE(seenPrev, prevErrs);
        QCOMPARE(attempts, int(prevErrs.size()));
    }

    // Uses the built-in wait, which would last 1 second after the first failure. The stop comes
    // after about 150 ms, so finishing within 900 ms shows that the wait itself was woken and not
    // merely checked at its end.
    void realWaitsEndEarlyWhenCancelled() {
        std::stop_source stop;
        QElapsedTimer el;
        el.start();
        std::thread t([&] {
            QThread::msleep(150);
            stop.request_stop();
        });
        int attempts = 0;
        const auto r = Cloud::withRetry<QString>(stop.get_token(), [&](int, const std::optional<QString>&) {
            ++attempts;
            return Cloud::Outcome<QString>(url(-1001));
        });
        // Joined before the first check, because a failing check returns from the slot and a
        // thread still joinable at that point would terminate the program.
        t.join();
        QVERIFY(r.error().isCancellation());
        QCOMPARE(attempts, 1);
        QVERIFY(el.elapsed() < 900);
    }
};

SHUOJIAN_TEST_MAIN(CloudErrorsTest)
#include "test_cloud_errors.moc"
