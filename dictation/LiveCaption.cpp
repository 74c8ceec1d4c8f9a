/*
 * Runs one recognition task per dictation and keeps its latest text. startTask() wraps the task in
 * a request that the recorder feeds, and results come back through onResult(), which stores the
 * text and passes it on. The sentence number ties a task to its dictation: beginSentence() has to
 * run before startTask(), which captures the current number.
 */
#include "dictation/LiveCaption.h"

#include "platform/foundation/Text.h"

// The capture core feeds what it converts to the running recognition task.
class LiveCaption::Request : public SpeechAudioRequest {
public:
    explicit Request(std::shared_ptr<RecognitionTask> task) : task_(std::move(task)) {}
    void append(const ConvertedBuffer& buffer) override { task_->append(buffer); }

private:
    // Shared ownership keeps the task alive for as long as a request can still be fed.
    std::shared_ptr<RecognitionTask> task_;
};

LiveCaption::LiveCaption(SpeechRecognizer& speech, std::function<QString()> locale,
                         std::function<void(const QString&)> log)
    : speech_(speech), locale_(std::move(locale)), log_(std::move(log)) {}

void LiveCaption::stop() {
    if (task_) {
        task_->endAudio();
        task_->cancel();
    }
    task_.reset();
    req_.reset();
}

std::shared_ptr<LocaleRecognizer> LiveCaption::recognizer() {
    const QString locale = locale_();
    // A null recogniser is never served from the cache, so a locale without one is looked up again
    // at the next call.
    if (cachedLocale_ == locale && cachedRec_)
        return cachedRec_;
    cachedRec_ = speech_.recognizer(locale);
    cachedLocale_ = locale;
    return cachedRec_;
}

void LiveCaption::warmUp() {
    stop();
    if (!cachedRec_ && speech_.authorizationStatus() == SpeechRecognizer::authorized)
        recognizer();
}

void LiveCaption::attach(Recorder& recorder) {
    if (req_)
        recorder.setCaptionRequest(req_);
}

void LiveCaption::startTask(LocaleRecognizer& recognizer, Recorder& recorder, TextCallback callback) {
    const int sentence = sentenceId();
    auto cb = std::make_shared<TextCallback>(std::move(callback));
    task_ = recognizer.startTask(recognizer.supportsOnDeviceRecognition(),
                                 [this, sentence, cb](const std::optional<QString>& text, const std::optional<Error>& e) {
                                     onResult(text, e, sentence, *cb);
                                 });
    // Without a task there is no request either, and attach() then leaves the recorder alone.
    req_ = task_ ? std::make_shared<Request>(task_) : nullptr;
    attach(recorder);
}

void LiveCaption::onResult(const std::optional<QString>& text, const std::optional<Error>& error, int sentence,
                           const TextCallback& callback) {
    if (error)
        log_(QStringLiteral("字幕：辨識任務錯誤 ") + Text::replaceControlCharacters(error->domain) + QLatin1Char(' ') +
             QString::number(error->code) + QLatin1Char(' ') + Text::replaceControlCharacters(error->message));
    if (!text)
        return;
    {
        std::lock_guard g(textLock_);
        // A result for sentence 4 that arrives once beginSentence() has returned 5 must not fill
        // the new, empty text. The callback still receives it.
        if (sentence == sentenceId_)
            fullText_ = *text;
    }
    // Called outside the lock, so the callback may use fullText() or sentenceId() without
    // deadlock.
    callback(*text);
}

int LiveCaption::beginSentence() {
    // Clearing and counting under one lock leaves no gap in which an older result could refill the
    // text.
    std::lock_guard g(textLock_);
    fullText_.clear();
    return ++sentenceId_;
}

int LiveCaption::sentenceId() const {
    std::lock_guard g(textLock_);
    return sentenceId_;
}

QString LiveCaption::fullText() const {
    std::lock_guard g(textLock_);
    return fullText_;
}
