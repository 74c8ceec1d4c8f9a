#pragma once
// The recent-dictations card's source over the real queue and history: the rows merged from the
// history of the last day and the recordings still queued (without the ones being sent right now),
// a resend of one queued recording through the queue's resend service, and clear-all, which also
// forgets the network timing records.
#include "window/RecentSource.h"

#include <QDateTime>

#include <functional>

class QueueResend;

class QueueRecentSource : public RecentSource {
public:
    // `clearTimings` forgets the timing records (after history and queue were emptied); `now` is
    // the current time (default: the system clock).
    QueueRecentSource(QueueResend& resend, std::function<void()> clearTimings,
                      std::function<QDateTime()> now = {});

    std::vector<RecentRow> rows() override;
    void resend(const QString& file, std::function<void(bool ok)> done) override;
    bool clearAll() override;

private:
    QueueResend& resend_;
    std::function<void()> clearTimings_;
    std::function<QDateTime()> now_;
};
