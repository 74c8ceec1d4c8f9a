/*
 * Each level goes from PauseEngine::step to the gate, which first feeds the noise floor and then
 * works out the threshold, so a level takes part in the threshold it is compared with. Levels
 * above the base threshold are kept as candidates for the loud reference.
 */
#include "logic/VoiceLevel.h"

#include <algorithm>

namespace {
float percentileAt(std::vector<float> sorted, double fraction) {
    std::sort(sorted.begin(), sorted.end());
    // Rounds down: 20 values at 0.1 give 1.9, so index 1, the second lowest. The vector must not
    // be empty, because size() - 1 would wrap.
    const auto index = static_cast<std::size_t>(double(sorted.size() - 1) * fraction);
    return sorted[index];
}

void appendBounded(std::vector<float>& v, float x, std::size_t limit) {
    v.push_back(x);
    if (v.size() > limit)
        v.erase(v.begin(), v.begin() + std::ptrdiff_t(v.size() - limit));
}
}  // namespace

float percentile10(const std::vector<float>& levels) {
    if (levels.size() < NoiseFloorDb::warmAfter)
        return -50.0f;
    return percentileAt(levels, 0.1);
}

void NoiseFloorDb::push(float level) {
    appendBounded(buf, level, window);
    if (buf.size() < warmAfter)
        return;
    const float p = p10();
    lowest = warmed ? std::min(p, lowest) : p;
    warmed = true;
}

float AdaptiveGate::update(float level) {
    noise.push(level);
    const float base = noise.warmed ? std::max(noise.lowest + 10.0f, -50.0f) : -50.0f;
    if (level > base)
        appendBounded(cands, level, maxCandidates);
    float candidate = base;
    if (cands.size() < minCandidates) {
        reference.reset();
    } else {
        reference = percentileAt(cands, 0.9);
        const float floor = noise.warmed ? noise.lowest : noise.p10();
        const float cap = std::min(std::max(floor + 12.0f, -38.0f), -28.0f);
        // With a floor of -60 and a reference of -20, base is -50 and cap -38, so min(-34, -38)
        // gives -38.
        candidate = std::min(*reference - 14.0f, cap);
    }
    threshold = std::min(std::max(base, candidate), -28.0f);
    return threshold;
}

void PauseEngine::step(float level, double now, double elapsed) {
    const float t = gate.update(level);
    if (level > t) {
        voiceTicks += 1;
        tailTicks = 0;
        if (!speechSeen && elapsed > 0.3)
            speechSeen = true;
        lastVoice = now;
    } else {
        tailTicks += 1;
    }
}
