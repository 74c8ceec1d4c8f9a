#include "logic/ControlTapDetector.h"

#include <cmath>

std::optional<DoubleControlDetector::Result> DoubleControlDetector::handle(int keyCode, bool controlDown,
                                                                           bool otherModifiers, double now) {
    if (keyCode != kLeftControl && keyCode != kRightControl) {
        // Another modifier changed: whatever Control press was pending is not a clean tap.
        downAt = 0;
        return std::nullopt;
    }
    if (controlDown) {
        downAt = otherModifiers ? 0 : now;
        dirty = false;
        return std::nullopt;
    }
    if (downAt <= 0)
        return std::nullopt;
    const double pressedAt = downAt;
    downAt = 0;
    if (dirty || now - pressedAt >= kMaxTapSeconds) {
        lastTapAt = 0;
        return std::nullopt;
    }
    if (recording) {
        lastTapAt = 0;
        // A press that began before the recording phase, or a release right after it started,
        // belongs to the gesture that started the recording.
        if (recStart < pressedAt && now - recStart >= kMinAfterRecordStart)
            return Result{Result::Kind::Single, 0};
        return std::nullopt;
    }
    if (lastTapAt <= 0) {
        lastTapAt = now;
        return std::nullopt;
    }
    const double gap = now - lastTapAt;
    if (gap < kMaxPairGapSeconds) {
        lastTapAt = 0;
        return Result{Result::Kind::Double, 0};
    }
    lastTapAt = now;
    if (gap < kTooSlowReportSeconds) {
        // Truncated to whole milliseconds; the nudge keeps a gap like 0.5 s, which absolute times
        // near 1e9 s store as 0.49999994, from reading as 499.
        return Result{Result::Kind::TooSlow, int(std::trunc(gap * 1000.0 + 1e-3))};
    }
    return std::nullopt;
}

void DoubleControlDetector::otherInput() {
    if (downAt > 0)
        dirty = true;
    lastTapAt = 0;
}
