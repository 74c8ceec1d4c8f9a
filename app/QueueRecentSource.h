#pragma once
// The recent-dictations card's source over the real queue and history: the rows merged from the
// history of the last day and the recordings still queued (without the ones being sent right now),
// a resend of one queued recording through the queue's resend service, and clear-all, which also
// forgets the network timing records. After a resend and after a clear-all the dictation
// controller's queue count and history revision follow (the tray's "not sent" line reads them),
// and what kept a resent text from the list is told once on the bar.
#include "window/my/RecentSource.h"

#include <QDateTime>
#include <QPointer>

#include <functional>

class Dictation;
class QueueResend;

class QueueRecentSource : public RecentSource {
public:
    // `dictation` (may be null) is told of the card's changes; `clearTimings` forgets the timing
    // records (after history and queue were emptied); `now` is the current time (default: the
    // system clock).
    QueueRecentSource(QueueResend& resend, Dictation* dictation, std::function<void()> clearTimings,
                      std::function<QDateTime()> now = {});

    std::vector<RecentRow> rows() override;
    void resend(const QString& file, std::function<void(bool ok)> done) override;
    bool clearAll() override;

private:
    QueueResend& resend_;
    QPointer<Dictation> dictation_;
    std::function<void()> clearTimings_;
    std::function<QDateTime()> now_;
};
