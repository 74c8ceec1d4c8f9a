// The dictation road in a Wayland session (the test session's Wayland kind: weston with Xwayland;
// our windows are Xwayland clients). The hotkey reads a keyboard's event device: a fake device
// folder whose node replays a recorded double Control through the real evdev reader. Then:
// - a native Wayland GTK field is the application in front, known from the accessibility bus,
//   and a whole dictation lands in it, read back; a native Wayland Qt field takes the insert too;
// - a Wayland window without accessibility, which nothing here can type into (no uinput, no
//   remote-desktop portal): the text stays on the clipboard, which the Wayland window reads, and
//   the bar holds the card, which says that this desktop lets no program type, asks for Ctrl+V,
//   tells how typing can be allowed, offers no paste, and copies the text again;
// - our clipboard, read by a Wayland program through the compositor, and the user's put back
//   only after that program read ours (not after the compositor's own read, which comes first);
// - a Wayland program's copy, seen by the watch of the clipboard's owner.
#include "delivery/Inserter.h"
#include "delivery/InserterLiveEnv.h"
#include "dictation/Dictation.h"
#include "dictation/Overlay.h"
#include "dictation/OverlayOnDemand.h"
#include "platform/Environment.h"
#include "platform/foundation/Clock.h"
#include "platform/eventtap/EvdevEventTap.h"
#include "platform/eventtap/FakeEvdevDevice.h"
#include "tests/delivery/TextProbe.h"
#include "tests/dictation/RoadSessionRig.h"
#include "tests/support/CloudTestService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSettings.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QClipboard>
#include <QFile>
#include <QProcess>
#include <QImage>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <thread>

#include <xcb/xcb.h>

namespace {

// What a Wayland program reads from the clipboard (wl-paste talks to the compositor itself). Our
// own clipboard is served by this thread's event loop, which keeps running meanwhile.
std::optional<QString> waylandPaste() {
    QProcess p;
    p.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
    if (!TestSupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 5000)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

class WaylandRoadSessionTest : public QObject {
    Q_OBJECT

    TestSettings settings;
    std::unique_ptr<CloudTestService> cloud;  // the stand-in and its client
    QTemporaryDir devices;  // the fake /dev/input
    std::unique_ptr<FakeEvdevNode> keyboard;
    QByteArray recording;
    RoadSessionRig rig;

    Dictation& d() { return rig.d(); }
    QString phase() { return rig.phase(); }

    // The service answers `text`; a double Control from the keyboard's device, the words, the
    // pause. True once the recording has ended.
    bool dictate(const QString& text, const char* name, const QString& words) {
        cloud->server().setDefault("/transcribe", StandIn::Reply::json(200, (QStringLiteral("{\"text\":\"") + text + QStringLiteral("\"}")).toUtf8()));
        const QByteArray speech = MicFeeder::speech(QString::fromLatin1(name), words);
        rig.phases.clear();
        return !speech.isEmpty() && rig.dictate(MicFeeder::silence(0.3) + speech + MicFeeder::silence(2.5));
    }

    // The desktop as the user sees it: weston's window on the display it runs on (Xwayland's own
    // root shows the X windows only).
    void shot(const QString& name) {
        const QString dir = qEnvironmentVariable("SHUOJIAN_SHOTS_DIR");
        const QByteArray display = qgetenv("SHUOJIAN_COMPOSITOR_DISPLAY");
        if (dir.isEmpty() || display.isEmpty())
            return;
        QTest::qWait(150);
        xcb_connection_t* c = xcb_connect(display.constData(), nullptr);
        if (!xcb_connection_has_error(c)) {
            const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            xcb_get_image_reply_t* img = xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                                 screen->height_in_pixels, ~0u),
                nullptr);
            if (img) {
                QImage(xcb_get_image_data(img), screen->width_in_pixels, screen->height_in_pixels, QImage::Format_RGB32)
                    .save(dir + QStringLiteral("/wayland-road-") + name + QStringLiteral(".png"));
                free(img);
            }
        }
        xcb_disconnect(c);
    }

private slots:
    void initTestCase() {
        QVERIFY2(Platform::sessionType() == QLatin1String("wayland"), "needs the Wayland test session");
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "our windows are Xwayland clients");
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

    // The done condition: a double Control read from the keyboard's device, speech, the pause;
    // the text typed into the native Wayland field through the accessibility bus and read back.
    void wholeDictationLandsInAWaylandField() {
        TextProbe field;
        QVERIFY(field.startGtkWayland(QStringLiteral("org.example.WaylandField"), QStringLiteral("entry"), false,
                                      QStringLiteral("org.example.WaylandField")));
        // No X window is in front: the accessibility bus names the application, by its desktop entry.
        std::optional<RunningApp> front;
        QVERIFY(TestSupport::waitUntil([&] { front = rig.workspace.frontmostApplication(); return front && front->pid == field.pid(); },
                                       10000));
        QCOMPARE(front->window, 0u);
        QCOMPARE(front->bundleId, QStringLiteral("org.example.WaylandField"));
        QVERIFY(rig.workspace.waylandSession());

        LogTail log;
        log.take();
        QVERIFY(dictate(QStringLiteral("你好 wayland"), "wl-one", QStringLiteral("Hello from a Wayland window, this is a test.")));
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("done"); }, 15000), qPrintable(rig.phases.join(' ')));
        shot(QStringLiteral("done"));
        QVERIFY2(TestSupport::waitUntil([&] { return field.value() == QStringLiteral("你好 wayland"); }, TestSupport::kEventLimitMs),
                 qPrintable(field.value()));
        QCOMPARE(d().lastHow(), QStringLiteral("直接插入"));
        QCOMPARE(d().recordedApp() ? d().recordedApp()->pid : 0, field.pid());
        const QStringList lines = log.take();
        QVERIFY2(lines.contains(QStringLiteral("熱鍵收到（按兩下 Control）")), qPrintable(lines.join('\n')));
        QVERIFY2(lines.contains(QStringLiteral("貼上結果：直接插入 app=org.example.WaylandField 原因=讀回確認 剪貼簿有辨識文字=否 彈卡片=否")),
                 qPrintable(lines.join('\n')));
        QVERIFY(TestSupport::waitUntil([&] { return phase() == QLatin1String("idle"); }, TestSupport::kEventLimitMs));
    }

    // A native Wayland Qt field takes the text too: in front by the accessibility bus, typed
    // through it and read back.
    void qtWaylandFieldTakesTheInsert() {
        TextProbe field;
        QVERIFY(field.startQtWayland(QStringLiteral("lineedit")));
        QVERIFY(TestSupport::waitUntil([&] {
            const auto front = rig.workspace.frontmostApplication();
            return front && front->pid == field.pid() && front->window == 0;
        }, 10000));
        std::optional<DeliveryResult> r;
        rig.road->inserter().deliver(QStringLiteral("Qt 說箋"), std::nullopt, [&](DeliveryResult out) { r = out; });
        QVERIFY(TestSupport::waitUntil([&] { return r.has_value(); }, 10000));
        QCOMPARE(r->how, DeliveryResult::How::insert);
        QCOMPARE(r->reason, QStringLiteral("讀回確認"));
        QVERIFY(TestSupport::waitUntil([&] { return field.value() == QStringLiteral("Qt 說箋"); }, TestSupport::kEventLimitMs));
    }

    // A Wayland window without accessibility: nothing here can type into it, so the text stays
    // on the clipboard (which that window reads) and the bar holds the card with the text.
    void waylandWindowWithoutAccessibilityGetsTheCard() {
        TextProbe field;
        QVERIFY(field.startGtkWayland(QStringLiteral("org.example.Silent"), QStringLiteral("entry"), true));
        QTest::qWait(500);  // mapped and focused; nothing on the bus says so
        QVERIFY(!rig.workspace.frontmostApplication());

        LogTail log;
        log.take();
        QVERIFY(dictate(QStringLiteral("留在剪貼簿"), "wl-two", QStringLiteral("Nobody can type this one for me.")));
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("held"); }, 15000), qPrintable(rig.phases.join(' ')));
        QVERIFY(TestSupport::waitUntil([&] { return rig.road->bar().overlay() && rig.road->bar().overlay()->cardFrame().has_value(); }, TestSupport::kEventLimitMs));
        shot(QStringLiteral("held-card"));
        QCOMPARE(d().phaseValue().text, QStringLiteral("留在剪貼簿"));
        QCOMPARE(d().lastHow(), QStringLiteral("先留著"));
        QCOMPARE(field.value(), QString());
        // No paste was made and none can be: the card says so, and how typing can be allowed.
        QVERIFY(d().heldNoTyping());
        QQuickItem* view = rig.road->bar().overlay()->view();
        const auto shown = [view](const char* name) {
            auto* item = view->findChild<QQuickItem*>(QString::fromLatin1(name));
            return item && item->isVisible() ? item->property("text").toString() : QStringLiteral("(not shown)");
        };
        QCOMPARE(shown("heldStatus"), QStringLiteral("這個桌面不讓程式替你打字。文字已在剪貼簿，請按 Ctrl+V 貼上"));
        QCOMPARE(shown("heldNote"), QStringLiteral("要讓說箋能打字：允許寫入 /dev/uinput（udev 規則），或改用有遠端桌面 portal 的桌面"));
        QVERIFY(!view->findChild<QQuickItem*>(QStringLiteral("pasteButton"))->isVisible());
        // The clipboard reaches the Wayland window through the compositor, which a busy machine
        // can put off: asked again until the text is there.
        QString clipboard;
        QVERIFY2(TestSupport::waitUntil([&] {
            clipboard = field.readClipboard().value_or(QStringLiteral("(no answer)"));
            return clipboard == QStringLiteral("留在剪貼簿");
        }, TestSupport::kEventLimitMs), qPrintable(clipboard));
        const QStringList lines = log.take();
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [](const QString& l) {
                                 return l.startsWith(QStringLiteral("貼上結果：先留著 app=? 原因=貼上失敗：noEvent 剪貼簿有辨識文字=是 彈卡片=是"));
                             }),
                 qPrintable(lines.join('\n')));
        // The roads tried and why they failed, for a report: no uinput here, no portal on the bus.
        static const QRegularExpression noRoad(QStringLiteral("^貼上按鍵：Wayland 視窗沒打成（uinput errno=(2|13)，portal 原因=no_portal）$"));
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [](const QString& l) { return noRoad.match(l).hasMatch(); }),
                 qPrintable(lines.join('\n')));

        // The user copied something else meanwhile: the card's copy button puts the text back.
        QProcess copy;
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("something else")});
        QVERIFY(copy.waitForStarted(3000));
        QVERIFY(TestSupport::waitUntil([&] { return field.readClipboard() == std::optional<QString>(QStringLiteral("something else")); },
                                       TestSupport::kEventLimitMs));
        auto* copyButton = view->findChild<QQuickItem*>(QStringLiteral("copyButton"));
        QVERIFY(copyButton && copyButton->isVisible());
        const QPoint onButton = rig.road->bar().overlay()->panel()->position() +
                                copyButton->mapToScene(QPointF(copyButton->width() / 2, copyButton->height() / 2)).toPoint();
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(onButton.x()),
                                                                QString::number(onButton.y())}),
                 0);
        QVERIFY(TestSupport::waitUntil([&] { return !rig.road->bar().overlay()->ignoresMouseEvents(); }, TestSupport::kEventLimitMs));
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}), 0);
        QVERIFY2(TestSupport::waitUntil([&] { return phase() == QLatin1String("done"); }, TestSupport::kEventLimitMs),
                 qPrintable(rig.phases.join(' ')));
        QCOMPARE(d().doneLabel(), QStringLiteral("已複製"));
        QVERIFY2(TestSupport::waitUntil([&] {
            clipboard = field.readClipboard().value_or(QStringLiteral("(no answer)"));
            return clipboard == QStringLiteral("留在剪貼簿");
        }, TestSupport::kEventLimitMs), qPrintable(clipboard));
        copy.kill();
        copy.waitForFinished(3000);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("700")}), 0);
        QVERIFY(TestSupport::waitUntil([&] { return phase() == QLatin1String("idle"); }, 5000));
    }

    // Our clipboard reaches Wayland programs through the compositor; after a paste, the user's
    // clipboard comes back only once the target has read ours (the compositor asks for our data
    // when a Wayland program reads it, not before).
    void clipboardRestoredOnlyAfterTheWaylandTargetRead() {
        QProcess copy;
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("the user's own")});
        QVERIFY(copy.waitForStarted(3000));
        QVERIFY(TestSupport::waitUntil([&] { return waylandPaste() == std::optional<QString>(QStringLiteral("the user's own")); }, 5000));

        QtPasteboard& pb = *rig.pasteboard;
        Inserter inserter(rig.workspace, rig.accessibility, pb);
        Inserter::LiveEnv env(inserter, std::nullopt);
        // What a paste does before its keystroke: the snapshot, our text, the change count.
        std::optional<PasteboardCopy> snap;
        std::thread reader([&] { snap = pb.snapshot(3.0, {}); });
        while (!snap)
            QTest::qWait(10);
        reader.join();
        env.saved = snap->items;
        pb.setText(QStringLiteral("our dictated text"));
        env.mine = pb.changeCount();
        QVERIFY(TestSupport::waitUntil([&] { return copy.state() == QProcess::NotRunning; }, TestSupport::kEventLimitMs));  // it lost the clipboard
        // Weston keeps the clipboard: it reads our text at once, before any paste. That read is no
        // target's, so it must not bring the user's clipboard back.
        QVERIFY(TestSupport::waitUntil([&] { return pb.lastDataRequest().has_value(); }, TestSupport::kEventLimitMs));
        QTest::qWait(100);
        env.keystrokeAt = Clock::uptime();
        inserter.scheduleRestore(env);

        QTest::qWait(1000);  // no target has read yet: ours stays
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("our dictated text"));
        QCOMPARE(waylandPaste(), std::optional<QString>(QStringLiteral("our dictated text")));
        // Read: the user's clipboard is back a moment later.
        QVERIFY(TestSupport::waitUntil([&] { return waylandPaste() == std::optional<QString>(QStringLiteral("the user's own")); }, TestSupport::kEventLimitMs));
    }

    // A Wayland program's copy reaches the X clipboard as a new owner (the compositor's), which
    // the watch behind a snapshot read ahead sees; a Wayland program reading ours is no change.
    // Weston hands the copy on to the X server only with its next traffic there (here, when a
    // Wayland program reads the clipboard): until then the X clipboard, and so any snapshot read
    // at a paste, still shows the old contents.
    void waylandCopyIsAChangeTheWatchSees() {
        QtPasteboard& pb = *rig.pasteboard;
        pb.setText(QStringLiteral("ours before"));
        QVERIFY(TestSupport::waitUntil([&] { return waylandPaste() == std::optional<QString>(QStringLiteral("ours before")); }, 5000));
        const std::unique_ptr<PasteboardWatch> w = pb.watch();
        QCOMPARE(waylandPaste(), std::optional<QString>(QStringLiteral("ours before")));
        QVERIFY(!w->changed());
        QProcess copy;
        copy.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("copied in Wayland")});
        QVERIFY(copy.waitForStarted(3000));
        QVERIFY(TestSupport::waitUntil([&] { return waylandPaste() == std::optional<QString>(QStringLiteral("copied in Wayland")); }, 5000));
        QVERIFY(TestSupport::waitUntil([&] { return w->changed(); }, TestSupport::kEventLimitMs));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copied in Wayland"));
        copy.kill();
        copy.waitForFinished(3000);
    }
};

SHUOJIAN_GUI_TEST_MAIN(WaylandRoadSessionTest)
#include "test_wayland_road_session.moc"
