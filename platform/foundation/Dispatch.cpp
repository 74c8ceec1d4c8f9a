#include "platform/foundation/Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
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
    if (d->worker.get_id() == std::this_thread::get_id()) {
        // Released by one of its own items: the worker cannot join itself. It finishes the items
        // already queued and ends; a pool task joins it.
        WorkerPool::shared().joinLater(std::move(d->worker));
    } else {
        d->worker.join();
    }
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

struct WorkerPool::Impl {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<std::shared_ptr<Task>, std::function<void(std::stop_token)>>> queued;
    std::vector<std::shared_ptr<Task>> running;
    std::vector<std::thread> threads;
    std::vector<std::thread> orphans;
    int busy = 0;
    bool stopping = false;  // the threads end once the queue is empty
    bool drained = false;   // tasks start cancelled

    void loop() {
        std::unique_lock lk(m);
        for (;;) {
            cv.wait(lk, [this] { return stopping || !queued.empty(); });
            if (queued.empty())
                return;
            auto [task, fn] = std::move(queued.front());
            queued.pop_front();
            if (drained)
                task->cancel();
            running.push_back(task);
            ++busy;
            lk.unlock();
            fn(task->token());
            task->finish();
            lk.lock();
            --busy;
            running.erase(std::find(running.begin(), running.end(), task));
        }
    }
};

WorkerPool::WorkerPool(int maxThreads) : d(std::make_unique<Impl>()), max_(std::max(1, maxThreads)) {}

WorkerPool::~WorkerPool() { drain(); }

WorkerPool& WorkerPool::shared() {
    // Tasks block on the network and on each other's results for bounded times; 32 keeps a burst
    // of segment uploads and their waits from queueing behind one another.
    static WorkerPool pool(32);
    return pool;
}

std::shared_ptr<Task> WorkerPool::run(std::function<void(std::stop_token)> fn) {
    std::shared_ptr<Task> t(new Task());
    std::lock_guard lk(d->m);
    if (d->drained)
        t->cancel();
    d->queued.emplace_back(t, std::move(fn));
    const int idle = int(d->threads.size()) - d->busy;
    if (d->stopping)  // a drain is joining the threads: this one is joined after them
        d->orphans.emplace_back([impl = d.get()] { impl->loop(); });
    else if (int(d->queued.size()) > idle && int(d->threads.size()) < max_)
        d->threads.emplace_back([impl = d.get()] { impl->loop(); });
    d->cv.notify_one();
    return t;
}

void WorkerPool::drain() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(d->m);
        d->stopping = true;
        d->drained = true;
        for (auto& [task, fn] : d->queued)
            task->cancel();
        for (auto& task : d->running)
            task->cancel();
        threads.swap(d->threads);
    }
    d->cv.notify_all();
    for (std::thread& t : threads)
        t.join();
    // Then the threads handed over or started meanwhile, until none is left.
    for (;;) {
        std::vector<std::thread> orphans;
        {
            std::lock_guard lk(d->m);
            orphans.swap(d->orphans);
            if (orphans.empty()) {
                d->stopping = false;
                return;
            }
        }
        d->cv.notify_all();
        for (std::thread& t : orphans)
            t.join();
    }
}

void WorkerPool::joinLater(std::thread thread) {
    std::lock_guard lk(d->m);
    d->orphans.push_back(std::move(thread));
}

int WorkerPool::threadCount() const {
    std::lock_guard lk(d->m);
    return int(d->threads.size());
}

std::shared_ptr<Task> Task::run(std::function<void(std::stop_token)> fn) { return WorkerPool::shared().run(std::move(fn)); }

void Task::finish() {
    std::lock_guard lk(m_);
    done_ = true;
    cv_.notify_all();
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
