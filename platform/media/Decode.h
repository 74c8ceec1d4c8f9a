#pragma once
// Reading any audio file FFmpeg understands (m4a, caf, wav, ...): used by tests and tools.
#include "platform/foundation/Result.h"
#include "platform/media/PcmAudio.h"

#include <QString>

// Decodes the first audio stream to interleaved float at its own rate and channel count.
Result<PcmAudio> decodeAudioFile(const QString& path);

struct MediaInfo {
    QString codec;        // FFmpeg codec name, e.g. "aac", "pcm_s16le"
    int sampleRate = 0;
    int channels = 0;
    double durationSec = 0;
    QString container;    // demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
};
Result<MediaInfo> probeAudioFile(const QString& path);
