#pragma once
// The audio engine on PulseAudio: a record stream from the default source at the source's own
// rate and channel count, float samples delivered on the connection's main-loop thread.
#include "platform/audio/AudioEngine.h"

#include <memory>

class PulseAudioEngine : public AudioEngine {
public:
    PulseAudioEngine();
    ~PulseAudioEngine() override;

    Result<AudioFormat> inputOutputFormat() override;
    Result<AudioFormat> inputHardwareFormat() override;
    Status installTap(qint64 bufferFrames, AudioTapBlock block) override;
    void removeTap() override;
    Status start() override;
    void stop() override;
    bool isRunning() const override;
    int observeConfigurationChange(std::function<void()> fn) override;
    void removeConfigurationObserver(int token) override;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
