#pragma once
// The one way a view opens a web link. The address goes to the desktop's opener; when no browser
// could be opened with it (no opener, or the opener found none), it is kept with the place the
// link was clicked from, so the view there says so and shows the address to copy (the shared
// component UnopenedLink) instead of the click doing nothing visible. A new click clears it.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

struct Error;
class UrlOpener;

class LinkOpener : public QObject {
    Q_OBJECT
    // The address no browser could be opened with, and where its link was clicked; empty while none.
    Q_PROPERTY(QString unopened READ unopened NOTIFY unopenedChanged)
    Q_PROPERTY(QString place READ place NOTIFY unopenedChanged)

public:
    // log: where a failure is written (mic.log when not given).
    explicit LinkOpener(UrlOpener& opener, std::function<void(const QString&)> log = {}, QObject* parent = nullptr);

    // Web addresses only (http, https): anything else is refused, returns false and shows nothing.
    // `place` names the link, card or window the click was made in. True when the address was
    // handed over; a browser the opener then fails to find still shows the note later.
    Q_INVOKABLE bool open(const QString& url, const QString& place = QString());
    // Puts text on the clipboard as plain text only.
    Q_INVOKABLE void copy(const QString& text) const;
    static void putOnClipboard(const QString& text);

    QString unopened() const { return unopened_; }
    QString place() const { return place_; }

signals:
    void unopenedChanged();

private:
    void failed(quint64 attempt, const QString& address, const QString& place, const Error& e);
    void set(const QString& address, const QString& place);

    UrlOpener& opener_;
    std::function<void(const QString&)> log_;
    QString unopened_;
    QString place_;
    quint64 attempt_ = 0;
};
