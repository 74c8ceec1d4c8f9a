// The paste keystroke into a Wayland window when no uinput device can be written: through the
// remote-desktop portal, here a fake one on the test session's bus that records what it is sent.
// The session is asked for once and kept; a refusal is not asked again; without any road the
// paste fails, so delivery keeps the text with the card. And the clipboard read ahead of a paste
// makes the virtual keyboard (fake devices here) in a Wayland session.
#include "platform/pasteboard/FakeVirtualKeyboard.h"
#include "platform/pasteboard/QtPasteboard.h"
#include "platform/pasteboard/WaylandKeyboard.h"
#include "tests/platform/FakePortalProcess.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace {

WaylandKeyboard::Options noUinput() {
    WaylandKeyboard::Options o;
    o.uinput = QStringLiteral("/nonexistent/uinput");
    o.portalAnswerLimit = 10;
    o.modifierHeld = [] { return false; };
    return o;
}

}  // namespace

class WaylandKeyboardTest : public QObject {
    Q_OBJECT

private slots:
    // Granted: Control+V as keysyms, and Control+Shift+V for a terminal through the same session.
    void pastesThroughThePortal() {
        FakePortalProcess portal;
        QVERIFY(portal.start(QStringLiteral("grant")));
        WaylandKeyboard keys(noUinput());
        const Status first = keys.paste(false, 1, {});
        QVERIFY2(first.ok(), qPrintable(first ? QString() : first.error().describe()));
        QCOMPARE(keys.lastRoad(), QStringLiteral("portal"));
        QVERIFY(keys.paste(true, 1, {}).ok());
        QVERIFY(TestSupport::waitUntil([&] { return portal.calls().size() >= 13; }, TestSupport::kEventLimitMs));
        QCOMPARE(portal.calls(), (QStringList{"CreateSession", "SelectDevices types=1", "Start", "key ffe3 1", "key 76 1",
                                              "key 76 0", "key ffe3 0", "key ffe3 1", "key ffe1 1", "key 76 1", "key 76 0",
                                              "key ffe1 0", "key ffe3 0"}));
    }

    // The user refuses: no keystroke, and the next paste does not ask again.
    void refusedIsNotAskedAgain() {
        FakePortalProcess portal;
        QVERIFY(portal.start(QStringLiteral("refuse")));
        WaylandKeyboard keys(noUinput());
        const Status s = keys.paste(false, 1, {});
        QVERIFY(!s.ok());
        QCOMPARE(s.error().domain, WaylandKeyboard::kDomain);
        QVERIFY(!keys.paste(false, 1, {}).ok());
        QTest::qWait(200);
        QCOMPARE(portal.calls(), (QStringList{"CreateSession", "SelectDevices types=1", "Start"}));
        QCOMPARE(keys.lastRoad(), QString());
    }

    // The clipboard is read ahead of a paste (at the finish of a recording, while the service
    // works): in a Wayland session that also makes the keystroke's virtual keyboard, so the
    // desktop has taken it up when the text comes, and the paste types through that one. Outside
    // a Wayland session nothing is made.
    void clipboardReadAheadMakesTheKeyboard() {
        for (const bool waylandSession : {true, false}) {
            FakeVirtualKeyboards devices;
            WaylandKeyboard::Options o = noUinput();
            o.portal = false;
            o.takeUp = 0;
            o.makeDevice = devices.maker();
            QtPasteboard pb(o, waylandSession);
            std::thread reader([&] { (void)pb.snapshot(1.0, {}); });  // never on the main thread
            reader.join();
            QCOMPARE(devices.made(), waylandSession ? 1 : 0);
            if (!waylandSession)
                continue;
            QVERIFY(pb.postPaste(false, true, 1.0, {}).ok());
            QCOMPARE(devices.made(), 1);
            QCOMPARE(devices.keys(), devices.keystroke(false));
        }
    }

    // The finish of every recording makes the keyboard in a Wayland session, a paste foreseen or
    // not (no clipboard read): once, kept for the paste, which types at once through it. Outside a
    // Wayland session nothing is made.
    void finishMakesTheKeyboard() {
        for (const bool waylandSession : {true, false}) {
            FakeVirtualKeyboards devices;
            WaylandKeyboard::Options o = noUinput();
            o.portal = false;
            o.takeUp = 0;
            o.makeDevice = devices.maker();
            QtPasteboard pb(o, waylandSession);
            for (int finish = 0; finish < 2; ++finish) {
                std::thread worker([&] { pb.prepareKeystroke(); });  // never on the main thread
                worker.join();
            }
            QCOMPARE(devices.made(), waylandSession ? 1 : 0);
            if (!waylandSession)
                continue;
            QVERIFY(pb.postPaste(false, true, 1.0, {}).ok());
            QCOMPARE(devices.made(), 1);
            QCOMPARE(devices.keys(), devices.keystroke(false));
        }
    }

    // No portal on the bus and a uinput node that is no uinput device: the paste fails at once.
    void nothingToTypeWith() {
        QTemporaryDir dir;
        QFile notUinput(dir.filePath(QStringLiteral("uinput")));
        QVERIFY(notUinput.open(QIODevice::WriteOnly));
        notUinput.close();
        WaylandKeyboard::Options o = noUinput();
        o.uinput = notUinput.fileName();
        WaylandKeyboard keys(o);
        const Status s = keys.paste(false, 1, {});
        QVERIFY(!s.ok());
        QCOMPARE(s.error().domain, WaylandKeyboard::kDomain);
        QVERIFY(!keys.paste(false, 1, {}).ok());
    }
};

SHUOJIAN_GUI_TEST_MAIN(WaylandKeyboardTest)
#include "test_wayland_keyboard_session.moc"
