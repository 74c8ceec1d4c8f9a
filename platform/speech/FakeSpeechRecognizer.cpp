/*
 * Plays the recogniser's part without recognising anything: a task counts the samples it is fed
 * and notes whether it was ended or cancelled, and results come only through deliver. The
 * recogniser shares ownership of the tasks it starts, and its locale objects read its availability
 * flags at the time of the call, so a later change shows at once.
 */
#include "platform/speech/FakeSpeechRecognizer.h"

void FakeRecognitionTask::append(const Buffer& buffer) {
    std::lock_guard g(m_);
    if (buffer)
        samples_ += qint64(buffer->size());
}

void FakeRecognitionTask::endAudio() {
    std::lock_guard g(m_);
    ended_ = true;
}

void FakeRecognitionTask::cancel() {
    std::lock_guard g(m_);
    cancelled_ = true;
}

void FakeRecognitionTask::deliver(const std::optional<QString>& text, const std::optional<Error>& error) {
    {
        // The lock is released before the handler runs, so the handler may call back into this
        // task, cancel() included, without deadlock.
        std::lock_guard g(m_);
        if (cancelled_)
            return;
    }
    handler_(text, error);
}

qint64 FakeRecognitionTask::samplesAppended() const {
    std::lock_guard g(m_);
    return samples_;
}

bool FakeRecognitionTask::ended() const {
    std::lock_guard g(m_);
    return ended_;
}

bool FakeRecognitionTask::cancelled() const {
    std::lock_guard g(m_);
    return cancelled_;
}

class FakeSpeechRecognizer::Locale : public LocaleRecognizer {
public:
    // Holds a plain pointer, so the fake recogniser must outlive the locale objects it hands out.
    Locale(FakeSpeechRecognizer* owner) : owner_(owner) {}
    bool isAvailable() const override { return owner_->available; }
    bool supportsOnDeviceRecognition() const override { return owner_->onDevice; }
    std::shared_ptr<RecognitionTask> startTask(bool, RecognitionHandler handler) override {
        auto t = std::make_shared<FakeRecognitionTask>(std::move(handler));
        std::lock_guard g(owner_->m_);
        owner_->tasks_.push_back(t);
        return t;
    }

private:
    FakeSpeechRecognizer* owner_;
};

std::shared_ptr<LocaleRecognizer> FakeSpeechRecognizer::recognizer(const QString& locale) {
    std::lock_guard g(m_);
    made_ << locale;
    return std::make_shared<Locale>(this);
}

std::vector<std::shared_ptr<FakeRecognitionTask>> FakeSpeechRecognizer::tasks() const {
    std::lock_guard g(m_);
    return tasks_;
}

QStringList FakeSpeechRecognizer::recognizersMade() const {
    std::lock_guard g(m_);
    return made_;
}
