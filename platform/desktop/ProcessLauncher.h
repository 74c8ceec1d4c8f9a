#pragma once
// Programs looked up on PATH and started detached through QProcess, without a shell.
#include "platform/desktop/ProgramLauncher.h"

class ProcessLauncher : public ProgramLauncher {
public:
    QString findProgram(const QString& name) override;
    Status startDetached(const QString& program, const QStringList& arguments) override;
};
