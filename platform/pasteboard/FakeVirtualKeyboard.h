#pragma once
// Virtual keyboards for tests, where there is no /dev/uinput: the keys every device made through
// maker() was sent (in one list, across devices), how many were made and are still alive, a write
// the kernel refuses, and a device that cannot be made.
#include "platform/foundation/Clock.h"
#include "platform/pasteboard/WaylandKeyboard.h"

#include <QStringList>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

class FakeVirtualKeyboards {
public:
    // Makes devices into this record, which must outlive them.
    WaylandKeyboard::MakeDevice maker() {
        return [this](const QString&, const std::array<int, 3>& codes) -> Result<std::unique_ptr<VirtualKeyboard>> {
            std::lock_guard lk(m_);
            if (refuse_)
                return *refuse_;
            ++made_;
            ++alive_;
            codes_ = codes;
            return std::unique_ptr<VirtualKeyboard>(std::make_unique<Device>(*this));
        };
    }
    // Each device refuses its `write`-th key (1-based) and every one after with `err`; 0: none.
    void failAt(int write, int err = EIO) {
        std::lock_guard lk(m_);
        failAt_ = write;
        failErrno_ = err;
    }
    // Making a device fails with `e` (none: it works).
    void refuse(std::optional<Error> e) {
        std::lock_guard lk(m_);
        refuse_ = std::move(e);
    }

    int made() {
        std::lock_guard lk(m_);
        return made_;
    }
    int alive() {
        std::lock_guard lk(m_);
        return alive_;
    }
    // "<code> down" / "<code> up", in order.
    QStringList keys() {
        std::lock_guard lk(m_);
        return keys_;
    }
    double firstKeyAt() {
        std::lock_guard lk(m_);
        return firstKeyAt_;
    }
    // The codes (Control, Shift, V) the last device was made for.
    std::array<int, 3> codes() {
        std::lock_guard lk(m_);
        return codes_;
    }
    // The keys of Control+V (Control+Shift+V for a terminal) in those codes.
    QStringList keystroke(bool terminal) {
        const std::array<int, 3> c = codes();
        const auto k = [](int code, const char* how) { return QStringLiteral("%1 %2").arg(code).arg(QLatin1String(how)); };
        if (terminal)
            return {k(c[0], "down"), k(c[1], "down"), k(c[2], "down"), k(c[2], "up"), k(c[1], "up"), k(c[0], "up")};
        return {k(c[0], "down"), k(c[2], "down"), k(c[2], "up"), k(c[0], "up")};
    }

    static inline const QString kNode = QStringLiteral("/dev/input/event9");

private:
    class Device : public VirtualKeyboard {
    public:
        explicit Device(FakeVirtualKeyboards& r) : r_(r) {}
        ~Device() override {
            std::lock_guard lk(r_.m_);
            --r_.alive_;
        }
        int key(int code, bool down) override {
            std::lock_guard lk(r_.m_);
            ++writes_;
            if (r_.failAt_ && writes_ >= r_.failAt_)
                return r_.failErrno_;
            if (r_.keys_.isEmpty())
                r_.firstKeyAt_ = Clock::uptime();
            r_.keys_ << QStringLiteral("%1 %2").arg(code).arg(down ? QStringLiteral("down") : QStringLiteral("up"));
            return 0;
        }
        QString node() const override { return kNode; }

    private:
        FakeVirtualKeyboards& r_;
        int writes_ = 0;
    };

    std::mutex m_;
    int made_ = 0;
    int alive_ = 0;
    QStringList keys_;
    double firstKeyAt_ = 0;
    int failAt_ = 0;
    int failErrno_ = EIO;
    std::optional<Error> refuse_;
    std::array<int, 3> codes_{};
};
