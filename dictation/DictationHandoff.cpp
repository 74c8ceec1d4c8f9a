// The controller's result hand-off: what happens once a sent recording's text (or error) is back,
// the held result card and the resend card, the card's resend of the queue and the end of a
// background drain. Main thread throughout; only the sending runs on tasks.
#include "dictation/Dictation.h"

#include "cloud/Usage.h"
#include "audio/CafRecovery.h"
#include "common/L10n.h"
#include "delivery/DictHistory.h"
#include "delivery/QueueInFlight.h"
#include "delivery/QueueResend.h"
#include "delivery/QueueStore.h"
#include "dictation/ErrorNotes.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/Text.h"

#include <QFileInfo>
#include <QTimer>

namespace {

// Only names the outcome for lastHow_. keep leaves the switch by break and shares the final
// return, so a value outside the enum would also read as kept.
QString howLabel(DictationInserter::Result::How how) {
    switch (how) {
    case DictationInserter::Result::insert: return QStringLiteral("直接插入");
    case DictationInserter::Result::paste: return QStringLiteral("貼上");
    case DictationInserter::Result::keep: break;
    }
    return QStringLiteral("先留著");
}

// The held text could not be pasted because this desktop lets nothing type for the user, not
// because of this one try: a failed paste keystroke while every keystroke road is shut.
bool pasteFoundNoTyping(const DictationInserter::Result& r, const std::function<bool()>& typingShut) {
    // Each test rules out another cause: noTarget and unconfirmed have their own flags on the
    // card, and only a reason that begins with the failed-paste words counts. The match is on the
    // reason's text, so rewording it where deliveries are reported would quietly turn this off. An
    // empty typingShut counts as typing being possible.
    return r.card && !r.noTarget && !r.unconfirmed && r.reason.startsWith(QStringLiteral("貼上失敗")) && typingShut &&
           typingShut();
}

}  // namespace

// ---------------------------------------------------------------- small setters

void Dictation::setLastHow(DictationInserter::Result::How how) {
    // The label is compared, not the enum, so two deliveries in a row with the same outcome emit
    // lastHowChanged once at most.
    const QString h = howLabel(how);
    if (lastHow_ != h) {
        lastHow_ = h;
        emit lastHowChanged();
    }
}

void Dictation::setLastText(const QString& text) {
    // Written on every call, even when the text is unchanged; only the signal depends on a
    // difference.
    env_.defaults->set(QStringLiteral("last.text"), text);
    if (lastText_ != text) {
        lastText_ = text;
        emit lastTextChanged();
    }
}

void Dictation::setHeldNote(const QString& note) {
    if (heldNote_ != note) {
        heldNote_ = note;
        emit heldNoteChanged();
    }
}

void Dictation::setDoneLabel(const QString& label) {
    if (doneLabel_ != label) {
        doneLabel_ = label;
        emit doneLabelChanged();
    }
}

void Dictation::cancelHide() {
    // Deleting the timer also drops its pending timeout, so a hide scheduled for an earlier phase
    // can't close the card about to be shown. With no timer pending, this deletes null and does
    // nothing.
    delete hideWork_;
    hideWork_ = nullptr;
}

// Called when the text was handed out but the history did not take it. With an in-flight registry
// the text goes through QueueResend::keepText, otherwise straight into a "text" sidecar beside the
// recording. A failure is only logged: the caller still goes on to release its claim.
void Dictation::keepUnstored(const QString& file, const QString& text) {
    const Status s = env_.inFlight ? QueueResend::keepText(*env_.inFlight, file, text)
                                   : QueueStore::writeSidecar(file, QStringLiteral("text"), text);
    if (!s)
        write(QStringLiteral("佇列：文字記不進附檔（") + QString::number(s.error().code) + QStringLiteral("），只記在這次執行裡"));
}

bool Dictation::storeInHistory(const QString& text) {
    // A missing history counts as a failed save, so runFinish keeps the recording in that case
    // too.
    const bool saved = env_.history && env_.history->add(text);
    write(QStringLiteral("最近紀錄：") + (saved ? QStringLiteral("已存") : QStringLiteral("存檔失敗")) + QStringLiteral("（") +
          QString::number(DictHistory::characterCount(text)) + QStringLiteral(" 字）"));
    return saved;
}

void Dictation::addUnits(const QString& text) {
    env_.usage->addToday(Usage::units(text, L10n::script() == QLatin1String("en")));
}

void Dictation::playDoneSound() {
    if (soundOn() && env_.sound)
        env_.sound->play(QStringLiteral("Glass"));
}

// Puts a text on the held card after a delivery that could not place it. The three flags are set
// from this result before the phase changes, so whatever reacts to the held phase reads flags that
// belong to this text and not to the previous card. The hide timer is dropped first, because from
// here the card is timed by holdCard alone.
void Dictation::showHeld(const QString& text, const QString& note, const DictationInserter::Result& r) {
    setHeldNote(note);
    cancelHide();
    if (heldNotEditable_ != r.noTarget) {
        heldNotEditable_ = r.noTarget;
        emit heldNotEditableChanged();
    }
    if (heldPasted_ != r.unconfirmed) {
        heldPasted_ = r.unconfirmed;
        emit heldPastedChanged();
    }
    if (const bool noTyping = pasteFoundNoTyping(r, env_.typingShut); heldNoTyping_ != noTyping) {
        heldNoTyping_ = noTyping;
        emit heldNoTypingChanged();
    }
    setPhase(DictationPhase::withText(DictationPhase::held, text));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(true);
    // Each call starts the 8 seconds afresh, so a failed paste from the card gives the user the
    // full time again.
    holdCard(8);
}

// A card's timer may still be running when this is called from copyHeld or pasteHeld. It needs no
// stopping here: heldTick sees that the phase is neither held nor resend and removes it.
void Dictation::showDone(const QString& label, double hideAfter) {
    setDoneLabel(label);
    setPhase(DictationPhase::of(DictationPhase::done));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(false);
    scheduleHide(hideAfter);
}

// ---------------------------------------------------------------- the outcome of a sent recording

void Dictation::runFinish(const Run& run) {
    // The bare file name is the key under which the recording is claimed; the release at the end
    // uses it on the success and failure paths alike.
    const QString name = QFileInfo(run.file).fileName();
    if (run.outcome.ok()) {
        // The reply is taken on success only, and serves just to tell whether the text is a
        // translation or the original that replaced a failed one.
        const std::optional<Tr::Response> reply = env_.takeLastReply();
        const bool trFailed = Tr::Response::translationFailed(run.outLang, reply);
        if (trFailed)
            write(QStringLiteral("翻譯：失敗，已改貼原文"));
        // Until the history holds the text, the recording (and a crash backup the finish had to
        // keep) is its only copy that outlives a quit: both go once it is stored, not before.
        if (deliver(run.outcome.value(), trFailed)) {
            QueueStore::retire(run.file, env_.backupFolder);
            CafRecovery::discard(run.recId, env_.backupFolder);
        } else {
            // Handed out but not stored: the recording keeps the text for the history, and no
            // sender sends it or hands it out again.
            keepUnstored(run.file, run.outcome.value().trimmed());
        }
        // Runs after the save attempt above, so a history that has just failed, or just recovered,
        // is what gets reported.
        noteStorage();
        env_.refreshUsage();
    } else {
        // No deliver() follows on this path, so a clipboard snapshot read ahead for it must not
        // linger for a later, unrelated delivery.
        if (env_.inserter)
            env_.inserter->dropPrefetch();
        const Cloud::ServiceError& e = run.outcome.error();
        // A cancelled send is not treated as a failure: the recording stays in the queue and the
        // card carries no error note.
        if (e.isCancellation()) {
            write(QStringLiteral("佇列：已取消，錄音保存（不重試）"));
            showQueued(QString());
        } else {
            if (const Error* p = e.platform())
                write(QStringLiteral("雲端：未預期錯誤 ") + Text::replaceControlCharacters(p->domain) +
                      QLatin1Char(' ') + QString::number(p->code));
            write(QStringLiteral("佇列：雲端失敗，錄音已保存（佇列 ") + QString::number(env_.queue->files().size()) +
                  QStringLiteral(" 段）"));
            showQueued(ErrorNotes::cloudErrorText(e));
        }
    }
    // Last on purpose: the claim is held until the recording has been retired, given its text
    // sidecar or left in the queue. Released sooner, another sender could pick the file up while
    // its fate is still open.
    if (env_.inFlight)
        env_.inFlight->release(name);
}

// Returns whether the recording may go, not whether the text reached an application. The history
// save happens here and now, while the insertion is only queued; a paste that fails later
// therefore doesn't bring the recording back, since the text is already stored.
bool Dictation::deliver(const QString& text, bool trFailed) {
    const QString t = text.trimmed();
    // Text of nothing but whitespace ends here with an error on the bar. It returns true because
    // there is nothing to store, so runFinish retires the recording instead of offering it for
    // resending.
    if (t.isEmpty()) {
        if (env_.inserter)
            env_.inserter->dropPrefetch();
        env_.flushPending();
        showError(L10n::text(QStringLiteral("沒有聽到內容，請再說一次")));
        return true;
    }
    // From here on the trimmed text is used throughout, so the history, the unit count and the
    // inserted text agree.
    setLastText(t);
    const bool stored = storeInHistory(t);
    bumpHistoryRev();
    addUnits(t);
    playDoneSound();
    // Its own step on the main thread: the caller goes on (usage refresh, releasing the claim)
    // while delivery runs.
    QPointer<Dictation> self(this);
    QTimer::singleShot(0, this, [self, t, trFailed] {
        if (self)
            self->insertResult(t, trFailed);
    });
    return stored;
}

void Dictation::insertResult(const QString& text, bool trFailed) {
    if (!env_.inserter)
        return;
    QPointer<Dictation> self(this);
    env_.inserter->deliver(text, recordedApp_, [self, text, trFailed](const DictationInserter::Result& r) {
        if (!self)
            return;
        // Comes before the phase test, so the flush happens even when the user has already moved
        // on and the result is not shown.
        self->env_.flushPendingAfterInsert();
        self->setLastHow(r.how);
        // Delivery answers later, and a new recording or an error may have taken the bar by then.
        // Showing a card now would replace that phase; the text can still be found through the
        // history.
        if (!self->phase_.is(DictationPhase::thinking)) {
            self->write(QStringLiteral("放字後畫面已不在思考中（phase 變了），結果不彈卡片；文字已存最近紀錄"));
            return;
        }
        if (r.card) {
            self->showHeld(text, trFailed ? L10n::text(QStringLiteral("翻譯失敗，這是原文")) : QString(), r);
        } else if (trFailed) {
            // The original text was pasted in place of the translation, so the bar says so for 3
            // seconds, against 0.8 for an ordinary success.
            self->setPhase(DictationPhase::withText(DictationPhase::notice, L10n::text(QStringLiteral("翻譯失敗，已貼上原文"))));
            self->phaseDidChange();
            if (self->env_.overlay)
                self->env_.overlay->show(false);
            self->scheduleHide(3);
        } else {
            self->showDone(QStringLiteral("已送出"), 0.8);
        }
    });
}

// Ends a failed or cancelled send with the resend card. Segments, the tick and any pending hide
// are stopped first, so none of them acts on the bar while the card is up.
void Dictation::showQueued(const QString& note) {
    cancelHide();
    cancelSegments();
    stopTick();
    setQueueCount(notSentCount());
    // The count is refreshed just before, so it covers the whole queue and not only this
    // recording. With 3 unsent the title gives the number; with 1, or 0, it uses the wording for a
    // single saved recording.
    const QString title = queueCount_ > 1 ? L10n::plural(QStringLiteral("有 %@ 段未送出"), queueCount_)
                                          : L10n::text(QStringLiteral("這段話已保存，可重送"));
    setPhase(DictationPhase::resendCard(title, note));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(true);
    holdCard(12);
}

// ---------------------------------------------------------------- the cards

void Dictation::heldTick() {
    // Runs on every tick of the timer that holdCard starts. Code that leaves the card need not
    // stop that timer, because the first tick in another phase does it here. deleteLater is needed
    // since this runs inside the timer's own timeout signal.
    if (!phase_.is(DictationPhase::held) && !phase_.is(DictationPhase::resend)) {
        if (heldTimer_) {
            heldTimer_->deleteLater();
            heldTimer_ = nullptr;
        }
        return;
    }
    // While the pointer is over the card the deadline keeps moving: for an 8 second card, a
    // pointer that leaves at second 20 gives a close at about second 28, not at once.
    if (env_.overlay && env_.overlay->mouseInCard())
        heldDeadline_ = env_.now() + cardSeconds_;
    else if (env_.now() >= heldDeadline_)
        dismissHeld();
}

void Dictation::dismissHeld() {
    // Guards against a late call: once the card has given way to a recording or another phase,
    // dismissing must not reset the bar to idle.
    if (!phase_.is(DictationPhase::held) && !phase_.is(DictationPhase::resend))
        return;
    if (heldTimer_) {
        heldTimer_->deleteLater();
        heldTimer_ = nullptr;
    }
    setPhase(DictationPhase::of(DictationPhase::idle));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->hide();
}

void Dictation::pasteHeld(const QString& text) {
    if (!phase_.is(DictationPhase::held) || !env_.inserter)
        return;
    QPointer<Dictation> self(this);
    env_.inserter->deliver(text, recordedApp_, [self, text](const DictationInserter::Result& r) {
        // The card may have been closed, or replaced by a new recording, while the paste was under
        // way; then neither the outcome label nor the bar is touched.
        if (!self || !self->phase_.is(DictationPhase::held))
            return;
        self->setLastHow(r.how);
        // Where nothing may type, the card's own words say so: no advice to click and paste again.
        if (r.card)
            self->showHeld(text,
                           pasteFoundNoTyping(r, self->env_.typingShut)
                               ? QString()
                               : L10n::text(QStringLiteral("還是不在輸入框：先點一下要打字的地方，再按「貼上」")),
                           r);
        else
            self->showDone(QStringLiteral("已送出"), 0.8);
    });
}

void Dictation::copyHeld() {
    if (!phase_.is(DictationPhase::held))
        return;
    // The copy must come before showDone, which replaces phase_ and with it the text held there.
    env_.copyText(phase_.text);
    showDone(QStringLiteral("已複製"), 1.4);
}

void Dictation::resendNow() {
    if (!phase_.is(DictationPhase::resend))
        return;
    // The card's countdown ends here: sending may take longer than the time left on it.
    if (heldTimer_) {
        heldTimer_->deleteLater();
        heldTimer_ = nullptr;
    }
    setPhase(DictationPhase::of(DictationPhase::resending));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(false);
    runResendAll();
}

// Blocks until each resend still in the list has finished. It does not ask them to stop, and their
// results are posted to the main thread separately, so they may be handled after this returns.
void Dictation::waitForResends() {
    for (auto& t : resends_)
        t->wait();
}

// ---------------------------------------------------------------- the card's resend of the queue

void Dictation::runResendAll() {
    QueueResend* resend = env_.resend;
    if (!resend) {
        setPhase(DictationPhase::of(DictationPhase::idle));
        phaseDidChange();
        if (env_.overlay)
            env_.overlay->hide();
        return;
    }
    QPointer<Dictation> self(this);
    // Finished tasks are dropped only when a new resend starts, which keeps the list from growing
    // over a long session; running ones stay for waitForResends.
    std::erase_if(resends_, [](const std::shared_ptr<Task>& t) { return t->finished(); });
    // The sending runs on a task and everything after it on the main thread. The task holds the
    // plain resend pointer, so that object must outlive it; the controller itself is reached only
    // through the guarded pointer, and only on the main thread.
    resends_.push_back(Task::run([self, resend](std::stop_token st) {
        const QueueResend::Summary sum = resend->resendAll(st);
        onMain([self, sum] {
            if (!self)
                return;
            Dictation& d = *self;
            d.write(QStringLiteral("重送：成功 ") + QString::number(sum.texts.size()) + QStringLiteral(" 段，剩 ") +
                    QString::number(sum.remaining) + QStringLiteral(" 段") +
                    (sum.failed ? QStringLiteral("，有失敗") : QString()));
            // Set before the phase test, so the count is right even if the bar has moved on.
            d.setQueueCount(sum.remaining);
            // The resend stored the texts in the history before their recordings left the queue.
            QStringList texts;
            for (const QString& t : sum.texts)
                if (!t.trimmed().isEmpty())
                    texts << t.trimmed();
            for (const QString& t : texts)
                d.addUnits(t);
            // stored counts texts handed out earlier that only now reached the history; they
            // change the list even when nothing new was recognised.
            if (!texts.isEmpty() || sum.stored > 0)
                d.bumpHistoryRev();
            // A recording started (or a card closed) while the queue was sent owns the bar now:
            // the texts are kept in the history and the bar is left alone.
            if (!d.phase_.is(DictationPhase::resending)) {
                if (!texts.isEmpty())
                    d.write(QStringLiteral("重送：畫面已不在重送中，文字已存最近紀錄"));
                d.noteStorage(sum.problems.unreadable);
                return;
            }
            // Any recognised recording takes this branch, even if others failed. Example: 2 texts
            // and 1 remaining pastes the two and updates the count to 1, with no failure card.
            if (!sum.texts.isEmpty()) {
                // Told after the texts are out, when the bar is free again.
                d.noteStorage(sum.problems.unreadable);
                // Recordings were recognised but held only whitespace: there is nothing to paste,
                // so the bar simply closes.
                if (texts.isEmpty()) {
                    d.setPhase(DictationPhase::of(DictationPhase::idle));
                    d.phaseDidChange();
                    if (d.env_.overlay)
                        d.env_.overlay->hide();
                    return;
                }
                // The texts go out as one delivery, one per line, so there is one paste and one
                // outcome to show. The last text becomes the whole block too.
                const QString joined = texts.join(QLatin1Char('\n'));
                d.setLastText(joined);
                d.playDoneSound();
                if (!d.env_.inserter)
                    return;
                QPointer<Dictation> again = self;
                d.env_.inserter->deliver(joined, d.recordedApp_, [again, joined](const DictationInserter::Result& r) {
                    if (again)
                        again->resendDelivered(joined, r);
                });
                return;
            }
            // At least 1 is shown: a text the history could not keep brings up this card even with
            // remaining at 0, and a card about zero recordings would make no sense. The reference
            // to the controller is fine because the lambda is used only within this callback.
            const auto showCard = [&d, remaining = std::max(sum.remaining, 1)](const QString& note) {
                d.setPhase(DictationPhase::resendCard(L10n::plural(QStringLiteral("有 %@ 段未送出"), remaining), note));
                d.phaseDidChange();
                if (d.env_.overlay)
                    d.env_.overlay->show(true);
                d.holdCard(12);
            };
            // Nothing sent, or a text the history could not keep: the card says why.
            const std::optional<FileProblem>& why =
                sum.problems.history ? sum.problems.history : sum.failed ? std::nullopt : sum.problems.unreadable;
            // A history problem comes first. An unreadable sidecar is the reason only when no send
            // failed; otherwise why is empty and the failure branch below shows the service's
            // error instead.
            if (why) {
                const QString note =
                    d.tellInCard(sum.problems.history ? FileSubject::history : FileSubject::recording, *why);
                showCard(note);
                // The problem on the card is already marked as told. When that was the history, an
                // unreadable sidecar still has to be told separately, and waits until the bar is
                // idle.
                d.noteStorage(sum.problems.history ? sum.problems.unreadable : std::nullopt);
                return;
            }
            if (sum.failed) {
                // Queued while the phase is still resending, so the notice waits behind the card
                // shown next.
                d.noteStorage(sum.problems.unreadable);
                const QString note = L10n::text(QStringLiteral("重送失敗，稍後再試")) +
                                     (sum.lastError.isEmpty() ? QString()
                                                              : QStringLiteral("（") + sum.lastError + QStringLiteral("）"));
                showCard(note);
                return;
            }
            d.noteStorage();
            // Texts handed out before are in the history now.
            if (sum.stored > 0) {
                d.showDone(QStringLiteral("已存進最近的聽寫"), 1.4);
                return;
            }
            d.setPhase(DictationPhase::of(DictationPhase::idle));
            d.phaseDidChange();
            if (d.env_.overlay)
                d.env_.overlay->hide();
        });
    }));
}

// Second half of a resend, once the joined texts have been delivered. The phase is tested again
// because delivery gives a recording time to start; the texts are in the history already, so
// leaving the bar alone loses nothing.
void Dictation::resendDelivered(const QString& joined, const DictationInserter::Result& r) {
    setLastHow(r.how);
    if (!phase_.is(DictationPhase::resending)) {
        write(QStringLiteral("重送：放字後畫面已不在重送中，文字已存最近紀錄"));
        return;
    }
    if (r.card)
        showHeld(joined, QString(), r);
    else
        showDone(QStringLiteral("重送成功，已貼上"), 1.4);
}

// ---------------------------------------------------------------- background drain

void Dictation::drainQueue() {
    if (!env_.resend)
        return;
    QPointer<Dictation> self(this);
    env_.resend->drainAsync([self](const QueueResend::Drain& d) {
        if (self)
            self->drainEnded(d.sent, d.stored, d.problems.unreadable);
    });
}

// Uses the caller's stop token and passes send on to the drain, where drainQueue takes neither;
// both end in drainEnded.
void Dictation::drainQueueNow(std::stop_token stop, bool send) {
    if (!env_.resend)
        return;
    QPointer<Dictation> self(this);
    (void)env_.resend->drain(
        stop,
        [self](const QueueResend::Drain& d) {
            if (self)
                self->drainEnded(d.sent, d.stored, d.problems.unreadable);
        },
        send);
}

void Dictation::drainEnded(int sent, int stored, const std::optional<FileProblem>& unreadable) {
    // Texts handed out before went in quietly: the list shows them, the bar says nothing.
    if (stored > 0 && sent <= 0)
        bumpHistoryRev();
    // drainFinished raises the history revision itself when sent is above 0, which is why the case
    // above covers only drains that sent nothing: each drain raises it once at most.
    drainFinished(sent);
    noteStorage(unreadable);
}

void Dictation::drainFinished(int count) {
    // Comes before the early return: a drain that sent nothing may still have changed how many
    // recordings count as unsent.
    setQueueCount(notSentCount());
    if (count <= 0)
        return;
    bumpHistoryRev();
    write(QStringLiteral("佇列：補辨識完成 ") + QString::number(count) + QStringLiteral(" 段，已存最近紀錄（不動剪貼簿）"));
    // Only an idle bar or the resend card gives way, the latter because its count is now out of
    // date. A recording, a held text or an error stays, and the new texts are just in the list.
    if (!phase_.is(DictationPhase::idle) && !phase_.is(DictationPhase::resend))
        return;
    // A notice, not an error: it goes with the ordinary delayed hide, which a later error or card
    // replaces instead of being cut short by this notice's timer.
    if (heldTimer_) {
        heldTimer_->deleteLater();
        heldTimer_ = nullptr;
    }
    setPhase(DictationPhase::withText(
        DictationPhase::notice, L10n::plural(QStringLiteral("剛才沒送出的 %@ 段已辨識好，在「我的 → 最近的聽寫」可以複製"), count)));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(false);
    scheduleHide(5);
}
