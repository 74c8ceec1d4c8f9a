// The controller's entry points (the hotkey's toggle, Control, Esc, pasting the last text) and the
// start of a recording: the gates, the per-recording fields reset, the bar shown, the tick started,
// then segments, captions and the microphone set going.
#include "dictation/Dictation.h"

#include "common/L10n.h"
#include "cloud/Tr.h"
#include "dictation/DictationLogFormat.h"
#include "dictation/ErrorNotes.h"
#include "logic/Rules.h"
#include "platform/foundation/Defaults.h"

#include <QTimer>

using DictationLogFormat::roundMs;

// ---------------------------------------------------------------- entry points

void Dictation::toggle(const QString& reason, std::optional<double> time) {
    // This blocks stopping as well as starting: a recording that runs while paused is set ends
    // through Esc, which has no such check, or through the tick's own limits.
    if (env_.defaults->getBool(QStringLiteral("paused")).value_or(false))
        return;
    switch (phase_.c) {
    case DictationPhase::recording:
        // Until the first sound arrives there is nothing to transcribe, so a second press cancels
        // instead of finishing with a text.
        if (warming_) {
            write(QStringLiteral("麥克風還在準備中又按了一次：取消"));
            setWarming(false);
            finish(false, L10n::text(QStringLiteral("已取消錄音")),
                   QStringLiteral("準備中取消（") + reason + QStringLiteral("）"));
        } else {
            finish(true, QString(), reason);
        }
        return;
    case DictationPhase::thinking:
        return;
    // The remaining states, an error or a resend card among them, give way to a new recording.
    // `time` is the moment of the press when the caller has it, so the logged delays count from
    // there.
    default:
        start(time ? *time : env_.now());
    }
}

// Goes through toggle(), so Control pressed while the microphone warms up cancels too. In pause
// mode the key does nothing.
void Dictation::controlPressed() {
    if (env_.defaults->getBool(QStringLiteral("paused")).value_or(false))
        return;
    if (phase_.is(DictationPhase::recording) && endMode() != EndMode::pause)
        toggle(QStringLiteral("按 Control"));
}

void Dictation::escPressed() {
    if (phase_.is(DictationPhase::recording))
        finish(false, L10n::text(QStringLiteral("已取消錄音")), QStringLiteral("Esc 取消"));
}

void Dictation::pasteLast() {
    if (lastText_.isEmpty() || !env_.inserter)
        return;
    env_.inserter->deliver(lastText_, std::nullopt, [](const DictationInserter::Result&) {});
}

// ---------------------------------------------------------------- the start of a recording

void Dictation::start(double t) {
    // The refusals come before any field of the recording is touched. Without a gates object the
    // build and microphone checks are skipped, but consent is still required.
    if (env_.gates && env_.gates->minimumBuildForced()) {
        showError(L10n::text(QStringLiteral("說話已停用，請先更新")));
        return;
    }
    if (!env_.defaults->getBool(QStringLiteral("consent")).value_or(false)) {
        showError(L10n::text(QStringLiteral("還沒同意語音送雲端辨識，請先打開說箋完成設定")));
        return;
    }
    if (env_.gates && !env_.gates->microphoneAuthorized()) {
        showError(L10n::text(QStringLiteral("沒有麥克風權限：打開說箋 → 首頁 → 麥克風")));
        return;
    }

    // Work left from the previous session must not fire into this one. The pointers are nulled
    // because the next start deletes them again.
    delete hideWork_;
    hideWork_ = nullptr;
    delete heldTimer_;
    heldTimer_ = nullptr;
    if (env_.inserter)
        env_.inserter->dropPrefetch();  // an earlier text's, should it still be there
    hotAt_ = t;
    // Read before the bar is shown, while the application the user was in is still in front.
    recordedApp_ = env_.workspace ? ErrorNotes::frontmostOtherApp(*env_.workspace) : std::nullopt;
    recOut_ = env_.effectiveLanguage();
    recId_ = randomHexId();
    env_.setStopUptime(std::nullopt);
    const std::optional<QString> chip =
        recOut_ ? std::optional<QString>(QStringLiteral("→ ") + Tr::iconLabel(*recOut_, L10n::currentLanguage()))
                : std::nullopt;
    if (chip != chipLabel_) {
        chipLabel_ = chip;
        emit chipLabelChanged();
    }
    setTrHint(false);
    // Taken once for each recording and passed to both the captions and the microphone, so the two
    // carry the same number.
    const int gen = genBox_->advance();

    // Only one recorder may hold the microphone: one still running (an error shown over a
    // recording, say) is stopped and its take dropped; its backup stays for the recovery.
    retireLiveRecorder();
    rec_ = env_.makeRecorder();
    rec_->setRecId(recId_);

    const double now = env_.now();
    // Two separate stages: micReady_ tells that the microphone has opened, warming_ that no sound
    // has come from it yet. The tick's watchdogs tell the two apart.
    micReady_ = false;
    setWarming(true);
    warmAt_ = now;
    warmRetried_ = false;
    recOpenAt_ = now;
    // Provisional, like startAt_ and the elapsed time: the tick sets all three again at the first
    // sound.
    eng_ = PauseEngine(now);
    startAt_ = now;
    setElapsed(0);
    setCaption(QString());
    // Dropping the reference alone would not stop the request, since the running task holds the
    // job too.
    if (speculativeJob_)
        speculativeJob_->cancel();
    speculativeJob_.reset();
    speculativeDiscards_ = 0;
    allDb_.clear();
    recentDb_.clear();
    maxDb_ = -160;
    routeInfo_.clear();
    setPhase(DictationPhase::of(DictationPhase::recording));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(recOut_.has_value());
    write(QStringLiteral("浮條顯示（熱鍵後 ") + QString::number(roundMs(env_.now() - hotAt_)) + QStringLiteral(" 毫秒）"));
    ticking_ = true;
    // With an interval of zero or less no timer is made and tick() has to be called by other
    // means; ticking_ is set either way.
    if (env_.tickInterval > 0) {
        tick_ = new QTimer(this);
        tick_->setInterval(int(env_.tickInterval * 1000));
        connect(tick_, &QTimer::timeout, this, [this] { tick(); });
        tick_->start();
    }
    live_->beginSentence();
    const bool captions = ErrorNotes::defaultsBool(QStringLiteral("subtitles"), *env_.defaults);
    rec_->setHotAt(hotAt_);
    pcmSinks_.clear();
    setupSegments(rec_);
    if (captions) {
        auto r = rec_;
        const double hot = hotAt_;
        // Set on the caption queue instead of directly, and queued before the captions are
        // started.
        captionQueue_->async([live = live_, hot] { live->hotAt = hot; });
        startCaptions(gen, r, hot);
    }
    // Comes last so that the segment sink is already attached when the first samples arrive.
    openMic(gen, rec_);
}
