#include "platform/media/Resampler.h"

#include "platform/media/MediaError.h"

#include <algorithm>
#include <cmath>

#include "platform/media/AvLibrary.h"

Result<std::unique_ptr<Resampler>> Resampler::create(double inRate, int inChannels, int outRate) {
    if (!std::isfinite(inRate) || inRate < 1 || inRate > 1e6 || inChannels < 1 || inChannels > 64 || outRate < 1)
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("invalid input format"));
    std::unique_ptr<Resampler> r(new Resampler);
    if (Status s = r->hold_.status(); !s)
        return s.error();
    r->inRate_ = inRate;
    r->inChannels_ = inChannels;
    r->outRate_ = outRate;
    // swresample takes whole rates; a fractional device rate is rounded (well below audible).
    const int rate = int(std::lround(inRate));
    if (rate == outRate)
        return r;  // only the mix-down is needed
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* swr = nullptr;
    int rc = swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, outRate, &mono, AV_SAMPLE_FMT_FLT, rate, 0, nullptr);
    if (rc >= 0) rc = swr_init(swr);
    if (rc < 0) {
        swr_free(&swr);
        return MediaError::fromAv(rc, QStringLiteral("converter"));
    }
    r->swr_ = swr;
    // The filter holds back a few samples of latency. Running 10 ms of silence through it first
    // and dropping what comes out leaves that latency filled, so from here on the output count
    // follows the input duration instead of lagging behind it.
    const int prime = std::max(64, rate / 100);
    std::vector<float> zeros(size_t(prime), 0.0f);
    std::vector<float> sink(size_t(double(prime) * outRate / rate) + 256);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(zeros.data());
    uint8_t* out = reinterpret_cast<uint8_t*>(sink.data());
    swr_convert(swr, &out, int(sink.size()), &in, prime);
    return r;
}

Resampler::~Resampler() { swr_free(&swr_); }

qint64 Resampler::capacityFor(qint64 frames) const {
    if (frames <= 0) return 64;
    return qint64(double(frames) * outRate_ / std::max(inRate_, 1.0)) + 64;
}

qint64 Resampler::convert(const float* in, qint64 frames, std::vector<float>& out) {
    if (frames <= 0 || !in) return 0;
    const float* monoIn = in;
    if (inChannels_ > 1) {
        mono_.resize(size_t(frames));
        const float scale = 1.0f / float(inChannels_);
        for (qint64 i = 0; i < frames; ++i) {
            float s = 0;
            const float* f = in + i * inChannels_;
            for (int c = 0; c < inChannels_; ++c) s += f[c];
            mono_[size_t(i)] = s * scale;
        }
        monoIn = mono_.data();
    }
    const size_t at = out.size();
    if (!swr_) {
        out.insert(out.end(), monoIn, monoIn + frames);
        return frames;
    }
    const int cap = swr_get_out_samples(swr_, int(std::min<qint64>(frames, INT32_MAX / 4)));
    if (cap <= 0) return 0;
    out.resize(at + size_t(cap));
    uint8_t* o = reinterpret_cast<uint8_t*>(out.data() + at);
    const uint8_t* i = reinterpret_cast<const uint8_t*>(monoIn);
    const int n = swr_convert(swr_, &o, cap, &i, int(frames));
    out.resize(at + size_t(std::max(n, 0)));
    return std::max(n, 0);
}
