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

// A task: a blocking function on its own worker thread, with a stop token for cancellation.
// Dropping the last handle does not cancel the task; it finishes detached.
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
    Task() = default;
    std::stop_source src_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
};
