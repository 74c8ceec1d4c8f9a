#pragma once
// Runs probe_window.py, a GTK application of another process with a focused text field, and
// collects what it reports.
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QStringList>

class ProbeWindow {
public:
    ProbeWindow() {
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] {
            while (proc_.canReadLine())
                lines_ << QString::fromUtf8(proc_.readLine()).chopped(1);
        });
    }
    ~ProbeWindow() { stop(); }

    // Starts the window and waits until it is mapped.
    bool start(const QString& appId, const QString& title) {
        const QString script = TestSupport::sourceDir() + QStringLiteral("/tests/platform/probe_window.py");
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(QStringLiteral("/usr/bin/python3"), {script, appId, title});
        if (!proc_.waitForStarted(5000))
            return false;
        return TestSupport::waitUntil([this] { return xid() != 0; }, 10000);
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
    qint64 pid() const { return proc_.processId(); }
    quint32 xid() const {
        for (const QString& l : lines_)
            if (l.startsWith(QLatin1String("xid ")))
                return l.mid(4).toUInt();
        return 0;
    }
    // The field's contents after its last change.
    QString text() const {
        for (auto it = lines_.crbegin(); it != lines_.crend(); ++it)
            if (it->startsWith(QLatin1String("text ")))
                return it->mid(5);
        return {};
    }

private:
    QProcess proc_;
    QStringList lines_;
};
