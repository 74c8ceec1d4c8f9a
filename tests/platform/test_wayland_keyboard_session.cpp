// The paste keystroke into a Wayland window when no uinput device can be written: through the
// remote-desktop portal, here a fake one on the test session's bus that records what it is sent.
// The session is asked for once and kept; a refusal is not asked again; without any road the
// paste fails, so delivery keeps the text with the card.
#include "platform/pasteboard/WaylandKeyboard.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

class FakePortal {
public:
    bool start(const QString& answer) {
        p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p_.start(QStringLiteral("/usr/bin/python3"),
                 {TestSupport::sourceDir() + QStringLiteral("/tests/platform/fake_portal.py"), answer});
        return p_.waitForStarted(5000) && TestSupport::waitUntil([&] { return lines().contains(QStringLiteral("ready")); }, 10000);
    }
    ~FakePortal() {
        p_.terminate();
        if (!p_.waitForFinished(3000))
            p_.kill();
        p_.waitForFinished(3000);
    }
    QStringList lines() {
        while (p_.canReadLine())
            lines_ << QString::fromUtf8(p_.readLine()).trimmed();
        return lines_;
    }
    QStringList calls() {
        QStringList out = lines();
        out.removeAll(QStringLiteral("ready"));
        return out;
    }

private:
    QProcess p_;
    QStringList lines_;
};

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
        FakePortal portal;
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
        FakePortal portal;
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

SHUOJIAN_TEST_MAIN(WaylandKeyboardTest)
#include "test_wayland_keyboard_session.moc"
