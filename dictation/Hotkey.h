#pragma once
// The global Control hotkey. A listen-only tap on a thread of its own classifies the Control key's
// taps (DoubleControlDetector) and hands double taps, single taps while recording and every Esc
// press to the main thread. The main thread beats a heartbeat; while it is stalled the listener
// switches the tap off, so that no dictation starts behind a frozen interface.
#include "logic/ControlTapDetector.h"
#include "platform/eventtap/EventTap.h"
#include "platform/foundation/SystemLog.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QTimer;

class Hotkey : public QObject {
    Q_OBJECT
public:
    // What the listener uses of the outside world; empty members take the system's own.
    struct Hooks {
        std::function<std::unique_ptr<EventTap>()> makeTap;          // default: the session's tap
        std::function<void(SystemLog::Level, const QString&)> systemLog;  // default: category "hotkey"
        std::function<void(const QString&)> micLog;                  // default: MicLog::write
        std::function<double()> uptime;                              // default: Clock::uptime
    };

    static constexpr double kBeatInterval = 0.25;
    static constexpr double kValveInterval = 0.5;
    static constexpr double kStallLimit = 1.5;
    static inline const QString kThreadName = QStringLiteral("說箋熱鍵監聽");

    explicit Hotkey(Hooks hooks = {}, QObject* parent = nullptr);
    // Stops and joins the listener thread (within one wait of the listener, at most 0.5 s).
    ~Hotkey() override;

    // Called on the main thread. onDouble receives the absolute time the double tap was recognised.
    std::function<void(double)> onDouble = [](double) {};
    std::function<void()> onEsc = [] {};
    std::function<void()> onSingle = [] {};

    // Main thread. Starts the heartbeat and the listener thread; does nothing while a listener
    // thread exists, so it may be called repeatedly. After a failed tap creation the thread is gone
    // and the next call tries again.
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

private:
    void listen();
    void handle(const TapEvent& e);
    void safetyValve();
    void beat();

    Hooks hooks_;
    QPointer<Hotkey> self_;  // copied into the blocks posted to the main thread

    // Guarded by lock_.
    mutable std::mutex lock_;
    std::thread thread_;
    bool threadAlive_ = false;
    int threadsStarted_ = 0;
    double heartbeat_ = 0;  // monotonic seconds of the last beat
    bool recording_ = false;
    double recStart_ = 0;
    bool tapOK_ = false;
    bool tapFailed_ = false;

    QTimer* beatTimer_ = nullptr;  // main thread
    std::atomic<bool> stopping_{false};

    // Listener thread only.
    std::unique_ptr<EventTap> tap_;
    DoubleControlDetector detector_;
    bool pausedBySafety_ = false;
};
