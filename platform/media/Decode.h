#pragma once
// Reading any audio file FFmpeg understands (m4a, caf, wav, ...): used by tests and tools, and to
// tell whether a recording can be played at all.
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

// Whether the file is playable audio: it opens as a container with an audio stream and its first
// packets (at most `maxPackets` of that stream) decode to samples. A recording cut before its index
// (an m4a whose finish failed) does not open. Reads only the file's start, so it stays quick for
// long files. Success, or the error that stopped it.
Status checkPlayable(const QString& path, int maxPackets = 16);
