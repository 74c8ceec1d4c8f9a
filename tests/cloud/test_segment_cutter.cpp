/*
 * Plays scripted frames into a SegmentCutter and compares the cuts it reports with a written list.
 * runScript turns each script into feed() calls, so a table row gives both the frame on which a
 * cut was decided and the earlier frame where it falls. One table covers the cut inside a long
 * enough pause and the forced cut at 312 frames; the other raises natural so far that a remembered
 * pause decides instead. The remaining tests read the cutter's state after a cut, or go on feeding
 * the same cutter.
 */
#include "cloud/SegmentCutter.h"
#include "tests/support/TestSupport.h"

// Frame scripts: space-separated runs "<kind><count>[@prob]", kind S = speech, Q = silence;
// default probabilities 0.9 (speech) and 0.1 (silence). The result lists every cut as
// "<frame fed>:<cut>".
class SegmentCutterTest : public QObject {
    Q_OBJECT

    static QString runScript(SegmentCutter& c, const QString& script)
    {
        QStringList cuts;
        // Numbering starts from the cutter's own count, so a second script on the same cutter
        // carries on where the first ended.
        int index = c.frame();
        for (const QString& tok : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const bool silent = tok.startsWith(QLatin1Char('Q'));
            const QStringList parts = tok.mid(1).split(QLatin1Char('@'));
            const int count = parts[0].toInt();
            const float p = parts.size() > 1 ? parts[1].toFloat() : (silent ? 0.1f : 0.9f);
            for (int k = 0; k < count; ++k, ++index) {
                const int cut = c.feed(silent, p);
                if (cut >= 0)
                    cuts << QStringLiteral("%1:%2").arg(index).arg(cut);
            }
        }
        return cuts.join(QLatin1Char(' '));
    }

private slots:
    void cuts_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        // Pause rule.
        QTest::newRow("speech 311 frames: no cut") << "S311" << "";
        QTest::newRow("short pauses never cut") << "S100 Q11 S100 Q11 S89" << "";
        QTest::newRow("pause at 120 cut at 126 on its 12th frame") << "S120 Q12" << "131:126";
        // The cut is the middle of the pause and must lie at least 93 frames into the segment: 50
        // + 86/2 = 93 passes, while 85 frames give 50 + 42 = 92.
        QTest::newRow("pause at 50 cut at 93 when 86 long") << "S50 Q86" << "135:93";
        QTest::newRow("pause at 50 ending before 86: no cut") << "S50 Q85 S10" << "";
        QTest::newRow("pause right after a cut: the rest counts from the cut")
            << "S120 Q200" << "131:126 311:219";
        QTest::newRow("two pauses, two cuts") << "S120 Q12 S100 Q12" << "131:126 243:238";
        // Forced rule: at the 312th frame, quietest frame from the 157th on, earliest on ties.
        QTest::newRow("forced at 312 with flat speech cuts at frame 156") << "S312" << "311:156";
        QTest::newRow("forced picks the quietest frame")
            << "S200 S1@0.4 S50 S1@0.36 S60" << "311:251";
        QTest::newRow("forced: earliest of equal lowest")
            << "S170 S1@0.5 S30 S1@0.5 S110" << "311:170";
        QTest::newRow("forced ignores quiet frames before the 157th")
            << "S100 S1@0.35 S211" << "311:156";
        QTest::newRow("short silent frames rank for the forced cut")
            << "S180 Q3@0.05 S129" << "311:180";
        // The next segment starts at the cut, not at the frame fed: 156 + 312 = 468 frames, so
        // index 467, with the cut at 156 + 156 = 312.
        QTest::newRow("forced then forced again") << "S624" << "311:156 467:312 623:468";
    }
    void cuts()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        SegmentCutter c;
        QCOMPARE(runScript(c, script), expected);
    }

    void pauseInProgressMovesToTheCut()
    {
        SegmentCutter c;
        runScript(c, QStringLiteral("S120 Q12"));
        QCOMPARE(c.segStart(), 126);
        QCOMPARE(c.silStart(), 126);
        QCOMPARE(c.bestLen(), 0);
        QCOMPARE(c.frame(), 132);
    }

    // With the default settings a qualifying pause is always cut while it lasts, so the candidate
    // rule only shows with the pause rule turned off.
    void rememberedCandidate_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("candidate cut at 250") << "S100 Q20 S200" << "249:110";
        // The second pause starts at 140 and lasts 30 frames, so its middle is 140 + 15 = 155; the
        // cut waits for the 250th frame.
        QTest::newRow("longer candidate wins") << "S100 Q20 S20 Q30 S200" << "249:155";
        QTest::newRow("equal length keeps the first") << "S100 Q20 S20 Q20 S200" << "249:110";
        QTest::newRow("too short to remember") << "S100 Q11 S201" << "311:156";
        QTest::newRow("too early to remember (middle before 93)") << "S60 Q20 S250" << "311:156";
        QTest::newRow("pause still running is not a candidate") << "S100 Q215" << "311:156";
    }
    void rememberedCandidate()
    {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        SegmentCutter c;
        // No script here holds a pause this long, which keeps the pause rule from cutting before
        // the candidate rule can.
        c.natural = 100000;
        QCOMPARE(runScript(c, script), expected);
    }

    void candidateForgottenAfterCut()
    {
        SegmentCutter c;
        c.natural = 100000;
        QCOMPARE(runScript(c, QStringLiteral("S100 Q20 S130")), QStringLiteral("249:110"));
        QCOMPARE(c.bestLen(), 0);
        QCOMPARE(c.bestMid(), -1);
        // The next segment starts at 110; without a new pause it is forced at 110 + 312.
        QCOMPARE(runScript(c, QStringLiteral("S172")), QStringLiteral("421:266"));
    }
};

SHUOJIAN_TEST_MAIN(SegmentCutterTest)
#include "test_segment_cutter.moc"
