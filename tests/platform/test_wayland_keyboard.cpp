// The uinput road of the paste keystroke into a Wayland window, over fake virtual keyboards (no
// /dev/uinput is needed): the keystroke waits until the user's modifiers are up; a write the
// kernel refuses destroys the device (which releases its keys) and the next paste makes a new
// one; the device is made ahead of the paste, and one made at the paste gets the desktop's moment
// before its first key; without any road the paste fails and says why for both roads. Each road
// tried, used or refused leaves its log line, which the diagnostics filter keeps.
#include "logic/DiagFilter.h"
#include "platform/foundation/Clock.h"
#include "platform/pasteboard/FakeVirtualKeyboard.h"
#include "platform/pasteboard/WaylandKeyboard.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <QTest>

#include <linux/input-event-codes.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace {

// A keyboard over fake devices, its portal off, no modifier held, its log lines collected.
struct Rig {
    FakeVirtualKeyboards devices;
    std::mutex m;
    QStringList lines;
    WaylandKeyboard::Options options;

    Rig() {
        options.portal = false;
        options.modifierHeld = [] { return false; };
        options.makeDevice = devices.maker();
        options.log = [this](const QString& line) {
            std::lock_guard lk(m);
            lines << line;
        };
    }
    QStringList log() {
        std::lock_guard lk(m);
        return lines;
    }
    // Every line written must be one the diagnostics filter keeps.
    QStringList dropped() {
        QStringList out;
        for (const QString& l : log()) {
            const DiagFilter::Filtered f = DiagFilter::filterLine(QStringLiteral("12-31 23:59:59.999 ") + l);
            if (!f.kept())
                out << f.dropClass + QStringLiteral(" <- ") + l;
        }
        return out;
    }
};

}  // namespace

class WaylandKeyboardUinputTest : public QObject {
    Q_OBJECT

private slots:
    // Shift (or Alt, Super) held while the keystroke is due: nothing is written until it is up;
    // a modifier still held when the wait is over does not hold the text back for ever.
    void waitsForHeldModifiers_data() {
        QTest::addColumn<int>("heldLooks");  // how many looks find a modifier down
        QTest::addColumn<double>("limit");
        QTest::addColumn<bool>("upInTime");
        QTest::newRow("let go") << 8 << 5.0 << true;
        QTest::newRow("still held at the limit") << 1000000 << 0.3 << false;
    }
    void waitsForHeldModifiers() {
        QFETCH(int, heldLooks);
        QFETCH(double, limit);
        QFETCH(bool, upInTime);
        Rig rig;
        rig.options.takeUp = 0;
        std::atomic<int> looks = 0;
        std::atomic<double> upAt = 0;
        rig.options.modifierHeld = [&] {
            if (++looks <= heldLooks)
                return true;
            if (upAt == 0)
                upAt = Clock::uptime();
            return false;
        };
        WaylandKeyboard keys(rig.options);
        const double from = Clock::uptime();
        QVERIFY(keys.paste(false, limit, {}).ok());
        QCOMPARE(rig.devices.keys(), rig.devices.keystroke(false));
        const QStringList log = rig.log();
        if (upInTime) {
            QCOMPARE(looks.load(), heldLooks + 1);
            QVERIFY(rig.devices.firstKeyAt() >= upAt);
            QVERIFY(log.first().startsWith(QStringLiteral("貼上按鍵：等使用者放開修飾鍵 ")));
            QVERIFY(!log.first().contains(QStringLiteral("仍按著")));
        } else {
            QVERIFY(rig.devices.firstKeyAt() - from >= limit);
            QVERIFY2(log.first().endsWith(QStringLiteral(" 毫秒，仍按著，照樣送出")), qPrintable(log.first()));
        }
        QCOMPARE(log.last(), QStringLiteral("貼上按鍵：Wayland 視窗走 uinput"));
        QCOMPARE(keys.lastRoad(), QStringLiteral("uinput"));

        // Nothing held: no wait and no line about it.
        looks = heldLooks;
        QVERIFY(keys.paste(true, limit, {}).ok());
        QCOMPARE(rig.log().mid(log.size()), QStringList{QStringLiteral("貼上按鍵：Wayland 視窗走 uinput")});
        QCOMPARE(rig.devices.keys().mid(4), rig.devices.keystroke(true));
        QVERIFY2(rig.dropped().isEmpty(), qPrintable(rig.dropped().join('\n')));
    }

    // The kernel refuses a write half-way (after V went down, say): the device goes, which
    // releases whatever it held down, the paste fails (the text stays on the clipboard with the
    // card), and the next paste types through a new device.
    void failedWriteDestroysTheDevice_data() {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("Control down") << 1 << false;
        QTest::newRow("V down") << 2 << false;
        QTest::newRow("V up") << 3 << false;
        QTest::newRow("Control up") << 4 << false;
        QTest::newRow("terminal, Shift up") << 5 << true;
    }
    void failedWriteDestroysTheDevice() {
        QFETCH(int, failAt);
        QFETCH(bool, terminal);
        Rig rig;
        rig.devices.failAt(failAt, ENODEV);
        rig.options.takeUp = 0;
        WaylandKeyboard keys(rig.options);
        const Status s = keys.paste(terminal, 1, {});
        QVERIFY(!s.ok());
        QCOMPARE(s.error().domain, WaylandKeyboard::kDomain);
        QCOMPARE(s.error().code, qint64(WaylandKeyboard::kWriteFailed));
        QCOMPARE(rig.devices.alive(), 0);  // destroyed: its keys are up
        QCOMPARE(rig.devices.keys(), rig.devices.keystroke(terminal).mid(0, failAt - 1));
        QCOMPARE(rig.log().last(),
                 QStringLiteral("貼上按鍵：uinput 寫入失敗：/dev/input/event9: No such device (errno 19)，鍵盤已拆掉，下次重建"));
        QCOMPARE(keys.lastRoad(), QString());
        QVERIFY(!keys.typingShut());  // one refused write shuts no road

        rig.devices.failAt(0);
        QVERIFY(keys.paste(terminal, 1, {}).ok());
        QCOMPARE(rig.devices.made(), 2);
        QCOMPARE(rig.devices.alive(), 1);
        QCOMPARE(rig.devices.keys().mid(failAt - 1), rig.devices.keystroke(terminal));
        QVERIFY2(rig.dropped().isEmpty(), qPrintable(rig.dropped().join('\n')));
    }

    // The device is made ahead (at the finish of a recording) and kept for the paste; a paste
    // that has to make one gives the desktop its moment to take it up before the first key.
    void deviceMadeAheadOfThePaste() {
        Rig ahead;
        ahead.options.takeUp = 0.25;
        WaylandKeyboard keys(ahead.options);
        keys.prepare();
        QCOMPARE(ahead.devices.made(), 1);
        keys.prepare();  // kept: made once
        QCOMPARE(ahead.devices.made(), 1);
        QCOMPARE(ahead.log(), QStringList{QStringLiteral("貼上按鍵：uinput 鍵盤已建好（預先，/dev/input/event9）")});
        QVERIFY(keys.paste(false, 1, {}).ok());
        QCOMPARE(ahead.devices.made(), 1);
        QCOMPARE(ahead.devices.keys(), ahead.devices.keystroke(false));

        Rig late;
        late.options.takeUp = 0.25;
        WaylandKeyboard madeAtPaste(late.options);
        const double from = Clock::uptime();
        QVERIFY(madeAtPaste.paste(false, 1, {}).ok());
        QVERIFY(late.devices.firstKeyAt() - from >= 0.25);
        QCOMPARE(late.log().first(), QStringLiteral("貼上按鍵：uinput 鍵盤已建好（貼上時，/dev/input/event9）"));
        QVERIFY2(ahead.dropped().isEmpty() && late.dropped().isEmpty(), qPrintable((ahead.dropped() + late.dropped()).join('\n')));
    }

    // No writable /dev/uinput and no portal: the paste fails with the reasons of both roads and
    // the session counts as letting nothing type. /dev/uinput is tried again at each paste (its
    // refusal is logged once), so allowing it works from the next paste on.
    void noRoadAtAll() {
        Rig rig;
        rig.devices.refuse(Error(ErrorDomain::posix, EACCES, QStringLiteral("/dev/uinput: Permission denied")));
        WaylandKeyboard keys(rig.options);
        QVERIFY(!keys.typingShut());  // not known before a try
        const Status s = keys.paste(false, 1, {});
        QVERIFY(!s.ok());
        QCOMPARE(s.error().domain, WaylandKeyboard::kDomain);
        QCOMPARE(s.error().code, qint64(WaylandKeyboard::kNoRoad));
        QVERIFY2(s.error().message.startsWith(QStringLiteral("uinput: /dev/uinput: Permission denied; portal: ")),
                 qPrintable(s.error().message));
        QVERIFY(keys.typingShut());
        keys.prepare();
        QVERIFY(!keys.paste(false, 1, {}).ok());
        QCOMPARE(rig.log(), (QStringList{QStringLiteral("貼上按鍵：uinput 開不了：/dev/uinput: Permission denied (errno 13)"),
                                         QStringLiteral("貼上按鍵：Wayland 視窗沒打成（uinput errno=13，portal 原因=off）"),
                                         QStringLiteral("貼上按鍵：Wayland 視窗沒打成（uinput errno=13，portal 原因=off）")}));
        QVERIFY(rig.devices.keys().isEmpty());

        rig.devices.refuse(std::nullopt);  // the user added the udev rule
        QVERIFY(keys.paste(false, 1, {}).ok());
        QVERIFY(!keys.typingShut());
        QCOMPARE(rig.devices.keys(), rig.devices.keystroke(false));
        QVERIFY2(rig.dropped().isEmpty(), qPrintable(rig.dropped().join('\n')));
    }

    // The real uinput device where there is none to be had: the errno of the open, worded as
    // Linux words it whatever the locale.
    void uinputNodeMissing() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("uinput"));
        auto made = WaylandKeyboard::makeUinputKeyboard(path, {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V});
        QVERIFY(!made.ok());
        QCOMPARE(made.error().code, qint64(ENOENT));
        QCOMPARE(made.error().message, path + QStringLiteral(": No such file or directory"));
    }
};

SHUOJIAN_TEST_MAIN(WaylandKeyboardUinputTest)
#include "test_wayland_keyboard.moc"
