#pragma once
// Voice-level rules: from a stream of input levels in dB (-160 is silence) decide whether the user
// is speaking. Plain values with no clock or thread of their own: the caller keeps one per stream,
// passes the times in and calls them in stream order.
#include <optional>
#include <vector>

// The level at the 10th percentile of the values, or -50 while there are fewer than 20.
float percentile10(const std::vector<float>& levels);

// The quiet level of the room: the lowest 10th percentile of any 100-level window seen so far.
struct NoiseFloorDb {
    static constexpr std::size_t window = 100;
    static constexpr std::size_t warmAfter = 20;

    std::vector<float> buf;  // the last levels, oldest first, at most `window`
    float lowest = 0;        // the floor; meaningful only once warmed
    bool warmed = false;     // at least `warmAfter` levels were pushed

    void push(float level);
    float p10() const { return percentile10(buf); }
};

// The voice threshold: 10 dB above the noise floor (never below -50), or, once 10 loud levels are
// known, 14 dB below their 90th percentile within a cap tied to the floor; never above -28.
struct AdaptiveGate {
    static constexpr std::size_t maxCandidates = 400;
    static constexpr std::size_t minCandidates = 10;

    NoiseFloorDb noise;
    std::vector<float> cands;        // levels above the base threshold, oldest first
    std::optional<float> reference;  // 90th percentile of cands once there are enough
    float threshold = -50;           // the last threshold returned

    float update(float level);
};

// End-of-speech state of one dictation.
struct PauseEngine {
    explicit PauseEngine(double createdAt = 0) : lastVoice(createdAt) {}

    AdaptiveGate gate;
    bool speechSeen = false;          // a voiced level came after the first 0.3 s
    double lastVoice;                 // absolute seconds of the last voiced level
    std::optional<double> captionAt;  // last change of the live caption (set by the caption code)
    int voiceTicks = 0;               // levels above the threshold
    int tailTicks = 0;                // levels at or below it since the last voiced one

    // level in dB, now in absolute seconds, elapsed seconds since the first audio.
    void step(float level, double now, double elapsed);
};
