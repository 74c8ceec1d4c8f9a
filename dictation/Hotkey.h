#pragma once
// The global Control hotkey. A listen-only tap on a thread of its own classifies the Control key's
// taps (DoubleControlDetector) and hands double taps, single taps while recording and every Esc
// press to the main thread. Input that finds the main thread stalled (busy for more than 1.5 s
// without returning to its event loop) switches the tap off until the main thread is back, so
// that no dictation starts behind a frozen interface. At rest neither thread wakes: the listener
// sleeps until input comes, and the main thread's state is read from its event loop's own waits.
#include "logic/ControlTapDetector.h"
#include "platform/eventtap/EventTap.h"
#include "platform/foundation/SystemLog.h"
#include "platform/mainloop/MainLoopWatch.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class Hotkey : public QObject {
    Q_OBJECT
public:
    // What the listener uses of the outside world; empty members take the system's own.
    struct Hooks {
        std::function<std::unique_ptr<EventTap>()> makeTap;          // default: the session's tap
        std::function<void(SystemLog::Level, const QString&)> systemLog;  // default: category "hotkey"
        std::function<void(const QString&)> micLog;                  // default: MicLog::write
        std::function<double()> uptime;                              // default: Clock::uptime
        MainLoopWatch* mainLoop = nullptr;                           // default: mainLoopWatch()
    };

    static constexpr double kValveInterval = 0.5;  // recovery checks while the tap is held off
    static constexpr double kStallLimit = 1.5;
    static inline const QString kThreadName = QStringLiteral("說箋熱鍵監聽");

    Hotkey();
    explicit Hotkey(Hooks hooks, QObject* parent = nullptr);
    // Wakes, stops and joins the listener thread.
    ~Hotkey() override;

    // Called on the main thread. onDouble receives the absolute time the double tap was recognised.
    std::function<void(double)> onDouble = [](double) {};
    std::function<void()> onEsc = [] {};
    std::function<void()> onSingle = [] {};
    // Called on the main thread for a clean Control tap that may be the first of a double tap, so
    // that what the double tap shows can be got ready meanwhile.
    std::function<void()> onFirstTap = [] {};

    // Main thread. Starts the listener thread; does nothing while a listener thread exists, so it
    // may be called repeatedly. After a failed tap creation the thread is gone and the next call
    // tries again.
    void start();

    // Main thread (the dictation's phase changes): whether a recording runs in an end mode where a
    // single Control ends it, and when that phase was entered (absolute seconds).
    void setRecording(bool recording, double recStart);

    struct Health {
        bool tapOK = false;      // the tap was created
        bool tapFailed = false;  // creating the tap failed
    };
    Health health() const;
    bool tapOK() const { return health().tapOK; }
    bool tapFailed() const { return health().tapFailed; }
    bool hasListenerThread() const;
    // Listener threads started so far (tests).
    int threadsStarted() const;

    // The cause of a failed tap for the system log, in the words of the system it comes from: a
    // POSIX error as Linux itself words it ("/dev/input/event3: Permission denied", whatever the
    // locale), not by the error domain the shared log formats use.
    static QString causeText(const Error& e);

private:
    void listen();
    void handle(const TapEvent& e);
    // Whether input may pass: switches the tap off when the main thread is stalled.
    bool mainThreadAnswers();
    void safetyValve();

    Hooks hooks_;
    QPointer<Hotkey> self_;  // copied into the blocks posted to the main thread

    // Guarded by lock_.
    mutable std::mutex lock_;
    std::thread thread_;
    bool threadAlive_ = false;
    int threadsStarted_ = 0;
    EventTap* waking_ = nullptr;  // the listener's tap while it waits, for the destructor's wake
    bool recording_ = false;
    double recStart_ = 0;
    bool tapOK_ = false;
    bool tapFailed_ = false;
    // The failure last written to the system log and the failed starts since: a refusal that
    // every poll meets again is written once, and once more when it changes or clears.
    std::optional<QString> loggedFailure_;
    int failedStarts_ = 0;

    std::atomic<bool> stopping_{false};

    // Listener thread only.
    std::unique_ptr<EventTap> tap_;
    DoubleControlDetector detector_;
    bool pausedBySafety_ = false;
};
