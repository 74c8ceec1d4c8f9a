#pragma once
// A probe program of a session test (a window of another process that the road types into, a
// clipboard owner) run as a child of the test: every line it prints is kept, in order, and it is
// stopped with the object. The probes of the delivery, dictation and workspace tests build on it.
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <csignal>
#include <optional>

class ProbeProcess {
public:
    ProbeProcess() {
        QObject::connect(&proc_, &QProcess::readyReadStandardOutput, [this] {
            while (proc_.canReadLine())
                lines_ << QString::fromUtf8(proc_.readLine()).chopped(1);
        });
    }
    ~ProbeProcess() { stop(); }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    // Terminates the probe (continued first, should a test have stopped it), killed if that hangs.
    void stop() {
        if (proc_.state() == QProcess::NotRunning)
            return;
        signal(SIGCONT);
        proc_.terminate();
        if (!proc_.waitForFinished(3000)) {
            proc_.kill();
            proc_.waitForFinished(3000);
        }
    }
    // Sends sig to the probe; nothing once it is gone (a pid of 0 would signal the whole process
    // group, the test and everything started with it).
    bool signal(int sig) {
        const qint64 id = proc_.processId();
        return id > 0 && ::kill(pid_t(id), sig) == 0;
    }
    qint64 pid() const { return proc_.processId(); }
    QStringList lines() const { return lines_; }
    // The window the probe reported ("xid <id>"); 0 before that.
    quint32 xid() const { return first(QStringLiteral("xid ")).value_or(QString()).toUInt(); }

protected:
    // Starts program with its errors going to the test's own; false when it did not start.
    bool launch(const QString& program, const QStringList& args) {
        proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc_.start(program, args);
        return proc_.waitForStarted(5000);
    }
    // What follows prefix on the first (last) line that starts with it; none when no line does.
    std::optional<QString> first(const QString& prefix) const {
        for (const QString& l : lines_)
            if (l.startsWith(prefix))
                return l.mid(prefix.size());
        return std::nullopt;
    }
    std::optional<QString> last(const QString& prefix) const {
        for (auto it = lines_.crbegin(); it != lines_.crend(); ++it)
            if (it->startsWith(prefix))
                return it->mid(prefix.size());
        return std::nullopt;
    }

    QProcess proc_;
    QStringList lines_;
};
