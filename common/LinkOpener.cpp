/*
 * Checks a web address, hands it to the desktop's opener and keeps address and place when that
 * fails. Failure comes by the returned status or a later callback; both end in failed(), which
 * logs it and updates the note through set(). A click counter ties each report to its click.
 */
#include "common/LinkOpener.h"

#include "common/MicLog.h"
#include "platform/desktop/UrlOpener.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

LinkOpener::LinkOpener(UrlOpener& opener, std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), opener_(opener), log_(std::move(log)) {
    if (!log_)
        log_ = [](const QString& line) { MicLog::write(line); };
}

bool LinkOpener::open(const QString& url, const QString& place) {
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid() || (u.scheme() != QLatin1String("https") && u.scheme() != QLatin1String("http")))
        return false;
    // A new click: the note of an earlier one goes, and a late report of that one is not shown.
    const quint64 attempt = ++attempt_;
    set(QString(), QString());
    const QString address = u.toString(QUrl::FullyEncoded);
    // Null once this object is destroyed, so a later report is dropped.
    QPointer<LinkOpener> self(this);
    const Status s = opener_.openWatching(u, [self, attempt, address, place](const Error& e) {
        if (self)
            self->failed(attempt, address, place, e);
    });
    if (!s.ok()) {
        failed(attempt, address, place, s.error());
        return false;
    }
    return true;
}

void LinkOpener::failed(quint64 attempt, const QString& address, const QString& place, const Error& e) {
    log_(QStringLiteral("open url failed: ") + e.describe());
    // A report for attempt 1 arriving when the counter is 2 is logged but leaves the note alone.
    if (attempt == attempt_)
        set(address, place);
}

void LinkOpener::set(const QString& address, const QString& place) {
    if (address == unopened_ && place == place_)
        return;
    unopened_ = address;
    place_ = place;
    emit unopenedChanged();
}

void LinkOpener::copy(const QString& text) const { putOnClipboard(text); }

void LinkOpener::putOnClipboard(const QString& text) {
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb)
        return;
    cb->clear();
    auto* data = new QMimeData;
    data->setText(text);
    // The clipboard takes ownership of data.
    cb->setMimeData(data);
}
