#pragma once
// Classifies the Control key's flag changes into a double tap, a single tap while recording, or a
// pair whose taps were too far apart. Pure: the caller supplies the time and the recording state.
#include <optional>

struct DoubleControlDetector {
    // Key codes and modifier flags in the vocabulary of the event tap.
    static constexpr int kLeftControl = 59;
    static constexpr int kRightControl = 62;
    static constexpr int kEscape = 53;
    static constexpr unsigned long long kControlFlag = 0x40000;
    // Shift, Option, Command and Fn, tested together.
    static constexpr unsigned long long kOtherModifiersMask = 0x9A0000;

    static constexpr double kMaxTapSeconds = 0.35;     // press to release of one tap
    static constexpr double kMaxPairGapSeconds = 0.45; // release to release of a double tap
    static constexpr double kTooSlowReportSeconds = 1.5;
    static constexpr double kMinAfterRecordStart = 0.6;

    struct Result {
        enum class Kind { Double, Single, TooSlow };
        Kind kind = Kind::Double;
        int gapMs = 0;  // TooSlow only: the gap between the two releases, truncated
        bool operator==(const Result&) const = default;
    };

    double downAt = 0;     // when Control went down for a possible tap; 0 for none
    double lastTapAt = 0;  // release time of the first tap of a possible pair; 0 for none
    bool dirty = false;    // another key or a mouse button was pressed while Control was down
    bool recording = false;  // a recording runs in an end mode where one Control ends it
    double recStart = 0;     // when that recording phase was entered

    // One flag change: keyCode of the key that changed, whether Control is down now, whether any
    // other modifier is down now, and the current absolute time.
    std::optional<Result> handle(int keyCode, bool controlDown, bool otherModifiers, double now);

    // A key or mouse button went down: a held Control is no longer a clean tap, and a pending
    // first tap no longer pairs.
    void otherInput();
};
