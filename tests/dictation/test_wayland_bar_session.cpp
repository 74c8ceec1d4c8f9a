// The dictation road with our windows as native Wayland ones (Qt's Wayland platform, as the user's
// choice of platform or a session without Xwayland gives them), in the test session's Wayland kind
// (weston). The floating bar then takes the keyboard focus from the user's field when it shows.
// A keystroke road into Wayland windows is open here: a virtual keyboard that records its keys
// (this session has no /dev/uinput). At delivery the focus is in our own bar, so no Control+V goes
// out: the text is put on the clipboard and the bar holds the card.
#include "dictation/Dictation.h"
#include "dictation/Overlay.h"
#include "dictation/OverlayOnDemand.h"
#include "platform/Environment.h"
#include "platform/eventtap/EvdevEventTap.h"
#include "platform/eventtap/FakeEvdevDevice.h"
#include "platform/pasteboard/FakeVirtualKeyboard.h"
#include "tests/delivery/TextProbe.h"
#include "tests/dictation/RoadSessionRig.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QClipboard>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <thread>

class WaylandBarSessionTest : public QObject {
    Q_OBJECT

    TestSettings settings;
    std::unique_ptr<CloudTestService> cloud;
    QTemporaryDir devices;  // the fake /dev/input
    std::unique_ptr<FakeEvdevNode> keyboard;
    QByteArray recording;
    FakeVirtualKeyboards typed;  // the keystroke road; outlives the road's devices
    RoadSessionRig rig;

    Dictation& d() { return rig.d(); }
    QString phase() { return rig.phase(); }

private slots:
    void initTestCase() {
        QVERIFY2(Platform::sessionType() == QLatin1String("wayland"), "needs the Wayland test session");
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("wayland"), "our windows are native Wayland windows");
        QVERIFY(!qEnvironmentVariableIsEmpty("SHUOJIAN_TEST_FIFO"));
        cloud = std::make_unique<CloudTestService>();
        QVERIFY(cloud->server().isListening());
        RoadSessionRig::prepareService(cloud->server());
        RoadSessionRig::prepareSettings(settings, 1.0);

        QFile f(TestSupport::sourceDir() + QStringLiteral("/tests/support/keyboard-double-control.evemu"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        recording = f.readAll();
        keyboard = std::make_unique<FakeEvdevNode>(devices.filePath(QStringLiteral("event0")));
        QVERIFY(keyboard->ok());
        rig.keyboard.makeDevice = typed.maker();
        rig.keyboard.portal = false;
        rig.keyboard.modifierHeld = [] { return false; };
        RoadSessionRig::Keys keys;
        keys.makeTap = [folder = devices.path()] {
            return std::make_unique<EvdevEventTap>(EvdevEventTap::Options{folder, FakeEvdevDevice::opener()});
        };
        keys.doubleControl = [this] { return keyboard->replay(recording); };
        rig.startRoad(cloud->client(), settings, std::move(keys));
        QVERIFY(!QTest::currentTestFailed());
    }

    void cleanupTestCase() {
        const QStringList w = rig.stop();
        cloud.reset();
        QVERIFY2(w.isEmpty(), qPrintable(w.join(QLatin1Char('\n'))));
    }

    void barWithTheFocusHoldsTheText() {
        TextProbe field;
        QVERIFY(field.startGtkWayland(QStringLiteral("org.example.WaylandField"), QStringLiteral("entry"), false,
                                      QStringLiteral("org.example.WaylandField")));
        QVERIFY(TestSupport::waitUntil([&] {
            const auto front = rig.workspace.frontmostApplication();
            return front && front->pid == field.pid();
        }, 10000));

        LogTail log;
        log.take();
        const QString text = QStringLiteral("留給你貼");
        cloud->server().setDefault("/transcribe", StandIn::Reply::json(200, (QStringLiteral("{\"text\":\"") + text +
                                                                             QStringLiteral("\"}")).toUtf8()));
        const QByteArray speech = MicFeeder::speech(QStringLiteral("wl-bar"), QStringLiteral("The bar has the focus now."));
        QVERIFY(!speech.isEmpty());
        rig.phases.clear();
        QVERIFY(rig.dictate(MicFeeder::silence(0.3) + speech + MicFeeder::silence(2.5)));
        // The bar took the focus from the field as it showed.
        QWindow* bar = rig.road->bar().overlay() ? rig.road->bar().overlay()->panel() : nullptr;
        QVERIFY(bar);
        QCOMPARE(QGuiApplication::focusWindow(), bar);

        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("held"); }, 15000),
                 qPrintable(rig.phases.join(' ') + QStringLiteral(" / keys typed: ") + typed.keys().join(u'|')));
        QVERIFY(TestSupport::waitUntil([&] { return rig.road->bar().overlay()->cardFrame().has_value(); }, TestSupport::kEventLimitMs));
        QCOMPARE(d().phaseValue().text, text);
        QCOMPARE(d().lastHow(), QStringLiteral("先留著"));
        QQuickItem* view = rig.road->bar().overlay()->view();
        auto* status = view->findChild<QQuickItem*>(QStringLiteral("heldStatus"));
        QVERIFY(status && status->isVisible());
        QCOMPARE(status->property("text").toString(), QStringLiteral("游標不在輸入框，先幫你留著（也已複製）"));
        // No Control+V went out, into our bar or anywhere.
        QVERIFY2(typed.keys().isEmpty(), qPrintable(typed.keys().join(u'|')));
        QCOMPARE(field.value(), QString());
        // Our clipboard holds it. (Whether the compositor passes it on depends on Qt's Wayland
        // clipboard, which a compositor may refuse without a recent input event of ours.)
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        const QStringList lines = log.take();
        // The field was asked to come back to the front (through the accessibility bus), which a
        // Wayland window cannot do by itself here.
        QVERIFY2(lines.contains(QStringLiteral(
                     "貼上目標：要帶回的 App（org.example.WaylandField）0.8 秒內沒回到前景，不貼，文字放剪貼簿＋卡片")),
                 qPrintable(lines.filter(QStringLiteral("貼上")).join('\n')));

        // The road was open all along: a keystroke made now goes out.
        Status s = Status::success();
        std::thread paste([&] { s = rig.pasteboard->postPaste(false, true, 0.5, {}); });
        paste.join();
        QVERIFY2(s.ok(), qPrintable(s.ok() ? QString() : s.error().describe()));
        QCOMPARE(typed.keys(), typed.keystroke(false));
    }
};

int main(int argc, char** argv) {
    TestSupport::sandbox();
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication app(argc, argv);
    WaylandBarSessionTest tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_wayland_bar_session.moc"
