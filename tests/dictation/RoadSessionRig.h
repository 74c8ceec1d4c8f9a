#pragma once
// The dictation road as the program wires it, on the test session's desktop: a GTK probe window
// holding the focus, the pipe microphone fed by a MicFeeder, the real workspace, accessibility
// and clipboard, a queue and history of its own under the test's sandbox, and XTest keys for the
// double Control. Session tests of the road and of its log lines share it; in the Wayland session
// the road starts without the probe and with keys of the test's own (startRoad).
#include "app/DictationRoad.h"
#include "common/ViewEngine.h"
#include "cloud/Usage.h"
#include "delivery/DictHistory.h"
#include "delivery/QueueStore.h"
#include "dictation/Dictation.h"
#include "dictation/Hotkey.h"
#include "platform/accessibility/AtspiAccessibility.h"
#include "platform/foundation/Defaults.h"
#include "platform/pasteboard/QtPasteboard.h"
#include "platform/updater/FakeUpdaterDriver.h"
#include "platform/workspace/DesktopWorkspace.h"
#include "platform/x11/XTestInput.h"
#include "service/UpdateManager.h"
#include "tests/dictation/BarProbe.h"
#include "tests/support/MicFeeder.h"
#include "tests/support/QmlHarness.h"
#include "tests/support/TestSupport.h"
#include "tools/standin/StandIn.h"

#include <QTest>

#include <functional>
#include <memory>

class RoadSessionRig {
public:
    static constexpr quint32 kControlL = 0xffe3;

    BarProbe probe;
    std::unique_ptr<MicFeeder> mic;
    std::unique_ptr<QmlHarness> h;
    std::unique_ptr<Usage> usage;
    std::unique_ptr<QueueStore> queue;
    std::unique_ptr<DictHistory> history;
    std::unique_ptr<Hotkey> hotkey;
    AtspiAccessibility accessibility;
    DesktopWorkspace workspace{accessibility};
    std::unique_ptr<QtPasteboard> pasteboard;
    WaylandKeyboard::Options keyboard;  // the pasteboard's keystroke into a Wayland window
    // The update manager the road tells whether a dictation is busy; the test plays the driver.
    std::shared_ptr<FakeUpdaterDriver> updater = std::make_shared<FakeUpdaterDriver>();
    std::unique_ptr<UpdateManager> updates;
    std::unique_ptr<ViewEngine> views;  // over the harness's engine
    std::unique_ptr<DictationRoad> road;
    XTestInput keys;
    QStringList phases;  // the dictation's phase names as they changed since the road was built

    RoadSessionRig() = default;
    RoadSessionRig(const RoadSessionRig&) = delete;
    RoadSessionRig& operator=(const RoadSessionRig&) = delete;
    ~RoadSessionRig() { stop(); }

    // The settings a road test starts from: consent given, no captions, no sounds, the given pause,
    // and none of the settings an earlier run may have left.
    static void prepareSettings(Defaults& s, double pauseSec) {
        s.set(QStringLiteral("consent"), true);
        s.set(QStringLiteral("subtitles"), false);
        s.set(QStringLiteral("sound"), false);
        s.set(QStringLiteral("pauseSec"), pauseSec);
        for (const char* k : {"paused", "endMode", "language", "last.text"})
            s.remove(QString::fromLatin1(k));
    }

    // The service a road test starts from: "/trace", "/commit" and "/usage" answered, with nothing
    // to say.
    static void prepareService(StandIn::Server& s) {
        for (const char* path : {"/trace", "/commit", "/usage"})
            s.setDefault(path, StandIn::Reply::json(200, "{}"));
    }

    // The keys of the double Control: how the listener reads them, and pressing them.
    struct Keys {
        std::function<std::unique_ptr<EventTap>()> makeTap;  // none: the session's own tap
        std::function<bool()> doubleControl;
    };

    // Focus in the probe, the microphone fed, the road built and its hotkey listening. A failed
    // step fails the calling test (check QTest::currentTestFailed()).
    void start(CloudClient& cloud, Defaults& settings) {
        QVERIFY(probe.start());
        QVERIFY2(TestSupport::waitUntil([&] { return probe.focused(); }, 10000), qPrintable(probe.lines().join('|')));
        QVERIFY(keys.open().ok());
        startRoad(cloud, settings, Keys{{}, [this] {
                                             if (!keys.tap(kControlL).ok() || !keys.tap(kControlL).ok())
                                                 return false;
                                             keys.sync();
                                             return true;
                                         }});
    }

    // The microphone fed, the road built and its hotkey listening with the given keys.
    void startRoad(CloudClient& cloud, Defaults& settings, Keys k) {
        keys_ = std::move(k);
        mic = std::make_unique<MicFeeder>();
        QVERIFY(TestSupport::waitUntil([&] { return mic->opened(); }, TestSupport::kEventLimitMs));
        h = std::make_unique<QmlHarness>();
        views = std::make_unique<ViewEngine>(h->engine());
        const QString root = TestSupport::sandboxRoot() + QStringLiteral("/road");
        usage = std::make_unique<Usage>(settings);
        queue = std::make_unique<QueueStore>(root + QStringLiteral("/queue"));
        history = std::make_unique<DictHistory>(root + QStringLiteral("/history/history.json"));
        Hotkey::Hooks hooks;
        hooks.makeTap = keys_.makeTap;
        hotkey = std::make_unique<Hotkey>(hooks);
        pasteboard = std::make_unique<QtPasteboard>(keyboard);
        UpdateManager::Hooks updateHooks;
        updateHooks.dictationBusy = [this] {
            const QString p = road ? phase() : QString();
            return p == QLatin1String("recording") || p == QLatin1String("thinking") || p == QLatin1String("resending");
        };
        updates = std::make_unique<UpdateManager>(updater, std::move(updateHooks));
        DictationRoad::Parts parts{cloud, settings, *usage, *queue, *history, *hotkey,
                                   workspace, accessibility, *pasteboard, *views};
        parts.updates = updates.get();
        road = std::make_unique<DictationRoad>(parts);
        QObject::connect(&d(), &Dictation::phaseChanged, road.get(), [this] { phases << phase(); });
        road->start();
        QVERIFY(TestSupport::waitUntil([&] { return hotkey->tapOK(); }, 5000));
        QTest::qWait(300);
    }

    // Takes down the road before what it uses; returns the QML warnings the bar's views gave.
    QStringList stop() {
        road.reset();
        views.reset();
        updates.reset();
        hotkey.reset();
        mic.reset();
        const QStringList warnings = h ? h->takeWarnings() : QStringList();
        h.reset();
        probe.stop();
        return warnings;
    }

    Dictation& d() { return road->dictation(); }
    QString phase() { return d().phaseValue().name(); }

    // A double Control, the speech, then the pause; true once the recording has ended.
    // whileSpeaking runs once the speech has started to play.
    bool dictate(const QByteArray& speech, const std::function<void()>& whileSpeaking = {}, int endWithinMs = 30000) {
        if (!keys_.doubleControl())
            return false;
        if (!TestSupport::waitUntil([&] { return phase() == QLatin1String("recording") && d().micReady(); }, 5000))
            return false;
        mic->play(speech);
        if (whileSpeaking)
            whileSpeaking();
        return TestSupport::waitUntil([&] { return phase() != QLatin1String("recording"); }, endWithinMs);
    }

private:
    Keys keys_;
};
