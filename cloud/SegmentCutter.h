#pragma once
// Decides, frame by frame (512 samples, 32 ms at 16 kHz), where one recording is cut into
// segments: in the middle of a long enough pause once the segment is long enough, else at the
// quietest frame once the segment nears 10 s. Keeps only frame counts and per-frame probabilities.
#include <cstddef>
#include <cstdint>
#include <vector>

class SegmentCutter {
public:
    // Settings, in frames.
    int minSeg = 93;       // least distance from the segment start to a cut in a pause
    int natural = 12;      // least length of a pause that is cut while it lasts
    int shortPause = 12;   // least length of an ended pause remembered as a candidate
    int prefer = 250;      // segment length from which a remembered candidate is cut
    int force = 312;       // segment length from which a cut is forced
    int quietFrom = 156;   // distance from the segment start from which a forced cut may fall

    // Advances by one frame; returns the index of the first frame of the new segment, or -1.
    int feed(bool silent, float probability);

    int frame() const { return frame_; }
    int segStart() const { return segStart_; }
    int silStart() const { return silStart_; }
    int bestMid() const { return bestMid_; }
    int bestLen() const { return bestLen_; }

private:
    int cutAt(int c);

    int frame_ = 0;
    int segStart_ = 0;
    int silStart_ = -1;
    int bestMid_ = -1;
    int bestLen_ = 0;
    std::vector<float> probs_;
};
