/*
 * Passes scripted events from a test to the code that waits on the tap, through a queue guarded by
 * one mutex. The state lives in the control, which the taps share, so counters and the enabled
 * state carry over from one tap to the next. Events other than TapDisabled reach the queue only
 * after setEnabled(true).
 */
#include "platform/eventtap/FakeEventTap.h"

#include <chrono>

std::shared_ptr<FakeEventTapControl> FakeEventTapControl::make() {
    return std::shared_ptr<FakeEventTapControl>(new FakeEventTapControl());
}

std::function<std::unique_ptr<EventTap>()> FakeEventTapControl::factory() {
    // The factory owns a share of the control, so it and its taps work even after the test has let
    // go of its own pointer.
    auto self = shared_from_this();
    return [self] { return std::make_unique<FakeEventTap>(self); };
}

void FakeEventTapControl::setFailCreate(bool fail) {
    std::lock_guard lk(m_);
    failCreate_ = fail;
}

void FakeEventTapControl::push(const TapEvent& e) {
    {
        std::lock_guard lk(m_);
        // TapDisabled must pass while disabled, since pushDisabled() clears enabled_ before it
        // pushes the event.
        if (!enabled_ && e.type != TapEvent::Type::TapDisabled) {
            ++dropped_;
            return;
        }
        queue_.push_back(e);
    }
    cv_.notify_all();
}

void FakeEventTapControl::pushFlags(int keyCode, quint64 flags) {
    push(TapEvent{TapEvent::Type::FlagsChanged, keyCode, flags});
}

void FakeEventTapControl::pushKey(int keyCode) { push(TapEvent{TapEvent::Type::KeyDown, keyCode, 0}); }

void FakeEventTapControl::pushDisabled() {
    {
        std::lock_guard lk(m_);
        enabled_ = false;
    }
    push(TapEvent{TapEvent::Type::TapDisabled, TapKey::other, 0});
}

int FakeEventTapControl::createCalls() const {
    std::lock_guard lk(m_);
    return createCalls_;
}

std::vector<bool> FakeEventTapControl::enableCalls() const {
    std::lock_guard lk(m_);
    return enableCalls_;
}

bool FakeEventTapControl::enabled() const {
    std::lock_guard lk(m_);
    return enabled_;
}

int FakeEventTapControl::dropped() const {
    std::lock_guard lk(m_);
    return dropped_;
}

int FakeEventTapControl::waits() const {
    std::lock_guard lk(m_);
    return waits_;
}

int FakeEventTapControl::delivered() const {
    std::lock_guard lk(m_);
    return delivered_;
}

Status FakeEventTap::create() {
    std::lock_guard lk(c_->m_);
    ++c_->createCalls_;
    if (c_->failCreate_)
        return Error(QStringLiteral("X11"), 2, QStringLiteral("scripted failure"));
    return Status::success();
}

void FakeEventTap::setEnabled(bool on) {
    std::lock_guard lk(c_->m_);
    c_->enableCalls_.push_back(on);
    c_->enabled_ = on;
}

void FakeEventTap::waitEvents(double seconds, const Handler& handler) {
    std::deque<TapEvent> batch;
    {
        std::unique_lock lk(c_->m_);
        // woken_ stays set until a wait takes it back, so a wake() that comes before the wait
        // still ends it.
        const auto ready = [this] { return !c_->queue_.empty() || c_->woken_; };
        if (seconds < 0)
            c_->cv_.wait(lk, ready);
        else
            c_->cv_.wait_for(lk, std::chrono::duration<double>(seconds), ready);
        c_->woken_ = false;
        ++c_->waits_;
        // Taking the whole queue lets the handlers run without the lock; a handler that calls
        // push() or setEnabled() would otherwise deadlock. The batch is empty after a timeout or a
        // bare wake.
        batch.swap(c_->queue_);
        c_->delivered_ += int(batch.size());
    }
    for (const TapEvent& e : batch)
        handler(e);
}

void FakeEventTap::wake() {
    {
        std::lock_guard lk(c_->m_);
        c_->woken_ = true;
    }
    c_->cv_.notify_all();
}
