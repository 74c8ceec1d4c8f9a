#include "platform/foundation/PlatformLog.h"

#include <memory>
#include <mutex>

namespace PlatformLog {

namespace {

// Made on first use, so a sink installed while static objects are being made finds it ready.
struct Slot {
    std::mutex m;
    std::shared_ptr<const std::function<void(const QString&)>> sink;
};

Slot& slot() {
    static Slot* s = new Slot;  // never destroyed: lines may still come while statics go away
    return *s;
}

}  // namespace

void setSink(std::function<void(const QString&)> sink) {
    auto made = sink ? std::make_shared<const std::function<void(const QString&)>>(std::move(sink)) : nullptr;
    Slot& s = slot();
    std::lock_guard lk(s.m);
    s.sink = std::move(made);
}

void write(const QString& line) {
    std::shared_ptr<const std::function<void(const QString&)>> sink;
    {
        Slot& s = slot();
        std::lock_guard lk(s.m);
        sink = s.sink;
    }
    if (sink)
        (*sink)(line);
}

}  // namespace PlatformLog
