#pragma once
// Starting another program of the desktop (a settings program, say) on its own. Nothing here goes
// through a shell: programs get their arguments as a list.
#include "platform/foundation/Result.h"

#include <QString>
#include <QStringList>

class ProgramLauncher {
public:
    virtual ~ProgramLauncher() = default;

    // The full path of a program found on PATH, empty when there is none (or the name is a path).
    virtual QString findProgram(const QString& name) = 0;
    // Starts a program with these arguments, detached from this process (it outlives us and is
    // never waited for).
    virtual Status startDetached(const QString& program, const QStringList& arguments) = 0;
};
