#pragma once
// A scripted recogniser for tests: authorised and available unless told otherwise; every task it
// starts is kept, and the test delivers results to a task from a thread of its own choosing.
#include "platform/speech/SpeechRecognizer.h"

#include <QStringList>

#include <mutex>
#include <vector>

class FakeRecognitionTask : public RecognitionTask {
public:
    explicit FakeRecognitionTask(RecognitionHandler handler) : handler_(std::move(handler)) {}
    void append(const Buffer& buffer) override;
    void endAudio() override;
    void cancel() override;

    // Delivers a result (or an error) as the recogniser's thread would; nothing once cancelled.
    void deliver(const std::optional<QString>& text, const std::optional<Error>& error = std::nullopt);
    qint64 samplesAppended() const;
    bool ended() const;
    bool cancelled() const;

private:
    RecognitionHandler handler_;
    mutable std::mutex m_;
    qint64 samples_ = 0;
    bool ended_ = false;
    bool cancelled_ = false;
};

class FakeSpeechRecognizer : public SpeechRecognizer {
public:
    int status = authorized;
    bool available = true;
    bool onDevice = false;

    int authorizationStatus() const override { return status; }
    std::shared_ptr<LocaleRecognizer> recognizer(const QString& locale) override;

    // Tasks started so far, oldest first; locales asked for a recogniser.
    std::vector<std::shared_ptr<FakeRecognitionTask>> tasks() const;
    QStringList recognizersMade() const;

private:
    class Locale;
    mutable std::mutex m_;
    std::vector<std::shared_ptr<FakeRecognitionTask>> tasks_;
    QStringList made_;
};
