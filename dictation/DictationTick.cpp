// The recording tick (every 0.05 s while recording): the microphone's watchdogs (reopen once,
// then give up), the first sound and its beep, level and time published, and the end of the
// recording by silence, the pause rule or the time cap.
#include "dictation/Dictation.h"

#include "common/L10n.h"
#include "dictation/DictationLogFormat.h"
#include "logic/Rules.h"

#include <QTimer>

#include <algorithm>

using DictationLogFormat::num0;
using DictationLogFormat::roundMs;

// The order matters: watchdogs first, then the wait for sound, then measuring, then the rules that
// end the recording. Each branch that reopens or finishes returns at once, because the state read
// above no longer holds after it.
void Dictation::tick() {
    if (!phase_.is(DictationPhase::recording))
        return;
    const double now = env_.now();
    const double sinceWarm = now - warmAt_;
    std::optional<QString> reopen, giveUp;
    // An open but silent microphone is reopened once after kWarmWatch, then given up. One that has
    // not opened is also reopened once, but its final limit counts from the hotkey, so a reopen
    // does not extend it: with the 3 and 8 seconds of the log texts, a reopen at 3 still ends at
    // 8.
    if (micReady_) {
        if (warming_ && sinceWarm >= kWarmWatch) {
            if (warmRetried_)
                giveUp = QStringLiteral("重開後 3 秒還是沒聲音");
            else
                reopen = QStringLiteral("3 秒沒聲音");
        }
    } else if (now - hotAt_ >= kStartGiveUp) {
        giveUp = QStringLiteral("start 8 秒沒回來");
    } else if (sinceWarm >= kWarmWatch && !warmRetried_) {
        reopen = QStringLiteral("start 3 秒沒回來（engine 可能卡在裝置切換）");
    }
    if (reopen) {
        write(QStringLiteral("麥克風") + *reopen + QStringLiteral("，關掉重開一次（熱鍵後 ") +
              QString::number(roundMs(now - hotAt_)) + QStringLiteral(" 毫秒）"));
        reopenMic();
        return;
    }
    if (giveUp) {
        write(QStringLiteral("麥克風放棄：") + *giveUp + QStringLiteral("（熱鍵後 ") + QString::number(roundMs(now - hotAt_)) +
              QStringLiteral(" 毫秒，micReady=") + (micReady_ ? QStringLiteral("true") : QStringLiteral("false")) +
              QStringLiteral("）"));
        setWarming(false);
        finish(false, L10n::text(QStringLiteral("麥克風沒有回應，請再按一次")), QStringLiteral("麥克風沒回應"));
        return;
    }
    if (!micReady_)
        return;

    const float db = env_.level(*rec_);
    if (warming_) {
        // A level of -100 or less counts as no signal yet. The first reading above it ends the
        // warm-up, speech or not.
        if (db > -100) {
            setWarming(false);
            write(QStringLiteral("第一筆有聲音（按下後 ") + num0((now - recOpenAt_) * 1000.0) + QStringLiteral(" 毫秒，熱鍵後 ") +
                  QString::number(roundMs(now - hotAt_)) + QStringLiteral(" 毫秒") +
                  (warmRetried_ ? QStringLiteral("，重開過一次") : QString()) + QStringLiteral("）"));
            if (soundOn())
                startBeep();
            // The clock restarts here, so a slow microphone does not use up the silence limit or
            // the cap: with the first sound 1.4 seconds after the hotkey, elapsed time is 0 at
            // that moment.
            eng_ = PauseEngine(now);
            startAt_ = now;
            setElapsed(0);
            allDb_.clear();
            recentDb_.clear();
            maxDb_ = -160;
        }
        return;
    }

    // Maps -50 dB to 0 and -10 dB to 1, so -30 dB gives 0.5; values outside are clamped.
    setLevel(std::clamp((db + 50.0f) / 40.0f, 0.0f, 1.0f));
    setElapsed(now - startAt_);
    // Needs the elapsed time set just above, and must run before the rules below, which read
    // speechSeen and lastVoice.
    eng_.step(db, now, elapsed_);
    allDb_.push_back(db);
    maxDb_ = std::max(maxDb_, db);
    recentDb_.push_back(db);
    // Keeps the last 60 readings, 3 seconds at a tick of 0.05; allDb_ keeps the whole recording.
    if (recentDb_.size() > 60)
        recentDb_.erase(recentDb_.begin());

    if (!eng_.speechSeen && elapsed_ > kNoSpeech) {
        finish(false, L10n::text(QStringLiteral("沒有聽到聲音，已停止")), QStringLiteral("6 秒無聲"));
        return;
    }
    // In Control mode silence after speech does not end the recording, and no request is sent
    // ahead.
    const bool pauseRule = endMode() != EndMode::ctrl;
    if (pauseRule) {
        speculativeStep();
        if (!phase_.is(DictationPhase::recording))
            return;
        const double p = pauseLength();
        // A recent caption holds the end back, as words may still be arriving. With p at 1.5, the
        // last voice at 10.0 and a caption at 10.8, the recording ends at 12.8 instead of 11.5.
        if (eng_.speechSeen && now - eng_.lastVoice >= p && (!eng_.captionAt || now - *eng_.captionAt >= 2)) {
            finish(true, QString(), QStringLiteral("停頓"));
            return;
        }
    }
    // The cap holds in both modes and finishes normally, so what was said is still transcribed.
    if (elapsed_ >= kCap)
        finish(true, QString(), QStringLiteral("120 秒"));
}

void Dictation::stopTick() {
    ticking_ = false;
    delete tick_;
    tick_ = nullptr;
}

void Dictation::startBeep() {
    if (!env_.sound)
        return;
    env_.sound->play(env_.sound->has(QStringLiteral("start_beep")) ? QStringLiteral("start_beep")
                                                                     : QStringLiteral("Tink"));
}
