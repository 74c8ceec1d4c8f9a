#pragma once
// Runs bar_probe.py, the application the user types in while the bar shows, and collects what
// it reports.
#include "tests/support/TestSupport.h"

#include <QPoint>
#include <QProcess>
#include <QStringList>

class BarProbe {
public:
    BarProbe() {
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] {
            while (proc_.canReadLine())
                lines_ << QString::fromUtf8(proc_.readLine()).chopped(1);
        });
    }
    ~BarProbe() { stop(); }

    bool start() {
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(QStringLiteral("/usr/bin/python3"), {TestSupport::sourceDir() + QStringLiteral("/tests/dictation/bar_probe.py")});
        return proc_.waitForStarted(5000) && TestSupport::waitUntil([this] { return count(QStringLiteral("xid ")) > 0; }, 10000);
    }
    void stop() {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.terminate();
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& l : lines_)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // Whether the window has the focus now (its last focus report was focus-in).
    bool focused() const {
        for (auto it = lines_.crbegin(); it != lines_.crend(); ++it) {
            if (*it == QLatin1String("focus-in"))
                return true;
            if (*it == QLatin1String("focus-out"))
                return false;
        }
        return false;
    }
    QString text() const {
        for (auto it = lines_.crbegin(); it != lines_.crend(); ++it)
            if (it->startsWith(QLatin1String("text ")))
                return it->mid(5);
        return {};
    }
    QList<QPoint> clicks() const {
        QList<QPoint> out;
        for (const QString& l : lines_)
            if (l.startsWith(QLatin1String("click "))) {
                const QStringList p = l.split(QLatin1Char(' '));
                out << QPoint(p.value(1).toInt(), p.value(2).toInt());
            }
        return out;
    }
    QStringList lines() const { return lines_; }

private:
    QProcess proc_;
    QStringList lines_;
};
