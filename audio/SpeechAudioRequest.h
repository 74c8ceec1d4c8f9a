#pragma once
// What the capture core feeds for live captions: a request that takes the converted 16 kHz mono
// buffers of a recording, in order. The caption code adapts its recogniser's request to this.
#include <memory>
#include <vector>

using ConvertedBuffer = std::shared_ptr<const std::vector<float>>;

class SpeechAudioRequest {
public:
    virtual ~SpeechAudioRequest() = default;
    // Called with the capture core's lock held (tap thread or the attaching thread): keep it
    // short and never call back into the core.
    virtual void append(const ConvertedBuffer& buffer) = 0;
};
