#pragma once
// Dispatch primitives: the main-thread post, named serial queues and cancellable tasks.
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

// Runs fn later on the main (GUI) thread's event loop. Safe from any thread; never runs fn inline.
void onMain(std::function<void()> fn);
// True on the thread that runs the Qt application's event loop.
bool isMainThread();

// One worker thread running its items in FIFO order; delayed items run once their time has come.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();  // runs the items already queued (not the delayed ones still waiting), then joins
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return label_; }
    void async(std::function<void()> fn);
    void asyncAfter(double seconds, std::function<void()> fn);
    // Runs fn on the queue and waits for it. Called on the queue itself it runs fn inline, so it
    // cannot deadlock.
    void sync(const std::function<void()>& fn);
    bool isCurrent() const;

private:
    struct Impl;
    std::shared_ptr<Impl> d;
    QString label_;
};

// Sleeps up to `seconds`; returns false at once when the stop token is triggered.
bool sleepFor(std::stop_token st, double seconds);

class Task;

// A bounded set of worker threads running tasks in FIFO order; threads are started as work comes,
// up to the bound, and work beyond it waits its turn. drain() cancels what runs and what waits
// (waiting tasks still run once, with their stop token set, so nobody waits on them for ever) and
// joins the threads; the destructor drains.
class WorkerPool {
public:
    explicit WorkerPool(int maxThreads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The pool behind Task::run. The program drains it before it exits.
    static WorkerPool& shared();

    std::shared_ptr<Task> run(std::function<void(std::stop_token)> fn);
    // Cancels every task and joins every thread. Never from one of the pool's own tasks. Tasks run
    // after it still get a thread (joined by the next drain), with their stop token already set.
    void drain();
    // Takes a thread that cannot be joined where it is let go (it would join itself); the next
    // drain joins it.
    void joinLater(std::thread thread);
    int maxThreads() const { return max_; }
    int threadCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    int max_;
};

// A task: a blocking function on a worker of WorkerPool::shared(), with a stop token for
// cancellation. Dropping the last handle does not cancel the task; the pool still finishes it.
class Task {
public:
    static std::shared_ptr<Task> run(std::function<void(std::stop_token)> fn);
    ~Task();
    void cancel();
    bool isCancelled() const;
    void wait();   // until the function returned
    bool finished() const;
    std::stop_token token() const { return src_.get_token(); }

private:
    friend class WorkerPool;
    Task() = default;
    void finish();
    std::stop_source src_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};
