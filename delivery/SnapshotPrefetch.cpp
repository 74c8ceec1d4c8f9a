/*
 * Reads the pasteboard on a worker task and leaves the result in a State that the task and the
 * object share, for a later paste to collect. The task first publishes whether the read was
 * wanted, then its copy and watch, and sets done last. take() waits for done and hands the copy
 * out if the watch saw no change, while drop() and the destructor cancel the task.
 */
#include "delivery/SnapshotPrefetch.h"

#include <condition_variable>
#include <mutex>

struct SnapshotPrefetch::State {
    std::mutex m;
    std::condition_variable_any cv;
    bool done = false;
    std::optional<bool> wanted;
    std::optional<PasteboardCopy> copy;
    std::unique_ptr<PasteboardWatch> watch;
};

SnapshotPrefetch::SnapshotPrefetch(Pasteboard& pasteboard, double limit, std::function<bool(std::stop_token)> wanted)
    : state_(std::make_shared<State>()) {
    task_ = Task::run([s = state_, &pasteboard, limit, wanted = std::move(wanted)](std::stop_token st) {
        const bool read = !st.stop_requested() && (!wanted || wanted(st));
        {
            std::lock_guard lk(s->m);
            s->wanted = read;
            if (!read || st.stop_requested()) {
                s->done = true;
                s->cv.notify_all();
                return;
            }
        }
        // The watch first: whatever writes the pasteboard from here on shows in it.
        std::unique_ptr<PasteboardWatch> watch = pasteboard.watch();
        PasteboardCopy copy = pasteboard.snapshot(limit, st);
        std::lock_guard lk(s->m);
        // The stop check and the store share one lock, and drop() cancels before it locks. So
        // either this check sees the stop, or drop() clears what was stored here.
        if (!copy.cut && !st.stop_requested()) {
            s->copy = std::move(copy);
            s->watch = std::move(watch);
        }
        s->done = true;
        s->cv.notify_all();
    });
}

SnapshotPrefetch::~SnapshotPrefetch() {
    task_->cancel();
    task_->wait();
}

std::optional<PasteboardCopy> SnapshotPrefetch::take(std::stop_token st) {
    std::unique_lock lk(state_->m);
    if (!state_->cv.wait(lk, st, [&] { return state_->done; }))
        return std::nullopt;
    std::optional<PasteboardCopy> copy = std::move(state_->copy);
    std::unique_ptr<PasteboardWatch> watch = std::move(state_->watch);
    // A moved-from optional still counts as holding a value, so it is reset here: a second take()
    // must find nothing.
    state_->copy.reset();
    lk.unlock();
    if (!copy || !watch || watch->changed())
        return std::nullopt;
    return copy;
}

std::optional<bool> SnapshotPrefetch::wanted() const {
    std::lock_guard lk(state_->m);
    return state_->wanted;
}

void SnapshotPrefetch::drop() {
    task_->cancel();
    std::lock_guard lk(state_->m);
    state_->copy.reset();
    state_->watch.reset();
}
