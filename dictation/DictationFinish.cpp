// The end of a recording: the speculative request kept or dropped, the recorder and captions
// stopped, the take dropped or queued (name claimed, sidecars written, backup removed) and the
// final transcription started, whose outcome goes to the result hand-off; and the end's log lines.
#include "dictation/Dictation.h"

#include "audio/CafRecovery.h"
#include "cloud/Tr.h"
#include "cloud/Usage.h"
#include "common/L10n.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueStore.h"
#include "dictation/DictationLogFormat.h"
#include "logic/Rules.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"

#include <QFileInfo>

#include <algorithm>

using DictationLogFormat::num0;
using DictationLogFormat::num1;

void Dictation::finish(bool send, const QString& message, const QString& reason) {
    lastReply_->clear();
    setTrHint(false);
    const std::optional<QString> recOut = recOut_;
    const QString multiline = recMultiline_;
    const QString recId = recId_;
    const double stop = env_.now();
    env_.setStopUptime(Clock::uptime());
    env_.flushPending();
    const double silence = stop - eng_.lastVoice;
    logSessionEnd(reason, send);
    std::shared_ptr<SegmentSession> session = std::move(segSess_);
    segSess_.reset();

    std::shared_ptr<PauseGuessJob> kept;
    if (speculativeJob_) {
        if (speculativeJob_->voiceAt == eng_.lastVoice) {
            kept = speculativeJob_;
        } else {
            speculativeJob_->cancel();
            ++speculativeDiscards_;
            write(QStringLiteral("先算：作廢（之後又開口）"));
        }
    }
    speculativeJob_.reset();

    finT_ = std::make_shared<FinTimes>();
    finT_->hotAt = hotAt_;
    finT_->stopAt = stop;
    finT_->lastVoiceAt = stop - std::max(0.0, silence);

    setWarming(false);
    micReady_ = false;
    genBox_->advance();
    stopTick();
    if (rec_)
        rec_->stop();
    stopCaptions();

    if (session) {
        session->close();
        session->flush();
        const int cuts = session->cutCount();
        QStringList lengths;
        for (double l : session->segmentLengths())
            lengths << num1(l);
        write(QStringLiteral("分段：結束 切點=") + QString::number(cuts) + QStringLiteral(" 個 每段秒數=") +
              lengths.join(QStringLiteral("、")) + QStringLiteral(" 先算作廢=") + QString::number(speculativeDiscards_) +
              QStringLiteral(" 次"));
    }
    auto cancelUploader = [&session] {
        if (session)
            session->uploader()->markFailed(QStringLiteral("cancel"));
    };

    const std::optional<QString> take = rec_ ? rec_->url() : std::nullopt;
    if (!take) {
        CafRecovery::discard(recId, env_.backupFolder);
        cancelUploader();
        if (kept)
            kept->cancel();
        if (!send && !message.isEmpty()) {
            showError(message);
        } else {
            setPhase(DictationPhase::of(DictationPhase::idle));
            phaseDidChange();
            if (env_.overlay)
                env_.overlay->hide();
        }
        return;
    }

    if (!(send && (eng_.speechSeen || elapsed_ > 1.2))) {
        cancelUploader();
        if (kept)
            kept->cancel();
        removeFileQuietly(*take);
        CafRecovery::discard(recId, env_.backupFolder);
        if (soundOn() && env_.sound)
            env_.sound->play(QStringLiteral("Bottle"));
        showError(message.isEmpty() ? L10n::text(QStringLiteral("太短了，沒有送出")) : message);
        return;
    }

    // While the service works on the text, delivery reads ahead what its paste needs.
    if (env_.inserter)
        env_.inserter->prefetch();
    setPhase(DictationPhase::of(DictationPhase::thinking));
    phaseDidChange();
    const QString script = Tr::script(*env_.defaults, recOut);
    // The name is claimed before the take appears in the queue folder, so a background resend
    // listing the folder meanwhile skips it instead of sending it a second time. The name carries
    // the record id: a ".rid" that cannot be written (a full disk) loses no id, the crash backup's
    // recovery sees the take, and every resend sends the same id.
    const QString name =
        QueueStore::validRecordId(recId) ? QueueStore::recordingName(recId) : QFileInfo(*take).fileName();
    if (env_.inFlight)
        env_.inFlight->claim(name);
    const QString queued = env_.queue->adopt(*take, name);
    if (env_.inFlight && QFileInfo(queued).fileName() != name) {
        // It stayed where it was, under its own name: the hand-off releases that one.
        env_.inFlight->release(name);
        env_.inFlight->claim(QFileInfo(queued).fileName());
    }
    // Each on its own: an id that could not be written must not cost the output language.
    const Status rid = QueueStore::writeSidecar(queued, QStringLiteral("rid"), recId);
    const Status tr = recOut ? QueueStore::writeSidecar(queued, QStringLiteral("tr"), *recOut) : Status();
    const Status sidecar = rid ? tr : rid;
    // A take whose file could not be finished (a full disk) is cut before its index and plays
    // nowhere; it is still sent (the segments may bring its text), but its backup is then the
    // only playable audio, which the next launch's recovery queues in its place.
    const Status whole = rec_->takeFinished();
    env_.cleanQueue();
    // The crash backup is the only other copy: it goes only once the queue holds the take, whole,
    // with its sidecars (without them a later resend would lose the record id or the output
    // language).
    if (!env_.queue->holds(queued))
        write(QStringLiteral("佇列：錄音沒能移進佇列，保留備份"));
    else if (!whole)
        write(QStringLiteral("佇列：錄音檔沒能寫完（") + QString::number(whole.error().code) + QStringLiteral("），保留備份"));
    else if (!sidecar)
        write(QStringLiteral("佇列：附檔寫入失敗（") + QString::number(sidecar.error().code) + QStringLiteral("），保留備份"));
    else
        CafRecovery::discard(recId, env_.backupFolder);
    FinalTranscription::Inputs in;
    in.file = queued;
    in.script = script;
    in.outLang = recOut;
    in.session = session;
    in.speculativeJob = kept;
    in.times = finT_;
    in.recId = recId;
    in.multiline = multiline;
    in.style = Cloud::TranscribeRequest::currentStyle(*env_.defaults);
    in.terms = Cloud::TranscribeRequest::currentTerms(*env_.defaults, script);
    in.caption = live_->fullText();
    in.localTextFlag = localTextUploadAllowed(env_.usage->raw());
    in.lastReply = lastReply_;

    std::erase_if(finishes_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
    QPointer<Dictation> self(this);
    const FinalTranscription fin = final_;
    finishes_.push_back(Task::run([self, fin, in](std::stop_token st) {
        Cloud::Outcome<QString> outcome = fin.run(in, st);
        onMain([self, in, outcome] {
            if (!self)
                return;
            FinishHandoff* handoff = self->env_.handoff ? self->env_.handoff : self.data();
            handoff->runFinish(FinishHandoff::Run{in.file, in.recId, in.outLang, outcome});
        });
    }));
}

void Dictation::logSessionEnd(const QString& reason, bool send) {
    const double now = env_.now();
    float p10 = -160;
    if (!allDb_.empty()) {
        std::vector<float> sorted = allDb_;
        std::sort(sorted.begin(), sorted.end());
        p10 = sorted[std::size_t(double(sorted.size() - 1) * 0.1)];
    }
    const AdaptiveGate& gate = eng_.gate;
    const QString reference = gate.reference ? num0(*gate.reference) + QStringLiteral("dB") : QStringLiteral("不足");
    const QString captionAge =
        eng_.captionAt ? num1(now - *eng_.captionAt) + QStringLiteral("秒") : QStringLiteral("從未更新");
    QString detail = QStringLiteral("-");
    if (reason == QStringLiteral("停頓"))
        detail = eng_.captionAt ? QStringLiteral("音量與字幕都停") : QStringLiteral("音量判停（字幕沒有新字）");
    const double p = env_.defaults->getDouble(QStringLiteral("pauseSec")).value_or(0);
    const double pause = p <= 0 ? 2 : p < 1.25 ? 1 : p < 2.5 ? 2 : 3;
    write(QStringLiteral("結束摘要：原因=") + reason + QStringLiteral(" 送出=") + (send ? QStringLiteral("是") : QStringLiteral("否")) +
          QStringLiteral(" 時長=") + num1(elapsed_) + QStringLiteral("秒 ｜ ") + routeInfo_ +
          QStringLiteral(" ｜ 底噪(全程第10百分位)=") + num0(p10) + QStringLiteral("dB 最大=") + num0(maxDb_) +
          QStringLiteral("dB 結束時底噪=") + num0(gate.noise.p10()) + QStringLiteral("dB 門檻=") + num0(gate.threshold) +
          QStringLiteral("dB 說話基準音量=") + reference + QStringLiteral(" ｜ 高於門檻=") + QString::number(eng_.voiceTicks) +
          QStringLiteral("格 最後講話後=") + QString::number(eng_.tailTicks) + QStringLiteral("格 距最後講話=") +
          num1(now - eng_.lastVoice) + QStringLiteral("秒 ｜ 字幕最後更新距結束=") + captionAge + QStringLiteral(" 細節=") +
          detail + QStringLiteral(" ｜ 結束方式=") + EndMode(EndMode::Value(endMode())).name() + QStringLiteral(" 停頓=") +
          num0(pause) + QStringLiteral("秒"));
    const int cfgCount = rec_ ? rec_->cfgCount() : 0;
    const qint64 cfgMs = rec_ ? rec_->cfgMs() : 0;
    write(QStringLiteral("收音：設定變更 ") + QString::number(cfgCount) + QStringLiteral(" 次，處理共 ") +
          QString::number(cfgMs) + QStringLiteral(" 毫秒"));
    QStringList maxima;
    for (std::size_t i = 0; i < recentDb_.size(); i += 6) {
        const auto end = recentDb_.begin() + std::ptrdiff_t(std::min(recentDb_.size(), i + 6));
        maxima << num0(*std::max_element(recentDb_.begin() + std::ptrdiff_t(i), end));
    }
    const float lowest = gate.noise.warmed ? gate.noise.lowest : -50.0f;
    write(QStringLiteral("結束前音量趨勢(dB，約每0.3秒)：") + maxima.join(QLatin1Char(' ')) +
          QStringLiteral(" ｜ 歷史最低底噪=") + num0(lowest) + QStringLiteral("dB"));
}
