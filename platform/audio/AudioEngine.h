#pragma once
// The audio engine: one input node whose bus 0 can carry a tap. A tap receives the microphone's
// buffers on the engine's own delivery thread, in the device's own rate and channel count, as
// interleaved 32-bit float. Configuration changes (the default input switched, the stream moved,
// suspended or lost) are announced to observers on the posting thread; after one the engine may
// have stopped itself.
#include "platform/foundation/Result.h"

#include <QString>
#include <functional>
#include <memory>

struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;
    bool operator==(const AudioFormat&) const = default;
};

struct AudioBuffer {
    const float* samples = nullptr;  // frames × format.channels interleaved samples
    qint64 frames = 0;
    AudioFormat format;
};

using AudioTapBlock = std::function<void(const AudioBuffer&)>;

namespace AudioError {
inline const QString domain = QStringLiteral("AudioEngineErrorDomain");
enum Code : int {
    ServerUnavailable = 1,  // no connection to the sound server
    NoInputDevice = 2,      // no usable default input
    StreamFailed = 3,       // the record stream could not be set up or broke
    TimedOut = 4,           // the sound server did not answer in time
    QueryFailed = 5,        // an information request failed
    NotPrepared = 6,        // started without a readable input format
};
inline Error make(Code c, const QString& message) { return Error(domain, c, message); }

// Misuse of the engine's own contract (a second tap on a bus), which other engines raise as an
// exception: here a value of its own domain whose message reads "<name>：<reason>" ("?" for no
// reason), the form the start-up log gives a raised exception.
inline const QString raisedDomain = QStringLiteral("AudioEngineRaised");
inline Error raised(const QString& name, const QString& reason) {
    return Error(raisedDomain, 0, name + QStringLiteral("：") + (reason.isEmpty() ? QStringLiteral("?") : reason));
}
}

class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    // Format a tap on bus 0 of the input node receives (0 Hz 0 channels: no input device).
    virtual Result<AudioFormat> inputOutputFormat() = 0;
    // Format of the hardware side of the input node.
    virtual Result<AudioFormat> inputHardwareFormat() = 0;
    // Installs the tap on bus 0; an AudioError::raised error when one is installed already.
    virtual Status installTap(qint64 bufferFrames, AudioTapBlock block) = 0;
    virtual void removeTap() = 0;
    virtual Status start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // fn runs on the posting thread for every configuration change, until removed.
    virtual int observeConfigurationChange(std::function<void()> fn) = 0;
    virtual void removeConfigurationObserver(int token) = 0;
};

using AudioEngineFactory = std::function<std::unique_ptr<AudioEngine>()>;

// The engine on the system's sound server.
std::unique_ptr<AudioEngine> makeSystemAudioEngine();
