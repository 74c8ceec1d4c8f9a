/*
 * Derives the greeting key from the clock's hour and re-arms a single-shot timer after each
 * timeout, signalling only when the key changes.
 */
#include "window/home/Greeting.h"

#include <QTimer>

Greeting::Greeting(std::function<QDateTime()> clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); }), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] {
        update();
        schedule();
    });
    update();
    schedule();
}

QString Greeting::keyFor(int hour) {
    if (hour >= 5 && hour <= 10)
        return QStringLiteral("早安");
    if (hour >= 11 && hour <= 16)
        return QStringLiteral("午安");
    return QStringLiteral("晚上好");
}

void Greeting::update() {
    const QString k = keyFor(clock_().time().hour());
    if (k != key_) {
        key_ = k;
        emit keyChanged();
    }
}

void Greeting::schedule() {
    const QTime t = clock_().time();
    // At 12.300 s into the minute this leaves 47700 ms; the extra 5 ms aim just past the boundary,
    // and an early timeout simply schedules the remainder.
    const int ms = 60000 - (t.second() * 1000 + t.msec());
    timer_->start(qBound(1, ms + 5, 60005));
}
