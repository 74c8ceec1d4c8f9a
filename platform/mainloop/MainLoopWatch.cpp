#include "platform/mainloop/MainLoopWatch.h"

#include "platform/foundation/Clock.h"
#include "platform/mainloop/GlibMainLoopWatch.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace {

// Without the glib loop: a main-thread timer beats, and the time since the last beat is the busy
// time (up to one beat more than the truth).
class BeatWatch : public MainLoopWatch {
public:
    static constexpr int kBeatMs = 250;
    BeatWatch() : lastBeat_(Clock::uptime()) {
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setInterval(kBeatMs);
        QObject::connect(timer, &QTimer::timeout, [this] { lastBeat_.store(Clock::uptime(), std::memory_order_relaxed); });
        timer->start();
    }
    double busyFor(double now) const override { return std::max(0.0, now - lastBeat_.load(std::memory_order_relaxed)); }

private:
    std::atomic<double> lastBeat_;
};

}  // namespace

MainLoopWatch& mainLoopWatch() {
    static MainLoopWatch* const watch = []() -> MainLoopWatch* {
        Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
        // Qt's glib loop runs the default main context on the main thread.
        const QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
        if (d && d->inherits("QEventDispatcherGlib"))
            return new GlibMainLoopWatch();
        return new BeatWatch();
    }();
    return *watch;
}
