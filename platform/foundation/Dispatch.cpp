#include "platform/foundation/Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <deque>
#include <map>

void onMain(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;  // no event loop any more (shutdown): the work has nowhere to run
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

struct SerialQueue::Impl {
    using Clock = std::chrono::steady_clock;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> ready;
    std::multimap<Clock::time_point, std::function<void()>> delayed;
    bool stopping = false;
    std::thread::id workerId;
    std::thread worker;

    void loop() {
        std::unique_lock lk(m);
        for (;;) {
            const auto now = Clock::now();
            while (!delayed.empty() && delayed.begin()->first <= now) {
                ready.push_back(std::move(delayed.begin()->second));
                delayed.erase(delayed.begin());
            }
            if (!ready.empty()) {
                auto fn = std::move(ready.front());
                ready.pop_front();
                lk.unlock();
                fn();
                lk.lock();
                continue;
            }
            if (stopping)
                return;
            if (delayed.empty()) {
                cv.wait(lk);
            } else {
                // A copy: the destructor may clear the map while this thread waits.
                const Clock::time_point next = delayed.begin()->first;
                cv.wait_until(lk, next);
            }
        }
    }
};

SerialQueue::SerialQueue(QString label) : d(std::make_shared<Impl>()), label_(std::move(label)) {
    // The worker shares the state, so a queue released by one of its own items (which detaches
    // the worker) stays valid until the worker has finished.
    std::lock_guard lk(d->m);
    d->worker = std::thread([impl = d] {
        {
            std::lock_guard lk(impl->m);
            impl->workerId = std::this_thread::get_id();
        }
        impl->loop();
    });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lk(d->m);
        d->stopping = true;
        d->delayed.clear();
    }
    d->cv.notify_all();
    if (d->worker.get_id() == std::this_thread::get_id())
        d->worker.detach();
    else
        d->worker.join();
}

void SerialQueue::async(std::function<void()> fn) {
    // Notify under the lock: once it is released this call touches the queue no more, so an item
    // that releases the queue cannot pull it away from under a caller still in here.
    std::lock_guard lk(d->m);
    d->ready.push_back(std::move(fn));
    d->cv.notify_one();
}

void SerialQueue::asyncAfter(double seconds, std::function<void()> fn) {
    const auto when = Impl::Clock::now() + std::chrono::duration_cast<Impl::Clock::duration>(
                                              std::chrono::duration<double>(std::max(0.0, seconds)));
    std::lock_guard lk(d->m);
    d->delayed.emplace(when, std::move(fn));
    d->cv.notify_one();
}

bool SerialQueue::isCurrent() const {
    std::lock_guard lk(d->m);
    return d->workerId == std::this_thread::get_id();
}

void SerialQueue::sync(const std::function<void()>& fn) {
    if (isCurrent()) {
        fn();
        return;
    }
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    async([&] {
        fn();
        std::lock_guard lk(m);
        done = true;
        cv.notify_one();
    });
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done; });
}

bool sleepFor(std::stop_token st, double seconds) {
    if (st.stop_requested())
        return false;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lk(m);
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, seconds)));
    cv.wait_until(lk, st, until, [] { return false; });
    return !st.stop_requested();
}

std::shared_ptr<Task> Task::run(std::function<void(std::stop_token)> fn) {
    std::shared_ptr<Task> t(new Task());
    std::thread([t, fn = std::move(fn)] {
        fn(t->src_.get_token());
        std::lock_guard lk(t->m_);
        t->done_ = true;
        t->cv_.notify_all();
    }).detach();
    return t;
}

Task::~Task() = default;

void Task::cancel() { src_.request_stop(); }
bool Task::isCancelled() const { return src_.stop_requested(); }

void Task::wait() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return done_; });
}

bool Task::finished() const {
    std::lock_guard lk(m_);
    return done_;
}
