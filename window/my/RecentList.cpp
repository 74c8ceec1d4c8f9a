/*
 * Builds the rows of the recent-dictations card by laying view state over what the source returns.
 * Each reload fetches the rows anew and writes into them whether they are expanded, being resent
 * or failed, so a change to those sets shows only after a reload. The rest of the state has its
 * own getters, and the one changed signal covers it all. A resend is asynchronous: its file stays
 * in pending_ until the source calls back, and clearing is refused meanwhile.
 */
#include "window/my/RecentList.h"

#include "platform/foundation/Text.h"

#include <QMetaMethod>
#include <QTimer>

namespace {
// A queue file name as the queue writes it: a bare name, no folder part, nothing hidden.
bool bareName(const QString& f) {
    return !f.isEmpty() && f.size() <= 255 && !f.contains(QLatin1Char('/')) && !f.contains(QChar(0)) &&
           !f.startsWith(QLatin1Char('.'));
}
}  // namespace

RecentList::RecentList(RecentSource& source, std::function<QString(double)> timeLabel, QObject* dictation, QObject* parent)
    : QObject(parent), source_(source), timeLabel_(std::move(timeLabel)), copiedTimer_(new QTimer(this)) {
    copiedTimer_->setSingleShot(true);
    copiedTimer_->setInterval(1500);
    connect(copiedTimer_, &QTimer::timeout, this, [this] {
        copiedId_.clear();
        emit changed();
    });
    if (dictation) {
        // dictation is known only as a QObject, so its signals are looked up by name at run time
        // and one it lacks is skipped. reload() must stay invokable, or its own lookup fails.
        for (const char* sig : {"historyRevChanged()", "queueCountChanged()", "phaseChanged()"}) {
            const int index = dictation->metaObject()->indexOfSignal(sig);
            if (index >= 0)
                connect(dictation, dictation->metaObject()->method(index), this,
                        metaObject()->method(metaObject()->indexOfMethod("reload()")));
        }
    }
    reload();
}

void RecentList::reload() {
    const std::vector<RecentRow> rows = source_.rows();
    QVariantList out;
    listedFiles_.clear();
    for (const RecentRow& r : rows) {
        QString kind = r.kind == RecentRow::Kind::text ? QStringLiteral("text")
                       : r.kind == RecentRow::Kind::resending ? QStringLiteral("resending")
                                                               : QStringLiteral("undelivered");
        const QString file = r.file.value_or(QString());
        if (!file.isEmpty()) {
            listedFiles_.insert(file);
            // The source may still call the row undelivered while a resend started here is
            // running; pending_ then decides.
            if (kind == QLatin1String("undelivered") && pending_.contains(file))
                kind = QStringLiteral("resending");
        }
        // A text of 70 characters is not long, one of 71 is.
        const int chars = Text::characterCount(r.text);
        out << QVariantMap{{QStringLiteral("id"), r.id},
                           {QStringLiteral("time"), timeLabel_ ? timeLabel_(r.t) : QString()},
                           {QStringLiteral("text"), r.text},
                           {QStringLiteral("kind"), kind},
                           {QStringLiteral("file"), file},
                           {QStringLiteral("chars"), chars},
                           {QStringLiteral("long"), chars > kLongText},
                           {QStringLiteral("expanded"), expanded_.contains(r.id)},
                           {QStringLiteral("failed"), failed_.contains(file)}};
    }
    rows_ = out;
    emit changed();
}

void RecentList::setShowAll(bool v) {
    if (v == showAll_)
        return;
    showAll_ = v;
    emit changed();
}

void RecentList::copy(const QString& id) {
    for (const QVariant& v : std::as_const(rows_)) {
        const QVariantMap row = v.toMap();
        if (row.value(QStringLiteral("id")).toString() != id || row.value(QStringLiteral("kind")) != QLatin1String("text"))
            continue;
        if (copyText)
            copyText(row.value(QStringLiteral("text")).toString());
        copiedId_ = id;
        // Starting a running timer restarts it: a second copy after 1 s keeps the mark until 2.5
        // s.
        copiedTimer_->start();
        emit changed();
        return;
    }
}

void RecentList::toggleExpanded(const QString& id) {
    if (!expanded_.remove(id))
        expanded_.insert(id);
    reload();
}

void RecentList::resend(const QString& file) {
    if (!bareName(file) || !listedFiles_.contains(file) || pending_.contains(file))
        return;
    failed_.remove(file);
    // Marked before the source is called, so the reload shows the row as resending at once. Only
    // the callback removes the mark; without it clearAll would keep refusing.
    pending_.insert(file);
    reload();
    // The card may be gone when the answer comes; the QPointer is then null and the callback does
    // nothing.
    QPointer<RecentList> self(this);
    source_.resend(file, [self, file](bool ok) {
        if (!self)
            return;
        self->pending_.remove(file);
        if (!ok)
            self->failed_.insert(file);
        self->reload();
    });
}

void RecentList::askClear() {
    blocked_ = false;
    confirming_ = true;
    emit changed();
}

void RecentList::cancelClear() {
    confirming_ = false;
    emit changed();
}

void RecentList::clearAll() {
    confirming_ = false;
    // This list's own resends are checked first, and the source is then not asked at all.
    if (!pending_.isEmpty()) {
        blocked_ = true;
    } else if (!source_.clearAll()) {
        blocked_ = true;
    } else {
        blocked_ = false;
        // The queue files these marks belonged to are now deleted.
        failed_.clear();
    }
    reload();
}
