/*
 * Pins the behaviour of the WordSync functions with fixed input and exact results. Two snapshots,
 * one per computer, are the data in play: text is decoded into a snapshot, local lists are built
 * into another, the two are merged, and the result is either encoded again or applied back to
 * lists and word lines. The slots follow that path, first the JSON and line formats, then
 * building, merging, capping and applying. Each slot makes its own snapshots, so none depends on
 * another having run. Times are small invented numbers, and the current time is passed in as an
 * argument, so the results don't depend on the clock.
 */
#include "tests/support/TestSupport.h"
#include "logic/WordSync.h"

using namespace WordSync;

namespace {
// Separator U+0001. It joins the parts of phrase and pair keys, and also the fields of one line in
// the word text, so a text that contains it could not be split back correctly.
const QString S1 = QString(QChar(0x0001));
// Key under which a fix is stored among the terms: wrong text, U+2192, right text. Encoding turns
// such a term into an entry of "fixes" instead of "terms".
QString arrow(const QString& a, const QString& b) { return a + QChar(0x2192) + b; }
}

// JSON fixtures are written with single quotes to keep them readable.
inline QString J(const char* text) { return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"')); }

// Qt Test calls a slot once for each row that the slot of the same name ending in _data adds;
// QFETCH reads that row's columns by name, so both sides must agree on name and type.
class WordSyncTest : public QObject {
    Q_OBJECT

private slots:
    // ---- format ----

    void encodeEmptySnapshot()
    {
        // The lists and the version are written even with nothing in them, while "pairs" and
        // "pairsClear" appear only when they hold something. Object keys are in alphabetical
        // order, which makes equal snapshots equal as text.
        QCOMPARE(encode(empty()),
                 J("{'del':[],'fixes':[],'picks':{'P':[],'W':[]},'terms':[],'v':1}"));
    }

    void encodeIsExactAndSorted()
    {
        // Entries are stored here out of order on purpose. Terms must come out newest first and,
        // at equal times, by key: 新 (300), then a and b/c (both 100).
        Snapshot s;
        s.terms[QStringLiteral("b/c")] = {kManual, 100};
        s.terms[QStringLiteral("a")] = {kLearned, 100};
        s.terms[QStringLiteral("新")] = {QStringLiteral("other"), 300};  // not manual → learned
        // Two arrows in one key: the split is at the first, so "from" is 台北 and "to" keeps the
        // rest, 台中→x.
        s.terms[arrow(QStringLiteral("台北"), arrow(QStringLiteral("台中"), QStringLiteral("x")))] = {kManual, 200};
        s.words[QStringLiteral("w1")] = {3, 10};
        s.words[QStringLiteral("w0")] = {5, 10};
        s.words[QStringLiteral("w2")] = {1, 20};
        s.phrases[QStringLiteral("c") + S1 + QStringLiteral("t2")] = {QStringLiteral("c"), QStringLiteral("t2"), 7};
        s.phrases[QStringLiteral("c") + S1 + QStringLiteral("t1")] = {QStringLiteral("c"), QStringLiteral("t1"), 7};
        s.del[QStringLiteral("gone\"q")] = 50;
        s.del[QStringLiteral("old")] = 60;
        // Both pairs have time 5, and 甲乙 with n 2 is expected before 丁戊 with n 3, although 丁 has
        // the lower code point. Pairs therefore don't follow the key order that breaks ties
        // between terms.
        s.pairs[QStringLiteral("甲乙") + S1 + QStringLiteral("丙")] = {2, 5};
        s.pairs[QStringLiteral("丁戊") + S1 + QStringLiteral("己")] = {3, 5};
        s.pairs[QStringLiteral("broken")] = {3, 9};  // not two parts: left out
        s.pairsClear = 4;
        // Two layers of escaping meet here: C++ turns \\' into \', and J then makes it \", the
        // JSON form of the quote in gone"q. The slash of b/c is expected as \/ as well.
        const QString expected = J(
            "{'del':[{'t':'old','ts':60},{'t':'gone\\'q','ts':50}],"
            "'fixes':[{'from':'台北','src':'manual','to':'台中→x','ts':200}],"
            "'pairs':[['甲乙','丙',2,5],['丁戊','己',3,5]],'pairsClear':4,"
            "'picks':{'P':[['c','t1',7],['c','t2',7]],'W':[['w2',1,20],['w0',5,10],['w1',3,10]]},"
            "'terms':[{'src':'learned','t':'新','ts':300},{'src':'learned','t':'a','ts':100},"
            "{'src':'manual','t':'b\\/c','ts':100}],'v':1}");
        QCOMPARE(encode(s), expected);
    }

    void encodeLeavesOutEmptyPairsAndClear()
    {
        // Neither field has anything valid to say: the clear time is negative and the only pair
        // key splits into three parts instead of two. The search for "pairs" also covers
        // "pairsClear", since it is the start of that name.
        Snapshot s;
        s.pairsClear = -5;
        s.pairs[QStringLiteral("a") + S1 + QStringLiteral("b") + S1 + QStringLiteral("c")] = {2, 1};
        const QString text = encode(s);
        QVERIFY(!text.contains(QLatin1String("pairs")));
        QCOMPARE(text, encode(empty()));
    }

    void encodeEscapesControlsAndKeepsNonAscii()
    {
        Snapshot s;
        s.terms[QStringLiteral("x\ny\\z\t/é")] = {kManual, 1};
        QVERIFY(encode(s).contains(J("'t':'x\\ny\\\\z\\t\\/é'")));
    }

    void decodeRejectsNonObjects_data()
    {
        // Valid JSON is not enough: an array, a number or a string at the top level gives no
        // snapshot at all, which callers can tell apart from an empty one.
        QTest::addColumn<QString>("text");
        QTest::newRow("array") << "[]";
        QTest::newRow("number") << "5";
        QTest::newRow("string") << "\"x\"";
        QTest::newRow("not json") << "{terms:";
        QTest::newRow("empty") << "";
    }
    void decodeRejectsNonObjects()
    {
        QFETCH(QString, text);
        QVERIFY(!decode(text).has_value());
    }

    void decodeEmptyObject()
    {
        const auto s = decode(QStringLiteral("{}"));
        QVERIFY(s.has_value());
        // Absent fields count as empty ones, not as an error.
        QVERIFY(*s == empty());
    }

    void roundTrip()
    {
        // Holds one entry of each kind that passes the decoder's own checks; a pair such as 甲 with
        // 乙 would be written but refused on reading, and the comparison would fail.
        Snapshot s;
        s.terms[QStringLiteral("a/b")] = {kManual, 5};
        s.terms[arrow(QStringLiteral("x"), QStringLiteral("y"))] = {kLearned, 6};
        s.words[QStringLiteral("w")] = {7, 8};
        s.phrases[QStringLiteral("c") + S1 + QStringLiteral("t")] = {QStringLiteral("c"), QStringLiteral("t"), 9};
        s.del[QStringLiteral("")] = 10;
        s.pairs[QStringLiteral("甲乙") + S1 + QStringLiteral("丙")] = {4, 11};
        s.pairsClear = 3;
        const auto back = decode(encode(s));
        QVERIFY(back.has_value());
        QVERIFY(*back == s);
        QCOMPARE(encode(*back), encode(s));
    }

    void decodeTermsAndFixes()
    {
        const QString text = J(
            "{'terms':[{'t':'A','ts':5,'src':'manual'},{'t':'A','ts':5,'src':'learned'},"
            "{'t':'B','ts':1,'src':'learned'},{'t':'B','ts':3,'src':'manual'},{'t':'B','ts':2},"
            "{'t':'','ts':9},{'t':'C'},{'t':'D','ts':'9'},{'t':'E','ts':7.9,'src':5},"
            "{'t':'台北→台中','ts':4,'src':'manual'}],"
            "'fixes':[{'from':'台北','to':'台中','ts':6},{'from':'x','to':'','ts':1},{'from':'p','to':'q','ts':2}]}");
        const auto s = decode(text);
        QVERIFY(s.has_value());
        // A, B, E and the two fixes are left. C has no time and D has its time as a string, so
        // neither is taken.
        QCOMPARE(s->terms.size(), size_t(5));
        QVERIFY((s->terms.at("A") == Term{kManual, 5}));        // equal times: first read kept
        QVERIFY((s->terms.at("B") == Term{kManual, 3}));        // latest time wins in any order
        QVERIFY((s->terms.at("E") == Term{kLearned, 7}));       // fraction truncated, odd src learned
        QVERIFY((s->terms.at(arrow("台北", "台中")) == Term{kLearned, 6}));  // fix beats the term by time
        QVERIFY((s->terms.at(arrow("p", "q")) == Term{kLearned, 2}));
    }

    void decodeIgnoresMixedArraysWhole()
    {
        // One element of the wrong type discards its whole list, not just itself: the string 'B'
        // costs the terms their valid A, and 'bad' costs the words their valid w. The other lists
        // are judged separately and still read.
        const QString text = J(
            "{'terms':[{'t':'A','ts':1},'B'],'fixes':[{'from':'x','to':'y','ts':2}],"
            "'del':[{'t':'z','ts':3}],'picks':{'W':[['w',1,1],'bad'],'P':[['c','t',4]]}}");
        const auto s = decode(text);
        QVERIFY(s.has_value());
        // The one term is the fix x→y, which comes from its own list and so survives the loss of
        // "terms".
        QCOMPARE(s->terms.size(), size_t(1));
        QVERIFY(s->terms.count(arrow("x", "y")));
        QCOMPARE(s->del.at("z"), qint64(3));
        QVERIFY(s->words.empty());
        QCOMPARE(s->phrases.size(), size_t(1));
    }

    void decodeComposesKeys()
    {
        // "é" as e + combining acute and as the precomposed letter are one key.
        const QString nfd = QStringLiteral("caf") + QChar(u'e') + QChar(0x0301);
        const QString nfc = QStringLiteral("caf") + QChar(0x00E9);
        // The first placeholder occurs twice, so the decomposed spelling is used both for a term
        // and for a deletion, and both places must compose it.
        const QString text = J("{'terms':[{'t':'%1','ts':1},{'t':'%2','ts':2}],'del':[{'t':'%1','ts':4}]}")
                                 .arg(nfd, nfc);
        const auto s = decode(text);
        QVERIFY(s.has_value());
        QCOMPARE(s->terms.size(), size_t(1));
        QCOMPARE(s->terms.begin()->first, nfc);
        // Once composed, the two spellings are duplicates, and the usual rule applies: time 2
        // beats time 1.
        QCOMPARE(s->terms.begin()->second.ts, qint64(2));
        QCOMPARE(s->del.at(nfc), qint64(4));
    }

    void decodeWords_data()
    {
        QTest::addColumn<QString>("w");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("ts");
        QTest::newRow("count capped at 50") << J("[['w',80,5]]") << 50 << qint64(5);
        QTest::newRow("negative count and time become 0") << J("[['w',-3,-7]]") << 0 << qint64(0);
        // Count and time are taken separately, max(4, 6) = 6 and max(9, 2) = 9, so the result can
        // be a combination that neither entry had.
        QTest::newRow("duplicates keep max of each") << J("[['w',4,9],['w',6,2]]") << 6 << qint64(9);
        QTest::newRow("fraction truncated, extra items ok") << J("[['w',2.9,3.5,'x']]") << 2 << qint64(3);
    }
    void decodeWords()
    {
        QFETCH(QString, w);
        QFETCH(int, count);
        QFETCH(qint64, ts);
        const auto s = decode(J("{'picks':{'W':%1}}").arg(w));
        QVERIFY(s.has_value());
        // One word is expected for each row, so out-of-range numbers are clamped and the entry
        // kept; wrong types are what gets an entry refused, as the next slot shows.
        QCOMPARE(s->words.size(), size_t(1));
        QCOMPARE(s->words.at("w").count, count);
        QCOMPARE(s->words.at("w").ts, ts);
    }

    void decodeSkipsBadWordsAndPhrases()
    {
        // Numbers must be real JSON numbers: '1' as a count and true as a time are refused, and so
        // are entries too short to have a time. For the repeated phrase c, t the times are 1, 3,
        // 2, and the greatest wins, not the last.
        const auto s = decode(J(
            "{'picks':{'W':[['',1,1],['a','1',1],['b',1],['c',1,true]],"
            "'P':[['c','t',1],['c','t',3],['c','t',2],['','t',5],['c','',5],['d','u']]}}"));
        QVERIFY(s.has_value());
        QVERIFY(s->words.empty());
        QCOMPARE(s->phrases.size(), size_t(1));
        QVERIFY((s->phrases.at(QStringLiteral("c") + S1 + QStringLiteral("t")) ==
                 Phrase{QStringLiteral("c"), QStringLiteral("t"), 3}));
    }

    void decodePairs_data()
    {
        // A pair needs ideographs on both sides and more than one character on at least one of
        // them: 甲乙 with 丙 is kept, 甲 with 乙 is not. Eight characters on a side are allowed, nine
        // are not. An n of 0 refuses the pair, but one above 30 is only lowered to 30.
        QTest::addColumn<QString>("element");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<int>("n");
        QTest::newRow("plain") << J("['甲乙','丙',3,1]") << true << 3;
        QTest::newRow("two single characters") << J("['甲','乙',3,1]") << false << 0;
        QTest::newRow("8 characters") << J("['一二三四五六七八','丙',3,1]") << true << 3;
        QTest::newRow("9 characters") << J("['一二三四五六七八九','丙',3,1]") << false << 0;
        QTest::newRow("latin letter") << J("['甲a','丙',3,1]") << false << 0;
        QTest::newRow("empty") << J("['甲乙','',3,1]") << false << 0;
        QTest::newRow("n 0") << J("['甲乙','丙',0,1]") << false << 0;
        QTest::newRow("n 45 capped") << J("['甲乙','丙',45,1]") << true << 30;
        // 𠀀 takes two UTF-16 units, so a check that looked at single units would see surrogates
        // and wrongly refuse it.
        QTest::newRow("plane 2 ideograph") << J("['𠀀乙','丙',2,1]") << true << 2;
        QTest::newRow("time not a number") << J("['甲乙','丙',3,'1']") << false << 0;
        QTest::newRow("three items") << J("['甲乙','丙',3]") << false << 0;
    }
    void decodePairs()
    {
        QFETCH(QString, element);
        QFETCH(bool, kept);
        QFETCH(int, n);
        const auto s = decode(J("{'pairs':[%1]}").arg(element));
        QVERIFY(s.has_value());
        QCOMPARE(s->pairs.size(), size_t(kept ? 1 : 0));
        // The map is empty for refused rows, and its begin() must not be dereferenced then.
        if (kept)
            QCOMPARE(s->pairs.begin()->second.n, n);
    }

    void decodePairsClearAndDel()
    {
        auto s = decode(J("{'pairsClear':'5','del':[{'t':'a','ts':3},{'t':'a','ts':1},{'t':'','ts':2},{'t':5,'ts':1}]}"));
        QVERIFY(s.has_value());
        // A number written as a string is not converted; the clear time falls back to 0, which
        // means no clear, and the snapshot is still accepted.
        QCOMPARE(s->pairsClear, qint64(0));
        QCOMPARE(s->del.size(), size_t(2));
        // Of the two deletions of a, the later time 3 is kept although time 1 is read after it.
        QCOMPARE(s->del.at("a"), qint64(3));
        QCOMPARE(s->del.at(""), qint64(2));
        s = decode(J("{'pairsClear':12.7}"));
        QCOMPARE(s->pairsClear, qint64(12));
    }

    void hasNonCJK_data()
    {
        // True as soon as one character is outside the ideograph ranges, so 中a counts as non-CJK
        // while a text with no characters does not. U+4DC0 lies just past Extension A and before
        // U+4E00, which guards the edges of both ranges.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("nonCJK");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("ideographs") << "中文" << false;
        QTest::newRow("extension A") << QString(QChar(0x3400)) << false;
        QTest::newRow("compatibility") << QString(QChar(0xF900)) << false;
        QTest::newRow("plane 2") << QString::fromUcs4(U"\U00020000") << false;
        QTest::newRow("kana") << "か" << true;
        QTest::newRow("U+4DC0 between ranges") << QString(QChar(0x4DC0)) << true;
        QTest::newRow("latin") << "中a" << true;
    }
    void hasNonCJK()
    {
        QFETCH(QString, text);
        QFETCH(bool, nonCJK);
        // The namespace must be spelled out: inside the class the plain name finds this slot,
        // which hides the function under test.
        QCOMPARE(WordSync::hasNonCJK(text), nonCJK);
    }

    void wordAndPhraseText()
    {
        // Mixes the line ends \r\n and \r, both of which must split lines. A line starting with W
        // or P is a stored word or phrase; one with another first field and three fields in all
        // counts one use of its second field. The two v lines thus give count 2 and the later time
        // 7.
        const QString text = QStringList{
            QStringLiteral("W") + S1 + "w" + S1 + "3" + S1 + "10",
            QStringLiteral("W") + S1 + "w" + S1 + "99" + S1 + "4",       // count max, time max
            QStringLiteral("P") + S1 + "c" + S1 + "t" + S1 + "5",
            QStringLiteral("P") + S1 + "c" + S1 + "t" + S1 + "2",        // replaces
            QStringLiteral("x") + S1 + "v" + S1 + "7",                    // counted word
            QStringLiteral("y") + S1 + "v" + S1 + "3",
            QStringLiteral("W") + S1 + "bad" + S1 + "1x" + S1 + "1",      // not a number
            QStringLiteral("W") + S1 + "two",                             // wrong field count
            QString(),
        }.join(QStringLiteral("\r\n")) + QStringLiteral("\r") + QStringLiteral("z") + S1 + "u" + S1 + "+1";
        const WordsAndPhrases r = parseText(text);
        QCOMPARE(r.words.size(), size_t(3));
        // The counts 3 and 99 give the larger, lowered to the cap of 50; the times 10 and 4 give
        // 10.
        QVERIFY((r.words.at("w") == Word{50, 10}));
        QVERIFY((r.words.at("v") == Word{2, 7}));
        QVERIFY((r.words.at("u") == Word{1, 1}));
        QCOMPARE(r.phrases.size(), size_t(1));
        // Here the later line wins even with the earlier time, 2 over 5. This differs from
        // decoding JSON, where the greatest time wins.
        QCOMPARE(r.phrases.begin()->second.ts, qint64(2));

        // Counted lines are not written back as they came: v becomes a single W line with count 2.
        // Words come before phrases, and no line break follows the last line.
        const QString out = exportText(r.words, r.phrases);
        const QString expected = QStringList{
            QStringLiteral("W") + S1 + "u" + S1 + "1" + S1 + "1",
            QStringLiteral("W") + S1 + "v" + S1 + "2" + S1 + "7",
            QStringLiteral("W") + S1 + "w" + S1 + "50" + S1 + "10",
            QStringLiteral("P") + S1 + "c" + S1 + "t" + S1 + "2",
        }.join(QLatin1Char('\n'));
        QCOMPARE(out, expected);
        const WordsAndPhrases again = parseText(out);
        QVERIFY(again.words == r.words);
        QVERIFY(again.phrases == r.phrases);
        QVERIFY(parseText(std::nullopt).words.empty());
    }

    // ---- merge ----

    void localSnapshot()
    {
        // Only b has a known time that matters. The entry "gone" belongs to no term in either list
        // and must vanish from the returned times.
        TimeMap times{{QStringLiteral("b"), 50}, {QStringLiteral("gone"), 1}};
        const TimeMap del{{QStringLiteral("x"), 9}};
        const auto r = local({QStringLiteral("a"), QString(), QStringLiteral("b"), QStringLiteral("c")},
                             {QStringLiteral("a"), QStringLiteral("d")}, times, del,
                             QStringLiteral("W") + S1 + "w" + S1 + "2" + S1 + "3", 1000);
        // A term without a known time gets the current time minus its position, which keeps the
        // list order when sorted newest first: a 1000, c 998, d 997. b uses up a position despite
        // its own time, but the empty text and the second a do not. Being in both lists, a stays
        // manual.
        const Map<Term> expected{{"a", {kManual, 1000}}, {"b", {kManual, 50}}, {"c", {kManual, 998}},
                                 {"d", {kLearned, 997}}};
        QVERIFY(r.snapshot.terms == expected);
        const TimeMap expectedTimes{{"a", 1000}, {"b", 50}, {"c", 998}, {"d", 997}};
        QVERIFY(r.times == expectedTimes);
        QVERIFY(r.snapshot.del == del);
        QCOMPARE(r.snapshot.words.at("w").count, 2);
        QVERIFY(r.snapshot.pairs.empty());
        QCOMPARE(r.snapshot.pairsClear, qint64(0));
    }

    void mergeTerms_data()
    {
        QTest::addColumn<QString>("localSrc");
        QTest::addColumn<qint64>("localTs");
        QTest::addColumn<QString>("remoteSrc");
        QTest::addColumn<qint64>("remoteTs");
        QTest::addColumn<QString>("src");
        QTest::addColumn<qint64>("ts");
        QTest::newRow("later local wins") << kLearned << qint64(100) << kManual << qint64(90) << kLearned << qint64(100);
        QTest::newRow("later remote wins") << kManual << qint64(90) << kLearned << qint64(100) << kLearned << qint64(100);
        // The source decides only between equal times. With different times a later learned term
        // beats an earlier manual one, as the row above shows.
        QTest::newRow("tie: remote manual") << kLearned << qint64(100) << kManual << qint64(100) << kManual << qint64(100);
        QTest::newRow("tie: local manual") << kManual << qint64(100) << kLearned << qint64(100) << kManual << qint64(100);
    }
    void mergeTerms()
    {
        QFETCH(QString, localSrc);
        QFETCH(qint64, localTs);
        QFETCH(QString, remoteSrc);
        QFETCH(qint64, remoteTs);
        QFETCH(QString, src);
        QFETCH(qint64, ts);
        Snapshot l, r;
        l.terms["t"] = {localSrc, localTs};
        r.terms["t"] = {remoteSrc, remoteTs};
        const Snapshot m = merge(l, r, 1000);
        QVERIFY((m.terms.at("t") == Term{src, ts}));
    }

    void mergeTombstones()
    {
        // Chosen so that the oldest time still within the tombstone life is 50: "edge" lies
        // exactly there and is kept, "expired" at 49 is dropped.
        const qint64 now = kTombstoneLifeMs + 50;
        Snapshot l, r;
        l.terms = {{"old", {kManual, 99}}, {"same", {kManual, 100}}, {"new", {kLearned, 101}}, {"onlyLocal", {kManual, 5}}};
        r.terms = {{"onlyRemote", {kLearned, 5}}, {"remoteManual", {kManual, 5}}};
        // A deletion removes a term only if it is later than the term: 99 against 100 goes, while
        // 100 and 101 stay. The tombstone is kept even where its term survives, and "old", deleted
        // on both sides, keeps the later time, 100.
        l.del = {{"old", 100}, {"same", 100}, {"new", 100}, {"expired", now - kTombstoneLifeMs - 1}};
        r.del = {{"old", 50}, {"edge", now - kTombstoneLifeMs}};
        const Snapshot m = merge(l, r, now);
        QVERIFY(!m.terms.count("old"));
        QVERIFY(m.terms.count("same"));
        QVERIFY(m.terms.count("new"));
        QVERIFY(m.terms.count("onlyLocal"));
        const TimeMap expectedDel{{"old", 100}, {"same", 100}, {"new", 100}, {"edge", now - kTombstoneLifeMs}};
        QVERIFY(m.del == expectedDel);
        const Applied a = apply(m.terms, m.words, m.phrases, m.del);
        QVERIFY(a.learned.contains("onlyRemote"));
        QVERIFY(a.manual.contains("remoteManual"));
    }

    void capTermsDropsOldestThenGreatestKey()
    {
        // 199 terms with times from 1000 plus two with time 1 make 201, one over the limit. The
        // two old ones tie, so the key decides, and b-old goes as the greater.
        Map<Term> terms;
        for (int i = 0; i < 199; ++i)
            terms[QStringLiteral("t%1").arg(i, 3, 10, QLatin1Char('0'))] = {kManual, 1000 + i};
        terms["a-old"] = {kManual, 1};
        terms["b-old"] = {kManual, 1};
        QCOMPARE(capTerms(terms, 200).size(), size_t(200));
        QVERIFY(capTerms(terms, 200).count("a-old"));
        QVERIFY(!capTerms(terms, 200).count("b-old"));
        terms.erase("b-old");
        QVERIFY(capTerms(terms, 200) == terms);

        Snapshot l;
        l.terms = terms;
        l.terms["b-old"] = {kManual, 1};
        // Merging applies the same limit itself, so the term that would be cut above must be gone
        // here too.
        QVERIFY(!merge(l, empty(), 5000).terms.count("b-old"));
    }

    void mergeWordsPhrasesAndCaps()
    {
        // After merging, w has time 100 and the 1001 fillers have 200 to 1200, so 1002 words meet
        // a limit of 1000.
        Snapshot l, r;
        l.words["w"] = {3, 100};
        r.words["w"] = {5, 50};
        l.phrases["k"] = {"c", "local", 7};
        r.phrases["k"] = {"c", "remote", 7};
        l.phrases["k2"] = {"c", "local2", 7};
        r.phrases["k2"] = {"c", "remote2", 8};
        for (int i = 0; i < 1001; ++i)
            r.words[QStringLiteral("x%1").arg(i, 4, 10, QLatin1Char('0'))] = {1, 200 + i};
        const Snapshot m = merge(l, r, 0);
        QCOMPARE(m.words.size(), size_t(1000));
        QVERIFY(!m.words.count("w"));  // the oldest two go: w (100) and x0000 (200)
        QVERIFY(!m.words.count("x0000"));
        // The same word again without the fillers, since the limit removed it above before its
        // merged values could be read. Count comes from one side and time from the other: max(3,
        // 5) and max(100, 50).
        Snapshot l2, r2;
        l2.words["w"] = {3, 100};
        r2.words["w"] = {5, 50};
        QVERIFY((merge(l2, r2, 0).words.at("w") == Word{5, 100}));
        // At equal times the local phrase stays; the remote one replaces it only with a later
        // time, as k2 does with 8 over 7.
        QCOMPARE(m.phrases.at("k").text, QStringLiteral("local"));
        QCOMPARE(m.phrases.at("k2").text, QStringLiteral("remote2"));

        Map<Phrase> ps;
        for (int i = 0; i < 301; ++i)
            ps[QString::number(i)] = {"c", QString::number(i), i};
        const Map<Phrase> capped = capPhrases(ps, 300);
        QCOMPARE(capped.size(), size_t(300));
        QVERIFY(!capped.count("0"));
    }

    // The other computer's terms, words and phrases with a line break or another control
    // character are refused at merge by the rule that refuses them when typed; otherwise a word
    // like "evil\n…" comes back from the word lines as a different local word.
    void mergeRefusesRemoteTextsWithControlCharacters()
    {
        // The first text would break into two lines in the word text, the second reading as a word
        // "forged" with count 5. The NUL is added as a QChar because a plain literal would end
        // there. U+200B is not a control character by Unicode category, yet it must be refused as
        // well.
        const QStringList bad = {"evil\nW" + S1 + "forged" + S1 + "5" + S1 + "100", "two\rlines", "tab\there",
                                 "nul" + QString(QChar(0)), "sep" + S1 + "x", "zero" + QString(QChar(0x200B)) + "width"};
        Snapshot l, r;
        l.words["local"] = {1, 1};
        r.words["fine"] = {2, 2};
        r.terms["fine"] = {kManual, 2};
        r.phrases["c" + S1 + "fine"] = {"c", "fine", 2};
        for (const QString& t : bad) {
            QVERIFY(hasControlCharacter(t));  // also the typed-input rule (MyTerms::isValid)
            // Time 100 is later than that of the good entries, so neither age nor a limit can
            // explain why these disappear. The bad text is also tried as the right side of a fix
            // and as either part of a phrase.
            r.words[t] = {3, 100};
            r.terms[t] = {kManual, 100};
            r.terms[arrow("wrong", t)] = {kLearned, 100};
            r.phrases["c" + S1 + t] = {"c", t, 100};
            r.phrases[t + S1 + "text"] = {t, "text", 100};
        }
        const Snapshot m = merge(l, r, 0);
        QCOMPARE(m.words.size(), size_t(2));
        QVERIFY(m.words.count("local") && m.words.count("fine"));
        QCOMPARE(m.terms.size(), size_t(1));
        QVERIFY(m.terms.count("fine"));
        QCOMPARE(m.phrases.size(), size_t(1));

        // What the store keeps reads back as the same words and phrases.
        const Applied a = apply(m.terms, m.words, m.phrases, m.del);
        // Goes through the stored line format, where a surviving line break or separator would
        // show up as extra or changed entries.
        const WordsAndPhrases back = parseText(a.text);
        QCOMPARE(back.words.size(), size_t(2));
        QVERIFY((back.words.at("fine") == Word{2, 2}));
        QCOMPARE(back.phrases.size(), size_t(1));
        QVERIFY(!hasControlCharacter("plain words, 中文 and → arrows"));
    }

    void mergePairs()
    {
        // Gives distinct keys for i from 0 to 600 by stepping through the ideographs from U+4E00;
        // the left side has two characters, as the pair rule asks.
        auto key = [](int i) { return QStringLiteral("甲%1").arg(QChar(0x4E00 + i)) + S1 + QStringLiteral("乙"); };
        Snapshot l, r;
        l.pairsClear = 10;
        r.pairsClear = 20;
        l.pairs[key(0)] = {2, 20};   // equal to the merged clear: dropped
        l.pairs[key(1)] = {2, 25};
        r.pairs[key(1)] = {5, 21};
        Snapshot m = merge(l, r, 0);
        QCOMPARE(m.pairsClear, qint64(20));
        QCOMPARE(m.pairs.size(), size_t(1));
        // For a pair on both sides n and time are each the larger one, max(2, 5) and max(25, 21).
        // Its time 25 is past the merged clear time 20, so it stays.
        QVERIFY((m.pairs.at(key(1)) == PairItem{5, 25}));

        Snapshot big;
        for (int i = 0; i < 600; ++i)
            big.pairs[key(i)] = {1, 100};
        // 600 pairs are still left alone. Only the 601st triggers a cut, and that goes down to 500
        // rather than 600, so cutting isn't needed again at each new pair.
        QCOMPARE(merge(big, empty(), 0).pairs.size(), size_t(600));
        big.pairs[key(600)] = {1, 100};
        for (int i = 0; i < 500; ++i)
            big.pairs[key(i)].n = 2;
        big.pairs[key(599)] = {2, 90};  // high n, older: still among the 500 with the highest n
        big.pairs[key(0)] = {1, 100};   // now one of the n 1
        m = merge(big, empty(), 0);
        // Exactly 500 pairs have n 2: keys 1 to 499 and 599. The cut must keep these and drop
        // every n 1, whatever the times.
        QCOMPARE(m.pairs.size(), size_t(500));
        QVERIFY(m.pairs.count(key(599)));
        QVERIFY(!m.pairs.count(key(0)));
        for (const auto& [k, p] : m.pairs)
            QCOMPARE(p.n, 2);
    }

    void applyOrdersNewestFirst()
    {
        // At time 5, a and b tie and come out by key. The source "odd" is not manual, so e is
        // listed as learned.
        Map<Term> terms{{"b", {kManual, 5}}, {"a", {kManual, 5}}, {"c", {kManual, 9}}, {"d", {kLearned, 7}},
                        {"e", {"odd", 1}}};
        Map<Word> words{{"w", {2, 3}}};
        const TimeMap del{{"z", 4}};
        const Applied a = apply(terms, words, {}, del);
        QCOMPARE(a.manual, (QStringList{"c", "a", "b"}));
        QCOMPARE(a.learned, (QStringList{"d", "e"}));
        QCOMPARE(a.times.at("c"), qint64(9));
        QVERIFY(a.del == del);
        QCOMPARE(a.text, QStringLiteral("W") + S1 + "w" + S1 + "2" + S1 + "3");
    }

    void mergeIsDeterministicEitherWay()
    {
        // Swapping the sides changes nothing because ties between terms are settled by source: x
        // and y are manual whichever side has them. Phrases are left out, since at equal times the
        // local one is kept and the order would matter. z at 3 falls to the deletion at 4.
        Snapshot a, b;
        a.terms = {{"x", {kManual, 5}}, {"y", {kLearned, 7}}, {"z", {kLearned, 3}}};
        a.del = {{"z", 4}};
        b.terms = {{"x", {kLearned, 5}}, {"y", {kManual, 7}}, {"w", {kManual, 1}}};
        b.words = {{"k", {2, 2}}};
        const QString ab = encode(merge(a, b, 100));
        QCOMPARE(encode(merge(b, a, 100)), ab);
        QVERIFY(ab.contains(J("{'src':'manual','t':'x','ts':5}")));
        QVERIFY(ab.contains(J("{'src':'manual','t':'y','ts':7}")));
        QVERIFY(!ab.contains(J("'t':'z','ts':3")));
    }

    void keysSortByScalarValue()
    {
        // U+FF21 sorts before a plane-1 character even though its UTF-16 unit is larger.
        const QString bmp = QString(QChar(0xFF21));
        // In UTF-16 this begins with the unit D83D, which is below FF21, so comparing unit by unit
        // would give the opposite order.
        const QString astral = QString::fromUcs4(U"\U0001F600");
        QVERIFY(compareKeys(bmp, astral) < 0);
        QVERIFY(compareKeys(astral, bmp) > 0);
        QVERIFY(compareKeys(QStringLiteral("ab"), QStringLiteral("abc")) < 0);
        Snapshot s;
        s.terms[astral] = {kManual, 1};
        s.terms[bmp] = {kManual, 1};
        // Both terms have time 1, so their order in the text depends on the key comparison alone.
        const QString text = encode(s);
        QVERIFY(text.indexOf(bmp) < text.indexOf(astral));
    }
};

// The class with Q_OBJECT is declared in this source file rather than in a header, so the moc
// output has to be included here, after the class.
SHUOJIAN_TEST_MAIN(WordSyncTest)
#include "test_wordsync.moc"
