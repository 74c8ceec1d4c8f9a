#pragma once
// The home page's greeting, renewed at the start of every minute so it turns at the hour
// boundaries by itself: 5–10 "早安", 11–16 "午安", otherwise "晚上好" (the key; the view looks it up).
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;

class Greeting : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString key READ key NOTIFY keyChanged)
public:
    // clock: the current local time (tests inject one).
    explicit Greeting(std::function<QDateTime()> clock = {}, QObject* parent = nullptr);

    static QString keyFor(int hour);
    QString key() const { return key_; }
    // Reads the clock again (the minute timer calls it).
    void update();

signals:
    void keyChanged();

private:
    void schedule();

    std::function<QDateTime()> clock_;
    QTimer* timer_;
    QString key_;
};
