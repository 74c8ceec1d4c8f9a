#pragma once
// Programs looked up on PATH and started detached through QProcess, without a shell. A watched
// start goes through a watcher process of ours, which starts the program in a session of its own,
// waits for it up to ProgramLauncher::kWatchMs, reports how it went over a pipe and ends: the
// program outlives both, as a detached one does, while the main thread never waits.
#include "platform/desktop/ProgramLauncher.h"

class ProcessLauncher : public ProgramLauncher {
public:
    QString findProgram(const QString& name) override;
    Status startDetached(const QString& program, const QStringList& arguments) override;
    void startWatched(const QString& program, const QStringList& arguments, QObject* context,
                      std::function<void(bool opened)> opened) override;
};
