// The numbers and dates of the main window's cards: the weekly report with extreme and damaged
// figures, saved-time texts, dates through ICU in Chinese, English and Japanese, and the recent
// list's rules (five/six rows, 70/71 characters, copy, resend, clear-all, file names).
#include "FakeWindowModels.h"
#include "tests/support/TestSupport.h"
#include "window/main/DateText.h"
#include "window/main/WindowActions.h"
#include "window/my/RecentList.h"
#include "window/my/WeekReport.h"

#include <QSignalSpy>

#include <limits>

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot with the same name before the suffix. QFETCH finds a column by its name and type, so
// renaming a column means changing both slots. The class has no fields: a test that needs a source
// and a list builds its own, so the tests do not depend on the order they run in.
class TestWindowLogic : public QObject {
    Q_OBJECT

private slots:
    // The help page's link: the product's page on the web site, whatever the configured base
    // ends with.
    void productPage_data() {
        QTest::addColumn<QString>("base");
        QTest::newRow("bare host") << "https://shuojian.app";
        QTest::newRow("trailing slash") << "https://shuojian.app/";
    }
    // Both rows expect the same address, so a base that already ends in a slash must not produce a
    // double one.
    void productPage() {
        QFETCH(QString, base);
        QCOMPARE(WindowActions::productPage(base), QStringLiteral("https://shuojian.app/saytype/"));
    }

    // Saved time as counted parts, each with its own count: whole hours, hours and minutes, or
    // minutes alone.
    void savedText_data() {
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<qint64>>("counts");
        const QString h = QStringLiteral("%@ 小時"), m = QStringLiteral("%@ 分"), min = QStringLiteral("%@ 分鐘");
        // The "huge" row expects this clamp before the split into hours: 9223372036854775807
        // minutes give 153722867280912930 hours and 7 minutes.
        constexpr qint64 most = std::numeric_limits<qint64>::max();
        QTest::newRow("59.4") << 59.4 << QStringList{min} << QList<qint64>{59};
        // Rounding comes before the choice of unit. 59.4 becomes 59 and stays in minutes, while
        // 59.5 becomes 60 and must read as one whole hour, never as 60 minutes.
        QTest::newRow("59.5") << 59.5 << QStringList{h} << QList<qint64>{1};
        QTest::newRow("61") << 61.0 << QStringList{h, m} << QList<qint64>{1, 1};
        // A remainder of zero drops the minutes part: 120 gives one part, 125 gives two.
        QTest::newRow("120") << 120.0 << QStringList{h} << QList<qint64>{2};
        QTest::newRow("125") << 125.0 << QStringList{h, m} << QList<qint64>{2, 5};
        // A negative value keeps its sign and is shown in minutes alone; it is not raised to zero.
        QTest::newRow("negative") << -3.0 << QStringList{min} << QList<qint64>{-3};
        QTest::newRow("huge") << 1e300 << QStringList{h, m} << QList<qint64>{most / 60, most % 60};
        QTest::newRow("NaN") << qQNaN() << QStringList{min} << QList<qint64>{0};
    }
    // The parts are flattened into two parallel lists, so the comparison covers their number and
    // order as well as which count belongs to which key.
    void savedText() {
        QFETCH(double, minutes);
        QFETCH(QStringList, keys);
        QFETCH(QList<qint64>, counts);
        QStringList gotKeys;
        QList<qint64> gotCounts;
        for (const WeekReport::SavedPart& p : WeekReport::savedText(minutes)) {
            gotKeys << p.key;
            gotCounts << p.count;
        }
        QCOMPARE(gotKeys, keys);
        QCOMPARE(gotCounts, counts);
    }

    void extremeNumbersAreClamped() {
        QCOMPARE(WeekReport::truncated(1e300), std::numeric_limits<qint64>::max());
        QCOMPARE(WeekReport::truncated(-1e300), std::numeric_limits<qint64>::min());
        // This is 2 to the power 63, one more than the largest qint64 and also what that maximum
        // becomes when converted to double. A range check has to treat equality as too large,
        // because casting this value would be undefined behaviour.
        QCOMPARE(WeekReport::truncated(9223372036854775808.0), std::numeric_limits<qint64>::max());
        QCOMPARE(WeekReport::truncated(qInf()), std::numeric_limits<qint64>::max());
        QCOMPARE(WeekReport::truncated(qQNaN()), qint64(0));
        // Truncation goes toward zero; a floor would give -2 here.
        QCOMPARE(WeekReport::truncated(-1.7), qint64(-1));
        // The same clamps must hold through the whole card, where values go on into further
        // arithmetic. The positive total_saved_min is what brings the third tile.
        const QVariantMap card = WeekReport::card({{"units", 1e300}, {"up_pct", -1e300}, {"typing_min", 1e300}, {"spoken_sec", 1e300},
                                                   {"total_saved_min", 1e300}});
        QCOMPARE(card.value("units").toLongLong(), std::numeric_limits<qint64>::max());
        QCOMPARE(card.value("growth").toLongLong(), std::numeric_limits<qint64>::min());
        QCOMPARE(card.value("tiles").toList().size(), 3);
    }

    void weekReportCard() {
        // "units" 1200 alone: 34 minutes typing, 1 minute spoken, no third tile, no growth.
        QVariantMap c = WeekReport::card({{"units", 1200}});
        QCOMPARE(c.value("units").toLongLong(), 1200);
        QCOMPARE(c.value("growth").toLongLong(), 0);
        QVariantList tiles = c.value("tiles").toList();
        QCOMPARE(tiles.size(), 2);
        // Reads the count of a tile's first part. A missing list, part or key turns into an empty
        // QVariant on the way and ends as 0, so a malformed tile shows up as a failed comparison.
        const auto firstCount = [](const QVariant& tile) {
            return tile.toMap().value("parts").toList().value(0).toMap().value("count").toLongLong();
        };
        QCOMPARE(firstCount(tiles[0]), 34);
        QCOMPARE(firstCount(tiles[1]), 1);
        // Growth toward zero; spoken seconds rounded half away from zero, at least 1.
        QCOMPARE(WeekReport::card({{"units", 1}, {"up_pct", 0.9}}).value("growth").toLongLong(), 0);
        QCOMPARE(WeekReport::card({{"units", 1}, {"up_pct", 1.7}}).value("growth").toLongLong(), 1);
        // 29 seconds round to 0 minutes and are raised to 1. 90 seconds are 1.5 minutes and give
        // 2; 150 are 2.5 and give 3, where rounding halves to even would give 2.
        for (auto [sec, min] : {std::pair{29, 1}, {90, 2}, {150, 3}}) {
            tiles = WeekReport::card({{"units", 1}, {"spoken_sec", sec}}).value("tiles").toList();
            QCOMPARE(firstCount(tiles[1]), qint64(min));
        }
        // A total of zero counts as nothing to show and leaves the third tile out, just as an
        // absent total does.
        QCOMPARE(WeekReport::card({{"units", 1}, {"total_saved_min", 0}}).value("tiles").toList().size(), 2);
        QCOMPARE(WeekReport::card({{"units", 1}, {"total_saved_min", 5}}).value("tiles").toList().size(), 3);
        // A number as text does not count.
        QCOMPARE(WeekReport::card({{"units", 1}, {"total_saved_min", "5"}}).value("tiles").toList().size(), 2);
    }

    void whenTheCardShows_data() {
        QTest::addColumn<QVariant>("record");
        QTest::addColumn<bool>("shows");
        QTest::newRow("units 3") << QVariant(QVariantMap{{"units", 3}}) << true;
        QTest::newRow("units 0") << QVariant(QVariantMap{{"units", 0}}) << false;
        QTest::newRow("negative") << QVariant(QVariantMap{{"units", -1}}) << false;
        QTest::newRow("absent") << QVariant(QVariantMap{}) << false;
        // QVariant would convert the text "3" to a number by itself, so this row holds only if the
        // stored type is checked before the conversion.
        QTest::newRow("text") << QVariant(QVariantMap{{"units", "3"}}) << false;
        QTest::newRow("not a record") << QVariant(QStringLiteral("x")) << false;
        QTest::newRow("true counts as 1") << QVariant(QVariantMap{{"units", true}}) << true;
    }
    // The record travels as a plain QVariant, not as a map, so that a row can also pass something
    // that is no record at all.
    void whenTheCardShows() {
        QFETCH(QVariant, record);
        QFETCH(bool, shows);
        QCOMPARE(WeekReport::shows(record), shows);
    }

    void msDate() {
        QCOMPARE(DateText::msDate(std::nullopt, "zh", "zh_TW"), QStringLiteral("—"));
        // Zero means "no date" here, not the first day of 1970. NaN and values beyond the
        // calendar's range get the same dash.
        QCOMPARE(DateText::msDate(0.0, "en", "en_US"), QStringLiteral("—"));
        QCOMPARE(DateText::msDate(qQNaN(), "en", "en_US"), QStringLiteral("—"));
        QCOMPARE(DateText::msDate(1e300, "en", "en_US"), QStringLiteral("—"));
        // 2026-03-01 20:00 UTC is March 2 in Taipei, March 1 in New York.
        const double ms = double(QDateTime(QDate(2026, 3, 1), QTime(20, 0), QTimeZone::utc()).toMSecsSinceEpoch());
        // The instant is 04:00 on March 2 in Taipei and 15:00 on March 1 in New York, so the day
        // printed tells which zone was used. Both Chinese rows expect March 2 although New York is
        // passed in; the other languages follow the zone they are given.
        const QTimeZone ny("America/New_York");
        QCOMPARE(DateText::msDate(ms, "zh-Hans", "zh_CN", ny), QStringLiteral("3/2"));
        QCOMPARE(DateText::msDate(ms, "zh", "zh_TW", ny), QStringLiteral("3/2"));
        QCOMPARE(DateText::msDate(ms, "en", "en_US", ny), QStringLiteral("3/1"));
        QCOMPARE(DateText::msDate(ms, "ja", "ja", ny), QStringLiteral("3/1"));
        // German puts the day first, which shows that the order and the separators come from the
        // locale and are not a fixed month/day pattern.
        QCOMPARE(DateText::msDate(ms, "de", "de", ny), QStringLiteral("1.3."));
    }

    void relativeDates() {
        const QTimeZone utc = QTimeZone::utc();
        // Words such as "today" depend on the current day, so this test needs the real clock.
        // Passing UTC as the zone keeps the day boundary the same for the test and the code. Only
        // the start of each text is compared, as the time follows it.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(DateText::relativeDateTime(now, "en_US", utc).startsWith(QStringLiteral("today"), Qt::CaseInsensitive));
        QVERIFY(DateText::relativeDateTime(now.addDays(-1), "en_US", utc).startsWith(QStringLiteral("yesterday"), Qt::CaseInsensitive));
        QVERIFY(DateText::relativeDateTime(now, "zh_TW", utc).startsWith(QStringLiteral("今天")));
        QVERIFY(DateText::relativeDateTime(now, "ja", utc).startsWith(QStringLiteral("今日")));
        const QDateTime nine(QDate(2026, 1, 1), QTime(9, 5), utc);
        // The Chinese text is compared whole, including the leading zero. For English only the
        // start is checked, because the space before AM differs between ICU releases.
        QCOMPARE(DateText::timeOfDay(nine, "zh", "zh_TW", utc), QStringLiteral("09:05"));
        QVERIFY(DateText::timeOfDay(nine, "en", "en_US", utc).startsWith(QStringLiteral("9:05")));
    }

    void recentRowsFiveSixAndLongTexts() {
        FakeRecentSource src;
        // Row i has 70 + i characters and is i seconds older than the first, so t0 and t1 fall on
        // either side of the limit for long texts, and the list is already in newest-first order.
        for (int i = 0; i < 6; ++i)
            src.list.push_back(RecentRow{QStringLiteral("t%1").arg(i), 1.7e9 - i, QString(70 + i, QLatin1Char('a')), RecentRow::Kind::text, std::nullopt});
        RecentList list(src, [](double) { return QStringLiteral("time"); });
        QCOMPARE(list.count(), 6);
        const QVariantList rows = list.rows();
        QCOMPARE(rows[0].toMap().value("long").toBool(), false);  // 70 characters
        QCOMPARE(rows[1].toMap().value("long").toBool(), true);   // 71
        QCOMPARE(rows[0].toMap().value("chars").toInt(), 70);
        list.toggleExpanded("t1");
        QVERIFY(list.rows()[1].toMap().value("expanded").toBool());
        list.toggleExpanded("t1");
        QVERIFY(!list.rows()[1].toMap().value("expanded").toBool());
        // Copy: the exact text, "已複製" for 1.5 s, moved by a later copy.
        QStringList copied;
        // The list hands the text to this hook, so the test can see exactly what was copied: 70
        // characters for t0 and 72 for t2, with nothing shortened.
        list.copyText = [&](const QString& t) { copied << t; };
        list.copy("t0");
        QCOMPARE(list.copiedId(), QStringLiteral("t0"));
        list.copy("t2");
        QCOMPARE(list.copiedId(), QStringLiteral("t2"));
        QCOMPARE(copied, (QStringList{QString(70, 'a'), QString(72, 'a')}));
        // An empty id means that no row is marked. The macro keeps the event loop running so that
        // the timer can fire, and 2.5 s leaves a second to spare.
        QTRY_COMPARE_WITH_TIMEOUT(list.copiedId(), QString(), 2500);
    }

    void resendAndClearAll() {
        FakeRecentSource src;
        src.list = {RecentRow{"a.m4a", 1.7e9, {}, RecentRow::Kind::undelivered, QStringLiteral("a.m4a")},
                    RecentRow{"b.m4a", 1.7e9 - 1, {}, RecentRow::Kind::undelivered, QStringLiteral("b.m4a")}};
        RecentList list(src, {});
        // Only a listed queue file, as a bare name, is passed on.
        for (const QString& bad : {QStringLiteral("../a.m4a"), QStringLiteral("/etc/passwd"), QStringLiteral("c.m4a"), QStringLiteral(".a.m4a"), QString()})
            list.resend(bad);
        // None of the bad names may reach the source, not even the ones that contain a listed
        // name, such as "../a.m4a".
        QVERIFY(src.resent.isEmpty());
        list.resend("a.m4a");
        QCOMPARE(src.resent, QStringList{"a.m4a"});
        // The row changes as soon as the resend starts. The fake reports no result until finish()
        // is called, which lets the test look at the state in between.
        QCOMPARE(list.rows()[0].toMap().value("kind").toString(), QStringLiteral("resending"));
        list.resend("a.m4a");  // already under way
        QCOMPARE(src.resent.size(), 1);
        // Clear-all is refused while a resend of this card runs.
        list.askClear();
        QVERIFY(list.confirmingClear());
        list.clearAll();
        QVERIFY(list.clearBlocked());
        // The refusal comes from the list itself: the source was never asked to clear.
        QCOMPARE(src.clears, 0);
        // The resend fails (500): marked, still listed.
        src.finish(false);
        QCOMPARE(list.rows()[0].toMap().value("failed").toBool(), true);
        QCOMPARE(list.rows()[0].toMap().value("kind").toString(), QStringLiteral("undelivered"));
        // Again, and it succeeds: the source now lists the text row instead.
        list.resend("a.m4a");
        // Starting another attempt removes the failure mark at once, before its result is known.
        QCOMPARE(list.rows()[0].toMap().value("failed").toBool(), false);
        // The source has to change before finish(true), because the list is expected to show the
        // new row as soon as success is reported.
        src.list[0] = RecentRow{"t1", 1.7e9, QStringLiteral("回來的字"), RecentRow::Kind::text, std::nullopt};
        src.finish(true);
        QCOMPARE(list.rows()[0].toMap().value("kind").toString(), QStringLiteral("text"));
        // A refused clear-all (another road sending) keeps everything; asking again hides the note.
        src.refuseClear = true;
        // No resend is running now, so this time the refusal comes from the source, and it must
        // raise the same blocked note.
        list.clearAll();
        QVERIFY(list.clearBlocked());
        QCOMPARE(list.count(), 2);
        list.askClear();
        QVERIFY(!list.clearBlocked());
        src.refuseClear = false;
        list.clearAll();
        QVERIFY(!list.clearBlocked());
        QCOMPARE(list.count(), 0);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included below
// it; without that include the meta-object would be undefined at link time.
SHUOJIAN_GUI_TEST_MAIN(TestWindowLogic)
#include "test_window_logic.moc"
