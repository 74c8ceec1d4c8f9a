#include "app/QueueRecentSource.h"

#include "delivery/DictHistory.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueResend.h"

QueueRecentSource::QueueRecentSource(QueueResend& resend, std::function<void()> clearTimings,
                                     std::function<QDateTime()> now)
    : resend_(resend), clearTimings_(std::move(clearTimings)), now_(std::move(now)) {
    if (!now_)
        now_ = [] { return QDateTime::currentDateTimeUtc(); };
}

std::vector<RecentRow> QueueRecentSource::rows() {
    const QDateTime now = now_();
    return RecentRows::merge(resend_.history().load(now), resend_.queuedRecordings(), resend_.inFlight().snapshot(),
                             resend_.manualResends(), double(now.toMSecsSinceEpoch()) / 1000.0);
}

void QueueRecentSource::resend(const QString& file, std::function<void(bool ok)> done) {
    resend_.resendFileAsync(file, [done = std::move(done)](std::optional<QString> text) {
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
    return true;
}
