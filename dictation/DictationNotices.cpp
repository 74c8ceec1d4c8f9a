// The bar's phases outside a recording's own course: an error, the done chip, the resend card and
// its hold, the hint flashes and the hiding that follows them, the notices about files that cannot
// be saved or read (each told once, when the bar is free); and what the rest of the program
// (hotkey, busy state) hears at every phase change.
#include "dictation/Dictation.h"

#include "common/L10n.h"
#include "delivery/DictHistory.h"
#include "delivery/QueueResend.h"
#include "delivery/QueueStore.h"
#include "logic/Rules.h"
#include "platform/foundation/Text.h"

#include <QDir>
#include <QFileInfo>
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

// Must follow each setPhase, since this is where the hotkey and the busy state learn of the
// change. A take in pause mode is reported to the hotkey as not recording, yet still counts as
// busy below.
void Dictation::phaseDidChange() {
    const bool recording = phase_.is(DictationPhase::recording) && endMode() != EndMode::pause;
    // The start is stamped only on entering the state, so further calls during the same recording
    // keep the first time. Outside a recording 0 is passed.
    if (recording && !hotkeyRecording_)
        hotkeyRecStart_ = env_.now();
    hotkeyRecording_ = recording;
    if (env_.hotkeyRecording)
        env_.hotkeyRecording(recording, recording ? hotkeyRecStart_ : 0);
    const bool busy = phase_.is(DictationPhase::recording) || phase_.is(DictationPhase::thinking) ||
                      phase_.is(DictationPhase::resending);
    if (env_.setDictationBusy)
        env_.setDictationBusy(busy);
    // After the caller has finished with the bar (it hides it after an idle phase).
    if (phase_.is(DictationPhase::idle) && !pendingNotices_.empty())
        QTimer::singleShot(0, this, [this] { showPendingNotice(); });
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

// A passing label may replace only an idle bar or something equally short-lived. During a
// recording, a send, a card or an error it is dropped, not queued.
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

int Dictation::notSentCount() const { return QueueResend::notSentCount(*env_.queue, env_.inFlight, env_.history); }

void Dictation::refreshQueueCount() {
    setQueueCount(notSentCount());
    // The count is updated in any phase, but the card comes up only on an idle bar, so calling
    // this during a recording does not disturb it.
    if (queueCount_ >= 1 && phase_.is(DictationPhase::idle)) {
        setPhase(DictationPhase::resendCard(L10n::plural(QStringLiteral("有 %@ 段未送出"), queueCount_), QString()));
        phaseDidChange();
        if (env_.overlay)
            env_.overlay->show(true);
        holdCard(12);
    }
}

// At most one hide is pending: a new call replaces the earlier one, so the newest phase gets its
// full time. A 2 second chip followed after 1 second by a 3 second error closes at second 4, not
// 2.
void Dictation::scheduleHide(double seconds) {
    delete hideWork_;
    hideWork_ = new QTimer(this);
    hideWork_->setSingleShot(true);
    connect(hideWork_, &QTimer::timeout, this, [this] {
        // The timer can't be deleted directly inside its own signal. The pointer is cleared before
        // hideIfIdle so that anything run from there which schedules another hide starts from a
        // clean state.
        hideWork_->deleteLater();
        hideWork_ = nullptr;
        hideIfIdle();
    });
    hideWork_->start(int(seconds * 1000));
}

void Dictation::hideIfIdle() {
    // The phase may have changed since the hide was scheduled. Work in progress and the cards,
    // which have their own timer, stay; done, notice and error fall to default and close.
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

// Keeps a card up for the given time, checked every 200 ms by heldTick, so it closes up to about a
// fifth of a second after the deadline. The length is remembered because heldTick restarts the
// full time while the pointer is over the card.
void Dictation::holdCard(double seconds) {
    cardSeconds_ = seconds;
    heldDeadline_ = env_.now() + seconds;
    delete heldTimer_;
    heldTimer_ = new QTimer(this);
    connect(heldTimer_, &QTimer::timeout, this, &Dictation::heldTick);
    heldTimer_->start(200);
}

// ---------------------------------------------------------------- files that cannot be saved or read

namespace {

// A path as the user reads it: the home folder as "~", one line whatever the name holds.
QString shownPath(const QString& path) {
    QString p = path;
    const QString home = QDir::homePath();
    // The slash is part of the test so that only whole folder names match: with the home /home/me,
    // /home/me/a becomes ~/a while /home/me2/a stays as it is. The size test keeps a home of /
    // from turning paths into nonsense.
    if (home.size() > 1 && (p == home || p.startsWith(home + QLatin1Char('/'))))
        p = QLatin1Char('~') + p.mid(home.size());
    return Text::replaceControlCharacters(p);
}

QString kindLabel(FileProblem::Kind k) {
    switch (k) {
    case FileProblem::Kind::diskFull: return QStringLiteral("磁碟已滿");
    case FileProblem::Kind::unreadable: return QStringLiteral("讀不到");
    case FileProblem::Kind::unwritable: break;
    }
    return QStringLiteral("無法寫入");
}

}  // namespace

// Builds the sentence shown to the user. The same text also serves as the key for telling a
// problem once, so a change of kind or path makes it a new problem.
QString Dictation::fileProblemText(FileSubject s, const FileProblem& p) {
    // A queued recording's sidecar by its name alone: its whole path does not fit on the bar.
    const QString path = s == FileSubject::recording ? Text::replaceControlCharacters(QFileInfo(p.path).fileName())
                                                     : shownPath(p.path);
    using K = FileProblem::Kind;
    switch (s) {
    case FileSubject::history:
        if (p.kind == K::diskFull)
            return L10n::text(QStringLiteral("無法保存聽寫：磁碟已滿（%@）"), path);
        if (p.kind == K::unreadable)
            return L10n::text(QStringLiteral("無法保存聽寫：讀不到 %@"), path);
        return L10n::text(QStringLiteral("無法保存聽寫：無法寫入 %@"), path);
    case FileSubject::settings:
        if (p.kind == K::diskFull)
            return L10n::text(QStringLiteral("無法保存設定，更改在結束後會消失：磁碟已滿（%@）"), path);
        if (p.kind == K::unreadable)
            return L10n::text(QStringLiteral("無法保存設定，更改在結束後會消失：讀不到 %@"), path);
        return L10n::text(QStringLiteral("無法保存設定，更改在結束後會消失：無法寫入 %@"), path);
    case FileSubject::recording:
        break;
    }
    return L10n::text(QStringLiteral("有一段錄音先不重送，因為讀不到它的輸出語言：%@"), path);
}

// The history is reported even when it has no problem, because that is what resets its told state.
// A missing unreadable value is skipped: recordings are remembered one by one and have no state to
// reset.
void Dictation::noteStorage(const std::optional<FileProblem>& unreadable) {
    if (env_.history)
        tellOnce(FileSubject::history, env_.history->problem());
    if (unreadable)
        tellOnce(FileSubject::recording, unreadable);
}

void Dictation::noteSettings(const std::optional<FileProblem>& problem) { tellOnce(FileSubject::settings, problem); }

// Tells each problem once. History and settings each remember their latest text, while recordings
// keep a set, as several sidecars can be unreadable at the same time. For recordings told is null,
// which selects the set below.
void Dictation::tellOnce(FileSubject s, const std::optional<FileProblem>& p) {
    QString* told = s == FileSubject::history ? &toldHistory_ : s == FileSubject::settings ? &toldSettings_ : nullptr;
    if (!p) {
        // It saves again: a notice not shown yet is moot, and the next problem is told anew.
        if (told) {
            told->clear();
            std::erase_if(pendingNotices_, [s](const auto& n) { return n.first == s; });
        }
        return;
    }
    const QString text = fileProblemText(s, *p);
    // A disk that stays full gives the same text at every save and is told once. If it then
    // becomes unwritable, the text differs and is told again.
    if (told ? *told == text : toldRecordings_.contains(text))
        return;
    if (told) {
        *told = text;
        // Only the newest state of the history or settings is worth showing, so an older notice
        // still waiting is replaced.
        std::erase_if(pendingNotices_, [s](const auto& n) { return n.first == s; });
    } else {
        toldRecordings_.insert(text);
    }
    const QString what = s == FileSubject::history    ? QStringLiteral("最近紀錄無法保存")
                         : s == FileSubject::settings ? QStringLiteral("設定無法保存")
                                                      : QStringLiteral("錄音的語言附檔");
    write(QStringLiteral("提醒：") + what + QStringLiteral("（") + kindLabel(p->kind) + QStringLiteral("）"));
    pendingNotices_.emplace_back(s, text);
    // Shows at once on an idle bar; otherwise the notice stays queued until phaseDidChange sees
    // the bar go idle.
    showPendingNotice();
}

// For a problem that a card is about to show: marks it as told and takes the same text out of the
// waiting notices, so the user doesn't read it again once the card closes.
QString Dictation::tellInCard(FileSubject s, const FileProblem& p) {
    const QString text = fileProblemText(s, p);
    if (s == FileSubject::history)
        toldHistory_ = text;
    else if (s == FileSubject::settings)
        toldSettings_ = text;
    else
        toldRecordings_.insert(text);
    std::erase_if(pendingNotices_, [&text](const auto& n) { return n.second == text; });
    return text;
}

// Shows one notice at a time, oldest first. When its hide brings the bar back to idle,
// phaseDidChange calls this again for the next. The phase is tested here as well because that call
// is deferred, and a recording may have started in between.
void Dictation::showPendingNotice() {
    if (pendingNotices_.empty() || !phase_.is(DictationPhase::idle))
        return;
    const QString text = pendingNotices_.front().second;
    // The text was copied out above and the entry leaves the list before the phase changes, so the
    // same notice can't be picked up twice.
    pendingNotices_.erase(pendingNotices_.begin());
    setPhase(DictationPhase::withText(DictationPhase::notice, text));
    phaseDidChange();
    if (env_.overlay)
        env_.overlay->show(false);
    scheduleHide(kFileNoticeSeconds);
}
