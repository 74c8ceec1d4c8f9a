// The bar's phases outside a recording's own course: an error, the done chip, the resend card and
// its hold, the hint flashes and the hiding that follows them; and what the rest of the program
// (hotkey, busy state) hears at every phase change.
#include "dictation/Dictation.h"

#include "common/L10n.h"
#include "delivery/QueueStore.h"
#include "logic/Rules.h"

#include <QTimer>

void Dictation::showError(const QString& text) {
    cancelSegments();
    stopTick();
    setPhase(DictationPhase::withText(DictationPhase::error, text));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(false);
    scheduleHide(3);
}

void Dictation::phaseDidChange() {
    const bool recording = phase_.is(DictationPhase::recording) && endMode() != EndMode::pause;
    if (recording && !hotkeyRecording_)
        hotkeyRecStart_ = env_.now();
    hotkeyRecording_ = recording;
    if (env_.hotkeyRecording)
        env_.hotkeyRecording(recording, recording ? hotkeyRecStart_ : 0);
    const bool busy = phase_.is(DictationPhase::recording) || phase_.is(DictationPhase::thinking) ||
                      phase_.is(DictationPhase::resending);
    if (env_.setDictationBusy)
        env_.setDictationBusy(busy);
}

void Dictation::flashTrHint() {
    if (!phase_.is(DictationPhase::recording) && !phase_.is(DictationPhase::thinking) &&
        !phase_.is(DictationPhase::resending))
        return;
    flashHint();
}

void Dictation::flashChipHint() {
    if (!phase_.is(DictationPhase::recording) || !chipLabel_)
        return;
    flashHint();
}

void Dictation::flashHint() {
    setTrHint(true);
    QTimer::singleShot(1500, this, [this] { setTrHint(false); });
}

void Dictation::showChip(const QString& label) {
    if (!phase_.is(DictationPhase::idle) && !phase_.is(DictationPhase::done) && !phase_.is(DictationPhase::notice))
        return;
    if (doneLabel_ != label) {
        doneLabel_ = label;
        emit doneLabelChanged();
    }
    setPhase(DictationPhase::of(DictationPhase::done));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(false);
    scheduleHide(2);
}

void Dictation::refreshQueueCount() {
    setQueueCount(int(env_.queue->files().size()));
    if (queueCount_ >= 1 && phase_.is(DictationPhase::idle)) {
        setPhase(DictationPhase::resendCard(L10n::text(QStringLiteral("有 %@ 段未送出"), queueCount_), QString()));
        phaseDidChange();
        if (env_.overlay)
            env_.overlay->show(true);
        holdCard(12);
    }
}

void Dictation::scheduleHide(double seconds) {
    delete hideWork_;
    hideWork_ = new QTimer(this);
    hideWork_->setSingleShot(true);
    connect(hideWork_, &QTimer::timeout, this, [this] {
        hideWork_->deleteLater();
        hideWork_ = nullptr;
        hideIfIdle();
    });
    hideWork_->start(int(seconds * 1000));
}

void Dictation::hideIfIdle() {
    switch (phase_.c) {
    case DictationPhase::recording:
    case DictationPhase::thinking:
    case DictationPhase::held:
    case DictationPhase::resend:
    case DictationPhase::resending:
        return;
    default:
        break;
    }
    setPhase(DictationPhase::of(DictationPhase::idle));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->hide();
}

void Dictation::holdCard(double seconds) {
    cardSeconds_ = seconds;
    heldDeadline_ = env_.now() + seconds;
    delete heldTimer_;
    heldTimer_ = new QTimer(this);
    connect(heldTimer_, &QTimer::timeout, this, &Dictation::heldTick);
    heldTimer_->start(200);
}
