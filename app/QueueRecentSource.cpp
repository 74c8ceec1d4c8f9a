#include "app/QueueRecentSource.h"

#include "delivery/DictHistory.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueResend.h"
#include "delivery/QueueStore.h"
#include "dictation/Dictation.h"

namespace {
// The controller's queue count and history revision follow what the card did.
void follow(Dictation* d, const QueueResend& resend) {
    if (!d)
        return;
    d->setQueueCount(resend.notSentCount());
    d->bumpHistoryRev();
}
}  // namespace

QueueRecentSource::QueueRecentSource(QueueResend& resend, Dictation* dictation, std::function<void()> clearTimings,
                                     std::function<QDateTime()> now)
    : resend_(resend), dictation_(dictation), clearTimings_(std::move(clearTimings)), now_(std::move(now)) {
    if (!now_)
        now_ = [] { return QDateTime::currentDateTimeUtc(); };
}

std::vector<RecentRow> QueueRecentSource::rows() {
    const QDateTime now = now_();
    return RecentRows::merge(resend_.history().load(now), resend_.queuedRecordings(), resend_.inFlight().snapshot(),
                             resend_.manualResends(), double(now.toMSecsSinceEpoch()) / 1000.0);
}

void QueueRecentSource::resend(const QString& file, std::function<void(bool ok)> done) {
    // The answer may come after this source is gone; a controller that is still there means the
    // road, and so the queue, is too.
    QPointer<Dictation> d = dictation_;
    const QueueResend* resend = &resend_;
    resend_.resendFileAsync(file, [done = std::move(done), d, resend](std::optional<QString> text,
                                                                      QueueResend::Problems problems) {
        follow(d, *resend);
        // What kept the text from the list (a history that cannot save, a recording that cannot be
        // read) is told once, as for every other road.
        if (d)
            d->noteStorage(problems.unreadable);
        if (done)
            done(text.has_value());
    });
}

bool QueueRecentSource::clearAll() {
    // Refused while anything is being sent: nothing was deleted, so the timings stay too.
    if (resend_.clearHistoryAndQueue())
        return false;
    if (clearTimings_)
        clearTimings_();
    follow(dictation_, resend_);
    return true;
}
