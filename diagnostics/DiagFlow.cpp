/*
 * Takes a report through Idle, Preview, Sending and then Done or Failed. preview() collects it,
 * send() hands a copy to a worker, and the worker queues the outcome back to finished(), which has
 * it remembered and moves the phase. The phase decides which calls have an effect. The report is
 * kept until the flow is idle again, so a failed send can be repeated with the same one.
 */
#include "diagnostics/DiagFlow.h"

#include "common/L10n.h"
#include "diagnostics/ContactMail.h"
#include "logic/DiagLast.h"

#include <QClipboard>
#include <QPointer>
#include <QTimer>

DiagFlow::DiagFlow(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

DiagFlow::~DiagFlow() {
    // A send in flight is cut short; its result, queued to this object, dies with it.
    worker_.request_stop();
    // Blocks until the send hook returns, so teardown during an upload lasts as long as the hook
    // takes to notice the stop.
    if (worker_.joinable())
        worker_.join();
}

QString DiagFlow::phaseName() const {
    switch (phase_) {
    case Idle: return QStringLiteral("idle");
    case Preview: return QStringLiteral("preview");
    case Sending: return QStringLiteral("sending");
    case Done: return QStringLiteral("done");
    case Failed: return QStringLiteral("failed");
    }
    return QStringLiteral("idle");
}

void DiagFlow::setPhase(Phase p) {
    if (phase_ == p)
        return;
    phase_ = p;
    emit phaseChanged();
}

void DiagFlow::dropReportWhenIdle() {
    if (phase_ == Idle && report_) {
        report_.reset();
        emit reportChanged();
    }
}

void DiagFlow::preview() {
    if (phase_ != Idle)
        return;
    report_ = hooks_.collect ? hooks_.collect() : DiagReport();
    // Signalled before the phase, so a view that reacts to Preview already finds the rows.
    emit reportChanged();
    setPhase(Preview);
}

void DiagFlow::cancel() {
    // Sending is left out: a cancel during an upload changes nothing, and the report stays because
    // the flow is not idle.
    if (phase_ == Preview || phase_ == Done || phase_ == Failed)
        setPhase(Idle);
    dropReportWhenIdle();
}

void DiagFlow::reset() {
    if (phase_ == Done || phase_ == Failed)
        setPhase(Idle);
    dropReportWhenIdle();
}

void DiagFlow::send() {
    if (!report_ || (phase_ != Preview && phase_ != Failed))
        return;
    setPhase(Sending);
    if (worker_.joinable())
        worker_.join();  // the previous send has ended: only Sending starts one
    // The worker gets its own copies of the report and the hook, so it reads no members of the
    // flow while the main thread uses them.
    const DiagReport copy = *report_;
    auto sendFn = hooks_.send;
    QPointer<DiagFlow> self(this);
    worker_ = std::jthread([self, copy, sendFn](std::stop_token stop) {
        const DiagSendResult result = sendFn ? sendFn(copy, stop) : DiagSendResult::failed(DiagFail::network);
        const QString id = copy.reportId();
        if (self)
            QMetaObject::invokeMethod(self, [self, result, id] {
                if (self)
                    self->finished(result, id);
            }, Qt::QueuedConnection);
    });
}

void DiagFlow::finished(const DiagSendResult& result, const QString& reportId) {
    // Comes before the phase change and statusChanged, so whoever reads the stored status on those
    // signals sees this result.
    if (hooks_.remember)
        hooks_.remember(result, reportId);
    if (phase_ == Sending) {
        switch (result.kind) {
        case DiagSendResult::Kind::ok:
            // Set before the phase: code and failText are announced by phaseChanged, and views
            // read them during that signal.
            code_ = result.code;
            setPhase(Done);
            break;
        case DiagSendResult::Kind::failed:
            fail_ = result.fail;
            setPhase(Failed);
            break;
        case DiagSendResult::Kind::diagOff:
            // Closed diagnostics have no text of their own here; the user sees the general failure
            // message.
            fail_ = DiagFail::other;
            setPhase(Failed);
            break;
        }
    }
    emit statusChanged();
}

QStringList DiagFlow::rowLines() const {
    if (!report_)
        return {};
    const QString sep = ContactMail::separator(L10n::currentLanguage());
    QStringList lines;
    const QList<DiagReport::Row> rows = report_->rows();
    for (qsizetype i = 0; i < rows.size(); ++i)
        lines << (i == 3 ? L10n::text(rows[i].label) : L10n::text(rows[i].label) + sep + rows[i].value);
    return lines;
}

QString DiagFlow::uploadText() const { return report_ ? report_->jsonWithId() : QString(); }

QString DiagFlow::code() const {
    if (phase_ != Done)
        return QString();
    // A code that does not normalise is shown as the service gave it, not hidden.
    return DiagLast::normalizeCode(code_).value_or(code_);
}

QString DiagFlow::failText() const {
    if (phase_ != Failed)
        return QString();
    switch (fail_) {
    case DiagFail::tooMany:
        return L10n::text(QStringLiteral("嘗試太多次了，請稍後再試。"));
    case DiagFail::network:
        return L10n::text(QStringLiteral("請檢查網路後，再試一次。"));
    case DiagFail::other:
        break;
    }
    return L10n::text(QStringLiteral("傳送失敗，請稍後再試"));
}

void DiagFlow::copyCode() {
    const QString shown = code();
    if (hooks_.clipboard) {
        hooks_.clipboard->clear();
        hooks_.clipboard->setText(shown);
    }
    if (!copied_) {
        copied_ = true;
        emit copiedChanged();
    }
    // With this as context, the timer's call is dropped if the flow is destroyed first.
    QTimer::singleShot(copiedMs, this, [this] {
        if (copied_) {
            copied_ = false;
            emit copiedChanged();
        }
    });
}
