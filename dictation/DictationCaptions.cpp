// Captions: the live recognition started on the caption queue behind an earlier dictation's, its
// text brought to the main thread for the bar and the pause rule, and its stop.
#include "dictation/Dictation.h"

#include <algorithm>
#include <cmath>

// Copies what the job needs into locals first, so the work on the caption queue never touches the
// controller; results return through onMain, where the QPointer and the generation are checked
// before use.
void Dictation::startCaptions(int gen, std::shared_ptr<Recorder> r, double hotAt) {
    auto box = genBox_;
    auto live = live_;
    QPointer<Dictation> self(this);
    auto now = env_.now;
    auto log = env_.log;
    captionQueue_->async([=] {
        // finish() advances the generation, so a job still waiting in the queue when its recording
        // ends stops here.
        if (!box->is(gen))
            return;
        log(QStringLiteral("字幕：開始準備辨識請求（熱鍵後 ") + QString::number(qint64((now() - hotAt) * 1000.0)) +
            QStringLiteral(" 毫秒）"));
        // Shared, because the callback is a const lambda that may be copied: every copy must see
        // the same flag for the line to be logged once.
        auto first = std::make_shared<bool>(true);
        auto callback = [self, first, gen, hotAt, box, now, log](const QString& text) {
            if (*first && !text.isEmpty()) {
                *first = false;
                const qint64 ms = qint64((now() - hotAt) * 1000.0);
                onMain([self, box, gen, ms] {
                    if (!self || !box->is(gen))
                        return;
                    // Rounded up and held within 0 to kCap: 1.4 s elapsed leaves 118.6, shown as
                    // 1:59.
                    const int remaining = int(std::clamp(std::ceil(kCap - self->elapsed_), 0.0, kCap));
                    self->write(QStringLiteral("字幕：第一個字幕結果（熱鍵後 ") + QString::number(ms) +
                                QStringLiteral(" 毫秒，畫面倒數剩 ") +
                                QString::asprintf("%d:%02d", remaining / 60, remaining % 60) + QStringLiteral("）"));
                });
            }
            onMain([self, gen, text] {
                if (self)
                    self->applyCaption(gen, text);
            });
        };
        // Recognition: an earlier dictation's task goes first.
        live->stop();
        // Checked again because the recording may have ended while the earlier task was being
        // stopped.
        if (!box->is(gen))
            return;
        const int status = live->speech().authorizationStatus();
        const std::shared_ptr<LocaleRecognizer> rec = live->recognizer();
        const bool available = rec && rec->isAvailable();
        log(QStringLiteral("字幕：語音辨識授權=") + QString::number(status) + QStringLiteral("（3=已授權） 可用=") +
            (available ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" 地區=") + live->locale() +
            QStringLiteral(" 本機辨識=") +
            (rec && rec->supportsOnDeviceRecognition() ? QStringLiteral("true") : QStringLiteral("false")));
        if (status == SpeechRecognizer::authorized && available)
            live->startTask(*rec, *r, callback);
    });
}

void Dictation::applyCaption(int gen, const QString& text) {
    if (!genBox_->is(gen))
        return;
    // Only new, non-empty text moves the time, so a repeated result does not count as fresh
    // speech; an empty one still reaches setCaption.
    if (!text.isEmpty() && text != caption_)
        eng_.captionAt = env_.now();
    setCaption(text);
}

void Dictation::stopCaptions() {
    // Queued behind any start already waiting, and the captured pointer keeps the caption object
    // alive until it runs.
    captionQueue_->async([live = live_] { live->warmUp(); });
}
