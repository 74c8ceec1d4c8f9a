#pragma once
// A connection to the PulseAudio server on its own threaded main loop, with waits that time out
// so a stuck server can never hang a caller.
#include "platform/foundation/Result.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <pulse/pulseaudio.h>

struct PulseSourceFacts {
    QString name;
    QString description;
    QString bus;
    QString formFactor;
    uint32_t index = PA_INVALID_INDEX;
    bool isMonitor = false;
    double rate = 0;
    int channels = 0;
};

class PulseConnection {
public:
    // Connects (never spawns a server). `loopName` names the main loop's thread.
    static Result<std::unique_ptr<PulseConnection>> connect(const QString& clientName, const QString& loopName,
                                                            double timeoutSec = 3.0);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return ctx_; }
    bool isReady() const;   // takes the loop lock unless called on the loop thread
    bool inLoopThread() const { return pa_threaded_mainloop_in_thread(loop_); }

    class Lock {
    public:
        explicit Lock(PulseConnection& c) : c_(c), held_(!c.inLoopThread()) { if (held_) pa_threaded_mainloop_lock(c_.loop_); }
        ~Lock() { if (held_) pa_threaded_mainloop_unlock(c_.loop_); }
    private:
        PulseConnection& c_;
        bool held_;
    };

    // With the loop lock held (not on the loop thread): waits until done() or the time is up.
    bool waitUntil(const std::function<bool()>& done, double timeoutSec);
    // Runs an operation to completion; false when it failed or timed out (the operation is
    // cancelled then). With the lock held.
    bool finish(pa_operation* op, double timeoutSec);
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    // Queries, each taking the lock itself.
    Result<QString> defaultSourceName(double timeoutSec = 3.0);
    Result<std::optional<PulseSourceFacts>> source(const QString& name, double timeoutSec = 3.0);
    Result<std::vector<PulseSourceFacts>> sources(double timeoutSec = 3.0);

    static PulseSourceFacts factsOf(const pa_source_info* info);

private:
    PulseConnection() = default;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
};
