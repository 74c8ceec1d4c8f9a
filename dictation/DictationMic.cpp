// The microphone: opening it on the recorder's own queue, what the controller does once it is
// open (or failed), the one reopen the tick's watchdog asks for, and dropping a take no one wants.
#include "dictation/Dictation.h"

#include "audio/CafRecovery.h"
#include "common/L10n.h"
#include "dictation/DictationLogFormat.h"
#include "platform/foundation/Text.h"

#include <QRegularExpression>

using DictationLogFormat::roundMs;

// The category part of a device summary ("類別=builtin" → "builtin").
static std::optional<QString> micCategory(const QString& summary) {
    // Built once and reused. The pattern is not anchored, so the category may stand anywhere in
    // the summary; a value other than the three listed gives no category, and the log line leaves
    // that part out.
    static const QRegularExpression re(QStringLiteral("類別=(builtin|bluetooth|other)"));
    const QRegularExpressionMatch m = re.match(summary);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(0).mid(3);
}

// Opens the recorder away from the main thread and reports back through micOpened. What the queue
// needs is copied out first, since the controller may be gone by the time it runs; the generation
// box is shared for the same reason.
void Dictation::openMic(int gen, std::shared_ptr<Recorder> r) {
    auto box = genBox_;
    QPointer<Dictation> self(this);
    auto now = env_.now;
    auto nameFn = env_.inputDeviceName;
    auto summaryFn = env_.inputDeviceSummary;
    r->queue()->async([box, gen, r, self, now, nameFn, summaryFn] {
        // The take was ended or replaced before its turn came, so the microphone is not opened at
        // all.
        if (!box->is(gen))
            return;
        const double t0 = now();
        const Result<QString> res = r->record();
        std::optional<Error> err;
        if (!res.ok())
            err = res.error();
        const QString name = nameFn();
        const QString summary = summaryFn();
        const qint64 ms = qint64((now() - t0) * 1000.0);
        onMain([self, gen, r, err, name, summary, ms] {
            if (self)
                self->micOpened(gen, r, err, name, summary, ms, false);
        });
    });
}

void Dictation::micOpened(int gen, std::shared_ptr<Recorder> r, std::optional<Error> error, const QString& name,
                          const QString& summary, qint64 ms, bool reopen) {
    // Opening takes time, so the result counts only if the generation, the phase and the recorder
    // all still match. rec_ is compared because a reopen keeps the generation and swaps the
    // recorder. The current take's id is passed as the one to keep, so a late answer from a
    // replaced recorder that shares it does not delete the live take's backup.
    if (!genBox_->is(gen) || !phase_.is(DictationPhase::recording) || rec_ != r) {
        std::optional<QString> keep = rec_ ? rec_->recId() : std::nullopt;
        discardTake(r, keep);
        return;
    }
    if (error) {
        const bool ours = error->domain == Recorder::kErrorDomain;
        const QString detail = r->lastErrorDetail().value_or(error->message);
        write(QStringLiteral("麥克風開不起來：") + Text::replaceControlCharacters(detail));
        if (reopen)
            write(QStringLiteral("重開失敗：") + Text::replaceControlCharacters(error->message));
        setWarming(false);
        CafRecovery::discard(r->recId(), env_.backupFolder);
        // The recorder's own errors are shown as they are; any other gets a prefix saying that the
        // microphone could not be opened.
        const QString message = ours ? error->message : L10n::text(QStringLiteral("麥克風開不起來：%@"), error->message);
        showError(message);
        stopCaptions();
        return;
    }
    const double now = env_.now();
    micReady_ = true;
    recOpenAt_ = now;
    warmAt_ = now;
    // A reopen passes an empty summary, which must not wipe what the first opening reported.
    if (!reopen)
        routeInfo_ = summary;
    QString line = QStringLiteral("麥克風開好（");
    if (const auto cat = micCategory(summary))
        line += QStringLiteral("類別=") + *cat + QStringLiteral("，");
    line += QStringLiteral("輸入：") + Text::replaceControlCharacters(name) + QStringLiteral("，record() 用了 ") +
            QString::number(ms) + QStringLiteral(" 毫秒，熱鍵後 ") + QString::number(roundMs(now - hotAt_)) +
            QStringLiteral(" 毫秒") + (reopen ? QStringLiteral("，重開") : QString()) + QStringLiteral("）");
    write(line);
}

// Replaces the recorder within the same take: id, hotkey time and generation stay, so the take
// goes on as one. Sinks, segments and captions are attached before record() is queued, so they are
// in place for the first sound. warmRetried_ marks the one retry as used.
void Dictation::reopenMic() {
    const double now = env_.now();
    warmRetried_ = true;
    warmAt_ = now;
    micReady_ = false;
    auto old = rec_;
    rec_ = env_.makeRecorder();
    rec_->setRecId(recId_);
    rec_->setHotAt(hotAt_);
    const int gen = genBox_->value();
    for (const auto& s : pcmSinks_)
        rec_->addSink(s);
    setupSegments(rec_);
    auto fresh = rec_;
    captionQueue_->async([live = live_, fresh] { live->attach(*fresh); });
    // The old recorder stops before the new one's opening is queued, so the two don't compete for
    // the device.
    if (old)
        old->stop();
    reopenOnQueue(old, gen, fresh);
}

void Dictation::reopenOnQueue(std::shared_ptr<Recorder> old, int gen, std::shared_ptr<Recorder> fresh) {
    auto box = genBox_;
    QPointer<Dictation> self(this);
    auto now = env_.now;
    auto nameFn = env_.inputDeviceName;
    const QString backups = env_.backupFolder;
    fresh->queue()->async([old, box, gen, fresh, self, now, nameFn, backups] {
        if (old) {
            if (const auto url = old->url())
                removeFileQuietly(*url);
            // Must run before record(): the new recorder carries the take's id, and discarding by
            // a shared id afterwards would hit the new backup. It also precedes the generation
            // test, so the old take's files go even if the reopen is no longer wanted.
            CafRecovery::discard(old->recId(), backups);
        }
        if (!box->is(gen))
            return;
        const double t0 = now();
        const Result<QString> res = fresh->record();
        std::optional<Error> err;
        if (!res.ok())
            err = res.error();
        const qint64 ms = qint64((now() - t0) * 1000.0);
        const QString name = nameFn();
        onMain([self, gen, fresh, err, name, ms] {
            if (self)
                self->micOpened(gen, fresh, err, name, QString(), ms, true);
        });
    });
}

void Dictation::discardTake(std::shared_ptr<Recorder> r, std::optional<QString> keep) {
    const QString backups = env_.backupFolder;
    r->queue()->async([r, keep, backups] {
        // Stopped first, so the file is no longer being recorded into when it is removed.
        r->stop();
        if (const auto url = r->url())
            removeFileQuietly(*url);
        // The recording file always goes, but the backup stays when its id is the one to keep.
        // With keep empty, a recorder that has an id loses its backup too.
        if (r->recId() != keep)
            CafRecovery::discard(r->recId(), backups);
    });
}

void Dictation::retireLiveRecorder() {
    if (!rec_ || rec_->isStopped())
        return;
    write(QStringLiteral("麥克風：上一段錄音的收音還開著，先關掉再開新的"));
    auto old = rec_;
    old->stop();
    // The recorder's own id is passed as the one to keep, so only its recording file is removed
    // and the crash backup is left.
    discardTake(old, old->recId());
}
