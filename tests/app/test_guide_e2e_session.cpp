// The first-run guide in the running program, end to end on the test session's desktop: a fresh
// home opens the guide; it is walked through its steps by its buttons (through the accessibility
// bus); at the test dictation a double Control from the keyboard (XTest) with silence on the pipe
// microphone ticks only the hotkey; with speech the stand-in's reply lands in the test box and all
// four checks tick; the bar, while up, covers none of the guide's controls. Finishing opens the
// main window and closes the guide.
#include "E2eProgram.h"
#include "platform/x11/XTestInput.h"
#include "tests/support/MicFeeder.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QHash>
#include <QProcess>
#include <QTest>

namespace {
constexpr quint32 kControlL = 0xffe3;
constexpr quint32 kEscape = 0xff1b;
const QString kReply = QStringLiteral("測試一下，試一次成功。");
const QString kHot = QStringLiteral("熱鍵");
const QString kMic = QStringLiteral("麥克風");
const QString kAsr = QStringLiteral("辨識");
const QString kPlaced = QStringLiteral("放進游標");
const QString kBox = QStringLiteral("text|試一次");  // the test box, not the step's title of that name
const QString kFinish = QStringLiteral("開始使用");
const QString kNext = QStringLiteral("下一步");
}  // namespace

class GuideE2eSessionTest : public QObject {
    Q_OBJECT
    StandIn::Server service_;
    E2eProgram app_{QStringLiteral("guide")};
    std::unique_ptr<MicFeeder> mic_;
    XTestInput keys_;

    bool ui(const QStringList& command, double timeoutS = 10) { return app_.ui(command, timeoutS); }
    bool doubleControl() {
        const bool ok = keys_.tap(kControlL).ok() && keys_.tap(kControlL).ok();
        keys_.sync();
        return ok;
    }
    // The screen rectangle of the guide's object NAME (empty when it does not show).
    QRect extents(const QString& name) {
        QString out;
        if (!app_.ui({QStringLiteral("extents"), name}, 5, &out))
            return {};
        const QStringList v = out.split(QLatin1Char(' '));
        return v.size() == 4 ? QRect(v[0].toInt(), v[1].toInt(), v[2].toInt(), v[3].toInt()) : QRect();
    }
    // The floating bar's window while it shows (the program's only visible window titled "說箋").
    static QRect barWindow() {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                                  QStringLiteral("^說箋$")});
        search.waitForFinished(5000);
        const QStringList ids = QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (ids.size() != 1)
            return {};
        QProcess geometry;
        geometry.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), ids.first()});
        geometry.waitForFinished(5000);
        QHash<QString, int> v;
        for (const QString& line : QString::fromUtf8(geometry.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            v.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        return QRect(v.value(QStringLiteral("X")), v.value(QStringLiteral("Y")), v.value(QStringLiteral("WIDTH")),
                     v.value(QStringLiteral("HEIGHT")));
    }
    bool ticks(bool hot, bool mic, bool asr, bool placed) {
        const auto state = [](bool on) { return on ? QStringLiteral("checked") : QStringLiteral("unchecked"); };
        return ui({state(hot), kHot}, 2) && ui({state(mic), kMic}, 2) && ui({state(asr), kAsr}, 2) &&
               ui({state(placed), kPlaced}, 2);
    }

private slots:
    void initTestCase() {
        QVERIFY(!qEnvironmentVariableIsEmpty("SHUOJIAN_TEST_FIFO"));
        StandIn::Server::installDefaults(service_);
        service_.setDefault("/transcribe", StandIn::Reply::json(200, QStringLiteral("{\"text\":\"%1\"}").arg(kReply).toUtf8()));
        mic_ = std::make_unique<MicFeeder>();
        QVERIFY(TestSupport::waitUntil([&] { return mic_->opened(); }, TestSupport::kEventLimitMs));
        QVERIFY(keys_.open().ok());
        // A first start: no settings at all, so the guide opens.
        QVERIFY(app_.start(service_.baseUrl()));
    }

    void cleanupTestCase() {
        app_.stop();
        QCOMPARE(app_.exitCode(), 0);
        mic_.reset();  // also empties the pipe for the session's next test
    }

    void walkToTheTest() {
        QVERIFY(ui({QStringLiteral("press"), kNext}, 20));
        QVERIFY(ui({QStringLiteral("press"), QStringLiteral("同意並繼續")}));
        // The grants: the session's microphone and its accessibility bus tick both rows, which
        // enables the next button (press waits for that).
        QVERIFY(ui({QStringLiteral("gone"), QStringLiteral("同意並繼續")}));
        QVERIFY(ui({QStringLiteral("press"), kNext}));
        // The system-dictation step (the only one before the test with a skip button): never on
        // here, so nothing to change; then the picture step.
        QVERIFY(ui({QStringLiteral("has"), QStringLiteral("略過")}));
        QVERIFY(ui({QStringLiteral("press"), kNext}));
        QVERIFY(ui({QStringLiteral("gone"), QStringLiteral("略過")}));
        QVERIFY(ui({QStringLiteral("press"), kNext}));
        QVERIFY(ui({QStringLiteral("has"), kFinish}));
        QVERIFY(ui({QStringLiteral("has"), kBox}));
        QVERIFY(ticks(false, false, false, false));
        QCOMPARE(app_.settings().value(QStringLiteral("consent")).toObject().value(QStringLiteral("v")).toBool(), true);
    }

    // A double Control and nothing said: the hotkey ticks, the microphone does not; Esc ends the
    // recording and nothing is sent.
    void silenceTicksOnlyTheHotkey() {
        QVERIFY(doubleControl());
        QVERIFY(ui({QStringLiteral("checked"), kHot}, 5));
        // The bar is up: its pill (at least 56 high, resting 12 above the window's bottom, within
        // the window's width less 24 a side) covers none of the guide's controls.
        QRect bar;
        QVERIFY(TestSupport::waitUntil([&] { return (bar = barWindow()).isValid(); }, 5000));
        const QRect pill(bar.x() + 24, bar.y() + bar.height() - 12 - 56, bar.width() - 48, 56);
        for (const QString& control : {QStringLiteral("略過"), kFinish, QStringLiteral("上一步"), kBox, kPlaced}) {
            const QRect r = extents(control);
            QVERIFY2(r.isValid(), qPrintable(control));
            QVERIFY2(!r.intersects(pill), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 under the bar's pill at %6,%7 %8x%9")
                                                         .arg(control).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                                         .arg(pill.x()).arg(pill.y()).arg(pill.width()).arg(pill.height())));
        }
        // A quiet room until Esc: what a live microphone hears with nobody speaking. Digital
        // silence is what a dead one gives, and the program closes such a recording after about six
        // seconds, which a loaded machine can take to get from the double Control to the Esc below.
        mic_->play(MicFeeder::roomTone(60.0));
        QTest::qWait(2000);
        QVERIFY(ticks(true, false, false, false));
        QVERIFY(keys_.tap(kEscape).ok());
        keys_.sync();
        const bool cancelled =
            TestSupport::waitUntil([&] { return app_.log().contains(QStringLiteral("Esc 取消")); }, TestSupport::kEventLimitMs);
        if (!cancelled)
            app_.printLog();
        QVERIFY(cancelled);
        QCOMPARE(service_.count("/transcribe"), 0);
        // Back and forward again: the test starts afresh.
        QVERIFY(ui({QStringLiteral("press"), QStringLiteral("上一步")}));
        QVERIFY(ui({QStringLiteral("gone"), kFinish}));
        QVERIFY(ui({QStringLiteral("press"), kNext}));
        QVERIFY(ui({QStringLiteral("has"), kFinish}));
        QVERIFY(ticks(false, false, false, false));
    }

    // Spoken: the pause ends the recording, the stand-in's text lands in the test box (our own
    // window's field) and all four checks tick.
    void speechTicksAllFour() {
        const QByteArray speech = MicFeeder::speech(QStringLiteral("guide"), QStringLiteral("Testing one two three, this is a test."));
        QVERIFY(!speech.isEmpty());
        QVERIFY(doubleControl());
        QVERIFY(ui({QStringLiteral("checked"), kHot}, 5));
        QTest::qWait(500);  // the capture opens after the recording phase begins
        mic_->play(MicFeeder::silence(0.3) + speech + MicFeeder::silence(5));
        QVERIFY(ui({QStringLiteral("checked"), kMic}, 10));
        QVERIFY(ui({QStringLiteral("checked"), kAsr}, 20));
        QVERIFY(ui({QStringLiteral("checked"), kPlaced}, 5));
        QString text;
        QVERIFY(app_.ui({QStringLiteral("text"), kBox}, 5, &text));
        QVERIFY2(text.contains(kReply), qPrintable(text));
        QVERIFY(service_.count("/transcribe") >= 1);
        // Straight into our own window's field, not over the accessibility bus to ourselves.
        QVERIFY(app_.log().contains(QStringLiteral("貼上結果：直接插入 app=com.quillfen.saytype.mac（自己視窗的輸入框）")));
    }

    void finishingOpensTheMainWindow() {
        QVERIFY(ui({QStringLiteral("press"), kFinish}));
        QVERIFY(ui({QStringLiteral("has"), QStringLiteral("我的")}));
        QVERIFY(ui({QStringLiteral("gone"), kFinish}));
        QVERIFY(ui({QStringLiteral("gone"), kBox}));
        QVERIFY(TestSupport::waitUntil(
            [&] { return app_.settings().value(QStringLiteral("onboarded")).toObject().value(QStringLiteral("v")).toBool(); }));
    }
};

SHUOJIAN_TEST_MAIN(GuideE2eSessionTest)
#include "test_guide_e2e_session.moc"
