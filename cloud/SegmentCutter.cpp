#include "cloud/SegmentCutter.h"

int SegmentCutter::feed(bool silent, float probability)
{
    const int i = frame_++;
    probs_.push_back(probability);

    int run = 0;
    if (silent) {
        if (silStart_ < 0)
            silStart_ = i;
        run = i - silStart_ + 1;
    } else {
        if (silStart_ >= 0) {
            // The pause silStart_ … i-1 just ended: remember it when it is the best so far.
            const int len = i - silStart_;
            const int mid = silStart_ + len / 2;
            if (len >= shortPause && mid - segStart_ >= minSeg && len > bestLen_) {
                bestMid_ = mid;
                bestLen_ = len;
            }
        }
        silStart_ = -1;
    }

    const int len = i + 1 - segStart_;

    if (run >= natural) {
        const int mid = silStart_ + run / 2;
        if (mid - segStart_ >= minSeg)
            return cutAt(mid);
    }
    if (len < prefer)
        return -1;
    if (bestLen_ > 0)
        return cutAt(bestMid_);
    if (len < force)
        return -1;

    // Forced: the quietest frame from quietFrom on; the earliest of equal values wins.
    int best = segStart_ + quietFrom;
    if (best > i)
        best = i;
    for (int j = best + 1; j <= i; ++j) {
        if (probs_[std::size_t(j)] < probs_[std::size_t(best)])
            best = j;
    }
    return cutAt(best);
}

int SegmentCutter::cutAt(int c)
{
    segStart_ = c;
    bestMid_ = -1;
    bestLen_ = 0;
    if (silStart_ >= 0 && silStart_ < c)
        silStart_ = c;
    return c;
}
