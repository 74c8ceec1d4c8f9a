// Segments and the speculative request: the segment session fed from the recorder while the
// service allows it, and the request sent ahead at a pause, kept by the finish when no voice
// came after it.
#include "dictation/Dictation.h"

#include "cloud/Tr.h"
#include "cloud/Usage.h"
#include "dictation/ErrorNotes.h"
#include "logic/Rules.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Text.h"

#include <thread>

namespace {

// The text form of the service's "seg_asr" value for the log line.
QString segAsrText(const QVariantMap& raw) {
    // An empty record and a record without the key read the same in the log: no answer yet.
    const auto it = raw.constFind(QStringLiteral("seg_asr"));
    if (raw.isEmpty() || it == raw.constEnd())
        return QStringLiteral("未回");
    const QVariant& v = *it;
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (v.metaType().id() == QMetaType::Double)
        return QString::number(v.toDouble());
    // Other types go in by their string form, with control characters replaced so that a value
    // from the service cannot break up the log line.
    return Text::replaceControlCharacters(v.toString());
}

}  // namespace

// Runs at each start, whether the service allows segments or not, so a null segSess_ means this
// recording goes as a whole. The session and its uploader get the same script; the finish later
// compares it with its own before it uses the segments.
void Dictation::setupSegments(const std::shared_ptr<Recorder>& r) {
    cancelSegments();
    const QVariantMap raw = env_.usage->raw();
    if (ErrorNotes::segAsrEnabled(raw)) {
        const QString script = Tr::script(*env_.defaults, recOut_);
        auto uploader = std::make_shared<SegmentUploader>(env_.segmentTransport(script), &SegmentSession::encode, 1,
                                                          0.3, env_.log);
        auto session = std::make_shared<SegmentSession>(true, script, uploader);
        segSess_ = session;
        // The sink holds its own reference, so the session can outlive segSess_. That is why
        // cancelSegments() closes it instead of counting on its destruction.
        r->addSink([session](const float* samples, qint64 count) { session->feed(samples, qsizetype(count)); });
        write(QStringLiteral("分段：啟用（切段條件：停頓≥0.38 秒且該段≥3 秒，10 秒強制切；切點判斷＝能量，AdaptiveGate）"));
    } else {
        write(QStringLiteral("分段：未啟用（seg_asr=") + segAsrText(raw) + QStringLiteral("），走整段"));
    }
}

// Can be called with nothing set. Marking the uploader failed also releases a speculative task
// that is polling it for segments, and makes that task return without a result.
void Dictation::cancelSegments() {
    if (speculativeJob_)
        speculativeJob_->cancel();
    speculativeJob_.reset();
    if (segSess_) {
        segSess_->close();
        segSess_->uploader()->markFailed(QStringLiteral("cancel"));
    }
    segSess_.reset();
}

void Dictation::speculativeStep() {
    if (!segSess_ || !segSess_->enabled())
        return;
    if (!eng_.speechSeen)
        return;
    const double lastVoice = eng_.lastVoice;
    // lastVoice identifies the pause: while it has not moved, the job made for this pause stands,
    // even one that failed, so a pause gets one request at most.
    if (speculativeJob_ && speculativeJob_->voiceAt == lastVoice)
        return;
    const double now = env_.now();
    const double silence = now - lastVoice;
    const double p = env_.defaults->getDouble(QStringLiteral("pauseSec")).value_or(0);
    // The silence needed follows the user's pause setting in steps: 1.2 gives 0.5 seconds, 1.5
    // gives 1, and 3 gives 2. An absent, zero or negative setting gives 1.
    const double s = p <= 0 ? 1.0 : p < 1.25 ? 0.5 : p < 2.5 ? 1.0 : 2.0;
    if (silence < s)
        return;
    // A job still here was made at an earlier lastVoice, so voice came after it and its text would
    // lack those words.
    if (speculativeJob_) {
        ++speculativeDiscards_;
        speculativeJob_->cancel();
        write(QStringLiteral("先算：作廢（先算之後又開口，第 ") + QString::number(speculativeDiscards_) + QStringLiteral(" 次）"));
    }
    auto job = std::make_shared<PauseGuessJob>();
    job->voiceAt = lastVoice;
    speculativeJob_ = job;

    // What the task needs is gathered here and captured by value, because the members can change
    // under it: the next start() replaces segSess_, recOut_ and the caption while an old task may
    // still be running.
    auto session = segSess_;
    auto uploader = session->uploader();
    Cloud::TranscribeRequest base;
    base.script = Tr::script(*env_.defaults, recOut_);
    base.outLang = recOut_;
    base.multiline = recMultiline_;
    base.style = Cloud::TranscribeRequest::currentStyle(*env_.defaults);
    base.terms = Cloud::TranscribeRequest::currentTerms(*env_.defaults, base.script);
    const QString caption = live_->fullText();
    const bool flag = localTextUploadAllowed(env_.usage->raw());
    const double t0 = env_.now();
    const int cuts = session->cutCount();
    write(QString::asprintf("先算：停頓 %.1f 秒開始（已切 %d 段）", silence, cuts));

    auto promise = std::make_shared<std::promise<PauseGuessJob::Value>>();
    // The future is in place before the task starts, and it is shared so that the finish can wait
    // on it through the job.
    job->value = promise->get_future().share();
    const FinalTranscription fin = final_;
    auto send = env_.transcribeSpeculative;
    auto clock = env_.now;
    auto log = env_.log;
    job->task = Task::run([=](std::stop_token st) {
        // The inner lambda brings its early returns to the one set_value() below; a waiter then
        // gets an empty value instead of waiting for a promise nobody fulfils.
        auto value = [&]() -> PauseGuessJob::Value {
            if (uploader->failed()) {
                log(QStringLiteral("先算：分段已失敗，不先算"));
                return std::nullopt;
            }
            std::vector<SegResult> done = uploader->done();
            const int n = session->cutCount();
            // Segments already cut may still be uploading. With 3 cut and 2 done, this polls for
            // up to 1.2 seconds for the third. If it does not come, the request goes with 2, and
            // the tail is asked for by that same number in hand, not by the number cut.
            if (int(done.size()) < n) {
                const double deadline = clock() + 1.2;
                while (int(uploader->done().size()) < n && !uploader->failed() && clock() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                done = uploader->done();
            }
            // Asked again because the uploader can fail, or be cancelled, during the wait.
            if (uploader->failed()) {
                log(QStringLiteral("先算：取不到尾巴"));
                return std::nullopt;
            }
            const std::optional<SegmentSession::Tail> tail = session->speculativeTailFile(int(done.size()));
            if (!tail) {
                log(QStringLiteral("先算：取不到尾巴"));
                return std::nullopt;
            }
            Cloud::TranscribeRequest q = base;
            q.local = fin.captionForUpload(FinalTranscription::speculative, flag, caption);
            if (!done.empty())
                q.segs = done;
            q.tailSilent = tail->silent;
            q.file = tail->file;
            const auto r = send(q, st);
            // Stored before the promise is fulfilled, so whoever receives the value can read the
            // reply from the job at once.
            job->setResp(r ? r->reply : std::nullopt);
            log(QStringLiteral("先算：") + (r ? QStringLiteral("完成") : QStringLiteral("失敗")) + QStringLiteral("（從開始算 ") +
                QString::number(qint64((clock() - t0) * 1000.0)) + QStringLiteral(" 毫秒，前面 ") +
                QString::number(done.size()) + QStringLiteral(" 段）"));
            removeFileQuietly(tail->file);
            // A text without a receipt counts as no result, since the finish could not commit it.
            if (!r || !r->receipt)
                return std::nullopt;
            return std::make_pair(r->text, *r->receipt);
        }();
        promise->set_value(std::move(value));
    });
    // Only finished tasks leave the list; a cancelled one that is still winding down keeps its
    // place until a later pass.
    std::erase_if(speculativeTasks_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
    speculativeTasks_.push_back(job->task);
}
