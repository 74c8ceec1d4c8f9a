/*
 * Shows and edits the user's own terms, which MyTerms keeps in the settings. terms_ is a copy for
 * display; reload refreshes it and signals only a real change. An accepted edit goes to the store,
 * then through reload, then to tellSync, so the synchronisation hears of it once the store has it.
 * The sync object is optional and reached by name through Qt's meta-object system.
 */
#include "window/my/TermsModel.h"

#include "vocabulary/MyTerms.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaMethod>

TermsModel::TermsModel(Defaults& settings, QObject* sync, QObject* parent)
    : QObject(parent), settings_(settings), sync_(sync) {
    if (sync) {
        const QMetaObject* mo = sync->metaObject();
        const int rev = mo->indexOfSignal("localRevChanged()");
        if (rev >= 0)
            connect(sync, mo->method(rev), this, metaObject()->method(metaObject()->indexOfMethod("reload()")));
        const int avail = mo->indexOfSignal("availableChanged()");
        // A signal is connected to a signal here: synced and folder are read from sync on each
        // call, so passing the news on is enough.
        if (avail >= 0)
            connect(sync, mo->method(avail), this, metaObject()->method(metaObject()->indexOfSignal("syncedChanged()")));
        const int folder = mo->indexOfSignal("folderChanged()");
        if (folder >= 0)
            connect(sync, mo->method(folder), this, metaObject()->method(metaObject()->indexOfSignal("folderChanged()")));
    }
    reload();
}

bool TermsModel::synced() const { return sync_ && sync_->property("available").toBool(); }

QString TermsModel::folder() const { return sync_ ? sync_->property("folder").toString() : QString(); }

QUrl TermsModel::folderUrl() const {
    const QString f = folder();
    return f.isEmpty() ? QUrl() : QUrl::fromLocalFile(f);
}

QUrl TermsModel::pickerFolder() const {
    const QString f = folder();
    // A folder may be set and yet not exist, for example on an unmounted drive; the picker then
    // starts in the home folder.
    if (!f.isEmpty() && QFileInfo(f).isDir())
        return QUrl::fromLocalFile(f);
    return QUrl::fromLocalFile(QDir::homePath());
}

void TermsModel::chooseFolder(const QString& folderOrUrl) {
    // A file URL becomes a path, with %20 turned back into a space; a plain path has no file
    // scheme and is used as given. Anything not absolute is ignored.
    const QUrl url(folderOrUrl);
    const QString dir = url.isLocalFile() ? url.toLocalFile() : folderOrUrl;
    if (sync_ && QDir::isAbsolutePath(dir))
        QMetaObject::invokeMethod(sync_, "setFolder", Q_ARG(QString, dir));
}

void TermsModel::clearFolder() {
    if (sync_)
        QMetaObject::invokeMethod(sync_, "clearFolder");
}

void TermsModel::reload() {
    const QStringList t = MyTerms::allTerms(settings_);
    if (t != terms_) {
        terms_ = t;
        emit termsChanged();
    }
}

void TermsModel::setHint(const QString& h) {
    if (h != hint_) {
        hint_ = h;
        emit hintChanged();
    }
}

bool TermsModel::add(const QString& typed) {
    // Spaces and tabs only: a line break is the store's to refuse.
    int from = 0, to = int(typed.size());
    // Separator_Space also covers the ideographic space U+3000: for U+3000, "詞" and a space, from
    // ends at 1 and to at 2, which leaves "詞".
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    while (from < to && blank(typed[from]))
        ++from;
    while (to > from && blank(typed[to - 1]))
        --to;
    const QString term = typed.mid(from, to - from);
    // Blank input is refused silently, and a hint already showing stays.
    if (term.isEmpty())
        return false;
    if (term.contains(QStringLiteral("→")) || term.contains(QStringLiteral("->"))) {
        setHint(QStringLiteral("直接輸入正確的詞就好，不用箭頭。"));
        return false;
    }
    if (!MyTerms::add(settings_, term)) {
        setHint(QStringLiteral("不能空白、不能超過 24 字，也不要用引號。"));
        return false;
    }
    setHint({});
    reload();
    tellSync();
    return true;
}

void TermsModel::remove(const QString& term) {
    MyTerms::remove(settings_, term);
    reload();
    tellSync();
}

void TermsModel::tellSync() {
    // The synchronisation, when there is one, takes the edit to the other computers.
    if (sync_ && sync_->metaObject()->indexOfMethod("termsEdited()") >= 0)
        QMetaObject::invokeMethod(sync_, "termsEdited");
}

QStringList TermsModel::pieces(const QString& term) {
    if (!term.contains(QStringLiteral("→")))
        return {term};
    // Only the first and last parts are kept: "a→b→c" gives "a" and "c". A part may be empty, as
    // in "→b".
    const QStringList parts = term.split(QStringLiteral("→"));
    return {parts.first(), parts.last()};
}
