// Home in a Wayland session without any keyboard device, as the program wires it: the permissions
// monitor polls the real reader, which starts the real hotkey listener reading the keyboards'
// devices, both pointed at an empty device folder. Nothing is refused, so every chip stays green,
// yet no double Control can come: Home says that no keyboard could be found. A keyboard plugged in
// meanwhile is read at once: the warning goes and its double Control reaches the listener.
#include "dictation/Hotkey.h"
#include "platform/Environment.h"
#include "platform/audio/PulseAudioDevices.h"
#include "platform/desktop/FakeUrlOpener.h"
#include "platform/desktop/FakeProgramLauncher.h"
#include "platform/eventtap/EvdevEventTap.h"
#include "platform/eventtap/FakeEvdevDevice.h"
#include "platform/foundation/Defaults.h"
#include "platform/loginitem/FakeLoginItem.h"
#include "platform/permissions/LinuxPermissionReader.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "window/AppWindows.h"
#include "window/main/MainWindow.h"
#include "window/main/WindowActions.h"
#include "window/permissions/Permissions.h"
#include "window/settings/UserSettings.h"

#include <QFile>
#include <QQuickWindow>
#include <QTemporaryDir>

namespace {
const QString kNoKeyboard = QStringLiteral("按兩下 Control 還沒啟動：找不到可以聽的鍵盤。接上鍵盤後就會自動開始，不用重開說箋。");

bool shown(QQuickItem* item) { return item && item->isVisible() && item->width() > 0 && item->height() > 0; }

// The texts drawn inside an item.
QStringList textsIn(QQuickItem* item) {
    QStringList out;
    for (QQuickItem* t : item->findChildren<QQuickItem*>())
        if (t->property("text").isValid() && t->isVisible())
            out << t->property("text").toString();
    return out;
}
}  // namespace

class HomeWaylandSessionTest : public QObject {
    Q_OBJECT

private slots:
    void noKeyboardDeviceIsToldOnHomeAndOneComingIsRead() {
        QVERIFY2(Platform::sessionType() == QLatin1String("wayland"), "needs the Wayland test session");
        QTemporaryDir devices;  // the session's /dev/input, with nothing in it
        QVERIFY(devices.isValid());

        Hotkey::Hooks hooks;
        hooks.makeTap = [folder = devices.path()] {
            return std::make_unique<EvdevEventTap>(EvdevEventTap::Options{folder, FakeEvdevDevice::opener()});
        };
        Hotkey hotkey(hooks);
        int doubles = 0;
        hotkey.onDouble = [&](double) { ++doubles; };

        QmlHarness qml;
        // The session's own reading of accessibility (on in the test session) and sound server.
        auto reader = std::make_shared<LinuxPermissionReader>(std::make_shared<PulseAudioDevices>(), [] { return true; },
                                                              [] { return Platform::sessionType(); }, devices.path());
        FakeProgramLauncher desktop;
        Defaults defaults(TestSupport::sandboxRoot() + QStringLiteral("/home-wayland/settings.json"));
        defaults.set(Permissions::kLastRunBuildKey, Permissions::currentBuild());
        Permissions perm(defaults, reader, desktop,
                         {[&] { return hotkey.hasListenerThread(); }, [&] { return hotkey.tapOK(); },
                          [&] { return hotkey.tapFailed(); }, [&] { hotkey.start(); }});
        perm.start();

        UserSettings settings(qml.defaults(), [] { return QStringLiteral("zh"); });
        FakeLoginItem login;
        FakeUrlOpener urls;
        WindowActions actions(login, urls, {});
        AppWindows windows(qml.engine(), qml.defaults(), [](const QString& k) { return k; });
        MainWindow::Models models;
        models.permissions = &perm;
        MainWindow main(windows, settings, actions, models);
        QQuickWindow* w = main.open();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const auto item = [&](const QString& name) { return QmlHarness::findItem(w->contentItem(), name); };

        // The listener starts 1.4 s after the poll that saw accessibility, and runs: no refusal.
        QVERIFY(TestSupport::waitUntil([&] { return perm.ax() && perm.tapOK(); }, 10000));
        QVERIFY(perm.noKeyboard());
        QVERIFY(!perm.listenOK());
        QVERIFY(!perm.listenBad());
        QVERIFY(!perm.axBad());
        QVERIFY(!perm.micBad());
        QVERIFY(TestSupport::waitUntil([&] { return shown(item(QStringLiteral("hotkeyWarning"))); }, TestSupport::kEventLimitMs));
        QVERIFY2(textsIn(item(QStringLiteral("hotkeyWarning"))).contains(kNoKeyboard),
                 qPrintable(textsIn(item(QStringLiteral("hotkeyWarning"))).join('|')));
        QVERIFY(!shown(item(QStringLiteral("requestListen"))));  // nothing to check again: it waits
        QCOMPARE(item(QStringLiteral("axChip"))->property("ok").toBool(), true);
        QVERIFY(!item(QStringLiteral("repairCard")));
        if (const QString dir = qEnvironmentVariable("SHUOJIAN_SHOTS_DIR"); !dir.isEmpty())
            w->grabWindow().save(dir + QStringLiteral("/home-wayland-no-keyboard.png"));

        // A keyboard plugged in: read by the running listener, and the warning goes at the next poll.
        FakeEvdevNode keyboard(devices.filePath(QStringLiteral("event0")));
        QVERIFY(keyboard.ok());
        QVERIFY(TestSupport::waitUntil([&] { return !perm.noKeyboard() && perm.listenOK(); }, TestSupport::kEventLimitMs));
        QVERIFY(TestSupport::waitUntil([&] { return !shown(item(QStringLiteral("hotkeyWarning"))); }, TestSupport::kEventLimitMs));
        QFile f(TestSupport::sourceDir() + QStringLiteral("/tests/support/keyboard-double-control.evemu"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(keyboard.replay(f.readAll()));
        QVERIFY(TestSupport::waitUntil([&] { return doubles == 1; }, TestSupport::kEventLimitMs));
        QCOMPARE(hotkey.threadsStarted(), 1);  // the same listener, never made again

        windows.close(MainWindow::id);
        QVERIFY2(qml.takeWarnings().isEmpty(), qPrintable(qml.takeWarnings().join(QLatin1Char('\n'))));
    }
};

SHUOJIAN_QML_TEST_MAIN(HomeWaylandSessionTest)
#include "test_home_wayland_session.moc"
