#pragma once
// Input level: a sliding mean square over the last 1600 samples (0.1 s at 16 kHz), kept as a
// running sum so a read-out costs nothing. The sum is recomputed from the ring now and then so
// rounding errors of the running sum cannot pile up.
#include <array>
#include <cmath>
#include <cstdint>

struct LevelMeter {
    static constexpr int kSlots = 1600;
    static constexpr int kFixAfter = 160000;  // recompute once more than this many were pushed
    static constexpr float kFloorDb = -160.0f;

    std::array<double, kSlots> ring{};
    int pos = 0;
    int filled = 0;
    int64_t sinceFix = 0;
    double sum = 0;

    void push(const float* samples, int64_t n) {
        if (n <= 0) return;
        for (int64_t i = 0; i < n; ++i) {
            const double s = double(samples[i]) * double(samples[i]);
            sum += s - ring[size_t(pos)];
            ring[size_t(pos)] = s;
            pos = pos == kSlots - 1 ? 0 : pos + 1;
        }
        filled = int(std::min<int64_t>(int64_t(filled) + n, kSlots));
        sinceFix += n;
        if (sinceFix > kFixAfter) {
            double exact = 0;
            for (double v : ring) exact += v;
            sum = exact;
            sinceFix = 0;
        }
    }

    // Level in dB, -160 for silence or nothing pushed yet.
    float levelDb() const {
        if (filled < 1) return kFloorDb;
        const double meanSquare = std::max(sum, 0.0) / filled;
        // NaN input poisons the sum; it reads as silence rather than as a level.
        if (!(meanSquare > 1e-16)) return kFloorDb;
        return float(std::max(10.0 * std::log10(meanSquare), double(kFloorDb)));
    }
};
