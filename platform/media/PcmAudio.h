#pragma once
#include <vector>

// Decoded audio: interleaved 32-bit float samples (frames × channels) at their own rate.
struct PcmAudio {
    std::vector<float> samples;
    double sampleRate = 0;
    int channels = 1;

    long long frames() const { return channels > 0 ? (long long)samples.size() / channels : 0; }
    double durationSec() const { return sampleRate > 0 ? double(frames()) / sampleRate : 0.0; }
};
