/*
 * Checks the local vocabulary: which terms are accepted, how adding and removing change the two
 * term lists, the times and the tombstones, how strictly stored text is read, and what the encoded
 * header value contains. Tests mostly seed the settings with saveList() and saveTimes(), act
 * through MyTerms, and read back with its loaders, or with stored() where the exact text matters.
 * They all share one settings object, so init() clears the four keys before each test and data
 * row.
 */
#include "platform/foundation/Defaults.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "vocabulary/MyTerms.h"

#include <QJsonArray>
#include <QJsonDocument>

// JSON fixtures are written with single quotes to keep them readable.
inline QString J(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }

class MyTermsTest : public QObject {
    Q_OBJECT

    TestSettings settings;


    void clearStore()
    {
        for (const QString& k : {MyTerms::kManualKey, MyTerms::kTermsKey, MyTerms::kTimesKey, MyTerms::kDeletedKey})
            settings.remove(k);
    }
    // Gives the raw text behind a key, past the loaders, so that the stored format itself can be
    // checked. An absent key gives an empty string.
    QString stored(const QString& key) { return settings.getString(key).value_or(QString()); }
    // Undoes the header encoding: base64, then UTF-8 JSON, then the strings of the array. Text
    // that fails to parse gives an empty list, so a broken header fails the comparison.
    static QStringList decodeHeader(const QString& b64)
    {
        QStringList out;
        for (const QJsonValue& v : QJsonDocument::fromJson(QByteArray::fromBase64(b64.toLatin1())).array())
            out << v.toString();
        return out;
    }

private slots:
    void init()
    {
        clearStore();
    }

    void isValid_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("valid");
        // The length limit is 24, so these two strings sit on either side of it.
        const QString a24 = QString(24, QLatin1Char('a'));
        const QString a25 = QString(25, QLatin1Char('a'));
        QTest::newRow("plain") << "台北" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("24 scalars") << a24 << true;
        QTest::newRow("25 scalars") << a25 << false;
        // Length is counted in Unicode scalars and not in QChars: 24 emoji take 48 UTF-16 units
        // and are still accepted.
        QTest::newRow("24 astral scalars (48 UTF-16 units)") << QString::fromUcs4(std::u32string(24, U'\U0001F600').c_str()) << true;
        QTest::newRow("fix") << "台北→台中" << true;
        QTest::newRow("fix right side 25") << ("ab→" + a25) << false;
        // The limit holds for each side of the arrow and not for the whole, which is 24 + 1 + 24 =
        // 49 characters long here.
        QTest::newRow("fix both sides 24") << (a24 + "→" + a24) << true;
        QTest::newRow("leading arrow") << "→台中" << false;
        QTest::newRow("trailing arrow") << "台北→" << false;
        // Two arrows in a row leave an empty part between them, which is refused just like an
        // empty side at either end.
        QTest::newRow("double arrow") << "a→→b" << false;
        QTest::newRow("blank part") << "a→ \t " << false;
        // U+3000 counts as blank, so a part made of it alone is as empty as one made of ASCII
        // spaces.
        QTest::newRow("ideographic space part") << QString("a→") + QChar(0x3000) << false;
        // More than one arrow is allowed as long as no part is blank; here the parts are a, b and
        // c.
        QTest::newRow("two fixes chained") << "a→b→c" << true;
        QTest::newRow("corner bracket 「") << "「x" << false;
        QTest::newRow("corner bracket 』") << "x』" << false;
        QTest::newRow("double quote") << "a\"b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        QTest::newRow("tab") << "a\tb" << false;
        QTest::newRow("line feed") << "a\nb" << false;
        // Invisible characters are refused, since two terms that look the same would otherwise be
        // stored as different ones.
        QTest::newRow("zero-width joiner") << QString("a") + QChar(0x200D) + "b" << false;
        QTest::newRow("BOM") << QString("a") + QChar(0xFEFF) << false;
        QTest::newRow("single quote ok") << "it's" << true;
    }
    void isValid()
    {
        QFETCH(QString, term);
        QFETCH(bool, valid);
        QCOMPARE(MyTerms::isValid(term), valid);
    }

    // Outer white space is trimmed, and both -> and the full-width sign become the one arrow
    // character.
    void addNormalises_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("ascii arrow with spaces") << "  台北->台中 \n" << "台北→台中";
        QTest::newRow("full-width sign") << "台北＞台中" << "台北→台中";
        QTest::newRow("plain") << "\tSaytype " << "Saytype";
    }
    void addNormalises()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QVERIFY(MyTerms::add(settings, typed));
        QCOMPARE(MyTerms::loadList(settings, MyTerms::kManualKey), QStringList{stored});
        // The time must be filed under the normalised spelling, because the times are looked up by
        // the term as it stands in the list.
        QVERIFY(MyTerms::loadTimes(settings, MyTerms::kTimesKey).count(stored));
    }

    // The earlier term gives the list and the times real contents to lose. The last input shows
    // that the check follows normalising: ->x becomes →x, whose left side is empty.
    void addRejectedChangesNothing()
    {
        QVERIFY(MyTerms::add(settings, "keep"));
        const QString before = stored(MyTerms::kManualKey);
        const QString beforeTs = stored(MyTerms::kTimesKey);
        QVERIFY(!MyTerms::add(settings, "a\"b"));
        QVERIFY(!MyTerms::add(settings, "   "));
        QVERIFY(!MyTerms::add(settings, "->x"));
        QCOMPARE(stored(MyTerms::kManualKey), before);
        QCOMPARE(stored(MyTerms::kTimesKey), beforeTs);
    }

    // Adding a term that is already known moves it. First c goes from the third place of the
    // manual list to the front, then y leaves the learned list and goes ahead of c.
    void addMovesToFront()
    {
        MyTerms::saveList(settings, MyTerms::kManualKey, {"a", "b", "c"});
        MyTerms::saveList(settings, MyTerms::kTermsKey, {"x", "y"});
        MyTerms::saveTimes(settings, MyTerms::kDeletedKey, {{"c", MyTerms::nowMs()}, {"y", MyTerms::nowMs()}});
        QVERIFY(MyTerms::add(settings, "c"));
        QCOMPARE(MyTerms::loadList(settings, MyTerms::kManualKey), (QStringList{"c", "a", "b"}));
        QVERIFY(MyTerms::add(settings, "y"));
        QCOMPARE(MyTerms::loadList(settings, MyTerms::kManualKey), (QStringList{"y", "c", "a", "b"}));
        QCOMPARE(MyTerms::loadList(settings, MyTerms::kTermsKey), QStringList{"x"});
        QVERIFY(MyTerms::loadTimes(settings, MyTerms::kDeletedKey).empty());  // tombstones dropped
        // The store keeps compact JSON texts.
        QCOMPARE(stored(MyTerms::kManualKey), J("['y','c','a','b']"));
    }

    // With t0 to t199 in place, the new term makes 201, and the one at the end, t199, is dropped;
    // t198 is then last. The learned list has the same cap: 202 terms are saved and 200 come back.
    void listCapOf200()
    {
        QStringList many;
        for (int i = 0; i < 200; ++i)
            many << QStringLiteral("t%1").arg(i);
        MyTerms::saveList(settings, MyTerms::kManualKey, many);
        QVERIFY(MyTerms::add(settings, "new"));
        const QStringList now = MyTerms::loadList(settings, MyTerms::kManualKey);
        QCOMPARE(now.size(), 200);
        QCOMPARE(now.first(), QStringLiteral("new"));
        QCOMPARE(now.last(), QStringLiteral("t198"));
        MyTerms::saveList(settings, MyTerms::kTermsKey, many + QStringList{"x", "y"});
        QCOMPARE(MyTerms::loadList(settings, MyTerms::kTermsKey).size(), 200);
    }

    void removeWritesTombstone()
    {
        MyTerms::saveList(settings, MyTerms::kManualKey, {"a", "b"});
        MyTerms::saveList(settings, MyTerms::kTermsKey, {"b", "c"});
        MyTerms::saveTimes(settings, MyTerms::kTimesKey, {{"a", 1}, {"b", 2}, {"c", 3}});
        // Taken before the removal, so the tombstone's time cannot be earlier than this.
        const qint64 before = MyTerms::nowMs();
        // The term stands in both lists and must leave both, together with its time; a and c stay
        // where they are.
        MyTerms::remove(settings, "b");
        QCOMPARE(MyTerms::loadList(settings, MyTerms::kManualKey), QStringList{"a"});
        QCOMPARE(MyTerms::loadList(settings, MyTerms::kTermsKey), QStringList{"c"});
        QVERIFY(!MyTerms::loadTimes(settings, MyTerms::kTimesKey).count("b"));
        QVERIFY(MyTerms::loadTimes(settings, MyTerms::kDeletedKey).at("b") >= before);
        // Not in either list: still a tombstone.
        MyTerms::remove(settings, "nowhere");
        QVERIFY(MyTerms::loadTimes(settings, MyTerms::kDeletedKey).count("nowhere"));
    }

    // Removing any term also clears out old tombstones: the one aged 40 days goes, the one aged a
    // second stays.
    void removePrunesOldTombstones()
    {
        const qint64 now = MyTerms::nowMs();
        // The LL suffix matters: 40 × 86400000 is 3456000000, more than a 32-bit int can hold.
        MyTerms::saveTimes(settings, MyTerms::kDeletedKey, {{"ancient", now - 40LL * 86400000}, {"recent", now - 1000}});
        MyTerms::remove(settings, "x");
        const auto del = MyTerms::loadTimes(settings, MyTerms::kDeletedKey);
        QVERIFY(!del.count("ancient"));
        QVERIFY(del.count("recent"));
        QVERIFY(del.count("x"));
    }

    // The limit is 30 days, 30 × 86400000 = 2592000000 ms. A tombstone of exactly that age is
    // kept, and one a millisecond older is dropped.
    void pruneBoundary()
    {
        const qint64 now = 5'000'000'000LL;
        const MyTerms::TimeMap in{{"edge", now - 2592000000LL}, {"older", now - 2592000001LL}, {"fresh", now}};
        const MyTerms::TimeMap out = MyTerms::pruneDeleted(in, now);
        QCOMPARE(out.size(), size_t(2));
        QVERIFY(out.count("edge"));
        QVERIFY(!out.count("older"));
    }

    // A single element of the wrong type empties the whole result: ['a',1] gives 0 terms, not 1. A
    // fraction such as 2.9 is still a number, so it does not spoil the times.
    void readingIsStrict_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::newRow("list") << MyTerms::kManualKey << J("['a','b']") << 2;
        QTest::newRow("list with a number") << MyTerms::kManualKey << J("['a',1]") << 0;
        QTest::newRow("list not json") << MyTerms::kManualKey << "[a" << 0;
        QTest::newRow("list as object") << MyTerms::kManualKey << J("{'a':1}") << 0;
        QTest::newRow("times") << MyTerms::kTimesKey << J("{'a':1,'b':2.9}") << 2;
        QTest::newRow("times with a string") << MyTerms::kTimesKey << J("{'a':1,'b':'2'}") << 0;
        QTest::newRow("times as array") << MyTerms::kTimesKey << J("[1]") << 0;
    }
    void readingIsStrict()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(int, size);
        settings.set(key, text);
        // The key decides the loader, since lists are stored as JSON arrays and times as JSON
        // objects.
        if (key == MyTerms::kManualKey)
            QCOMPARE(MyTerms::loadList(settings, key).size(), size);
        else
            QCOMPARE(int(MyTerms::loadTimes(settings, key).size()), size);
        // A value stored with another type (not a string) reads as empty too.
        settings.set(key, QVariantList{QStringLiteral("a")});
        QVERIFY(MyTerms::loadList(settings, key).isEmpty());
    }

    // Millisecond times need more than 32 bits. They must come back exact and be written as plain
    // integers, without an exponent; negative values pass through unchanged.
    void timesKeepExactIntegers()
    {
        MyTerms::saveTimes(settings, MyTerms::kTimesKey, {{"a", 1734000000123LL}, {"b", -5}});
        QCOMPARE(MyTerms::loadTimes(settings, MyTerms::kTimesKey).at("a"), 1734000000123LL);
        QCOMPARE(MyTerms::loadTimes(settings, MyTerms::kTimesKey).at("b"), qint64(-5));
        QCOMPARE(MyTerms::loadTimes(settings, MyTerms::kTimesKey).at("b"), qint64(-5));
        QCOMPARE(stored(MyTerms::kTimesKey), J("{'a':1734000000123,'b':-5}"));
    }

    // A is in both lists and twice in the second, yet comes out once, in its place from the manual
    // list, which is read first.
    void allTermsOnceEach()
    {
        MyTerms::saveList(settings, MyTerms::kManualKey, {"A"});
        MyTerms::saveList(settings, MyTerms::kTermsKey, {"A", "B", "A"});
        QCOMPARE(MyTerms::allTerms(settings), (QStringList{"A", "B"}));
    }

    void headerValue()
    {
        // With no terms at all there is no value, as opposed to an encoded empty list.
        QVERIFY(!MyTerms::headerValue(settings, "hant").has_value());
        MyTerms::saveList(settings, MyTerms::kManualKey, {"台北", "說箋"});
        // For en, terms with Chinese characters are left out. Both terms here have them, so
        // nothing remains and there is again no value.
        QVERIFY(!MyTerms::headerValue(settings, "en").has_value());
        QCOMPARE(decodeHeader(*MyTerms::headerValue(settings, "hant")), (QStringList{"台北", "說箋"}));
        // The mixed term 中x is dropped for en as well, while the slash in a/b does no harm. For
        // hans nothing is filtered: two manual and three learned terms make 5.
        MyTerms::saveList(settings, MyTerms::kTermsKey, {"Qt", "a/b", "中x"});
        QCOMPARE(decodeHeader(*MyTerms::headerValue(settings, "en")), (QStringList{"Qt", "a/b"}));
        QCOMPARE(decodeHeader(*MyTerms::headerValue(settings, "hans")).size(), 5);
        // Exact bytes: compact JSON, UTF-8, padded base64.
        MyTerms::saveList(settings, MyTerms::kManualKey, {});
        MyTerms::saveList(settings, MyTerms::kTermsKey, {"Qt"});
        QCOMPARE(*MyTerms::headerValue(settings, "en"), QString::fromLatin1(J("['Qt']").toUtf8().toBase64()));
    }

    void headerValueCaps()
    {
        QStringList sixty;
        for (int i = 0; i < 60; ++i)
            sixty << QStringLiteral("term%1").arg(i);
        MyTerms::saveList(settings, MyTerms::kManualKey, sixty);
        const QStringList sent = decodeHeader(*MyTerms::headerValue(settings, "hant"));
        // At most 50 terms are sent, taken from the front, so of term0 to term59 the last ten are
        // left out.
        QCOMPARE(sent, sixty.mid(0, 50));

        // 50 terms of 24 CJK characters: 50 × (72 + 3) + 1 bytes ≈ 3751 → 5004 base64 characters: kept.
        // Fixes of 24 four-byte scalars a side pass 8000 characters: the header is left out entirely.
        QStringList wide, huge;
        for (int i = 0; i < 50; ++i) {
            // A different character per term keeps all 50 distinct, so removing duplicates cannot
            // shorten the header.
            wide << QString(24, QChar(0x4E00 + i));
            const QString side = QString::fromUcs4(std::u32string(24, char32_t(0x20000 + i)).c_str());
            // A side takes 24 × 4 = 96 bytes and the arrow 3, so a fix is 195 bytes, or 198 with
            // quotes and comma. Fifty of them and the brackets make 9901 bytes, which is 13204
            // base64 characters.
            huge << side + QChar(0x2192) + side;
        }
        MyTerms::saveList(settings, MyTerms::kManualKey, wide);
        QVERIFY(MyTerms::headerValue(settings, "hant").has_value());
        QVERIFY(MyTerms::headerValue(settings, "hant")->size() <= 8000);
        MyTerms::saveList(settings, MyTerms::kManualKey, huge);
        // Too long a value is withheld as a whole and not cut down to the terms that would fit.
        QVERIFY(!MyTerms::headerValue(settings, "hant").has_value());
    }
};

SHUOJIAN_TEST_MAIN(MyTermsTest)
#include "test_myterms.moc"
