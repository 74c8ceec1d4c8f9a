#pragma once
// Converts interleaved float audio of any rate and channel count to mono float at a target rate
// (16 kHz for recordings). Channels are mixed down by their mean. The converter keeps its state
// between buffers, so a stream converted buffer by buffer is continuous.
#include "platform/foundation/Result.h"
#include "platform/media/AvHold.h"

#include <memory>
#include <vector>

class Resampler {
public:
    // Fails for a rate that is not a positive finite number, or 0 or more than 64 channels.
    static Result<std::unique_ptr<Resampler>> create(double inRate, int inChannels, int outRate = 16000);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    double inRate() const { return inRate_; }
    int inChannels() const { return inChannels_; }
    int outRate() const { return outRate_; }

    // Upper bound of the output frames for `frames` input frames (what a caller should reserve).
    qint64 capacityFor(qint64 frames) const;
    // Converts `frames` interleaved input frames; appends the output to `out` and gives the number
    // of frames appended. The output trails the input by a fixed few samples of filter latency,
    // which the converter compensates at its start, so the total output stays within one sample
    // of input × outRate ÷ inRate.
    qint64 convert(const float* in, qint64 frames, std::vector<float>& out);

private:
    Resampler() = default;
    AvHold hold_;
    struct SwrContext* swr_ = nullptr;
    double inRate_ = 0;
    int inChannels_ = 1;
    int outRate_ = 16000;
    std::vector<float> mono_;
};
