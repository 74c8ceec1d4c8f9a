#pragma once
// AAC-LC in an MPEG-4 audio file (.m4a): mono float samples in, the recording file out.
#include "platform/foundation/Result.h"

#include <QString>
#include <memory>

class AacWriter {
public:
    static constexpr int kDefaultBitRate = 48000;

    // Creates (or truncates) the file, owner-only (0600), and opens the encoder. The rate must be
    // one the AAC encoder takes (8 000 to 96 000 Hz).
    static Result<std::unique_ptr<AacWriter>> create(const QString& path, int sampleRate = 16000, int bitRate = kDefaultBitRate);
    ~AacWriter();  // closes without the trailer when finish() was not called
    AacWriter(const AacWriter&) = delete;
    AacWriter& operator=(const AacWriter&) = delete;

    // Any count; samples are buffered internally to the encoder's frame size. Samples are clamped
    // to -1…1 and NaN and infinities become silence, so no input can stall the encoder.
    Status write(const float* samples, qint64 count);
    // Encodes what is left, writes the trailer and closes. A second call fails.
    Status finish();
    qint64 samplesWritten() const;
    const QString& path() const;

private:
    AacWriter();
    struct Impl;
    std::unique_ptr<Impl> d;
};
