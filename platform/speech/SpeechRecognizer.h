#pragma once
// Live speech recognition of a recording's converted buffers, for the grey captions on the bar.
// A recogniser is made per locale; a recognition task is fed buffers through its audio request and
// reports partial results on a thread of its own.
#include "platform/foundation/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One running recognition. The capture core appends the converted 16 kHz mono buffers to it.
class RecognitionTask {
public:
    using Buffer = std::shared_ptr<const std::vector<float>>;
    virtual ~RecognitionTask() = default;
    // Called with the capture core's lock held: keep it short.
    virtual void append(const Buffer& buffer) = 0;
    // No more audio will come; a final result may still arrive.
    virtual void endAudio() = 0;
    // Stops the task; no result arrives afterwards.
    virtual void cancel() = 0;
};

// A result or an error of a task; called on the recogniser's own thread. `text` is the best
// transcription so far (partial and final results alike); absent when only an error came.
using RecognitionHandler = std::function<void(const std::optional<QString>& text, const std::optional<Error>& error)>;

class LocaleRecognizer {
public:
    virtual ~LocaleRecognizer() = default;
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    // Starts a task with partial results on; `onDevice` asks for recognition without the network.
    virtual std::shared_ptr<RecognitionTask> startTask(bool onDevice, RecognitionHandler handler) = 0;
};

class SpeechRecognizer {
public:
    // The authorisation values of the platform's speech recognition.
    enum Authorization { notDetermined = 0, denied = 1, restricted = 2, authorized = 3 };

    virtual ~SpeechRecognizer() = default;
    virtual int authorizationStatus() const = 0;
    // Whether captions can come at all on this computer (a restricted recogniser never runs).
    bool canRecognize() const { return authorizationStatus() != restricted; }
    // A recogniser for the locale ("zh-TW", "en-US"), or none when the locale has none.
    virtual std::shared_ptr<LocaleRecognizer> recognizer(const QString& locale) = 0;
};

// Linux has no on-device recogniser: the status is restricted and no recogniser is ever made, so
// nothing asks the user for it and the dictation records without captions.
class LinuxSpeechRecognizer : public SpeechRecognizer {
public:
    int authorizationStatus() const override { return restricted; }
    std::shared_ptr<LocaleRecognizer> recognizer(const QString&) override { return nullptr; }
};
