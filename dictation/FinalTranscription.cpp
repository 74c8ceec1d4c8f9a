/*
 * Gets the final text by the quickest road that works: the request sent ahead at a pause, then
 * finished segments plus the tail, then the whole file. run() chooses the road and falls back to
 * sendWhole(); both send through attempts(), which does the retrying. Service calls, sleep, clock
 * and log are functions in r_, filled with the real ones where the caller gave none. Besides the
 * returned text, the timing and the last reply are written through pointers in Inputs. run()
 * blocks its thread while it waits.
 */
#include "dictation/FinalTranscription.h"

#include "common/MicLog.h"
#include "cloud/CloudClient.h"
#include "cloud/LocalText.h"
#include "cloud/SegmentRequests.h"
#include "cloud/Usage.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

namespace {

QString newShortId() { return QString::asprintf("%08x", QRandomGenerator::system()->generate()); }

}  // namespace

FinalTranscription::FinalTranscription() : FinalTranscription(Requests()) {}

// The default functions capture the client pointer, not this object, because run() hands a copy of
// commit to a background task. The client must outlive them.
FinalTranscription::FinalTranscription(Requests requests) : r_(std::move(requests)) {
    CloudClient* cloud = r_.cloud;
    if (!r_.transcribe)
        r_.transcribe = [cloud](const Cloud::TranscribeRequest& request,
                                std::stop_token stop) -> Cloud::Outcome<Cloud::TranscribeResult> {
            // No client reads as a cancellation, which is neither retried nor followed by a
            // fallback.
            if (!cloud)
                return Cloud::ServiceError(Cloud::cancellationError());
            return Cloud::transcribe(*cloud, request, stop);
        };
    if (!r_.commit)
        r_.commit = [cloud, usage = r_.usage](const QString& receipt) {
            if (!cloud)
                return;
            // The receipt goes first so that the status fetched afterwards can already reflect it.
            Cloud::commit(*cloud, receipt);
            if (usage)
                (void)Cloud::refreshUsage(*cloud, *usage);  // only refreshes the status; its result is not needed
        };
    if (!r_.sleep)
        r_.sleep = &sleepFor;
    if (!r_.now)
        r_.now = &Clock::now;
    if (!r_.log)
        r_.log = &MicLog::write;
}

// Decides whether the caption goes along and logs the decision either way, with the caption's
// length but not its text. A switched-off flag is named before an empty caption when both apply.
std::optional<QString> FinalTranscription::captionForUpload(CaptionKind kind, bool flag, const QString& caption) const {
    const qint64 length = Text::characterCount(caption);
    QString reason;
    if (!flag)
        reason = QStringLiteral("flag_off");
    else if (caption.isEmpty())
        reason = QStringLiteral("empty");
    // Indexed by CaptionKind, so the order here must follow the enum's values.
    static const char* const kinds[] = {"先算", "尾巴", "整段"};
    const QString sent = reason.isEmpty() ? QStringLiteral("是") : QStringLiteral("否") + LocalText::kindLabel(reason);
    r_.log(QStringLiteral("灰字上傳：請求=") + QString::fromUtf8(kinds[int(kind)]) + QStringLiteral(" 原生字數=") +
           QString::number(std::min<qint64>(length, 999999)) + QStringLiteral(" 送出=") + sent +
           QStringLiteral(" 旗標=") + (flag ? QStringLiteral("開") : QStringLiteral("關")));
    if (!reason.isEmpty())
        return std::nullopt;
    return LocalText::excerpt(caption);
}

// A cancellation ends the finish, since sending the whole file would carry on with something
// already stopped. Other errors are logged, and run() then sends the whole file.
bool FinalTranscription::tailFailureIsFinal(const Cloud::ServiceError& e) const {
    if (e.isCancellation())
        return true;
    r_.log(QStringLiteral("分段：尾巴失敗（") + Text::replaceControlCharacters(e.description()) +
           QStringLiteral("），改送整段"));
    return false;
}

// `waits` needs at least maxAttempts - 1 entries: with 3 attempts, waits[0] follows the first
// failure and waits[1] the second; the third failure is returned. The request is built anew each
// time, with the same id but its own attempt number and the previous error's text.
Cloud::Outcome<QString> FinalTranscription::attempts(int maxAttempts, const double* waits, const Inputs& in,
                                                     const QString& rid, bool segmented,
                                                     const std::optional<std::vector<SegResult>>& segs, bool tailSilent,
                                                     const std::optional<QString>& local, const QString& file,
                                                     const QString& label, std::stop_token stop) const {
    std::optional<QString> prevErr;
    for (int attempt = 1;; ++attempt) {
        if (stop.stop_requested())
            return Cloud::ServiceError(Cloud::cancellationError());
        Cloud::TranscribeRequest q;
        q.attempt = attempt;
        q.prevErr = prevErr;
        q.multiline = in.multiline;
        q.style = in.style;
        q.script = in.script;
        q.outLang = in.outLang;
        q.terms = in.terms;
        q.recId = rid;
        q.segmented = segmented;
        q.segs = segs;
        q.tailSilent = tailSilent;
        q.local = local;
        q.file = file;
        q.fresh = true;
        q.label = label;
        q.lastReply = in.lastReply.get();
        auto r = r_.transcribe(q, stop);
        if (r.ok())
            return r.value().text;
        const Cloud::ServiceError e = r.error();
        prevErr = Cloud::previousErrorText(e, prevErr);
        if (!e.isCancellation() && attempt != maxAttempts && Cloud::isRetryable(e, Cloud::noRetryCodes) &&
            !stop.stop_requested()) {
            // A false return means the stop came during the sleep, so no further request is made.
            if (!r_.sleep(stop, waits[attempt - 1]))
                return Cloud::ServiceError(Cloud::cancellationError());
            continue;
        }
        return Cloud::finalError(e, stop.stop_requested());
    }
}

Cloud::Outcome<QString> FinalTranscription::sendWhole(const Inputs& in, const QString& label, std::optional<int> waitMs,
                                                  const std::optional<QString>& rid, std::stop_token stop) const {
    // Set only if no send has begun: after a failed tail the time still counts from the tail's
    // first send, so the log shows the full delay.
    if (in.times->tailStart == 0)
        in.times->tailStart = r_.now();
    const std::optional<QString> local = captionForUpload(whole, in.localTextFlag, in.caption);
    const QString id = rid ? *rid : (in.recId ? *in.recId : newShortId());
    auto r = attempts(3, retryWaits.data(), in, id, false, std::nullopt, false, local, in.file,
                      QStringLiteral("/transcribe"), stop);
    if (!r.ok())
        return r;
    // Written only on success; -1 leaves the segment wait out of the timing line.
    in.times->waitMs = waitMs.value_or(-1);
    in.times->how = label;
    r_.log(in.times->summary(label, r_.now()));
    return r;
}

Cloud::Outcome<QString> FinalTranscription::run(const Inputs& in, std::stop_token stop) const {
    // Segments requested for another script cannot be joined to this text, so a mismatch counts as
    // having no session.
    const bool usable = in.session && in.session->enabled() && in.session->script() == in.script;
    if (!usable)
        return sendWhole(in, QStringLiteral("整段"), std::nullopt, std::nullopt, stop);

    const auto& uploader = in.session->uploader();
    if (in.speculativeJob && in.speculativeJob->task) {
        const double t0 = r_.now();
        // The wait can end empty because time ran out or because the job had no result; value_or
        // merges both into one miss.
        const PauseGuessJob::Value got = SegRace::wait(in.speculativeJob->value, speculativeRaceSeconds).value_or(std::nullopt);
        if (got) {
            in.times->how = QStringLiteral("先算");
            r_.log(QStringLiteral("先算：命中（等了 ") + QString::number(qint64((r_.now() - t0) * 1000.0)) +
                   QStringLiteral(" 毫秒），背景 /commit"));
            r_.log(in.times->summary(QStringLiteral("先算命中"), r_.now()));
            // Without an output language the reply is set to none, so one from an earlier request
            // does not linger.
            if (in.lastReply)
                in.lastReply->set(in.outLang ? in.speculativeJob->resp() : std::nullopt);
            const QString receipt = got->second;
            auto commit = r_.commit;
            // Run in the background so that the text does not wait for it.
            Task::run([commit, receipt](std::stop_token) { commit(receipt); });
            // The text is complete, so the segment uploads are no longer needed.
            if (uploader)
                uploader->markFailed(QStringLiteral("cancel"));
            return got->first;
        }
        in.speculativeJob->cancel();
        r_.log(QStringLiteral("先算：2 秒沒回來或失敗，改走一般流程"));
    }

    QElapsedTimer waited;
    waited.start();
    // No value means the segments failed or there is no uploader; an empty list means nothing was
    // cut. Both lead to the whole file, under different labels.
    const std::optional<std::vector<SegResult>> segs =
        uploader ? uploader->finish(segmentWaitSeconds) : std::optional<std::vector<SegResult>>();
    const int waitMs = int(waited.nsecsElapsed() / 1000000);
    if (!segs)
        return sendWhole(in, QStringLiteral("分段失敗，改整段"), waitMs, std::nullopt, stop);
    if (segs->empty())
        return sendWhole(in, QStringLiteral("沒有切段，整段"), waitMs, std::nullopt, stop);
    const std::optional<SegmentSession::Tail> tail = in.session->tailFile();
    if (!tail)
        return sendWhole(in, QStringLiteral("沒有切段，整段"), waitMs, std::nullopt, stop);

    in.times->tailStart = r_.now();
    const std::optional<QString> local = captionForUpload(FinalTranscription::tail, in.localTextFlag, in.caption);
    const QString rid = in.recId ? *in.recId : newShortId();
    const QString n = QString::number(segs->size());
    const QString label = QStringLiteral("/transcribe（尾巴＋") + n + QStringLiteral("段）");
    // Two attempts instead of three, because the whole file remains as a fallback. From here on
    // each return path removes the tail file.
    auto r = attempts(2, tailRetryWaits.data(), in, rid, true, segs, tail->silent, local, tail->file, label, stop);
    if (r.ok()) {
        removeFileQuietly(tail->file);
        in.times->waitMs = waitMs;
        in.times->how = QStringLiteral("分段 ") + n + QStringLiteral(" 段＋尾巴") +
                        (tail->silent ? QStringLiteral("（靜音）") : QString());
        r_.log(in.times->summary(in.times->how, r_.now()));
        return r;
    }
    if (tailFailureIsFinal(r.error())) {
        removeFileQuietly(tail->file);
        return r;
    }
    // Uses the tail's id again, so both requests belong to the same recording even when a new id
    // had to be made.
    auto w = sendWhole(in, QStringLiteral("尾巴失敗，改整段"), waitMs, rid, stop);
    removeFileQuietly(tail->file);
    return w;
}
