#pragma once
// Live captions of the dictation in progress: the recognition task fed with the recording's
// converted buffers, the latest text, and a recogniser cached per locale. Task, request and cache
// are touched on the caption queue only; the text under its lock.
#include "audio/Recorder.h"
#include "platform/speech/SpeechRecognizer.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class LiveCaption {
public:
    using TextCallback = std::function<void(const QString& text)>;

    LiveCaption(SpeechRecognizer& speech, std::function<QString()> locale, std::function<void(const QString&)> log);

    // Ends the request's audio and cancels the task.
    void stop();
    // The recogniser for the current speech locale, cached per locale (none for a locale without one).
    std::shared_ptr<LocaleRecognizer> recognizer();
    // Stops, then prepares the recogniser for the next dictation when recognition is authorised.
    void warmUp();
    // Hands the running request to a (new) recorder.
    void attach(Recorder& recorder);
    // Starts a task for the recogniser and attaches it to the recorder.
    void startTask(LocaleRecognizer& recognizer, Recorder& recorder, TextCallback callback);

    // A result of a task started for dictation `sentence` (recogniser's thread).
    void onResult(const std::optional<QString>& text, const std::optional<Error>& error, int sentence,
                  const TextCallback& callback);

    // Text state, any thread.
    int beginSentence();  // a new dictation: next number, empty text
    int sentenceId() const;
    QString fullText() const;

    SpeechRecognizer& speech() { return speech_; }
    QString locale() const { return locale_(); }

    double hotAt = 0;  // hotkey time of the dictation whose captions run (caption queue)

private:
    class Request;

    SpeechRecognizer& speech_;
    std::function<QString()> locale_;
    std::function<void(const QString&)> log_;

    // Caption queue only.
    std::shared_ptr<RecognitionTask> task_;
    std::shared_ptr<SpeechAudioRequest> req_;
    std::shared_ptr<LocaleRecognizer> cachedRec_;
    QString cachedLocale_;

    mutable std::mutex textLock_;
    QString fullText_;
    int sentenceId_ = 0;
};
