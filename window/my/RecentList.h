#pragma once
// The model of the recent-dictations card on the My page: its rows and its view state (copied,
// expanded, all shown, the clear-all confirmation, refused clear-all, resends under way and failed).
// Made afresh with the page; reloads when shown and whenever the dictation controller says the
// history or the queue changed.
#include "window/my/RecentSource.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>

class QTimer;

class RecentList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString copiedId READ copiedId NOTIFY changed)
    Q_PROPERTY(bool showAll READ showAll WRITE setShowAll NOTIFY changed)
    Q_PROPERTY(bool confirmingClear READ confirmingClear NOTIFY changed)
    Q_PROPERTY(bool clearBlocked READ clearBlocked NOTIFY changed)
public:
    static constexpr int kCollapsedRows = 5;
    static constexpr int kLongText = 70;  // characters; longer texts start at two lines

    // timeLabel: seconds since 1970 → the row's time text. dictation (may be null): its
    // historyRevChanged, queueCountChanged and phaseChanged signals trigger a reload.
    RecentList(RecentSource& source, std::function<QString(double)> timeLabel, QObject* dictation = nullptr,
               QObject* parent = nullptr);

    // Each row: id, time, text, kind ("text", "undelivered", "resending"), file, chars, long,
    // expanded, failed.
    QVariantList rows() const { return rows_; }
    int count() const { return int(rows_.size()); }
    QString copiedId() const { return copiedId_; }
    bool showAll() const { return showAll_; }
    void setShowAll(bool v);
    bool confirmingClear() const { return confirming_; }
    bool clearBlocked() const { return blocked_; }

    Q_INVOKABLE void reload();
    // Copies the text of a text row; its label reads "已複製" for 1.5 s.
    Q_INVOKABLE void copy(const QString& id);
    Q_INVOKABLE void toggleExpanded(const QString& id);
    // Resends a queued row. The name must be the file of a listed queued row (a bare name).
    Q_INVOKABLE void resend(const QString& file);
    Q_INVOKABLE void askClear();
    Q_INVOKABLE void cancelClear();
    Q_INVOKABLE void clearAll();

    std::function<void(const QString&)> copyText;  // the clipboard

signals:
    void changed();

private:
    RecentSource& source_;
    std::function<QString(double)> timeLabel_;
    QVariantList rows_;
    QSet<QString> listedFiles_;
    QString copiedId_;
    QSet<QString> expanded_;
    bool showAll_ = false;
    bool confirming_ = false;
    bool blocked_ = false;
    QSet<QString> failed_;
    QSet<QString> pending_;
    QTimer* copiedTimer_;
};
