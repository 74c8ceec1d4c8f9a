#include "logic/VoiceLevel.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <random>

namespace {
std::vector<float> shuffled(std::vector<float> v) {
    std::mt19937 rng(1234);  // a fixed order, only to show the rule sorts
    std::shuffle(v.begin(), v.end(), rng);
    return v;
}

std::vector<float> ramp(int n, float from = 1) {
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        v.push_back(from + float(i));
    return v;
}

void feed(AdaptiveGate& g, float level, int times) {
    for (int i = 0; i < times; ++i)
        g.update(level);
}
}  // namespace

using Levels = std::vector<float>;
Q_DECLARE_METATYPE(Levels)

class TestVoiceLevel : public QObject {
    Q_OBJECT

private slots:
    void percentile_data() {
        QTest::addColumn<Levels>("levels");
        QTest::addColumn<float>("expected");
        QTest::newRow("empty") << Levels {} << -50.0f;
        QTest::newRow("19 values") << Levels(19, -80.0f) << -50.0f;
        QTest::newRow("20 values: index 1") << shuffled(ramp(20)) << 2.0f;
        QTest::newRow("21 values: index 2") << shuffled(ramp(21)) << 3.0f;
        QTest::newRow("100 values: index 9") << shuffled(ramp(100)) << 10.0f;
        QTest::newRow("400 values: index 39") << shuffled(ramp(400, -200)) << -161.0f;
    }
    void percentile() {
        QFETCH(Levels, levels);
        QFETCH(float, expected);
        QCOMPARE(percentile10(levels), expected);
        NoiseFloorDb floor;
        floor.buf = levels;
        QCOMPARE(floor.p10(), expected);
    }

    void noiseFloorWarmsAfterTwentyLevels() {
        NoiseFloorDb floor;
        for (int i = 0; i < 19; ++i)
            floor.push(-60.0f - float(i));
        QVERIFY(!floor.warmed);
        QCOMPARE(floor.lowest, 0.0f);
        floor.push(-100.0f);
        QVERIFY(floor.warmed);
        // 20 values: -100, -78, ..., -60; index 1 holds -78.
        QCOMPARE(floor.lowest, -78.0f);
    }

    void noiseFloorWindowAndNeverRises() {
        NoiseFloorDb floor;
        for (int i = 0; i < 100; ++i)
            floor.push(-70.0f + float(i) * 0.01f);
        QCOMPARE(floor.buf.size(), size_t(100));
        QCOMPARE(floor.buf.front(), -70.0f);
        floor.push(-20.0f);  // the 101st drops the first
        QCOMPARE(floor.buf.size(), size_t(100));
        QCOMPARE(floor.buf.front(), -70.0f + 0.01f);
        QCOMPARE(floor.buf.back(), -20.0f);
        const float settled = floor.lowest;
        QVERIFY(settled <= -69.9f);
        // The room gets loud for long enough to fill the whole window.
        for (int i = 0; i < 300; ++i)
            floor.push(-35.0f);
        QCOMPARE(floor.p10(), -35.0f);
        QCOMPARE(floor.lowest, settled);
        // A quieter window lowers it.
        for (int i = 0; i < 100; ++i)
            floor.push(-90.0f);
        QCOMPARE(floor.lowest, -90.0f);
    }

    void gateThresholds_data() {
        QTest::addColumn<float>("room");    // level of the room, fed first
        QTest::addColumn<float>("speech");  // speech level fed afterwards
        QTest::addColumn<int>("speechLevels");
        QTest::addColumn<float>("expected");
        // Quiet room: base -50, cap -38, reference -30 → -44.
        QTest::newRow("quiet room, speech -30") << -70.0f << -30.0f << 50 << -44.0f;
        // Loud speech in a quiet room is limited by the cap.
        QTest::newRow("quiet room, speech -10") << -70.0f << -10.0f << 50 << -38.0f;
        // Soft speech: reference - 14 is below the base, which wins.
        QTest::newRow("quiet room, speech -45") << -70.0f << -45.0f << 50 << -50.0f;
        // Fewer than 10 candidates: the base.
        QTest::newRow("quiet room, 9 loud levels") << -70.0f << -30.0f << 9 << -50.0f;
        QTest::newRow("quiet room, 10 loud levels") << -70.0f << -30.0f << 10 << -44.0f;
        // Floor -60: base -50, cap -48 raised to -38.
        QTest::newRow("floor -60, speech -10") << -60.0f << -10.0f << 50 << -38.0f;
        // Floor -45: base -35, cap -33; reference -14 = -26 → cap -33.
        QTest::newRow("floor -45, speech -12") << -45.0f << -12.0f << 50 << -33.0f;
        // Never above -28, even with a base above it.
        QTest::newRow("floor -30, speech 0") << -30.0f << 0.0f << 50 << -28.0f;
    }
    void gateThresholds() {
        QFETCH(float, room);
        QFETCH(float, speech);
        QFETCH(int, speechLevels);
        QFETCH(float, expected);
        AdaptiveGate g;
        feed(g, room, 100);
        QVERIFY(g.noise.warmed);
        QCOMPARE(g.noise.lowest, room);
        if (room <= -50.0f)
            QVERIFY(g.cands.empty());  // a quiet room makes no candidates
        feed(g, speech, speechLevels);
        QCOMPARE(g.threshold, expected);
        QCOMPARE(g.reference.has_value(), g.cands.size() >= 10);
    }

    void gateCandidatesAndReference() {
        AdaptiveGate g;
        feed(g, -70.0f, 100);  // base -50
        // A level equal to the base is no candidate.
        feed(g, -50.0f, 20);
        QVERIFY(g.cands.empty());
        QVERIFY(!g.reference.has_value());
        // Twenty levels -49 ... -30: the 90th percentile is index 17 of the sorted list, -32.
        for (float level : shuffled(ramp(20, -49.0f)))
            g.update(level);
        QCOMPARE(g.cands.size(), size_t(20));
        QCOMPARE(g.reference.value_or(0), -32.0f);
        QCOMPARE(g.threshold, -46.0f);  // -32 - 14, below the cap -38
    }

    void gateBeforeWarmUsesBaseAndFallbackFloor() {
        AdaptiveGate g;
        QCOMPARE(g.threshold, -50.0f);
        // Nine loud levels: too few candidates, the threshold is the base.
        for (int i = 0; i < 9; ++i)
            QCOMPARE(g.update(-20.0f), -50.0f);
        QVERIFY(!g.reference.has_value());
        // The tenth: reference -20, floor -50 (not warmed), cap -38 → min(-34, -38) = -38.
        QCOMPARE(g.update(-20.0f), -38.0f);
        QVERIFY(!g.noise.warmed);
        QCOMPARE(g.reference.value_or(0), -20.0f);
    }

    void noisyRoomStaysBetweenMinus30AndMinus28_data() {
        QTest::addColumn<float>("speech");
        for (float s : {-29.0f, -25.0f, -15.0f, -5.0f, 0.0f})
            QTest::newRow(qPrintable(QString::number(s))) << s;
    }
    void noisyRoomStaysBetweenMinus30AndMinus28() {
        QFETCH(float, speech);
        AdaptiveGate g;
        feed(g, -40.0f, 100);
        QCOMPARE(g.threshold, -30.0f);
        for (int i = 0; i < 200; ++i) {
            const float t = g.update(i % 3 ? speech : -40.0f);
            QVERIFY2(t >= -30.0f && t <= -28.0f, qPrintable(QString::number(t)));
        }
    }

    void candidatesKeepTheLast400() {
        AdaptiveGate g;
        feed(g, -70.0f, 100);  // the floor settles at -70 and never rises: the base stays -50
        QVERIFY(g.cands.empty());
        for (int i = 0; i < 450; ++i)
            g.update(-20.0f + float(i) * 0.01f);
        QCOMPARE(g.cands.size(), size_t(400));
        QCOMPARE(g.cands.front(), -20.0f + 50 * 0.01f);
    }

    void pauseEngineEqualLevelIsSilence() {
        PauseEngine eng(100.0);
        for (int i = 0; i < 100; ++i)
            eng.step(-70.0f, 100.0 + i * 0.05, i * 0.05);
        QCOMPARE(eng.gate.threshold, -50.0f);
        QCOMPARE(eng.voiceTicks, 0);
        QCOMPARE(eng.tailTicks, 100);
        QCOMPARE(eng.lastVoice, 100.0);

        eng.step(-50.0f, 106.0, 6.0);  // exactly the threshold
        QCOMPARE(eng.gate.threshold, -50.0f);
        QCOMPARE(eng.voiceTicks, 0);
        QCOMPARE(eng.tailTicks, 101);
        QVERIFY(!eng.speechSeen);

        eng.step(-49.5f, 106.05, 6.05);  // just above it
        QCOMPARE(eng.voiceTicks, 1);
        QCOMPARE(eng.tailTicks, 0);
        QVERIFY(eng.speechSeen);
        QCOMPARE(eng.lastVoice, 106.05);

        eng.step(-80.0f, 106.1, 6.1);
        QCOMPARE(eng.tailTicks, 1);
        QCOMPARE(eng.lastVoice, 106.05);
    }

    void pauseEngineSpeechSeenAfterThreeTenths_data() {
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<bool>("seen");
        QTest::newRow("0") << 0.0 << false;
        QTest::newRow("0.3 exactly") << 0.3 << false;
        QTest::newRow("0.31") << 0.31 << true;
        QTest::newRow("5") << 5.0 << true;
    }
    void pauseEngineSpeechSeenAfterThreeTenths() {
        QFETCH(double, elapsed);
        QFETCH(bool, seen);
        PauseEngine eng(10.0);
        eng.step(-20.0f, 10.0 + elapsed, elapsed);
        QCOMPARE(eng.voiceTicks, 1);
        QCOMPARE(eng.lastVoice, 10.0 + elapsed);  // moves also before 0.3 s
        QCOMPARE(eng.speechSeen, seen);
    }
};

SHUOJIAN_TEST_MAIN(TestVoiceLevel)
#include "test_voicelevel.moc"
