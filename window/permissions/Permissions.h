#pragma once
// The shared model of the system grants the tool depends on: microphone, accessibility, input
// monitoring, speech recognition, and whether the system's own dictation is on. It polls them every
// 1.5 s on its own serial queue (taking what the system announces from its notices, see
// PermissionReader::polledMicrophone), publishes them on the main thread, starts the hotkey listener
// once accessibility has been granted for 1.4 s, and decides when the home page shows its repair
// card. Each published field is assigned only when it changes, so an idle poll redraws nothing.
#include "platform/permissions/MicState.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class ProgramLauncher;
class PermissionReader;
class QTimer;
class SerialQueue;

class Permissions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool mic READ mic NOTIFY micChanged)
    Q_PROPERTY(bool ax READ ax NOTIFY axChanged)
    Q_PROPERTY(bool dictationOn READ dictationOn NOTIFY dictationOnChanged)
    Q_PROPERTY(bool speech READ speech NOTIFY speechChanged)
    // MicState as its number: 0 notDetermined, 1 restricted, 2 denied, 3 authorized.
    Q_PROPERTY(int micState READ micStateCode NOTIFY micStateChanged)
    Q_PROPERTY(bool tapOK READ tapOK NOTIFY tapOKChanged)
    Q_PROPERTY(bool tapFailed READ tapFailed NOTIFY tapFailedChanged)
    Q_PROPERTY(bool listenOK READ listenOK NOTIFY listenOKChanged)
    // Where the hotkey reads the keyboards' devices (a Wayland session): there is no keyboard at
    // all to listen to; and there are keyboards but this user may not read them (the group).
    Q_PROPERTY(bool noKeyboard READ noKeyboard NOTIFY noKeyboardChanged)
    Q_PROPERTY(bool listenBad READ listenBad NOTIFY listenBadChanged)
    Q_PROPERTY(bool axBad READ axBad NOTIFY axBadChanged)
    Q_PROPERTY(bool micBad READ micBad NOTIFY micBadChanged)
    Q_PROPERTY(bool showRepair READ showRepair NOTIFY showRepairChanged)
    Q_PROPERTY(bool forceRepair READ forceRepair NOTIFY forceRepairChanged)
    // A check asked by the user runs (recheck); the last one ended with accessibility on and the
    // listener's tap still failing (cleared once the tap runs).
    Q_PROPERTY(bool rechecking READ rechecking NOTIFY recheckingChanged)
    Q_PROPERTY(bool recheckFailed READ recheckFailed NOTIFY recheckFailedChanged)
    // The repair card's command for a terminal (SettingsPanes::accessibilityCommand).
    Q_PROPERTY(QString repairCommand READ repairCommand CONSTANT)
    // The command that grants input monitoring where it is a group (a Wayland session, whose
    // hotkey reads the keyboards' devices); empty elsewhere. The home warning and the repair card
    // show it while input monitoring is not granted.
    Q_PROPERTY(QString listenCommand READ listenCommand CONSTANT)

public:
    // What the model uses of the global hotkey listener. hasThread, tapOK and tapFailed each read
    // the listener's state under its lock; start is the listener's own start (main thread).
    struct HotkeyLink {
        std::function<bool()> hasThread;
        std::function<bool()> tapOK;
        std::function<bool()> tapFailed;
        std::function<void()> start;
    };

    static constexpr double kPollInterval = 1.5;
    static constexpr double kStartListenerAfter = 1.4;  // accessibility granted this long
    static constexpr double kTapGrace = 3.0;            // a tap not yet running is not bad before
    static constexpr double kBadForLong = 5.0;          // strictly more than this shows the card
    static constexpr int kRecheckWaitMs = 2000;          // a started listener's tap, at most
    static inline const QString kLastRunBuildKey = QStringLiteral("lastRunBuild");
    static inline const QString kQueueLabel = QStringLiteral("說箋權限檢查");

    // The published fields take their initial values; buildChanged is decided once, here. The
    // clock gives monotonic seconds (default: the uptime clock).
    Permissions(Defaults& defaults, std::shared_ptr<PermissionReader> reader, ProgramLauncher& launcher, HotkeyLink hotkey,
                std::function<double()> clock = {}, QObject* parent = nullptr);
    ~Permissions() override;

    // Main thread, once: schedules the 1.5 s poll timer and enqueues the first poll.
    void start();

    bool mic() const { return mic_; }
    bool ax() const { return ax_; }
    bool dictationOn() const { return dictationOn_; }
    bool speech() const { return speech_; }
    MicState micState() const { return micState_; }
    int micStateCode() const { return int(micState_); }
    bool tapOK() const { return tapOK_; }
    bool tapFailed() const { return tapFailed_; }
    bool listenOK() const { return listenOK_; }
    bool noKeyboard() const { return noKeyboard_; }
    bool listenBad() const { return listenBad_; }
    bool axBad() const { return axBad_; }
    bool micBad() const { return micBad_; }
    bool showRepair() const { return showRepair_; }
    bool forceRepair() const { return forceRepair_; }
    bool buildChanged() const { return buildChanged_; }
    bool rechecking() const { return rechecking_; }
    bool recheckFailed() const { return recheckFailed_; }
    static QString repairCommand();
    QString listenCommand() const { return listenCommand_; }

    // Any thread: enqueues one poll on the private queue.
    void refresh();
    // Any thread: runs work on the private queue.
    void runOnQueue(std::function<void()> work);
    // Private queue: reads the system and hands the readings to apply on the main thread.
    void check();
    // Main thread: publishes the readings, keeps axSince, starts the listener, runs the repair rule.
    // keyboardFound: false where the hotkey reads the keyboards' devices and there is none.
    void apply(bool mic, bool ax, bool dictationOn, bool speech, MicState micState, bool listenOK,
               bool keyboardFound = true);
    // Main thread: the repair rule.
    void updateRepair();

    // Main thread: the actions of the status rows.
    Q_INVOKABLE void fixMic();
    Q_INVOKABLE void fixAccessibility();
    // Asks for input monitoring on the queue, then opens its pane.
    Q_INVOKABLE void requestListen();
    // Main thread: "重新檢查". Reads every grant now and publishes it; when accessibility is on and
    // no listener runs, starts the listener at once (not after kStartListenerAfter), waits for its
    // tap to come up or fail (at most kRecheckWaitMs) and then runs the repair rule, so the card
    // and the hotkey warning show the outcome. A press while a check runs adds nothing.
    Q_INVOKABLE void recheck();
    // The accessibility prompt, on the queue; the next poll reads the outcome.
    void promptAccessibility();
    // Opens the settings pane of a key ("mic", "ax", "listen", "speech", "dictation"); any other key
    // opens nothing. A known key that no settings program of this desktop opens (none installed,
    // or each ended with a failure at once) is announced by settingsNotOpened (and goes to the
    // system log) once the programs were tried, so the view whose button it was can say so.
    Q_INVOKABLE void openSettings(const QString& key);

    // The build this program is (the build setting).
    static QString currentBuild();

    // The six readings of one poll, in the order the system is asked.
    struct Readings {
        bool mic = false;
        MicState micState = MicState::notDetermined;
        bool listenOK = false;
        bool ax = false;
        bool dictationOn = false;
        bool speech = false;
        bool keyboard = true;  // there is a keyboard to listen to (see noKeyboard)
        bool operator==(const Readings&) const = default;
    };
    static Readings read(PermissionReader& reader);
    // The periodic form: the readings the reader keeps from change notices are not asked again.
    static Readings poll(PermissionReader& reader);

signals:
    void micChanged();
    void axChanged();
    void dictationOnChanged();
    void speechChanged();
    void micStateChanged();
    void tapOKChanged();
    void tapFailedChanged();
    void listenOKChanged();
    void noKeyboardChanged();
    void listenBadChanged();
    void settingsNotOpened(const QString& key);
    void axBadChanged();
    void micBadChanged();
    void showRepairChanged();
    void forceRepairChanged();
    void recheckingChanged();
    void recheckFailedChanged();

private:
    // Hands one poll's readings to apply on the main thread, unless the model is gone by then.
    static void deliver(const Readings& r, QPointer<Permissions> self);
    // recheck, back on the main thread with the fresh readings.
    void recheckWith(const Readings& r);
    void finishRecheck();

    Defaults& defaults_;
    std::shared_ptr<PermissionReader> reader_;
    ProgramLauncher& launcher_;
    HotkeyLink hotkey_;
    std::function<double()> clock_;

    bool mic_ = false;
    bool ax_ = false;
    bool dictationOn_ = false;
    bool speech_ = false;
    MicState micState_ = MicState::notDetermined;
    bool tapOK_ = false;
    bool tapFailed_ = false;
    bool listenOK_ = true;  // until the first poll says otherwise
    bool noKeyboard_ = false;
    bool listenBad_ = false;
    bool axBad_ = false;
    bool micBad_ = false;
    bool showRepair_ = false;
    bool forceRepair_ = false;
    bool rechecking_ = false;
    bool recheckFailed_ = false;

    QTimer* timer_ = nullptr;
    std::optional<double> badSince_;
    bool buildChanged_ = false;
    QString listenCommand_;
    std::shared_ptr<SerialQueue> q_;
    std::optional<double> axSince_;
    QPointer<Permissions> self_;
};
