/*
 * Checks how history texts and queued files are merged into one recent list, and how a time is
 * turned into text and placed in a day group. The merge tests build their input around the fixed
 * kNow and pass it in as the current time, so ages and ids come out the same on each run. Qt Test
 * runs each private slot as a test; where a slot has a partner ending in _data, the partner fills
 * a table first and the test then runs once per row.
 */
#include "logic/RecentRows.h"
#include "tests/support/TestSupport.h"

using RecentRows::QItem;
using Kind = RecentRow::Kind;

// Q_OBJECT in a .cpp file needs the .moc include at the end; without it the generated meta-object
// code is not compiled in and the link fails.
class RecentRowsTest : public QObject {
    Q_OBJECT

    static constexpr double kNow = 1773144000.0;  // 2026-03-10 12:00 UTC

    // Keeps the order of the rows, so one comparison of the result checks both which rows were
    // chosen and how they were sorted.
    static QStringList ids(const std::vector<RecentRow>& rows) {
        QStringList out;
        for (const RecentRow& r : rows)
            out << r.id;
        return out;
    }

private slots:
    void emptyInputsGiveNoRows() { QVERIFY(RecentRows::merge({}, {}, {}, {}, kNow).empty()); }

    // The manual set wins: a name in it shows as resending whether or not it is also in flight. A
    // name that is only in flight gets no row, and one in neither set shows as undelivered.
    void queuedRowsFollowTheSendingSets_data() {
        QTest::addColumn<bool>("inManual");
        QTest::addColumn<bool>("inFlight");
        QTest::addColumn<int>("kind");  // -1: no row
        QTest::newRow("neither") << false << false << int(Kind::undelivered);
        QTest::newRow("manual only") << true << false << int(Kind::resending);
        QTest::newRow("in flight only") << false << true << -1;
        QTest::newRow("both") << true << true << int(Kind::resending);
    }

    void queuedRowsFollowTheSendingSets() {
        QFETCH(bool, inManual);
        QFETCH(bool, inFlight);
        QFETCH(int, kind);
        const QString name = QStringLiteral("rec-1.m4a");
        // Both sets start with an unrelated name, so a rule that only asked whether a set is empty
        // would fail here. Membership of this very name has to decide.
        QSet<QString> manual{"other.m4a"}, flight{"else.m4a"};
        if (inManual)
            manual << name;
        if (inFlight)
            flight << name;
        const std::vector<RecentRow> rows = RecentRows::merge({}, {{name, kNow - 60}}, flight, manual, kNow);
        if (kind < 0) {
            QVERIFY(rows.empty());
            return;
        }
        // A failed QCOMPARE returns from the test, so rows[0] below is not read from an empty
        // vector.
        QCOMPARE(rows.size(), size_t(1));
        // For a queued row the file name serves as the id and also fills the last field, while the
        // text stays empty.
        QCOMPARE(rows[0], (RecentRow{name, kNow - 60, QString(), Kind(kind), name}));
    }

    // The id of a text row is "t" plus the time as text: kNow - 7.5 gives "t1773143992.5". The
    // entry with 0 and an empty text yields no row. The 99 beside the two letters of "cd" has no
    // effect on the row, and the last field stays nullopt because no file belongs to it.
    void historyRowsCarryTheirText() {
        const std::vector<RecentRow> rows =
            RecentRows::merge({{kNow - 5, 2, "ab"}, {kNow - 6, 0, ""}, {kNow - 7.5, 99, "cd"}}, {}, {}, {}, kNow);
        QCOMPARE(rows, (std::vector<RecentRow>{{"t1773143995.0", kNow - 5, "ab", Kind::text, std::nullopt},
                                               {"t1773143992.5", kNow - 7.5, "cd", Kind::text, std::nullopt}}));
    }

    // Of the 28 inputs one is too old, and the other 27 are cut to 20. What remains is "future"
    // and the offsets 100 to 118: ten history rows (100, 102 ... 118) and nine queued ones (101,
    // 103 ... 117).
    void ageLimitOrderAndCount() {
        std::vector<DictHistoryEntry> history;
        std::vector<QItem> queued;
        for (int i = 0; i < 15; ++i)
            history.push_back({kNow - 100 - i * 2, 1, QStringLiteral("h%1").arg(i)});  // even offsets
        for (int i = 0; i < 10; ++i)
            queued.push_back({QStringLiteral("q%1.m4a").arg(i), kNow - 101 - i * 2});  // odd offsets
        queued.push_back({"old.m4a", kNow - 25 * 3600});     // 25 hours: not shown
        queued.push_back({"edge.m4a", kNow - 86400});        // exactly a day: shown, but too old to make the 20
        history.push_back({kNow + 300, 1, "future"});        // dated ahead: stays, first
        const std::vector<RecentRow> rows = RecentRows::merge(history, queued, {}, {}, kNow);
        QCOMPARE(rows.size(), size_t(20));
        QCOMPARE(rows.front().text, QStringLiteral("future"));
        // Newest first, interleaved by time.
        QCOMPARE(ids(rows).mid(1, 4), (QStringList{"t1773143900.0", "q0.m4a", "t1773143898.0", "q1.m4a"}));
        for (size_t i = 1; i < rows.size(); ++i)
            QVERIFY(rows[i - 1].t >= rows[i].t);
        QVERIFY(!ids(rows).contains("old.m4a"));

        // With only two inputs the limit of 20 plays no part, so age alone decides: 86400 seconds
        // is still shown, 86401 is not.
        const std::vector<RecentRow> few = RecentRows::merge({}, {{"edge.m4a", kNow - 86400}, {"old.m4a", kNow - 86401}}, {}, {}, kNow);
        QCOMPARE(ids(few), QStringList{"edge.m4a"});
    }

    // On equal times history goes first and queued rows keep their input order. "q" stays ahead of
    // "p", so names are not used to break the tie.
    void historyRowComesBeforeAQueuedRowOfTheSameTime() {
        const std::vector<RecentRow> rows =
            RecentRows::merge({{kNow - 10, 1, "h"}}, {{"q.m4a", kNow - 10}, {"p.m4a", kNow - 10}}, {}, {}, kNow);
        QCOMPARE(ids(rows), (QStringList{"t1773143990.0", "q.m4a", "p.m4a"}));
    }

    // The text is the shortest one that identifies the double, yet whole values keep ".0" and
    // exponents have a sign and at least two digits. Row ids are built in the same form, so a
    // change here also changes them.
    void timeText_data() {
        QTest::addColumn<double>("t");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole second") << 1773144000.0 << "1773144000.0";
        QTest::newRow("half") << 1773144000.5 << "1773144000.5";
        QTest::newRow("milliseconds") << 1773144000.123 << "1773144000.123";
        QTest::newRow("shortest of a third") << 1773144000.0 + 1.0 / 3.0 << "1773144000.3333333";
        QTest::newRow("zero") << 0.0 << "0.0";
        QTest::newRow("negative") << -12.25 << "-12.25";
        QTest::newRow("tiny") << 0.00001 << "1e-05";
        QTest::newRow("huge") << 1e16 << "1e+16";
    }

    void timeText() {
        QFETCH(double, t);
        QFETCH(QString, text);
        QCOMPARE(RecentRows::timeText(t), text);
        if (text.contains(QLatin1Char('.')) || text.contains(QLatin1Char('e')))
            QCOMPARE(text.toDouble(), t);  // reads back as the same value
    }

    void dayBucket_data() {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QDateTime>("date");  // wall clock in the zone
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<int>("bucket");
        const QDateTime now(QDate(2026, 3, 10), QTime(0, 30));
        QTest::newRow("same day, earlier") << "Asia/Taipei" << QDateTime(QDate(2026, 3, 10), QTime(0, 0)) << now << int(RecentRows::Day::today);
        QTest::newRow("same day, later") << "Asia/Taipei" << QDateTime(QDate(2026, 3, 10), QTime(23, 59)) << now << int(RecentRows::Day::today);
        QTest::newRow("23:59 the day before") << "Asia/Taipei" << QDateTime(QDate(2026, 3, 9), QTime(23, 59)) << now << int(RecentRows::Day::yesterday);
        QTest::newRow("00:00 the day before") << "Asia/Taipei" << QDateTime(QDate(2026, 3, 9), QTime(0, 0)) << now << int(RecentRows::Day::yesterday);
        QTest::newRow("23:59 two days before") << "Asia/Taipei" << QDateTime(QDate(2026, 3, 8), QTime(23, 59)) << now << int(RecentRows::Day::earlier);
        QTest::newRow("00:00 two days before") << "Asia/Taipei" << QDateTime(QDate(2026, 3, 8), QTime(0, 0)) << now << int(RecentRows::Day::earlier);
        // A future day does not count as today or yesterday; it falls into the remaining group.
        QTest::newRow("tomorrow") << "Asia/Taipei" << QDateTime(QDate(2026, 3, 11), QTime(0, 1)) << now << int(RecentRows::Day::earlier);
        // Across a clock change: the day before 2026-03-08 (a 23-hour day in New York).
        const QDateTime afterShift(QDate(2026, 3, 9), QTime(0, 30));
        QTest::newRow("dst: 00:10 the day before") << "America/New_York" << QDateTime(QDate(2026, 3, 8), QTime(0, 10)) << afterShift << int(RecentRows::Day::yesterday);
        // Only 23 hours 40 minutes lie between the two times, yet two midnights do too. Going back
        // 24 hours from 00:30 would land at 23:30 on 7 March and wrongly call that day yesterday,
        // so the rule must count calendar days.
        QTest::newRow("dst: 23:50 two days before") << "America/New_York" << QDateTime(QDate(2026, 3, 7), QTime(23, 50)) << afterShift << int(RecentRows::Day::earlier);
    }

    void dayBucket() {
        QFETCH(QString, zone);
        QFETCH(QDateTime, date);
        QFETCH(QDateTime, now);
        QFETCH(int, bucket);
        const QTimeZone tz(zone.toLatin1());
        QVERIFY(tz.isValid());
        // The table holds bare wall clock values; only their date and time parts are used, and the
        // zone of the row is attached here.
        const QDateTime d(date.date(), date.time(), tz);
        const QDateTime n(now.date(), now.time(), tz);
        // The answer depends on the zone's day, not on the zone the dates are given in.
        QCOMPARE(int(RecentRows::dayBucket(d.toUTC(), n.toUTC(), tz)), bucket);
        QCOMPARE(int(RecentRows::dayBucket(d, n, tz)), bucket);
    }

    void dayBucketOfTheSameInstantDependsOnTheZone() {
        const QDateTime utcNow(QDate(2026, 3, 10), QTime(1, 0), Qt::UTC);  // 09:00 in Taipei
        const QDateTime earlier(QDate(2026, 3, 9), QTime(20, 0), Qt::UTC);  // 04:00 on the 10th in Taipei
        QCOMPARE(RecentRows::dayBucket(earlier, utcNow, QTimeZone("Asia/Taipei")), RecentRows::Day::today);
        QCOMPARE(RecentRows::dayBucket(earlier, utcNow, QTimeZone::utc()), RecentRows::Day::yesterday);
        // A null date is accepted as input and lands in the earlier group.
        QCOMPARE(RecentRows::dayBucket(QDateTime(), utcNow, QTimeZone::utc()), RecentRows::Day::earlier);
    }
};

SHUOJIAN_TEST_MAIN(RecentRowsTest)
#include "test_recent_rows.moc"
