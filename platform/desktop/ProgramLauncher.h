#pragma once
// Starting another program of the desktop (a settings program, say) on its own. Nothing here goes
// through a shell: programs get their arguments as a list.
#include "platform/foundation/Result.h"

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

class ProgramLauncher {
public:
    // How long startWatched watches a started program.
    static constexpr int kWatchMs = 2000;

    virtual ~ProgramLauncher() = default;

    // The full path of a program found on PATH, empty when there is none (or the name is a path).
    virtual QString findProgram(const QString& name) = 0;
    // Starts a program with these arguments, detached from this process (it outlives us and is
    // never waited for).
    virtual Status startDetached(const QString& program, const QStringList& arguments) = 0;
    // Starts a program as startDetached does and tells `opened` whether it ran: false when it could
    // not be started or ended with a failure (a status other than 0, a signal) within kWatchMs, as
    // a settings program of another desktop or one missing a part does; true once it has run that
    // long, or when it ended well before (a program that hands its request to a copy already
    // running). `opened` is called once, on this thread (the main thread), and not after a given
    // `context` is gone. This default knows only whether the start succeeded, and answers at once.
    virtual void startWatched(const QString& program, const QStringList& arguments, QObject* context,
                              std::function<void(bool opened)> opened) {
        (void)context;
        opened(startDetached(program, arguments).ok());
    }
};
