/*
 * Follows one test dictation by watching the controller's properties and ticking checks. The hot,
 * mic and asr flags latch: once set they stay set, and a new attempt needs a new object. placed()
 * and result() are worked out on each read from those flags, the box text and the controller's
 * last text, so each change to one of these emits placedChanged.
 */
#include "window/onboarding/TryItOnce.h"

#include "platform/foundation/Text.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QVariantMap>

namespace {
// Connects the notify signal of d's property `name` to `slot` of `receiver`.
void follow(QObject* d, const char* name, QObject* receiver, const char* slot) {
    const QMetaObject* mo = d->metaObject();
    const int p = mo->indexOfProperty(name);
    // A controller without the property or its notify signal is skipped quietly, and the check
    // that depends on it stays unticked.
    if (p < 0 || !mo->property(p).hasNotifySignal())
        return;
    const QMetaMethod signal = mo->property(p).notifySignal();
    const QMetaMethod target = receiver->metaObject()->method(receiver->metaObject()->indexOfSlot(slot));
    QObject::connect(d, signal, receiver, target);
}
}  // namespace

TryItOnce::TryItOnce(QObject* dictation, QObject* parent) : QObject(parent), d_(dictation) {
    if (!d_)
        return;
    // Taken before any signal is connected, so a text left from an earlier dictation is not
    // counted as this test's result.
    startText_ = lastText();
    follow(d_, "phase", this, "phaseChanged()");
    follow(d_, "level", this, "levelChanged()");
    follow(d_, "lastText", this, "lastTextChanged()");
}

QString TryItOnce::lastText() const { return d_ ? d_->property("lastText").toString() : QString(); }

void TryItOnce::setText(const QString& text) {
    if (text == text_)
        return;
    text_ = text;
    emit textChanged();
    emit placedChanged();
}

void TryItOnce::phaseChanged() {
    if (hot_ || !d_)
        return;
    if (d_->property("phase").toMap().value(QStringLiteral("name")).toString() == QLatin1String("recording")) {
        hot_ = true;
        emit hotChanged();
        emit placedChanged();
    }
}

void TryItOnce::levelChanged() {
    if (mic_ || !d_)
        return;
    if (d_->property("level").toFloat() > kLevelThreshold) {
        mic_ = true;
        emit micChanged();
        emit placedChanged();
    }
}

void TryItOnce::lastTextChanged() {
    if (!asr_ && lastText() != startText_) {
        asr_ = true;
        emit asrChanged();
    }
    // Sent even when asr_ was already set, because a newer last text changes what placed() looks
    // for.
    emit placedChanged();
}

bool TryItOnce::placed() const {
    if (!asr_)
        return false;
    const QString last = lastText();
    if (last.isEmpty())
        return false;
    // With "今天天氣很好" dictated, finding "今天天氣" anywhere in the box is enough, so text typed around
    // it or a changed ending does no harm.
    return text_.contains(Text::leftCharacters(last, kPlacedPrefix));
}

TryItOnce::Result TryItOnce::result() const {
    // The first unmet stage wins: with hot_ and asr_ set but mic_ not, the answer is NoSound.
    if (!hot_)
        return NoHotkey;
    if (!mic_)
        return NoSound;
    if (!asr_)
        return Waiting;
    return placed() ? AllGood : NotPlaced;
}
