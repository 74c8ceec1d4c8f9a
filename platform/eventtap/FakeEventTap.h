#pragma once
// A scripted event tap for tests. The test keeps the FakeEventTapControl, hands its factory to the
// code under test and pushes events from any thread; the taps made by the factory record what they
// were asked. Like a real tap, a disabled tap drops the events pushed meanwhile.
#include "platform/eventtap/EventTap.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

class FakeEventTapControl : public std::enable_shared_from_this<FakeEventTapControl> {
public:
    static std::shared_ptr<FakeEventTapControl> make();

    std::function<std::unique_ptr<EventTap>()> factory();

    void setFailCreate(bool fail);   // create() fails while set
    void push(const TapEvent& e);
    void pushFlags(int keyCode, quint64 flags);  // FlagsChanged
    void pushKey(int keyCode);                   // KeyDown
    void pushDisabled();                         // the connection was lost

    int createCalls() const;
    std::vector<bool> enableCalls() const;  // every setEnabled argument, in order
    bool enabled() const;
    int dropped() const;                     // events pushed while disabled
    int delivered() const;
    int waits() const;                       // waits that ended (events, time up or woken)

private:
    friend class FakeEventTap;
    FakeEventTapControl() = default;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<TapEvent> queue_;
    std::vector<bool> enableCalls_;
    bool failCreate_ = false;
    bool enabled_ = false;
    bool woken_ = false;
    int waits_ = 0;
    int createCalls_ = 0;
    int dropped_ = 0;
    int delivered_ = 0;
};

class FakeEventTap : public EventTap {
public:
    explicit FakeEventTap(std::shared_ptr<FakeEventTapControl> control) : c_(std::move(control)) {}
    Status create() override;
    void setEnabled(bool on) override;
    void waitEvents(double seconds, const Handler& handler) override;
    void wake() override;

private:
    std::shared_ptr<FakeEventTapControl> c_;
};
