#pragma once
// Runs bar_probe.py, the application the user types in while the bar shows, and collects what
// it reports.
#include "tests/support/ProbeProcess.h"

#include <QPoint>

class BarProbe : public ProbeProcess {
public:
    bool start() {
        return launch(QStringLiteral("/usr/bin/python3"), {TestSupport::sourceDir() + QStringLiteral("/tests/dictation/bar_probe.py")}) &&
               TestSupport::waitUntil([this] { return count(QStringLiteral("xid ")) > 0; }, 10000);
    }
    // The lines that start with prefix.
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
    // The field's contents after its last change.
    QString text() const { return last(QStringLiteral("text ")).value_or(QString()); }
    QList<QPoint> clicks() const {
        QList<QPoint> out;
        for (const QString& l : lines_)
            if (l.startsWith(QLatin1String("click "))) {
                const QStringList p = l.split(QLatin1Char(' '));
                out << QPoint(p.value(1).toInt(), p.value(2).toInt());
            }
        return out;
    }
};
