/*
 * Pins down how a diagnostic report is built, trimmed, hashed, shown and sent, and how the answer
 * to it is read. DiagFilter turns raw log text into short lines and counts what it rejects,
 * DiagReport holds those lines with cleaned device facts and turns them into JSON, DiagSendResult
 * interprets the HTTP reply, and DiagLast decides whether an earlier code may still be shown. The
 * checks compare exact text, because the report id is a hash over the JSON bytes, so a changed key
 * order or escape shows up here as a different id.
 */
#include "logic/DiagFilter.h"
#include "logic/DiagLast.h"
#include "logic/DiagReport.h"
#include "logic/DiagSendResult.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using OptString = std::optional<QString>;
// QTest::addColumn and QFETCH carry values through the Qt meta-type system, so both types must be
// registered. The macro has to stand at global scope, which is why it is outside the anonymous
// namespace.
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(DiagSendResult)

namespace {
// The number at the end makes each line distinct, so a test can tell which lines survived a cut
// and not just how many.
QString micLine(int i) { return QStringLiteral("09-14T08:05:31.042 I mic ev=q_flush n=%1").arg(i); }
}  // namespace

// Qt Test runs the private slots in declaration order. A slot whose name ends in _data is not a
// test itself: it fills the table for the slot of the same name without the suffix, which then
// runs once per row.
class TestDiagReport : public QObject {
    Q_OBJECT

private slots:
    void deviceFacts() {
        // A version that is not purely dotted numbers becomes "0" as a whole; the good part "1.4"
        // is not rescued.
        QCOMPARE(DiagReport::cleanVersion(QStringLiteral("1.4 beta")), QStringLiteral("0"));
        QCOMPARE(DiagReport::cleanVersion(QStringLiteral("1.4.2")), QStringLiteral("1.4.2"));
        QCOMPARE(DiagReport::cleanVersion(QString()), QStringLiteral("0"));
        QCOMPARE(DiagReport::cleanBuild(QString()), QStringLiteral("0"));
        QCOMPARE(DiagReport::cleanBuild(QStringLiteral("57")), QStringLiteral("57"));
        // A build number is stricter than a version: a dot is enough to turn it into "0".
        QCOMPARE(DiagReport::cleanBuild(QStringLiteral("10.0")), QStringLiteral("0"));
        // The length limit is 32 characters. A longer model is not shortened but replaced by the
        // second argument, the fallback, which is empty here.
        QCOMPARE(DiagReport::cleanModel(QString(33, QLatin1Char('a')), QString()), QString());
        QCOMPARE(DiagReport::cleanModel(QString(32, QLatin1Char('a')), QString()), QString(32, QLatin1Char('a')));
        QCOMPARE(DiagReport::cleanModel(QStringLiteral("Mac Pro"), QString()), QString());
        // An underscore disqualifies the model just as the space above does, and now the fallback
        // shows through. Surrounding white space is trimmed before the check, so the next case
        // passes.
        QCOMPARE(DiagReport::cleanModel(QStringLiteral("Mac_Pro"), QStringLiteral("fb")), QStringLiteral("fb"));
        QCOMPARE(DiagReport::cleanModel(QStringLiteral("  MacBookPro18,3\n"), QString()), QStringLiteral("MacBookPro18,3"));
        QCOMPARE(DiagReport::cleanModel(std::nullopt, QStringLiteral("fb")), QStringLiteral("fb"));
        QCOMPARE(DiagReport::shortDeviceCode(QStringLiteral("A1B2-C3D4")), QStringLiteral("a1b2"));
        // Only hex digits count, wherever they stand, and four are needed. "xyz-12-a" yields just
        // 1, 2 and a, so the result is empty, while "zz9f-zz0e" yields 9, f, 0 and e.
        QCOMPARE(DiagReport::shortDeviceCode(QStringLiteral("xyz-12-a")), QString());
        QCOMPARE(DiagReport::shortDeviceCode(QStringLiteral("zz9f-zz0e")), QStringLiteral("9f0e"));
    }

    void osFromRelease_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The result is built from NAME and VERSION_ID, not PRETTY_NAME, and the "GNU/Linux" part
        // is dropped. "Fedora Linux" below keeps its second word.
        QTest::newRow("debian") << QStringLiteral("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                                  "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n")
                                << QStringLiteral("Debian 12");
        QTest::newRow("ubuntu") << QStringLiteral("NAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\n") << QStringLiteral("Ubuntu 24.04");
        QTest::newRow("fedora, unquoted") << QStringLiteral("NAME=Fedora Linux\nVERSION_ID=40\n") << QStringLiteral("Fedora Linux 40");
        // Without a VERSION_ID the name stands alone, with no trailing space.
        QTest::newRow("rolling") << QStringLiteral("NAME=\"Arch Linux\"\nID=arch\n") << QStringLiteral("Arch Linux");
        QTest::newRow("nothing") << QString() << QString();
    }
    void osFromRelease() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(DiagReport::osFromRelease(text), expected);
    }

    void netLine_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<OptString>("expected");
        // Output order is fixed and does not follow the record: http comes first in the JSON but
        // lands after audio_kb. Bytes become whole units of 1024, so 52000 gives 50, and host is
        // written as srv.
        QTest::newRow("example") << QStringLiteral(R"({"kind":"t","http":200,"rid":"00ab12cd","attempt":1,"audio_bytes":52000,"ok":true,"net":"wifi","host":"main","app":"1.4.2"})")
                                 << OptString(QStringLiteral("I net ev=net kind=t rid=00ab12cd attempt=1 audio_kb=50 http=200 ok=1 net=wifi srv=main app=1.4.2"));
        // An all-digit rid costs only that field. Compare the "rid a1234567" row below, where the
        // whole record is rejected.
        QTest::newRow("digit rid left out") << QStringLiteral(R"({"kind":"s","http":200,"rid":"1234567"})")
                                            << OptString(QStringLiteral("I net ev=net kind=s http=200"));
        // For the times, -1 is accepted while -2 and 1000000 are left out. The size rounds down
        // and not towards zero, so -5 bytes give -1. A boolean attempt is not taken as the number
        // 1.
        QTest::newRow("bounds") << QStringLiteral(R"({"kind":"t","http":500,"t_upload_start":-1,"t_upload_done":1000000,"pre_ms":-2,"audio_bytes":-5,"attempt":true})")
                                << OptString(QStringLiteral("I net ev=net kind=t t_upload_start=-1 audio_kb=-1 http=500"));
        // Unknown keys and unacceptable values vanish quietly while the line survives, since kind
        // and http are valid. An http of 0 is a valid number.
        QTest::newRow("unknown keys and values") << QStringLiteral(R"({"kind":"t","http":0,"v":3,"net":"lte","host":"other","app":"1.4 b","err":"bad err","ok":"yes"})")
                                                 << OptString(QStringLiteral("I net ev=net kind=t http=0"));
        QTest::newRow("err") << QStringLiteral(R"({"kind":"t","http":0,"err":"timeout"})")
                             << OptString(QStringLiteral("I net ev=net kind=t http=0 err=timeout"));
        // From here on the record itself is refused, giving no value instead of a shorter line. A
        // numeric http and a known kind are both required.
        QTest::newRow("no http") << QStringLiteral(R"({"kind":"t"})") << OptString();
        QTest::newRow("http text") << QStringLiteral(R"({"kind":"t","http":"200"})") << OptString();
        QTest::newRow("kind x") << QStringLiteral(R"({"kind":"x","http":200})") << OptString();
        // This err has 24 letters and no space. Unlike "bad err" above, which is merely left out,
        // it makes the whole record fail.
        QTest::newRow("err of 24") << QStringLiteral(R"({"kind":"t","http":0,"err":"abcdefghijklmnopqrstuvwx"})") << OptString();
        QTest::newRow("rid a1234567") << QStringLiteral(R"({"kind":"t","http":200,"rid":"a1234567"})") << OptString();
        QTest::newRow("not json") << QStringLiteral("{kind") << OptString();
        QTest::newRow("array") << QStringLiteral("[1]") << OptString();
    }
    void netLine() {
        QFETCH(QString, record);
        QFETCH(OptString, expected);
        QCOMPARE(DiagFilter::netLine(record), expected);
    }

    void netLineStamp() {
        // The stamp is written in local time, so the zone is fixed to get a predictable result.
        // tzset makes the C library read the changed variable. The setting lasts for the rest of
        // the process, so later slots run in UTC too.
        qputenv("TZ", "UTC");
        tzset();
        QCOMPARE(DiagFilter::netLine(QStringLiteral(R"({"kind":"t","http":200,"ts":1726301131042})")),
                 OptString(QStringLiteral("09-14T08:05:31.042 I net ev=net kind=t http=200")));
        // A ts of 0 gives no stamp, but the line is kept.
        QCOMPARE(DiagFilter::netLine(QStringLiteral(R"({"kind":"t","http":200,"ts":0})")),
                 OptString(QStringLiteral("I net ev=net kind=t http=200")));
        const DiagFilter::Lines lines =
            DiagFilter::netLines(QStringLiteral("{\"kind\":\"t\",\"http\":1}\n\n{\"kind\":\"x\"}\n{\"kind\":\"s\",\"http\":2}"), 50);
        // Four input lines: two valid, one blank and one with an unknown kind. The blank one is
        // skipped without being counted, so dropped is 1 and not 2.
        QCOMPARE(lines.lines.size(), 2);
        QCOMPARE(lines.dropped, 1);
        QCOMPARE(lines.droppedByClass.value(QStringLiteral("net:rejected")), 1);
    }

    void limitsLongAndMany() {
        DiagReport r;
        // Every 14th line is made longer than 300 characters, which is 50 of the 700.
        for (int i = 0; i < 700; ++i)
            r.mic << (i % 14 == 0 ? micLine(i) + QStringLiteral(" x=") + QString(300, QLatin1Char('a')) : micLine(i));
        r.dropped = 5;
        r.applyLimits();
        QCOMPARE(r.mic.size(), 600);
        // Long lines go first, leaving 650, then the cap of 600 removes 50 more. Together with the
        // 5 already counted, 5 + 50 + 50 = 105: applyLimits adds to the existing count and does
        // not reset it.
        QCOMPARE(r.dropped, 105);
        QCOMPARE(r.droppedByClass.value(QStringLiteral("limit:long_line")), 50);
        QCOMPARE(r.droppedByClass.value(QStringLiteral("limit:max_lines")), 50);
        // The newest line must survive the cap.
        QCOMPARE(r.mic.last(), micLine(699));
        // Exactly 300 user-perceived characters stay.
        DiagReport e;
        e.net << QString(300, QLatin1Char('a')) << QString(301, QLatin1Char('a'));
        e.applyLimits();
        QCOMPARE(e.net.size(), 1);
    }

    void limitsSize() {
        DiagReport r;
        // The padding keeps each line under 300 characters and each list has only 300 lines, so
        // the other two limits stay quiet. At roughly 240 characters a line, 600 lines exceed
        // 100000 bytes and only the size limit acts.
        const QString pad = QStringLiteral(" v=") + QString(200, QLatin1Char('b'));
        for (int i = 0; i < 300; ++i) {
            r.mic << micLine(i) + pad;
            r.net << micLine(1000 + i) + pad;
        }
        r.applyLimits();
        const qint64 removed = r.droppedByClass.value(QStringLiteral("limit:size"));
        QVERIFY(removed > 0);
        QCOMPARE(r.dropped, removed);
        // The size is measured on baseJSON with 120 bytes held back. The report_id and client_ts
        // that jsonWithId appends take 73 bytes with a 13-digit time, so the finished text still
        // fits.
        QVERIFY(r.baseJSON().toUtf8().size() + 120 <= 100000);
        // The oldest mic line goes first when both lists are equally long.
        QCOMPARE(r.mic.size() + r.net.size(), 600 - removed);
        // With equal lists mic loses a line first, so it may end up one shorter than net but never
        // longer.
        QVERIFY(r.mic.size() <= r.net.size());
        QVERIFY(r.net.size() - r.mic.size() <= 1);
        QVERIFY(!r.mic.contains(micLine(0) + pad));
        QCOMPARE(r.mic.last(), micLine(299) + pad);
    }

    void droppedIsClamped() {
        DiagReport r;
        r.dropped = 5000000;
        r.applyLimits();
        QCOMPARE(r.dropped, 1000000);
        // dropped is the last key of baseJSON, so the clamped value can be checked at the end of
        // the text.
        QVERIFY(r.baseJSON().endsWith(QStringLiteral("\"dropped\":1000000}")));
    }

    void jsonOfEmptyReport() {
        DiagReport r;
        r.appVersion = QStringLiteral("1.0");
        r.build = QStringLiteral("0");
        r.os = QStringLiteral("Debian 12");
        r.lang = QStringLiteral("zh-Hans");
        r.clientTs = 1700000000123;
        const QString base = QStringLiteral(
            R"({"v":1,"platform":"mac","app_version":"1.0","build":"0","model":"","os":"Debian 12","lang":"zh-Hans","device_code":"","logs":{"mic":[],"net_timing":[]},"dropped":0})");
        QCOMPARE(r.baseJSON(), base);
        // The id is the first 32 hex digits, or 16 bytes, of the SHA-256 over the UTF-8 bytes of
        // baseJSON.
        const QString id = QString::fromLatin1(QCryptographicHash::hash(base.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
        QCOMPARE(r.reportId(), id);
        // The closing brace is cut off and the two extra keys are appended. The id therefore
        // cannot be part of the text it is computed from.
        QCOMPARE(r.jsonWithId(), base.chopped(1) + QStringLiteral(",\"report_id\":\"") + id + QStringLiteral("\",\"client_ts\":1700000000123}"));
        QCOMPARE(r.jsonData(), r.jsonWithId().toUtf8());
        QCOMPARE(r.rows().size(), 4);
        QCOMPARE(r.rows()[0], (DiagReport::Row{QStringLiteral("版本、電腦型號"), QStringLiteral("1.0 (0)")}));
        QCOMPARE(r.rows()[1].value, QStringLiteral("Debian 12, zh-Hans"));
        QCOMPARE(r.rows()[3], (DiagReport::Row{QStringLiteral("收音與連線的技術紀錄"), QStringLiteral("0")}));
        // The comparisons above are on plain text; this confirms that a real JSON parser accepts
        // the result.
        const QJsonDocument doc = QJsonDocument::fromJson(r.jsonData());
        QVERIFY(doc.isObject());
        QCOMPARE(doc.object().value(QStringLiteral("report_id")).toString(), id);
    }

    // The preview's two rows of facts join what there is; an empty fact leaves no comma behind.
    void previewFacts_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // Qt Test converts plain string literals to QString for these columns, so no
        // QStringLiteral is needed.
        QTest::newRow("all there") << "ThinkPad-X1" << "Debian 12" << "de" << "1.10 (10), ThinkPad-X1"
                                   << "Debian 12, de";
        QTest::newRow("no DMI data") << "" << "Debian 12" << "de" << "1.10 (10)" << "Debian 12, de";
        QTest::newRow("no system text") << "X1" << "" << "de" << "1.10 (10), X1" << "de";
        QTest::newRow("no language") << "X1" << "Debian 12" << "" << "1.10 (10), X1" << "Debian 12";
        QTest::newRow("nothing") << "" << "" << "" << "1.10 (10)" << "";
    }
    void previewFacts() {
        QFETCH(QString, model);
        QFETCH(QString, os);
        QFETCH(QString, lang);
        QFETCH(QString, first);
        QFETCH(QString, second);
        DiagReport r;
        r.appVersion = QStringLiteral("1.10");
        r.build = QStringLiteral("10");
        r.model = model;
        r.os = os;
        r.lang = lang;
        QCOMPARE(r.rows()[0].value, first);
        QCOMPARE(r.rows()[1].value, second);
    }

    void reportIdCoversEverythingButTime() {
        DiagReport a;
        a.mic << micLine(1);
        DiagReport b = a;
        b.clientTs = 42;
        // clientTs is absent from baseJSON, so the same content gives the same id at a different
        // time. Only the full text differs.
        QCOMPARE(a.reportId(), b.reportId());
        QVERIFY(a.jsonWithId() != b.jsonWithId());
        for (auto change : std::vector<std::function<void(DiagReport&)>>{
                 [](DiagReport& r) { r.appVersion = QStringLiteral("2"); },
                 [](DiagReport& r) { r.model = QStringLiteral("m"); },
                 [](DiagReport& r) { r.lang = QStringLiteral("en"); },
                 [](DiagReport& r) { r.deviceCode = QStringLiteral("abcd"); },
                 [](DiagReport& r) { r.net << QStringLiteral("I net ev=net"); },
                 [](DiagReport& r) { r.dropped = 1; },
             }) {
            // Each change starts from a fresh copy of a, so every entry has to alter the id on its
            // own. A field added to baseJSON needs its own entry here to be covered.
            DiagReport c = a;
            change(c);
            QVERIFY(c.reportId() != a.reportId());
        }
    }

    void jsonString() {
        // Backslash and quote are escaped, but the slash stays as it is.
        QCOMPARE(DiagReport::jsonString(QStringLiteral("a\\b\"c/d")), QStringLiteral("\"a\\\\b\\\"c/d\""));
        // Control characters use the long lower-case form, even the newline, and 0x7f is escaped
        // as well.
        QCOMPARE(DiagReport::jsonString(QStringLiteral("\n\x7f")), QStringLiteral("\"\\u000a\\u007f\""));
        QCOMPARE(DiagReport::jsonString(QStringLiteral("é字")), QStringLiteral("\"\\u00e9\\u5b57\""));
        // Characters beyond ASCII are written as UTF-16 units, so an emoji becomes a surrogate
        // pair of two escapes.
        QCOMPARE(DiagReport::jsonString(QStringLiteral("😀")), QStringLiteral("\"\\ud83d\\ude00\""));
    }

    void fromFacts() {
        DiagReport::Facts f;
        f.shortVersion = QStringLiteral("1.0");
        f.buildVersion = QStringLiteral("57");
        f.model = QStringLiteral("ThinkPad");
        f.os = QStringLiteral("Debian 12");
        f.lang = QStringLiteral("zh_TW");
        f.deviceCode = QStringLiteral("9f0e77aa11bb");
        // The first line has a space between date and time, which becomes a T, and its Chinese
        // text is replaced by an event name. The second line does not start like a log line and is
        // dropped.
        f.micTail = QStringLiteral("09-14 08:05:31.042 更新：已是最新版本\nnot a line\n");
        f.netTail = QStringLiteral("{\"kind\":\"t\",\"http\":200}\n{\"kind\":\"q\"}\n");
        f.nowMs = 99;
        const DiagReport r = DiagReport::fromFacts(f);
        QCOMPARE(r.appVersion, QStringLiteral("1.0"));
        QCOMPARE(r.build, QStringLiteral("57"));
        QCOMPARE(r.model, QStringLiteral("ThinkPad"));
        QCOMPARE(r.os, QStringLiteral("Debian 12"));
        QCOMPARE(r.lang, QString());  // an underscore is not a language tag
        QCOMPARE(r.deviceCode, QStringLiteral("9f0e"));
        QCOMPARE(r.mic, QStringList{QStringLiteral("09-14T08:05:31.042 I mic ev=upd_latest")});
        QCOMPARE(r.net, QStringList{QStringLiteral("I net ev=net kind=t http=200")});
        // One line was lost from each tail, and the total matches the sum of the per-class counts
        // below.
        QCOMPARE(r.dropped, 2);
        const QMap<QString, qint64> classes = {{QStringLiteral("mic:no_prefix"), 1}, {QStringLiteral("net:rejected"), 1}};
        QCOMPARE(r.droppedByClass, classes);
        QCOMPARE(r.clientTs, 99);
    }

    void parseResponse_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retry");  // null: no header
        QTest::addColumn<DiagSendResult>("expected");
        // The code comes back in upper case, whatever case the server used.
        QTest::newRow("ok") << 200 << QByteArray(R"({"code":"ab12-cd34"})") << QByteArray() << DiagSendResult::ok(QStringLiteral("AB12-CD34"), false);
        QTest::newRow("ok dup") << 200 << QByteArray(R"({"code":"AB12-CD34","dup":true})") << QByteArray() << DiagSendResult::ok(QStringLiteral("AB12-CD34"), true);
        QTest::newRow("dup as text") << 200 << QByteArray(R"({"code":"AB12-CD34","dup":"yes"})") << QByteArray() << DiagSendResult::ok(QStringLiteral("AB12-CD34"), false);
        // Surrounding space is not forgiven in a reply, although DiagLast::normalizeCode trims it.
        QTest::newRow("leading space") << 200 << QByteArray(R"({"code":" AB12-CD34"})") << QByteArray() << DiagSendResult::failed(DiagFail::other);
        QTest::newRow("not json") << 200 << QByteArray("AB12-CD34") << QByteArray() << DiagSendResult::failed(DiagFail::other);
        // Two 403 replies are told apart by the error text in the body: only diag_off gets its own
        // result.
        QTest::newRow("diag off") << 403 << QByteArray(R"({"error":"diag_off"})") << QByteArray() << DiagSendResult::diagOff();
        QTest::newRow("forbidden") << 403 << QByteArray(R"({"error":"forbidden"})") << QByteArray() << DiagSendResult::failed(DiagFail::other);
        QTest::newRow("404") << 404 << QByteArray() << QByteArray() << DiagSendResult::failed(DiagFail::other);
        // The status decides first, so a well-formed code in a 500 reply is ignored.
        QTest::newRow("500") << 500 << QByteArray(R"({"code":"AB12-CD34"})") << QByteArray() << DiagSendResult::failed(DiagFail::other);
        // Status 0 stands for no HTTP answer at all and is reported as a network failure.
        QTest::newRow("no reply") << 0 << QByteArray() << QByteArray() << DiagSendResult::failed(DiagFail::network);
        QTest::newRow("429 120") << 429 << QByteArray() << QByteArray("120") << DiagSendResult::failed(DiagFail::tooMany, 120);
        // The header is trimmed and may carry a sign. The negative value in the next row is passed
        // on unchanged, so the caller has to cope with it.
        QTest::newRow("429 +5") << 429 << QByteArray() << QByteArray(" +5 ") << DiagSendResult::failed(DiagFail::tooMany, 5);
        QTest::newRow("429 -3") << 429 << QByteArray() << QByteArray("-3") << DiagSendResult::failed(DiagFail::tooMany, -3);
        // A date, an empty header or a number too large to hold still means too many requests,
        // just without a waiting time.
        QTest::newRow("429 date") << 429 << QByteArray() << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << DiagSendResult::failed(DiagFail::tooMany);
        QTest::newRow("429 none") << 429 << QByteArray() << QByteArray() << DiagSendResult::failed(DiagFail::tooMany);
        QTest::newRow("429 empty") << 429 << QByteArray() << QByteArray("") << DiagSendResult::failed(DiagFail::tooMany);
        QTest::newRow("429 overflow") << 429 << QByteArray() << QByteArray("99999999999999999999") << DiagSendResult::failed(DiagFail::tooMany);
    }
    void parseResponse() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retry);
        QFETCH(DiagSendResult, expected);
        const std::optional<QByteArray> b = body.isEmpty() ? std::nullopt : std::optional<QByteArray>(body);
        // isNull and not isEmpty, because a default QByteArray stands for a missing header while
        // QByteArray("") stands for one that is present but empty.
        const std::optional<QByteArray> r = retry.isNull() ? std::nullopt : std::optional<QByteArray>(retry);
        QVERIFY(DiagSendResult::parseResponse(status, b, r) == expected);
    }

    void recentCode() {
        const DiagLast last{QStringLiteral("AB12-CD34"), QStringLiteral("id"), 1000};
        // The limit is inclusive: exactly 604800 seconds, or seven days, after the stored time the
        // code is still returned, and one second later it is not.
        QCOMPARE(DiagLast::recentCode(last, 1000 + 604800), OptString(QStringLiteral("AB12-CD34")));
        QCOMPARE(DiagLast::recentCode(last, 1000 + 604801), OptString());
        // A current time before the stored one, as after a clock change, also gives no code.
        QCOMPARE(DiagLast::recentCode(last, 999), OptString());
        // A stored code must already be in normal form; recentCode does not convert it to upper
        // case. normalizeCode does so, and trims, but it will not insert a missing hyphen.
        QCOMPARE(DiagLast::recentCode(DiagLast{QStringLiteral("ab12-cd34"), QString(), 1000}, 1000), OptString());
        QCOMPARE(DiagLast::recentCode(std::nullopt, 1000), OptString());
        QCOMPARE(DiagLast::normalizeCode(QStringLiteral(" ab12-cd34\n")), OptString(QStringLiteral("AB12-CD34")));
        QCOMPARE(DiagLast::normalizeCode(QStringLiteral("AB12CD34")), OptString());
    }
};

SHUOJIAN_TEST_MAIN(TestDiagReport)
#include "test_diag_report.moc"
