// The evdev reader of a Wayland session, on a fake device folder (there is no /dev/input here):
// which nodes it opens, its read loop on a recorded keyboard stream, keyboards plugged in and
// pulled out while it reads, and a keyboard this user may not read.
#include "platform/eventtap/EvdevEventTap.h"
#include "platform/eventtap/FakeEvdevDevice.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Seen {
    TapEvent::Type type;
    int key;
    quint64 flags;
    bool operator==(const Seen&) const = default;
};

char* toString(const Seen& s) {
    return qstrdup(QStringLiteral("(type %1 key %2 flags %3)").arg(int(s.type)).arg(s.key).arg(s.flags, 0, 16).toUtf8());
}

constexpr auto kFlags = TapEvent::Type::FlagsChanged;
constexpr auto kKeyDown = TapEvent::Type::KeyDown;

// Reads until `want` events arrived or the time is up.
QList<Seen> pump(EvdevEventTap& tap, int want, int ms = 3000) {
    QList<Seen> seen;
    QElapsedTimer t;
    t.start();
    while (seen.size() < want && t.elapsed() < ms)
        tap.waitEvents(0.05, [&](const TapEvent& e) { seen.append({e.type, e.keyCode, e.flags}); });
    return seen;
}

bool pumpUntil(EvdevEventTap& tap, const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        tap.waitEvents(0.05, [](const TapEvent&) {});
    return done();
}

QByteArray recording() {
    QFile f(TestSupport::sourceDir() + QStringLiteral("/tests/support/keyboard-double-control.evemu"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class EvdevTapTest : public QObject {
    Q_OBJECT

    static FakeEvdevDevice::Kind kindOf(const QString& path) {
        if (path.endsWith(QLatin1String("/event1")))
            return {false, true};  // a mouse
        if (path.endsWith(QLatin1String("/event2")))
            return {false, false};  // a power button
        return {};
    }

private slots:
    // Keyboards and mice are opened in node order; other devices and other names are not.
    void opensKeyboardsAndMice() {
        QTemporaryDir dir;
        std::vector<std::unique_ptr<FakeEvdevNode>> nodes;
        for (const char* name : {"event10", "event2", "event1", "event0", "mouse0", "eventX"})
            nodes.push_back(std::make_unique<FakeEvdevNode>(dir.filePath(QString::fromLatin1(name))));
        EvdevEventTap tap({dir.path(), FakeEvdevDevice::opener(kindOf)});
        QVERIFY(tap.create().ok());
        QCOMPARE(tap.openNodes(), (QStringList{dir.filePath("event0"), dir.filePath("event1"), dir.filePath("event10")}));
    }

    // The recorded double Control as the hotkey sees it; the Control's own flag with the press and
    // without it at the release, Esc and other keys while it is down, repeats and stray releases
    // dropped, records split across reads, a mouse's click from its own node.
    void readsTheRecordedStream() {
        QTemporaryDir dir;
        FakeEvdevNode keyboard(dir.filePath("event0"));
        FakeEvdevNode mouse(dir.filePath("event1"));
        EvdevEventTap tap({dir.path(), FakeEvdevDevice::opener(kindOf)});
        QVERIFY(tap.create().ok());
        tap.setEnabled(true);

        QVERIFY(keyboard.replay(recording()));
        const Seen down{kFlags, TapKey::leftControl, TapFlag::control}, up{kFlags, TapKey::leftControl, 0};
        QCOMPARE(pump(tap, 4), (QList<Seen>{down, up, down, up}));

        QVERIFY(keyboard.key(KEY_RIGHTCTRL, 0));  // a release whose press was never seen
        QVERIFY(keyboard.key(KEY_RIGHTCTRL, 1));
        QVERIFY(keyboard.key(KEY_RIGHTCTRL, 2));  // auto-repeat
        QVERIFY(keyboard.key(KEY_C, 1));
        QVERIFY(keyboard.key(KEY_C, 0));
        QVERIFY(keyboard.key(KEY_LEFTSHIFT, 1));
        QVERIFY(keyboard.key(KEY_ESC, 1));
        QVERIFY(keyboard.key(KEY_LEFTSHIFT, 0));
        QVERIFY(keyboard.key(KEY_RIGHTCTRL, 0));
        QVERIFY(mouse.key(BTN_LEFT, 1));
        QVERIFY(mouse.key(BTN_LEFT, 0));
        QVERIFY(mouse.key(BTN_TOUCH, 1));  // a touchpad's finger is no click
        QVERIFY(mouse.key(BTN_MIDDLE, 1));
        const quint64 ctrl = TapFlag::control, shift = TapFlag::shift;
        const QList<Seen> want = {{kFlags, TapKey::rightControl, ctrl},
                                  {kKeyDown, TapKey::other, ctrl},
                                  {kFlags, TapKey::leftShift, ctrl | shift},
                                  {kKeyDown, TapKey::escape, ctrl | shift},
                                  {kFlags, TapKey::leftShift, ctrl},
                                  {kFlags, TapKey::rightControl, 0},
                                  {TapEvent::Type::LeftMouseDown, TapKey::other, 0},
                                  {TapEvent::Type::OtherMouseDown, TapKey::other, 0}};
        QCOMPARE(pump(tap, want.size()), want);

        // One press split across two writes arrives once, whole.
        input_event e{};
        e.type = EV_KEY;
        e.code = KEY_LEFTALT;
        e.value = 1;
        const QByteArray bytes(reinterpret_cast<const char*>(&e), sizeof e);
        const int half = int(sizeof e / 2);
        const int writer = ::open(QFile::encodeName(keyboard.path()), O_WRONLY | O_CLOEXEC);
        QVERIFY(writer >= 0);
        QVERIFY(::write(writer, bytes.constData(), half) == half);
        QCOMPARE(pump(tap, 1, 300), QList<Seen>{});
        QVERIFY(::write(writer, bytes.constData() + half, bytes.size() - half) == bytes.size() - half);
        ::close(writer);
        QCOMPARE(pump(tap, 1), (QList<Seen>{{kFlags, TapKey::leftOption, TapFlag::option}}));
    }

    // Disabled, the tap drops what it reads; enabled again, it starts with no key held.
    void dropsWhileDisabled() {
        QTemporaryDir dir;
        FakeEvdevNode keyboard(dir.filePath("event0"));
        EvdevEventTap tap({dir.path(), FakeEvdevDevice::opener()});
        QVERIFY(tap.create().ok());
        QVERIFY(keyboard.key(KEY_LEFTCTRL, 1));
        QCOMPARE(pump(tap, 1, 300), QList<Seen>{});
        tap.setEnabled(true);
        QVERIFY(keyboard.key(KEY_LEFTCTRL, 0));  // its press went unseen
        QVERIFY(keyboard.key(KEY_A, 1));
        QCOMPARE(pump(tap, 2, 500), (QList<Seen>{{kKeyDown, TapKey::other, 0}}));
    }

    // At rest the reader waits without a time limit; a wake ends the wait.
    void wakeEndsAnUnlimitedWait() {
        QTemporaryDir dir;
        FakeEvdevNode keyboard(dir.filePath("event0"));
        EvdevEventTap tap({dir.path(), FakeEvdevDevice::opener()});
        QVERIFY(tap.create().ok());
        tap.setEnabled(true);
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            tap.waitEvents(EventTap::kNoLimit, [](const TapEvent&) {});
            returned = true;
        });
        QTest::qWait(300);
        QVERIFY(!returned);
        tap.wake();
        QVERIFY(TestSupport::waitUntil([&] { return returned.load(); }, 3000));
        waiter.join();
    }

    // A keyboard plugged in while the reader waits is read; one pulled out mid-read is let go with
    // the keys it held, and the same node made again is a new keyboard.
    void followsKeyboardsThatComeAndGo() {
        QTemporaryDir dir;
        auto first = std::make_unique<FakeEvdevNode>(dir.filePath("event0"));
        EvdevEventTap tap({dir.path(), FakeEvdevDevice::opener()});
        QVERIFY(tap.create().ok());
        tap.setEnabled(true);

        FakeEvdevNode second(dir.filePath("event4"));
        QVERIFY(pumpUntil(tap, [&] { return tap.openNodes().size() == 2; }));
        QVERIFY(second.key(KEY_ESC, 1));
        QCOMPARE(pump(tap, 1), (QList<Seen>{{kKeyDown, TapKey::escape, 0}}));

        QVERIFY(first->key(KEY_LEFTCTRL, 1));
        QCOMPARE(pump(tap, 1), (QList<Seen>{{kFlags, TapKey::leftControl, TapFlag::control}}));
        first->remove();
        QVERIFY(pumpUntil(tap, [&] { return tap.openNodes() == QStringList{dir.filePath("event4")}; }));
        QVERIFY(second.key(KEY_A, 1));
        QCOMPARE(pump(tap, 1), (QList<Seen>{{kKeyDown, TapKey::other, 0}}));  // no Control held any more

        first = std::make_unique<FakeEvdevNode>(dir.filePath("event0"));
        QVERIFY(pumpUntil(tap, [&] { return tap.openNodes().size() == 2; }));
        QVERIFY(first->key(KEY_LEFTCTRL, 1));
        QCOMPARE(pump(tap, 1), (QList<Seen>{{kFlags, TapKey::leftControl, TapFlag::control}}));
    }

    // The folder appears after the reader started (no input device at all before).
    void waitsForTheFolder() {
        QTemporaryDir parent;
        const QString folder = parent.filePath("input");
        EvdevEventTap tap({folder, FakeEvdevDevice::opener()});
        QVERIFY(tap.create().ok());
        tap.setEnabled(true);
        QVERIFY(QDir().mkdir(folder));
        QTest::qWait(50);
        FakeEvdevNode keyboard(folder + QStringLiteral("/event0"));
        QVERIFY(pumpUntil(tap, [&] { return tap.openNodes().size() == 1; }));
        QVERIFY(keyboard.key(KEY_ESC, 1));
        QCOMPARE(pump(tap, 1), (QList<Seen>{{kKeyDown, TapKey::escape, 0}}));
    }

    // A keyboard this user may not read: the reader cannot be created (EACCES) and input
    // monitoring reads as not granted; readable, both succeed. Where file modes do not bind
    // (root), this runs in a child without the capabilities that override them.
    void keyboardWeMayNotRead() {
        SHUOJIAN_RUN_WHERE_FILE_MODES_BIND();
        QTemporaryDir dir;
        FakeEvdevNode keyboard(dir.filePath("event0"));
        QVERIFY(keyboard.ok());
        QVERIFY(::chmod(QFile::encodeName(keyboard.path()), 0) == 0);
        EvdevEventTap refused({dir.path(), FakeEvdevDevice::opener()});
        const Status s = refused.create();
        QVERIFY(!s.ok());
        QCOMPARE(s.error().domain, ErrorDomain::posix);
        QCOMPARE(s.error().code, qint64(EACCES));
        QVERIFY(!Evdev::keyboardsReadable(dir.path()));
        QCOMPARE(Evdev::keyboardAccess(dir.path()), Evdev::KeyboardAccess::refused);

        QVERIFY(::chmod(QFile::encodeName(keyboard.path()), 0600) == 0);
        EvdevEventTap allowed({dir.path(), FakeEvdevDevice::opener()});
        QVERIFY(allowed.create().ok());
        QCOMPARE(allowed.openNodes(), QStringList{keyboard.path()});
        QVERIFY(Evdev::keyboardsReadable(dir.path()));

        // Nothing to read is no keyboard: not granted, though the reader waits for one; nor
        // refused, with or without the folder.
        QTemporaryDir empty;
        QVERIFY(!Evdev::keyboardsReadable(empty.path()));
        QCOMPARE(Evdev::keyboardAccess(empty.path()), Evdev::KeyboardAccess::none);
        QCOMPARE(Evdev::keyboardAccess(empty.filePath(QStringLiteral("input"))), Evdev::KeyboardAccess::none);
        EvdevEventTap waiting({empty.path(), FakeEvdevDevice::opener()});
        QVERIFY(waiting.create().ok());
    }
};

SHUOJIAN_TEST_MAIN(EvdevTapTest)
#include "test_evdev_tap.moc"
