// The double-Control classifier, driven by scripted key sequences.
#include "logic/ControlTapDetector.h"
#include "tests/support/TestSupport.h"

#include <QStringList>

namespace {

// Steps are "<seconds> <action>", separated by ';'. Actions:
//   c+  left Control down, nothing else held      c+m left Control down with another modifier held
//   c-  left Control up                            R+ / R-  right Control down / up
//   s   Shift goes down                            k   a key goes down     m   a mouse button goes down
//   rec recording starts at this time              idle  the recording ends
// The outcome lists every result: "double", "single", "slow<ms>", comma separated.
QString run(const QString& script) {
    const double base = 819000000.0;  // absolute times of today, where 0.5 is not exact
    DoubleControlDetector d;
    QStringList out;
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList parts = step.trimmed().split(' ');
        const double t = base + parts[0].toDouble();
        const QString a = parts[1];
        std::optional<DoubleControlDetector::Result> r;
        if (a == "c+") r = d.handle(59, true, false, t);
        else if (a == "c+m") r = d.handle(59, true, true, t);
        else if (a == "c-") r = d.handle(59, false, false, t);
        else if (a == "R+") r = d.handle(62, true, false, t);
        else if (a == "R-") r = d.handle(62, false, false, t);
        else if (a == "s") r = d.handle(56, true, true, t);
        else if (a == "k" || a == "m") d.otherInput();
        else if (a == "rec") { d.recording = true; d.recStart = t; }
        else if (a == "idle") d.recording = false;
        else qFatal("bad step %s", qPrintable(step));
        if (!r)
            continue;
        switch (r->kind) {
        case DoubleControlDetector::Result::Kind::Double: out << "double"; break;
        case DoubleControlDetector::Result::Kind::Single: out << "single"; break;
        case DoubleControlDetector::Result::Kind::TooSlow: out << QStringLiteral("slow%1").arg(r->gapMs); break;
        }
    }
    return out.join(',');
}

}  // namespace

class ControlTapDetectorTest : public QObject {
    Q_OBJECT
private slots:
    void sequences_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("expected");
        // Pairs by the gap between the two releases.
        QTest::newRow("0.3 s apart is a double") << "0 c+; .1 c-; .3 c+; .4 c-" << "double";
        QTest::newRow("0.44 s apart is a double") << "0 c+; .1 c-; .44 c+; .54 c-" << "double";
        QTest::newRow("0.5 s apart is too slow, 500 ms") << "0 c+; .1 c-; .5 c+; .6 c-" << "slow500";
        QTest::newRow("1.49 s apart is too slow, 1490 ms") << "0 c+; .1 c-; 1.49 c+; 1.59 c-" << "slow1490";
        QTest::newRow("2 s apart is nothing") << "0 c+; .1 c-; 2 c+; 2.1 c-" << "";
        QTest::newRow("after a slow pair the next quick tap doubles")
            << "0 c+; .1 c-; .5 c+; .6 c-; .8 c+; .9 c-" << "slow500,double";
        QTest::newRow("after a long gap the late tap starts a new pair")
            << "0 c+; .1 c-; 2 c+; 2.1 c-; 2.3 c+; 2.4 c-" << "double";
        QTest::newRow("a double clears the pair") << "0 c+; .1 c-; .2 c+; .3 c-; .4 c+; .5 c-" << "double";
        QTest::newRow("left then right Control") << "0 c+; .1 c-; .2 R+; .3 R-" << "double";
        // What makes a tap clean.
        QTest::newRow("held 0.34 s is a tap") << "0 c+; .34 c-; .5 c+; .6 c-" << "double";
        QTest::newRow("held 0.36 s is no tap") << "0 c+; .36 c-; .5 c+; .6 c-" << "";
        QTest::newRow("held too long also drops the first tap")
            << "0 c+; .1 c-; .2 c+; .6 c-; .7 c+; .8 c-" << "";
        QTest::newRow("another modifier held at the press") << "0 c+m; .1 c-; .2 c+; .3 c-" << "";
        QTest::newRow("Shift pressed while Control is down") << "0 c+; .05 s; .1 c-; .2 c+; .3 c-" << "";
        QTest::newRow("Control-C is no tap") << "0 c+; .05 k; .1 c-; .2 c+; .3 c-" << "";
        QTest::newRow("a key between the taps") << "0 c+; .1 c-; .2 k; .25 c+; .3 c-" << "";
        QTest::newRow("a click between the taps") << "0 c+; .1 c-; .2 m; .25 c+; .3 c-" << "";
        QTest::newRow("a click during the second press") << "0 c+; .1 c-; .2 c+; .25 m; .3 c-" << "";
        QTest::newRow("a key before the pair does not matter") << "0 k; .1 c+; .2 c-; .3 c+; .4 c-" << "double";
        QTest::newRow("release without a press") << "0 c-; .1 c-; .2 c+; .3 c-" << "";
        // While recording in an end mode where one Control ends it.
        QTest::newRow("recording: one clean tap ends it") << "0 rec; 1 c+; 1.1 c-" << "single";
        QTest::newRow("recording: every clean tap is a single")
            << "0 rec; 1 c+; 1.1 c-; 1.2 c+; 1.3 c-" << "single,single";
        QTest::newRow("recording: tap released 0.65 s after the start") << "0 rec; .5 c+; .65 c-" << "single";
        QTest::newRow("recording: tap released 0.3 s after the start") << "0 rec; .2 c+; .3 c-" << "";
        QTest::newRow("recording: press began before the recording")
            << "0 c+; .05 rec; .1 c-; 1 c+; 1.1 c-" << "single";
        QTest::newRow("recording: a held Control is no tap") << "0 rec; 1 c+; 1.5 c-" << "";
        QTest::newRow("recording: a first tap before the start is dropped")
            << "0 c+; .1 c-; .2 rec; 1 c+; 1.1 c-; 1.2 idle; 1.3 c+; 1.4 c-" << "single";
        QTest::newRow("after the recording taps pair again")
            << "0 rec; 1 idle; 2 c+; 2.1 c-; 2.3 c+; 2.4 c-" << "double";
    }
    void sequences() {
        QFETCH(QString, script);
        QFETCH(QString, expected);
        QCOMPARE(run(script), expected);
    }
};

SHUOJIAN_TEST_MAIN(ControlTapDetectorTest)
#include "test_control_tap_detector.moc"
