#pragma once
// Programs looked up on PATH and started detached through QProcess, without a shell. A watched
// start goes through a watcher process of ours, which starts the program in a session of its own,
// waits for it up to ProgramLauncher::kWatchMs, reports how it went over a pipe and ends: the
// program outlives both, as a detached one does, while the main thread never waits. The watcher
// keeps none of this process's descriptors (the single-instance lock among them), and one still
// watching when the launcher goes is ended and reaped then.
#include "platform/desktop/ProgramLauncher.h"

#include <memory>

class ProcessLauncher : public ProgramLauncher {
public:
    ProcessLauncher();
    // Ends the watchers still running and reaps them; the programs they started run on, and their
    // `opened` is not called.
    ~ProcessLauncher() override;

    QString findProgram(const QString& name) override;
    Status startDetached(const QString& program, const QStringList& arguments) override;
    void startWatched(const QString& program, const QStringList& arguments, QObject* context,
                      std::function<void(bool opened)> opened) override;

private:
    std::unique_ptr<QObject> watchers_;  // one child per watcher still running or unread
};
