// The announcement feed: the value rules, the reply, items, update offer and notes as tables, the
// language fallbacks, hostile replies, and the request against the local stand-in (sizes around
// the limit, unusable replies, a stalled reply).
#include "platform/http/Http.h"
#include "service/AnnounceFeed.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace AnnounceFeed;

namespace {
// One JSON value from its text ("[v]" parsed, first element taken), so numbers keep their form.
QJsonValue js(const QByteArray& text) {
    // QJsonDocument takes an array or an object at the top level, so a bare 120.5 or "text" has to
    // be wrapped before it can be parsed.
    const QJsonDocument d = QJsonDocument::fromJson("[" + text + "]");
    // Text that does not parse gives a null document, whose array() is empty, so a typo in a table
    // row shows up as Undefined, the same as a missing field.
    return d.array().isEmpty() ? QJsonValue(QJsonValue::Undefined) : d.array().at(0);
}
// For bodies the test expects to be accepted. A refused body ends the whole run through qFatal,
// because the callers compare fields and have no use for an empty optional; refusals are tested on
// parseBody directly.
AnnounceData parsed(const QByteArray& body) {
    const auto d = parseBody(body);
    if (!d)
        qFatal("reply did not parse");
    return *d;
}
}  // namespace

// The parsing tests call the feed's functions on literal JSON and need no server. The fetch tests
// go through source(), which ties the shared server, session and log together. Qt Test runs a slot
// ending in _data first and then the slot of the same name once for each row.
class AnnounceFeedTest : public QObject {
    Q_OBJECT
    std::unique_ptr<StandIn::Server> server;
    // Owned here and lent to each Source as a raw pointer, so it has to outlive the fetch calls
    // made with it.
    std::unique_ptr<Http::Session> session;
    LogSink log;

    // Builds a fresh Source on each call, so a test can change apiBase in its own copy without
    // disturbing the others. It dereferences server, so it works only after initTestCase.
    Source source() {
        Source s;
        s.session = session.get();
        s.apiBase = server->baseUrl();
        // fetchOutcomes expects exactly this text back in the X-Device-Id header; change both
        // together.
        s.deviceId = QStringLiteral("0123456789abcdef");
        s.log = log.fn();
        return s;
    }

private slots:
    // Qt Test calls this once, before the first test. Server, session and log then live on through
    // all tests, which is why the fetch tests clear what they are about to check.
    void initTestCase() {
        server = std::make_unique<StandIn::Server>();
        // The 15 is the session limit in seconds that stalledReply measures against; raising or
        // lowering it changes what that test proves.
        session = std::make_unique<Http::Session>(QStringLiteral("feed"), 15, 40);
    }

    void wholeNumberRule_data() {
        QTest::addColumn<QByteArray>("json");  // "" = missing
        QTest::addColumn<qint64>("expected");   // -999999 = nothing
        // The marker shares the column with real results, so no row can test -999999 itself as a
        // valid number.
        const qint64 none = -999999;
        // A JSON number counts as whole by its value, so 120.0 passes. The same characters inside
        // a string do not: text must be an optional sign and digits, without a point or exponent.
        QTest::newRow("120.0") << QByteArray("120.0") << qint64(120);
        QTest::newRow("120.5") << QByteArray("120.5") << none;
        QTest::newRow("true") << QByteArray("true") << none;
        QTest::newRow("null") << QByteArray("null") << none;
        QTest::newRow("missing") << QByteArray("") << none;
        QTest::newRow("text 120.0") << QByteArray("\"120.0\"") << none;
        QTest::newRow("text 1e3") << QByteArray("\"1e3\"") << none;
        // The bound on JSON numbers excludes 1e12 itself: 999999999999 is taken, 1000000000000 is
        // not. It does not apply to text, where 5000000000000 passes and only the int64 range
        // limits the value.
        QTest::newRow("1e12") << QByteArray("1e12") << none;
        QTest::newRow("just below 1e12") << QByteArray("999999999999") << qint64(999999999999);
        QTest::newRow("-5") << QByteArray("-5") << qint64(-5);
        QTest::newRow("text -5") << QByteArray("\"-5\"") << qint64(-5);
        QTest::newRow("text +7") << QByteArray("\"+7\"") << qint64(7);
        // Spaces and tabs around the digits are trimmed, but a line break is not, so the next row
        // is refused. A general trim of all white space would break that distinction.
        QTest::newRow("text spaces and tabs") << QByteArray("\" \\t120 \"") << qint64(120);
        QTest::newRow("text line break first") << QByteArray("\"\\n120\"") << none;
        QTest::newRow("text ideographic space") << QByteArray("\"\u3000" "120\"") << qint64(120);
        QTest::newRow("text beyond 1e12") << QByteArray("\"5000000000000\"") << qint64(5000000000000);
        QTest::newRow("text int64 max") << QByteArray("\"9223372036854775807\"") << qint64(9223372036854775807);
        // One past the int64 maximum gives nothing; it must not wrap round or be clamped to the
        // maximum.
        QTest::newRow("text int64 overflow") << QByteArray("\"9223372036854775808\"") << none;
        QTest::newRow("text int64 min") << QByteArray("\"-9223372036854775808\"") << std::numeric_limits<qint64>::min();
        QTest::newRow("text empty") << QByteArray("\"\"") << none;
        QTest::newRow("text sign only") << QByteArray("\"+\"") << none;
        // U+FF11 and U+FF12 are digits to Unicode, but only ASCII digits count here.
        QTest::newRow("text fullwidth digits") << QByteArray("\"\uff11\uff12\"") << none;
        QTest::newRow("huge number") << QByteArray("1e308") << none;
        QTest::newRow("object") << QByteArray("{}") << none;
    }
    void wholeNumberRule() {
        QFETCH(QByteArray, json);
        QFETCH(qint64, expected);
        // A missing field is passed as Undefined, as a lookup of an absent key in a QJsonObject
        // would return it.
        const auto n = number(json.isEmpty() ? QJsonValue(QJsonValue::Undefined) : js(json));
        if (expected == -999999)
            QVERIFY2(!n, qPrintable(QString::number(n.value_or(0))));
        else
            QCOMPARE(n, std::optional<qint64>(expected));
    }

    void finiteNumberRule_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("some");
        QTest::addColumn<double>("expected");
        QTest::newRow("2.5") << QByteArray("2.5") << true << 2.5;
        QTest::newRow("text 1e3") << QByteArray("\"1e3\"") << true << 1000.0;
        // Hexadecimal floating-point text is accepted: 0x1p4 is 1 times 2 to the power 4, so 16.
        QTest::newRow("text hex float") << QByteArray("\"0x1p4\"") << true << 16.0;
        QTest::newRow("text spaces") << QByteArray("\"  -1.5\\t\"") << true << -1.5;
        QTest::newRow("text inf") << QByteArray("\"inf\"") << false << 0.0;
        QTest::newRow("text nan") << QByteArray("\"nan\"") << false << 0.0;
        // 1e999 is well formed but exceeds the range of a double, so it is refused along with the
        // spelled-out inf and nan.
        QTest::newRow("text 1e999") << QByteArray("\"1e999\"") << false << 0.0;
        QTest::newRow("text comma decimal") << QByteArray("\"1,5\"") << false << 0.0;
        QTest::newRow("text trailing letters") << QByteArray("\"12abc\"") << false << 0.0;
        QTest::newRow("text line break first") << QByteArray("\"\\n12\"") << false << 0.0;
        // The JSON escape puts a NUL between "12" and "3". A C-style conversion that stops at the
        // NUL would report 12, so the whole length of the text has to be checked.
        QTest::newRow("text NUL inside") << QByteArray("\"12\\u00003\"") << false << 0.0;
        QTest::newRow("bool") << QByteArray("false") << false << 0.0;
    }
    void finiteNumberRule() {
        QFETCH(QByteArray, json);
        QFETCH(bool, some);
        QFETCH(double, expected);
        const auto n = finiteNumber(js(json));
        // Presence is compared first, because dereferencing an empty optional is undefined. The
        // 0.0 in the refused rows is only a filler and is never compared.
        QCOMPARE(n.has_value(), some);
        if (some)
            QCOMPARE(*n, expected);
    }

    // An empty download column stands for no address, and minBuild is 0 when there is no usable
    // minimum. hasMinKey tells an unusable minimum from one that was not considered at all.
    void reply_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<double>("minBuild");
        QTest::addColumn<bool>("hasMinKey");
        QTest::addColumn<bool>("hasAnnouncements");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("update");
        QTest::addColumn<QString>("download");
        QTest::newRow("min as text with spaces")
            << QByteArray("{\"platform\":\"mac\",\"min_version_code_mac\":\" 120 \"}") << 120.0 << true << false << 0
            << false << "";
        // The platform is matched with its case. "MAC" therefore drops both the minimum and the
        // update offer, and hasMinKey stays false although the key is in the body. The download
        // address does not depend on the platform and is still taken.
        QTest::newRow("platform in capitals")
            << QByteArray("{\"platform\":\"MAC\",\"min_version_code_mac\":120,\"update_mac\":{\"build\":5},\"mac_download_url\":\"https://x.example/d\"}")
            << 0.0 << false << false << 0 << false << "https://x.example/d";
        QTest::newRow("no platform")
            << QByteArray("{\"min_version_code_mac\":120,\"mac_download_url\":\" https://x.example/d \"}") << 0.0
            << false << false << 0 << false << "https://x.example/d";
        // Unlike in the number rule, a line break is trimmed here, so " mac\n" still matches.
        QTest::newRow("platform trimmed")
            << QByteArray("{\"platform\":\" mac\\n\",\"min_version_code_mac\":120}") << 120.0 << true << false << 0
            << false << "";
        // A negative, unreadable or null minimum becomes 0 while hasMinKey stays true: the key was
        // sent, but its value sets no limit.
        QTest::newRow("min negative") << QByteArray("{\"platform\":\"mac\",\"min_version_code_mac\":-5}") << 0.0 << true
                                      << false << 0 << false << "";
        QTest::newRow("min unreadable") << QByteArray("{\"platform\":\"mac\",\"min_version_code_mac\":\"1e3\"}") << 0.0
                                        << true << false << 0 << false << "";
        QTest::newRow("min null") << QByteArray("{\"platform\":\"mac\",\"min_version_code_mac\":null}") << 0.0 << true
                                  << false << 0 << false << "";
        // An empty array counts as a list that was sent, whereas an object in its place, in the
        // next row, counts as no list.
        QTest::newRow("empty list") << QByteArray("{\"announcements\":[]}") << 0.0 << false << true << 0 << false
                                    << "";
        QTest::newRow("list not an array") << QByteArray("{\"announcements\":{\"id\":1}}") << 0.0 << false << false
                                           << 0 << false << "";
        // Of the six entries only the last survives. 1 and "x" are not objects, "a" has no text,
        // the fourth has a blank id, and "b" has only a blank title. A body without a title is
        // enough for "c".
        QTest::newRow("bad items dropped")
            << QByteArray("{\"announcements\":[1,\"x\",{\"id\":\"a\"},{\"id\":\"  \",\"title\":\"t\"},{\"id\":\"b\",\"title\":\" \"},{\"id\":\"c\",\"body\":\"B\"}]}")
            << 0.0 << false << true << 1 << false << "";
        QTest::newRow("update offered")
            << QByteArray("{\"platform\":\"mac\",\"update_mac\":{\"build\":\"151\",\"version_name\":\"2.0\"}}") << 0.0
            << false << false << 0 << true << "";
        QTest::newRow("update not an object") << QByteArray("{\"platform\":\"mac\",\"update_mac\":[151]}") << 0.0
                                              << false << false << 0 << false << "";
        QTest::newRow("download other scheme")
            << QByteArray("{\"mac_download_url\":\"http://x.example/d\"}") << 0.0 << false << false << 0 << false << "";
        QTest::newRow("download https without host")
            << QByteArray("{\"mac_download_url\":\"https:///d\"}") << 0.0 << false << false << 0 << false << "";
        // The scheme is compared without regard to case, but the address is kept as it was sent,
        // not normalised.
        QTest::newRow("download HTTPS in capitals")
            << QByteArray("{\"mac_download_url\":\"HTTPS://x.example/d\"}") << 0.0 << false << false << 0 << false
            << "HTTPS://x.example/d";
        QTest::newRow("download not a string") << QByteArray("{\"mac_download_url\":7}") << 0.0 << false << false
                                               << 0 << false << "";
        QTest::newRow("download javascript") << QByteArray("{\"mac_download_url\":\"javascript:alert(1)\"}") << 0.0
                                             << false << false << 0 << false << "";
        // Wrong field types must not fail the reply as a whole: each bad field falls back to its
        // empty value, and parsed() would end the run if the body were refused.
        QTest::newRow("wrong types everywhere")
            << QByteArray("{\"announcements\":\"no\",\"platform\":5,\"update_mac\":\"x\",\"min_version_code_mac\":[1],\"mac_download_url\":{}}")
            << 0.0 << false << false << 0 << false << "";
    }
    void reply() {
        QFETCH(QByteArray, body);
        QFETCH(double, minBuild);
        QFETCH(bool, hasMinKey);
        QFETCH(bool, hasAnnouncements);
        QFETCH(int, items);
        QFETCH(bool, update);
        QFETCH(QString, download);
        const AnnounceData d = parsed(body);
        QCOMPARE(d.minBuild, minBuild);
        QCOMPARE(d.hasMinKey, hasMinKey);
        QCOMPARE(d.hasAnnouncements, hasAnnouncements);
        QCOMPARE(int(d.items.size()), items);
        QCOMPARE(d.update.has_value(), update);
        // A missing address and an empty one look the same in this comparison.
        QCOMPARE(d.downloadURL.value_or(QString()), download);
    }

    void notObjects() {
        // "[]" and "5" are refused because the top level has to be an object; "{" is refused
        // because it is cut short.
        QVERIFY(!parseBody("[]"));
        QVERIFY(!parseBody("5"));
        QVERIFY(!parseBody("{"));
        QVERIFY(!parse(QJsonValue(QJsonArray{})));
        QVERIFY(!parseItem(QJsonValue(3)));
        QVERIFY(!parseUpdate(QJsonValue("x")));
    }

    void items() {
        const AnnounceData d = parsed("{\"announcements\":[{\"id\":7,\"title\":\"seven\",\"type\":5,\"platforms\":[\"MAC\",1]},{\"id\":12.7,\"title\":\"t\"},{\"id\":-3.5,\"title\":\"t\"},{\"id\":\" x \",\"title_en\":\"  \",\"body\":\" B\\n\",\"date\":\" 2026-01-02 \",\"type\":\" news \",\"platforms\":[],\"titleX\":3},{\"id\":\"p\",\"title\":\"t\",\"platforms\":\"mac\"},{\"id\":1e300,\"title\":\"huge id\"}]}");
        // Six entries are sent and five are kept: the id 1e300 is too large to be a whole number,
        // so that entry is dropped despite its title.
        QCOMPARE(int(d.items.size()), 5);
        QCOMPARE(d.items[0].id, QString("7"));
        QVERIFY(!d.items[0].type);
        // The number in the list is dropped and the text keeps its capitals; parsing does not fold
        // case.
        QCOMPARE(d.items[0].platforms, std::optional<QStringList>(QStringList{"MAC"}));
        // Numeric ids are cut towards zero: 12.7 gives "12" and -3.5 gives "-3", where rounding
        // down would give "-4".
        QCOMPARE(d.items[1].id, QString("12"));
        QCOMPARE(d.items[2].id, QString("-3"));
        const AnnounceItem& x = d.items[3];
        QCOMPARE(x.id, QString("x"));
        QCOMPARE(x.raw, (QMap<QString, QString>{{"title_en", "  "}, {"body", " B\n"}}));  // untrimmed
        QCOMPARE(x.date, std::optional<QString>("2026-01-02"));
        QCOMPARE(x.type, std::optional<QString>("news"));
        // An empty platform list stays a list, distinct from no list at all. The text "mac" in
        // item 4 is not an array, so that item has no list.
        QCOMPARE(x.platforms, std::optional<QStringList>(QStringList{}));
        QVERIFY(!d.items[4].platforms);
        // Texts stay exactly as sent, markup and control characters included: the views draw plain text.
        const AnnounceData h = parsed("{\"announcements\":[{\"id\":\"h\",\"title\":\"<b>bold</b>\\u0007\\u202e\",\"body\":\"<img src=x onerror=alert(1)>\"}]}");
        QCOMPARE(h.items[0].text("title", "zh"), QString("<b>bold</b>\u0007\u202e"));
        QCOMPARE(h.items[0].text("body", "en"), QString("<img src=x onerror=alert(1)>"));
    }

    void updates_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("build");  // 0: no update
        QTest::addColumn<QString>("name");
        // A build of 0 is a readable whole number, so it settles the matter and no update results,
        // even with version_code 120 present. The later row with 2.5 differs: a fraction is
        // unreadable, so version_code 9 is used.
        QTest::newRow("build 0 does not fall back") << QByteArray("{\"build\":0,\"version_code\":120}") << 0.0 << "";
        QTest::newRow("version_code text, version number")
            << QByteArray("{\"version_code\":\"120\",\"version\":2}") << 120.0 << "2";
        QTest::newRow("name of spaces") << QByteArray("{\"build\":5,\"version_name\":\"   \"}") << 5.0 << "";
        // A blank version_name counts as missing, which lets version supply the name.
        QTest::newRow("name of spaces, then version")
            << QByteArray("{\"build\":5,\"version_name\":\"  \",\"version\":\"1.2.3\"}") << 5.0 << "1.2.3";
        QTest::newRow("fraction name") << QByteArray("{\"build\":5,\"version_name\":1.5}") << 5.0 << "1.5";
        // Numbers become names in their shortest form, so 2.0 reads "2" and 1e20 reads "1e+20".
        QTest::newRow("whole float name") << QByteArray("{\"build\":5,\"version\":2.0}") << 5.0 << "2";
        QTest::newRow("huge name") << QByteArray("{\"build\":5,\"version\":1e20}") << 5.0 << "1e+20";
        QTest::newRow("build fraction, code used") << QByteArray("{\"build\":2.5,\"version_code\":9}") << 9.0 << "";
        QTest::newRow("no build") << QByteArray("{\"version_name\":\"x\"}") << 0.0 << "";
        QTest::newRow("negative build") << QByteArray("{\"build\":-4}") << 0.0 << "";
    }
    void updates() {
        QFETCH(QByteArray, json);
        QFETCH(double, build);
        QFETCH(QString, name);
        const auto u = parseUpdate(QJsonDocument::fromJson(json).object());
        // One column carries both facts: a build of 0 means that parseUpdate must return nothing.
        QCOMPARE(u.has_value(), build > 0);
        if (u) {
            QCOMPARE(u->build, build);
            QCOMPARE(u->name, name);
        }
    }

    void notes() {
        const auto u = parseUpdate(QJsonDocument::fromJson("{\"build\":2,\"notes\":\"a\\n\\n  b  \\r\\nc\",\"notes_en\":[\"x\",\" \",3,\"\\ty\\n\"],\"notes_pt_BR\":\"\\u2028one\\u0085two\\u000bthree\\u000cfour\\rfive\",\"notes_ja\":\"\",\"notes_ko\":[\" \"],\"notes_fr\":5,\"notesX\":\"ignored\"}").object());
        QVERIFY(u);
        // Notes sent as one text are split into lines, each trimmed, and blank ones are dropped:
        // the empty line between "a" and "b" leaves no entry, and \r\n counts as a line end.
        QCOMPARE(u->notes.value(""), (QStringList{"a", "b", "c"}));
        // Notes sent as a list lose blank entries and those that are not text, here " " and 3.
        QCOMPARE(u->notes.value("en"), (QStringList{"x", "y"}));
        // The line ends also include U+2028, U+0085, vertical tab, form feed and a lone carriage
        // return. The text starts with a separator, and the empty piece before it is dropped.
        QCOMPARE(u->notes.value("pt_BR"), (QStringList{"one", "two", "three", "four", "five"}));
        // Languages whose notes come out empty or have the wrong type get no key. The lookup for
        // "ja" below depends on this: an empty Japanese entry would otherwise hide the English
        // notes.
        QCOMPARE(u->notes.keys(), (QStringList{"", "en", "pt_BR"}));
        // There are no notes under "pt", so the lookup moves on to "pt_BR".
        QCOMPARE(AnnounceUpdate::notesFor(u->notes, "pt"), (QStringList{"one", "two", "three", "four", "five"}));
        QCOMPARE(AnnounceUpdate::notesFor(u->notes, "ja"), (QStringList{"x", "y"}));
        QCOMPARE(AnnounceUpdate::notesFor(u->notes, "zh"), (QStringList{"a", "b", "c"}));
        QCOMPARE(AnnounceUpdate::notesFor({}, "en"), QStringList{});
    }

    void languages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("suffixes");
        // The suffixes are listed in the order they are tried. The empty one stands for the field
        // without a suffix and closes each list, so that text is the last resort.
        QTest::newRow("zh") << "zh" << QStringList{""};
        QTest::newRow("zh-Hant") << "zh-Hant" << QStringList{""};
        QTest::newRow("empty") << "" << QStringList{""};
        // Simplified Chinese falls back straight to the text without a suffix and skips English,
        // unlike "pt" and "ja".
        QTest::newRow("zh-Hans") << "zh-Hans" << QStringList{"_zh-Hans", ""};
        QTest::newRow("en") << "en" << QStringList{"_en", ""};
        // Both spellings of the regional key, with a hyphen and with an underscore, are tried
        // before English.
        QTest::newRow("pt") << "pt" << QStringList{"_pt", "_pt-BR", "_pt_BR", "_en", ""};
        QTest::newRow("ja") << "ja" << QStringList{"_ja", "_en", ""};
    }
    void languages() {
        QFETCH(QString, language);
        QFETCH(QStringList, suffixes);
        QCOMPARE(languageSuffixes(language), suffixes);
    }

    void textLookup() {
        const QMap<QString, QString> raw{{"title", " 繁體 "}, {"title_pt_BR", "Olá"}, {"title_en", "Hello\n"},
                                         {"title_ja", "  "}};
        // " 繁體 " and "Hello\n" are stored untrimmed in raw; the lookup trims what it returns, as
        // the next two results show.
        QCOMPARE(AnnounceItem::text(raw, "title", "pt"), QString("Olá"));
        QCOMPARE(AnnounceItem::text(raw, "title", "ja"), QString("Hello"));  // blank Japanese falls back
        QCOMPARE(AnnounceItem::text(raw, "title", "zh"), QString("繁體"));
        QCOMPARE(AnnounceItem::text(raw, "body", "en"), QString());
        // With no German or English title, the lookup ends at the field without a suffix.
        QCOMPARE(AnnounceItem::text({{"title", "t"}}, "title", "de"), QString("t"));
    }

    // The request: its address, its one header, the reply sizes around the limit, unusable replies.
    void fetchOutcomes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("line");
        const QByteArray good = "{\"platform\":\"mac\",\"min_version_code_mac\":120}";
        auto padded = [&](qint64 size) {
            QByteArray b = "{\"platform\":\"mac\",\"min_version_code_mac\":120,\"pad\":\"";
            // Fills the body to exactly the wanted size, less the two closing characters added
            // next. The opening part is 52 bytes, so 511999 needs 511945 fillers. Sizes below 54
            // cannot be reached. The result is valid JSON, so a refusal can only come from its
            // length.
            b += QByteArray(size - b.size() - 2, 'x');
            b += "\"}";
            return b;
        };
        const QString unusable = QStringLiteral("公告：更新失敗（回應不可用）");
        QTest::newRow("usable") << 200 << good << true << "";
        QTest::newRow("511999 bytes") << 200 << padded(511999) << true << "";
        // The limit is exclusive: 511999 bytes is the largest size accepted here, and 512000 is
        // already refused.
        QTest::newRow("512000 bytes") << 200 << padded(512000) << false << unusable;
        QTest::newRow("512001 bytes") << 200 << padded(512001) << false << unusable;
        QTest::newRow("2 MB") << 200 << padded(2 * 1024 * 1024) << false << unusable;
        // The body is the usable one, so this row shows that the status alone is enough to refuse
        // a reply.
        QTest::newRow("status 500") << 500 << good << false << unusable;
        QTest::newRow("status 204") << 204 << QByteArray() << false << unusable;
        QTest::newRow("array") << 200 << QByteArray("[]") << false << unusable;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << false << unusable;
    }
    void fetchOutcomes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, line);
        // The server keeps requests from earlier rows; without this, the count of one below would
        // fail from the second row on.
        server->clearRequests();
        log.lines.clear();
        // The reply has to be queued before fetch, which returns only once the outcome is known.
        server->enqueue("/announcements", StandIn::Reply::json(status, body));
        const auto r = fetch(source());
        QCOMPARE(r.has_value(), ok);
        if (ok) {
            // The bytes are handed back unchanged beside the parsed data, padding included.
            QCOMPARE(r->raw, body);
            QCOMPARE(r->data.minBuild, 120.0);
            QVERIFY(log.all().isEmpty());
        } else {
            QCOMPARE(log.all(), QStringList{line});
        }
        const auto reqs = server->requests("/announcements");
        // Exactly one request, also in the failing rows: an unusable reply is not asked for again.
        QCOMPARE(int(reqs.size()), 1);
        QCOMPARE(reqs[0].method, QByteArray("GET"));
        QCOMPARE(reqs[0].query, QByteArray("platform=mac"));
        QCOMPARE(reqs[0].header("X-Device-Id"), std::optional<QByteArray>("0123456789abcdef"));
        QVERIFY(reqs[0].body.isEmpty());
    }

    void badAddressIsSilent() {
        log.lines.clear();
        Source s = source();
        // The space makes the host invalid, so no request can be formed. This case and the empty
        // address return nothing and leave no log line, unlike a connection that fails.
        s.apiBase = QStringLiteral("http://exa mple");
        QVERIFY(!fetch(s));
        s.apiBase.clear();
        QVERIFY(!fetch(s));
        QVERIFY(log.all().isEmpty());
    }

    void transportFailure() {
        log.lines.clear();
        Source s = source();
        // Relies on nothing listening on port 1 of the local machine, so the connection is refused
        // at once. In Foundation's numbering, -1004 is "cannot connect to host".
        s.apiBase = QStringLiteral("http://127.0.0.1:1");
        QVERIFY(!fetch(s));
        QCOMPARE(log.all(), QStringList{"公告：更新失敗（NSURLErrorDomain -1004）"});
    }

    // A reply that stops half-way is given up after the feed's own 8 s, not the session's 15 s.
    void stalledReply() {
        log.lines.clear();
        StandIn::Reply r = StandIn::Reply::json(200, "{\"platform\":\"mac\",\"min_version_code_mac\":120}");
        // The reply starts and then stops after 5 bytes, so the limit has to cover reading the
        // body, not just connecting.
        r.stallAfterBytes = 5;
        // Longer than both the 8 s and the 15 s limit, so the server cannot finish the reply
        // before either of them runs out.
        r.stallSeconds = 20;
        server->enqueue("/announcements", r);
        QElapsedTimer t;
        t.start();
        QVERIFY(!fetch(source()));
        // The lower bound leaves half a second of slack for the 8 s limit. The upper bound stays
        // below 15 s, so the test fails if only the session's limit takes effect.
        QVERIFY2(t.elapsed() >= 7500 && t.elapsed() < 12000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(log.all(), QStringList{"公告：更新失敗（NSURLErrorDomain -1001）"});
    }
};

SHUOJIAN_TEST_MAIN(AnnounceFeedTest)
#include "test_announce_feed.moc"
