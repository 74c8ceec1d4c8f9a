#pragma once
// Log helpers for tests of code that writes log lines: a thread-safe collector for the log
// callbacks that components take, and a reader of the lines added to mic.log since the last look.
#include "common/MicLog.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

// Collects the lines given to a component's log callback, from any thread.
struct LogSink {
    std::mutex m;
    QStringList lines;
    std::function<void(const QString&)> fn() {
        return [this](const QString& l) {
            std::lock_guard<std::mutex> g(m);
            lines << l;
        };
    }
    QStringList all() {
        std::lock_guard<std::mutex> g(m);
        return lines;
    }
    int count(const QString& part) {
        int n = 0;
        for (const auto& l : all())
            n += l.contains(part) ? 1 : 0;
        return n;
    }
    QString find(const QString& part) {
        for (const auto& l : all())
            if (l.contains(part))
                return l;
        return {};
    }
};

// The messages (timestamps dropped) written to mic.log since the previous take().
class LogTail {
public:
    QStringList take() {
        MicLog::sync();
        QFile f(MicLog::fileURL());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        f.seek(pos_);
        const QByteArray more = f.readAll();
        pos_ += more.size();
        QStringList lines;
        for (const QString& l : QString::fromUtf8(more).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines << l.mid(19);  // drop "MM-dd HH:mm:ss.SSS "
        return lines;
    }

private:
    qint64 pos_ = 0;
};
